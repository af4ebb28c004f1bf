import { agentConnection } from '../agentConnection';
import { agentFailure, agentHeaders, agentUrl } from '../agentRequest';
import type { ProjectCapture } from './projectTypes';

/**
 * Takes a picture of a project's native preview. The reply is the image itself; the header
 * `x-tessary-check` carries the check's text, URI-component encoded. Builds its own request (the reply is
 * not JSON), so it fails like every agent request but is not told to `successNotice`.
 */
export async function projectCapture(id: string): Promise<ProjectCapture> {
  const record = await agentConnection.wait();
  const response = await fetch(agentUrl(record, `/projects/${id}/capture`), {
    method: 'POST',
    headers: agentHeaders(record),
  });
  if (!response.ok) throw await agentFailure(response);
  const check = response.headers.get('x-tessary-check');
  return { image: await response.blob(), check: check === null ? '' : decodeURIComponent(check) };
}
