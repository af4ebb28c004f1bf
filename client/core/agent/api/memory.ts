import { get, patch, post, query, remove } from './operation';
import type { ConsolidatedMemory, MemoryLists } from './settingsTypes';

/** What the agent remembers; without a project id, the user-wide memory. */
export const memory = {
  list: (projectId?: string) => get<MemoryLists>(`/memory${query({ projectId })}`),
  add: (object: Record<string, unknown>, projectId?: string) => post<unknown>(`/memory${query({ projectId })}`, object),
  consolidate: (projectId?: string) => post<ConsolidatedMemory>(`/memory/consolidate${query({ projectId })}`),
  forget: (scope: string, itemId: string, projectId?: string) =>
    remove<unknown>(`/memory/${scope}/${itemId}${query({ projectId })}`),
  update: (scope: string, itemId: string, object: Record<string, unknown>, projectId?: string) =>
    patch<unknown>(`/memory/${scope}/${itemId}${query({ projectId })}`, object),
};
