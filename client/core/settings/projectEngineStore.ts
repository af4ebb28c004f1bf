import { isPlainObject, readLocalJson, removeLocal, writeLocal } from './localSetting';

/** Which engine runs a project: `pi` on one of the user's AI accounts, or an outside engine. */
export interface EngineChoice {
  readonly engine: 'pi' | 'claude-code' | 'codex';
  readonly accountId?: string;
}

const key = (projectId: string) => `tessary.agent.${projectId}`;

function isChoice(value: unknown): value is EngineChoice {
  if (!isPlainObject(value)) return false;
  if (value.engine === 'claude-code' || value.engine === 'codex') return true;
  return value.engine === 'pi' && (value.accountId === undefined || typeof value.accountId === 'string');
}

/** A project's own engine choice; an unreadable value counts as no choice. */
export const projectEngineStore = {
  get(projectId: string): EngineChoice | null {
    const stored = readLocalJson(key(projectId));
    if (!isChoice(stored)) return null;
    return stored.engine === 'pi' ? { engine: 'pi', ...(stored.accountId !== undefined ? { accountId: stored.accountId } : {}) } : { engine: stored.engine };
  },

  /** Null clears the choice, so the default applies. */
  set(projectId: string, choice: EngineChoice | null): void {
    if (choice === null) removeLocal(key(projectId));
    else writeLocal(key(projectId), JSON.stringify(choice));
  },
};

/** The picker's encoding: `pi:{accountId}`, `claude-code`, `codex`, or "" for no choice. */
export function encodeChoice(choice: EngineChoice | null): string {
  if (choice === null) return '';
  return choice.engine === 'pi' ? `pi:${choice.accountId ?? ''}` : choice.engine;
}

export function decodeChoice(value: string): EngineChoice | null {
  if (value === 'claude-code' || value === 'codex') return { engine: value };
  if (value.startsWith('pi:')) return { engine: 'pi', accountId: value.slice(3) };
  return null;
}
