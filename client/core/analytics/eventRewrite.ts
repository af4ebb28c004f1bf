// What every analytics event looks like when it leaves: no referrers, no project ids in any text, and
// the address of the screen in the app's own terms instead of the web view's internal address.

/** The part of an outgoing event this rewrite touches; everything else passes unchanged. */
export interface OutgoingEvent {
  properties: Record<string, unknown>;
  $set_once?: Record<string, unknown>;
  [member: string]: unknown;
}

const DROPPED = [
  '$referrer',
  '$referring_domain',
  '$initial_current_url',
  '$initial_pathname',
  '$initial_referrer',
  '$initial_referring_domain',
];

const PROJECT_SEGMENT = /\/projects\/[^/?#\s]+/g;
const ADDRESS_LIKE_KEY = /url|pathname|referr/i;

/** Replaces each project id that follows "/projects/" with ":id". */
export function maskProjectIds(text: string): string {
  return text.replace(PROJECT_SEGMENT, '/projects/:id');
}

/**
 * Rewrites `event` in place for sending and returns it. `screenPath` is the path of the screen shown
 * now; it replaces whatever address the library took from the page.
 */
export function rewriteEvent<E extends OutgoingEvent>(event: E, screenPath: string): E {
  const properties = event.properties;
  for (const key of DROPPED) delete properties[key];
  for (const [key, value] of Object.entries(properties)) {
    if (typeof value === 'string') properties[key] = maskProjectIds(value);
  }
  const path = maskProjectIds(screenPath);
  properties.$pathname = path;
  properties.$current_url = `app://tessary${path}`;
  properties.$host = 'tessary';
  const setOnce = event.$set_once;
  if (setOnce !== undefined && setOnce !== null) {
    for (const key of Object.keys(setOnce)) {
      if (ADDRESS_LIKE_KEY.test(key)) delete setOnce[key];
    }
  }
  return event;
}
