import { agentBlob } from '../agentRequest';
import { get, post, remove } from './operation';
import type { CaptureList } from './projectTypes';

/** Pictures kept from a project's preview, and the project's own picture. */
export const captures = {
  list: (id: string) => get<CaptureList>(`/projects/${id}/captures`),
  /** `jpeg`: the picture as a JPEG data address. */
  save: (id: string, jpeg: string) => post<unknown>(`/projects/${id}/captures`, { jpeg }),
  image: (id: string, name: string) => agentBlob(`/projects/${id}/captures/${name}`),
  remove: (id: string, name: string) => remove<unknown>(`/projects/${id}/captures/${name}`),
  cover: (id: string) => agentBlob(`/projects/${id}/cover`),
  /** `png`: the picture as a PNG data address. */
  setCover: (id: string, png: string) => post<unknown>(`/projects/${id}/cover`, { png }),
  updateTools: (id: string) => post<unknown>(`/projects/${id}/preview-tools`),
};
