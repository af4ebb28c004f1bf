// Renders the settings screen inside a small router of its own (home and settings only), against an
// agent service played by a stubbed fetch at the development address.
import { createRootRoute, createRoute, Outlet } from '@tanstack/react-router';
import { vi } from 'vitest';
import { createQueryClient } from '../core/shell/queryClient';
import { renderRoutes } from '../core/testing/renderRoutes';
import { stubFetch, type SentRequest } from '../core/testing/stubFetch';
import { SettingsScreen } from './settingsScreen';

/** A handler per "METHOD /path" (query left out); anything else answers 404 with an error text. */
export type AgentRoutes = Record<string, (request: SentRequest) => Response | Promise<Response>>;

export const requestName = (request: SentRequest) => `${request.method} ${new URL(request.url).pathname}`;

export function fakeAgent(routes: AgentRoutes = {}) {
  vi.stubEnv('VITE_TESSARY_AGENT_PORT', '4712');
  vi.stubEnv('VITE_TESSARY_AGENT_TOKEN', 'f'.repeat(64));
  const stub = stubFetch((request) => {
    const handler = routes[requestName(request)];
    return handler ? handler(request) : Response.json({ error: `no route ${requestName(request)}` }, { status: 404 });
  });
  return {
    ...stub,
    /** The JSON bodies sent to "METHOD /path", in order. */
    bodies: (name: string) =>
      stub.sent.filter((request) => requestName(request) === name).map((request) => JSON.parse(String(request.init.body)) as unknown),
  };
}

export async function renderSettings(path = '/settings') {
  const queryClient = createQueryClient();
  const root = createRootRoute({ component: Outlet });
  const routeTree = root.addChildren([
    createRoute({ getParentRoute: () => root, path: '/', component: () => <p>home</p> }),
    createRoute({
      getParentRoute: () => root,
      path: '/settings',
      validateSearch: (search: Record<string, unknown>) =>
        typeof search.section === 'string' ? { section: search.section } : {},
      component: SettingsScreen,
    }),
  ]);
  return renderRoutes(routeTree, queryClient, path);
}
