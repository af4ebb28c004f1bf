import { projectCapture } from './projectCapture';
import { get, post, put, query, remove } from './operation';
import type {
  AdoptedArm,
  ArmRecord,
  BuildStatus,
  CreatedProject,
  FanoutReply,
  HeadsetOpened,
  HeadsetState,
  PreviewStarted,
  ProjectFile,
  ProjectRecord,
  ProjectSummary,
  ProjectVersion,
  Restored,
  VersionChange,
} from './projectTypes';

/** Projects on disk: files, previews, builds, arms, headset delivery and history. */
export const projects = {
  list: () => get<ProjectSummary[]>('/projects'),
  get: (id: string) => get<ProjectRecord>(`/projects/${id}`),
  create: (name: string, template: string) => post<CreatedProject>('/projects', { name, template }),
  remove: (id: string) => remove<unknown>(`/projects/${id}`),
  reinstall: (id: string) => post<unknown>(`/projects/${id}/install`),

  files: (id: string) => get<string[]>(`/projects/${id}/files`),
  readFile: (id: string, path: string) => get<ProjectFile>(`/projects/${id}/file${query({ path })}`),
  writeFile: (id: string, path: string, content: string) => put<unknown>(`/projects/${id}/file`, { path, content }),

  startPreview: (id: string) => post<PreviewStarted>(`/projects/${id}/preview`),
  stopPreview: (id: string) => remove<unknown>(`/projects/${id}/preview`),
  openEditor: (id: string) => post<unknown>(`/projects/${id}/open-editor`),
  build: (id: string, install: boolean) => post<unknown>(`/projects/${id}/build`, { install }),
  buildStatus: (id: string) => get<BuildStatus>(`/projects/${id}/build`),
  capture: projectCapture,

  fanout: (id: string, object: Record<string, unknown>) => post<FanoutReply>(`/projects/${id}/fanout`, object),
  arms: (id: string) => get<ArmRecord[]>(`/projects/${id}/arms`),
  adoptArm: (id: string, armId: string) => post<AdoptedArm>(`/projects/${id}/arms/${armId}/adopt`),
  discardArm: (id: string, armId: string) => remove<unknown>(`/projects/${id}/arms/${armId}`),

  headset: (id: string) => get<HeadsetState>(`/projects/${id}/headset`),
  shareLan: (id: string) => post<unknown>(`/projects/${id}/headset/lan`),
  stopLan: (id: string) => remove<unknown>(`/projects/${id}/headset/lan`),
  openUsb: (id: string, serial: string) => post<HeadsetOpened>(`/projects/${id}/headset/usb`, { serial }),
  stopUsb: (id: string) => remove<unknown>(`/projects/${id}/headset/usb`),

  history: (id: string, limit = 50) => get<ProjectVersion[]>(`/projects/${id}/history${query({ limit })}`),
  historyChanges: (id: string, version: string) => get<VersionChange[]>(`/projects/${id}/history/${version}`),
  restore: (id: string, version: string) => post<Restored>(`/projects/${id}/history/${version}/restore`),
};
