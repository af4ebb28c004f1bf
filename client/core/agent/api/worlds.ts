import { get, post, remove } from './operation';
import type { WorldList } from './projectTypes';

/** Walkable worlds (splat scenes) kept in a project. */
export const worlds = {
  list: (id: string) => get<WorldList>(`/projects/${id}/worlds`),
  add: (id: string, object: Record<string, unknown>) => post<unknown>(`/projects/${id}/worlds`, object),
  remove: (id: string, worldId: string) => remove<unknown>(`/projects/${id}/worlds/${worldId}`),
};
