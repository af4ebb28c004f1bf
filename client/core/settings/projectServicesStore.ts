import { readLocalJson, removeLocal, writeLocal } from './localSetting';

const key = (projectId: string) => `tessary.services.${projectId}`;

/** The connected-service apps chosen for a project; unreadable values count as none. */
export const projectServicesStore = {
  get(projectId: string): string[] {
    const stored = readLocalJson(key(projectId));
    if (!Array.isArray(stored)) return [];
    return stored.filter((app): app is string => typeof app === 'string');
  },

  /** An empty list removes the key. */
  set(projectId: string, apps: readonly string[]): void {
    if (apps.length === 0) removeLocal(key(projectId));
    else writeLocal(key(projectId), JSON.stringify(apps));
  },

  add(projectId: string, app: string): void {
    const apps = this.get(projectId);
    if (!apps.includes(app)) this.set(projectId, [...apps, app]);
  },

  remove(projectId: string, app: string): void {
    this.set(projectId, this.get(projectId).filter((chosen) => chosen !== app));
  },
};
