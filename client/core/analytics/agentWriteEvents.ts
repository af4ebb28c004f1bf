// Which successful writes to the agent service count as product events. Only what a person did is
// counted, never what they typed: free text from a request body passes through `cleanLabel` first.

/** An event name with its properties. */
export interface AnalyticsEvent {
  readonly name: string;
  readonly properties: Readonly<Record<string, unknown>>;
}

const LABEL_CHARACTERS = /^[A-Za-z0-9_.@/ +&-]{1,60}$/;

/**
 * A short label that is safe to send: a text of 1 to 60 allowed characters, cut to `max`; anything else
 * (other characters, other types, too long) becomes "other" so that no free text leaves the machine.
 */
export function cleanLabel(value: unknown, max = 40): string {
  if (typeof value !== 'string' || !LABEL_CHARACTERS.test(value)) return 'other';
  return value.slice(0, max);
}

type Body = Readonly<Record<string, unknown>>;

interface WriteRule {
  /** Matched against the whole path without its query; groups capture `{x}` segments. */
  readonly path: RegExp;
  readonly event: (body: Body, match: RegExpMatchArray) => AnalyticsEvent | null;
}

const SEGMENT = '[^/]+';
const LOGIN_NAME = '[A-Za-z0-9_-]+';

const plain =
  (name: string, properties: Body = {}) =>
  (): AnalyticsEvent => ({ name, properties });

const rule = (pattern: string, event: WriteRule['event']): WriteRule => ({ path: new RegExp(`^${pattern}$`), event });

const RULES: readonly WriteRule[] = [
  rule('/projects', (body) => ({ name: 'project_created', properties: { template: cleanLabel(body.template) } })),
  rule('/projects/fork', plain('app_forked')),
  rule('/plugins', plain('plugin_added')),
  rule('/skills', plain('skill_added')),
  rule(`/projects/${SEGMENT}/captures`, plain('capture_kept')),
  rule(`/projects/${SEGMENT}/cover`, plain('project_picture_chosen')),
  rule(`/(?:engines|auth)/(${LOGIN_NAME})/login`, (_body, match) => ({
    name: 'ai_sign_in_started',
    properties: { engine: cleanLabel(match[1]) },
  })),
  rule(`/runs/${SEGMENT}/approve`, (body) => ({ name: 'approval_answered', properties: { approved: body.approved === true } })),
  rule(`/runs/${SEGMENT}/revert`, plain('run_undone')),
  rule(`/runs/${SEGMENT}/feedback`, (body) =>
    body.rating === 'up' || body.rating === 'down' ? { name: 'feedback_given', properties: { rating: body.rating } } : null,
  ),
  rule(`/projects/${SEGMENT}/preview`, plain('preview_opened')),
  rule(`/projects/${SEGMENT}/headset/lan`, plain('headset_shared', { via: 'wifi' })),
  rule(`/projects/${SEGMENT}/headset/usb`, plain('headset_shared', { via: 'usb' })),
  rule(`/projects/${SEGMENT}/publish`, (body) => ({
    name: 'app_published',
    properties: { visibility: body.visibility === 'private' ? 'private' : 'public' },
  })),
  rule(`/projects/${SEGMENT}/cloud`, (body) => ({
    name: 'project_moved',
    properties: { to: 'cloud', provider: cleanLabel(body.provider) },
  })),
  rule(`/projects/${SEGMENT}/cloud/return`, plain('project_moved', { to: 'computer' })),
  rule(`/projects/${SEGMENT}/github`, plain('github_linked')),
  rule(`/projects/${SEGMENT}/worlds`, plain('world_added')),
  rule(`/projects/${SEGMENT}/fanout`, plain('compare_started')),
  rule(`/projects/${SEGMENT}/history/${SEGMENT}/restore`, plain('version_restored')),
];

/**
 * The product event a successful agent write stands for, or null. Only POST counts; the query is
 * ignored; a body that is not a plain object counts as empty.
 */
export function eventForAgentWrite(method: string, path: string, body: unknown): AnalyticsEvent | null {
  if (method.toUpperCase() !== 'POST') return null;
  const bare = path.split('?', 1)[0] ?? '';
  const fields: Body = typeof body === 'object' && body !== null && !Array.isArray(body) ? (body as Body) : {};
  // "/projects/fork" also has the shape of no other rule, so the first match is the only one.
  for (const { path: pattern, event } of RULES) {
    const match = bare.match(pattern);
    if (match !== null) return event(fields, match);
  }
  return null;
}
