import { agentConnection } from '../agentConnection';
import { agentHeaders, agentUrl } from '../agentRequest';

/** A blob as a data address: "data:", its media type, ";base64," and its bytes in base64. */
export async function blobToDataUrl(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  const CHUNK = 0x8000;
  for (let start = 0; start < bytes.length; start += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(start, start + CHUNK));
  }
  return `data:${blob.type || 'application/octet-stream'};base64,${btoa(binary)}`;
}

/**
 * The smoke-check picture of a run's check attempt, as a data address an image element can show. A
 * reply that is not 2xx (no picture for that attempt) yields undefined instead of failing.
 */
export async function runSmokeShot(id: string, attempt: number): Promise<string | undefined> {
  const record = await agentConnection.wait();
  const response = await fetch(agentUrl(record, `/runs/${id}/smoke/${attempt}`), { headers: agentHeaders(record) });
  if (!response.ok) return undefined;
  return blobToDataUrl(await response.blob());
}
