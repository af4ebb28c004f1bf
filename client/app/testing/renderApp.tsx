import { QueryClientProvider } from '@tanstack/react-query';
import { createMemoryHistory, RouterProvider } from '@tanstack/react-router';
import { render } from '@testing-library/react';
import { vi } from 'vitest';

/**
 * Renders the whole client at an address, by default from fresh copies of its modules (the launch screen
 * and the agent connection are page-lived). Errors the router catches are collected in `pageErrors`.
 */
export async function renderApp(path = '/', { freshModules = true } = {}) {
  if (freshModules) vi.resetModules();
  const { createAppRouter } = await import('../routes');
  const { createQueryClient } = await import('../../core/shell/queryClient');
  const pageErrors: unknown[] = [];
  const router = createAppRouter((error) => pageErrors.push(error), createMemoryHistory({ initialEntries: [path] }));
  const queryClient = createQueryClient();
  const view = render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { ...view, router, queryClient, pageErrors };
}

export function htmlData(name: string): string | undefined {
  return document.documentElement.dataset[name];
}
