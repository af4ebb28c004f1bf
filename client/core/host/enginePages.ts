import { configuredAddress } from '../hosted/hostedAddress';
import { settings } from './hostBridge';

/** The outside pages that get the native engines; the deployment may name others. */
export interface EnginePages {
  readonly unityHub: string;
  readonly unityCli: string;
  readonly unreal: string;
}

export const DEFAULT_ENGINE_PAGES: EnginePages = {
  unityHub: 'https://unity.com/download',
  unityCli: 'https://docs.unity.com/',
  unreal: 'https://www.unrealengine.com/download',
};

export function enginePages(): EnginePages {
  const given = settings();
  return {
    unityHub: configuredAddress(given.unityHubUrl) ?? DEFAULT_ENGINE_PAGES.unityHub,
    unityCli: configuredAddress(given.unityCliUrl) ?? DEFAULT_ENGINE_PAGES.unityCli,
    unreal: configuredAddress(given.unrealUrl) ?? DEFAULT_ENGINE_PAGES.unreal,
  };
}
