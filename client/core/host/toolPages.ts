import { settings } from './hostBridge';

/** The engines' download pages, each a deployment setting with this compiled-in value. */
export const TOOL_PAGE_DEFAULTS = {
  unityHub: 'https://unity.com/download',
  unityCli: 'https://unity.com/products/unity-cli',
  unreal: 'https://www.unrealengine.com/download',
} as const;

export type ToolPage = keyof typeof TOOL_PAGE_DEFAULTS;

const SETTING: Record<ToolPage, 'unityHubUrl' | 'unityCliUrl' | 'unrealUrl'> = {
  unityHub: 'unityHubUrl',
  unityCli: 'unityCliUrl',
  unreal: 'unrealUrl',
};

/** The address of an engine's download page: the host's setting when it gives one, else the default. */
export function toolPage(page: ToolPage): string {
  const configured = settings()[SETTING[page]]?.trim() ?? '';
  return configured === '' ? TOOL_PAGE_DEFAULTS[page] : configured;
}
