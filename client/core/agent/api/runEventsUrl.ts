import { agentConnection } from '../agentConnection';
import { agentUrl } from '../agentRequest';

/**
 * The address of a run's event stream. An event source cannot send headers, so the token travels in the
 * query. `since` -1 means from the beginning. Sends nothing itself.
 */
export async function runEventsUrl(id: string, since = -1): Promise<string> {
  const record = await agentConnection.wait();
  return agentUrl(record, `/runs/${id}/events?since=${since}&token=${encodeURIComponent(record.token)}`);
}
