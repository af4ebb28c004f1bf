import { QueryClient } from '@tanstack/react-query';

/**
 * The keyed request cache with the defaults every read starts from. Screens do not retry or refetch on
 * focus unless their own rules say so, and requests go out whatever the browser thinks of the network:
 * the agent service is on this computer.
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, refetchOnWindowFocus: false, networkMode: 'always' },
      mutations: { networkMode: 'always' },
    },
  });
}
