import { agentBlob } from '../agentRequest';
import { get, post, query } from './operation';
import type { AddedAsset, AssetList } from './projectTypes';

/** The files a project is made of besides its code: models, images, sound, video. */
export const assets = {
  list: (id: string) => get<AssetList>(`/projects/${id}/assets`),
  raw: (id: string, path: string) => agentBlob(`/projects/${id}/raw${query({ path })}`),
  add: (id: string, path: string) => post<AddedAsset>(`/projects/${id}/assets`, { path }),
};
