// Renders screens the way the app mounts them: a router of their own over an in-memory history, inside the
// request cache, once the router has loaded the first route.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { createMemoryHistory, createRouter, RouterProvider, type AnyRoute } from '@tanstack/react-router';
import { act, render } from '@testing-library/react';

export async function renderRoutes(routeTree: AnyRoute, queryClient: QueryClient, path = '/') {
  const router = createRouter({ routeTree, history: createMemoryHistory({ initialEntries: [path] }) });
  const view = render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router as never} />
    </QueryClientProvider>,
  );
  await act(() => router.load());
  return { ...view, router, queryClient };
}
