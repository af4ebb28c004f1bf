// Renders a piece of the home screen inside a small router of its own, against an agent service played by
// a stubbed fetch, reached through the development address (no host in these tests).
import { createRootRoute, createRoute, Outlet, useParams } from '@tanstack/react-router';
import type { ReactNode } from 'react';
import { vi } from 'vitest';
import { agentKeys } from '../core/agent/api/keys';
import { createQueryClient } from '../core/shell/queryClient';
import { renderRoutes } from '../core/testing/renderRoutes';
import { stubFetch, type SentRequest } from '../core/testing/stubFetch';

export const AGENT_PORT = 4711;

/**
 * A handler per "METHOD /path" (the query left out); `GET /health` answers by default, anything else
 * answers 404 with an error text.
 */
export type AgentRoutes = Record<string, (request: SentRequest) => Response | Promise<Response>>;

/** Points the client at a development agent and answers its requests from `routes`. */
export function fakeAgent(routes: AgentRoutes) {
  vi.stubEnv('VITE_TESSARY_AGENT_PORT', String(AGENT_PORT));
  vi.stubEnv('VITE_TESSARY_AGENT_TOKEN', 'f'.repeat(64));
  const stub = stubFetch((request) => {
    const all: AgentRoutes = { 'GET /health': () => Response.json({}), ...routes };
    const handler = all[requestName(request)];
    return handler ? handler(request) : Response.json({ error: `no route ${requestName(request)}` }, { status: 404 });
  });
  return {
    ...stub,
    /** The requests sent so far as "METHOD /path". */
    names: () => stub.sent.map(requestName),
    count: (name: string) => stub.sent.filter((request) => requestName(request) === name).length,
  };
}

export function requestName(request: SentRequest): string {
  return `${request.method} ${new URL(request.url).pathname}`;
}

function Workspace() {
  const { id } = useParams({ strict: false });
  return <p data-testid="workspace">{id}</p>;
}

/**
 * Renders `home` at `/` beside a stand-in workspace at `/projects/$id`; `around` is rendered on every
 * route, the way the shell mounts its notices. The health read can be given as already answered.
 */
export async function renderHomePart(
  home: ReactNode,
  { around, agentReady = true }: { around?: ReactNode; agentReady?: boolean } = {},
) {
  const queryClient = createQueryClient();
  if (agentReady) queryClient.setQueryData(agentKeys.health(), {});
  const root = createRootRoute({
    component: () => (
      <>
        <Outlet />
        {around}
      </>
    ),
  });
  const routeTree = root.addChildren([
    createRoute({ getParentRoute: () => root, path: '/', component: () => home }),
    createRoute({ getParentRoute: () => root, path: '/projects/$id', component: Workspace }),
  ]);
  return renderRoutes(routeTree, queryClient);
}
