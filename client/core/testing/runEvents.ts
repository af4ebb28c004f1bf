import { decodeRunEvent, type RunEvent, type RunEventBody, type RunEventWire } from '../agent/api/runEvent';

/** An event written as loosely as the service may send it: fields left out read as their neutral value. */
export type LooseEvent = RunEventWire['event'];

/** The checked event the client makes of a log entry; a test's entry must be of a known kind. */
export function checkedEvent(entry: RunEventWire): RunEvent {
  const event = decodeRunEvent(entry);
  if (event === null) throw new Error(`not a kind the client reads: ${entry.event.type}`);
  return event;
}

/** The checked body of one event. */
export const checkedBody = (event: LooseEvent): RunEventBody => checkedEvent({ runId: 'r', seq: 0, ts: 0, event }).event;
