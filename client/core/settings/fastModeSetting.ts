import { readLocal, writeLocal } from './localSetting';
import type { SessionTokens } from './session';

export const FAST_MODE_KEY = 'tessary.fastMode';

/** Fast mode: the text "1" when on, "0" when off; anything else counts as off. */
export const fastModeSetting = {
  get(): boolean {
    return readLocal(FAST_MODE_KEY) === '1';
  },

  set(on: boolean): void {
    writeLocal(FAST_MODE_KEY, on ? '1' : '0');
  },

  /** What a run carries: the access token when fast mode is on and someone is signed in, else nothing. */
  async forRun(session: SessionTokens): Promise<{ accessToken: string } | undefined> {
    if (!this.get()) return undefined;
    const accessToken = await session.accessToken();
    return accessToken === null ? undefined : { accessToken };
  },
};
