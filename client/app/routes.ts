import {
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  type RouterHistory,
} from '@tanstack/react-router';
import { AppShell } from './appShell';
import { PageError, PageNotFound } from '../core/shell/pageFallbacks';

/** The search of `/settings`: `section` is kept only when it is text. */
export interface SettingsSearch {
  section?: string;
}

export function validateSettingsSearch(search: Record<string, unknown>): SettingsSearch {
  return typeof search.section === 'string' ? { section: search.section } : {};
}

// Each screen's code is loaded the first time it is shown (or when a link to it shows intent).
export const rootRoute = createRootRoute({ component: AppShell });

export const homeRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/',
  component: lazyRouteComponent(() => import('../home/homeScreen'), 'HomeScreen'),
});

export const communityRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/community',
  component: lazyRouteComponent(() => import('../home/community/communityScreen'), 'CommunityScreen'),
});

export const settingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/settings',
  validateSearch: validateSettingsSearch,
  component: lazyRouteComponent(() => import('../settings/settingsScreen'), 'SettingsScreen'),
});

export const projectRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/projects/$id',
  component: lazyRouteComponent(() => import('../workspace/workspaceScreen'), 'WorkspaceScreen'),
});

export const routeTree = rootRoute.addChildren([homeRoute, communityRoute, settingsRoute, projectRoute]);

/**
 * The router over the four routes, preloading a screen's code on intent. Every error it catches while
 * loading or showing a screen goes to `onPageError`. Tests give a memory history.
 */
export function createAppRouter(onPageError: (error: unknown) => void, history?: RouterHistory) {
  return createRouter({
    routeTree,
    defaultPreload: 'intent',
    defaultOnCatch: (error) => onPageError(error),
    defaultErrorComponent: PageError,
    defaultNotFoundComponent: PageNotFound,
    ...(history === undefined ? {} : { history }),
  });
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module '@tanstack/react-router' {
  interface Register {
    router: AppRouter;
  }
}
