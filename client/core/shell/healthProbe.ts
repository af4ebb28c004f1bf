import { queryOptions } from '@tanstack/react-query';
import { agentApi } from '../agent/api/agentApi';
import { agentKeys } from '../agent/api/keys';

export const HEALTH_RETRIES = 20;
export const HEALTH_RETRY_DELAY_MS = 500;

/**
 * The readiness probe: the cached `health` read, retried 20 times, 500 ms apart. Its first attempt waits
 * for the agent connection, however long the agent takes to announce itself.
 */
export const healthProbe = queryOptions({
  queryKey: agentKeys.health(),
  queryFn: () => agentApi.health(),
  retry: HEALTH_RETRIES,
  retryDelay: HEALTH_RETRY_DELAY_MS,
});
