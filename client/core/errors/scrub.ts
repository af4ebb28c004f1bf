// Error texts leave this computer only after the scrubber took out what could identify a person or unlock
// an account: home folders, e-mail addresses, keys and tokens.

export const MESSAGE_LIMIT = 300;
export const STACK_LINE_LIMIT = 200;
export const STACK_LINES = 20;

/**
 * Openings of keys and tokens that are never sent: secret, publishable and restricted API keys; GitHub's
 * personal, OAuth, user and server tokens; Slack's bot, user, app-level, refresh and session tokens; an
 * AI gateway's keys; Groq, xAI and Google API keys; and the first characters of a JSON Web Token.
 */
export const SECRET_PREFIXES: readonly string[] = [
  'sk-',
  'sk_',
  'pk_',
  'rk_',
  'ghp_',
  'gho_',
  'ghu_',
  'ghs_',
  'xoxb-',
  'xoxp-',
  'xoxa-',
  'xoxr-',
  'xoxs-',
  'sk-or-',
  'gsk_',
  'xai-',
  'AIza',
  'eyJ',
];

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const UNIX_HOME = /\/(?:Users|home)\/[^/\s:"')]+/g;
const WINDOWS_HOME = /[A-Za-z]:\\Users\\[^\\\s:"')]+/g;
const EMAIL = /[\w.+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+/g;
const PREFIXED_SECRET = new RegExp(`\\b(?:${SECRET_PREFIXES.map(escape).join('|')})[A-Za-z0-9._-]{12,}`, 'g');
const LONG_WORD = /(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{32,}(?![A-Za-z0-9_-])/g;

/** Takes home folders, e-mail addresses and secrets out of a text, folds white space and cuts it. */
export function scrubText(text: string, limit = MESSAGE_LIMIT): string {
  return text
    .replace(UNIX_HOME, '~')
    .replace(WINDOWS_HOME, '~')
    .replace(EMAIL, '<email>')
    .replace(PREFIXED_SECRET, '<secret>')
    .replace(LONG_WORD, (word) => (/[0-9]/.test(word) && /[A-Za-z]/.test(word) ? '<secret>' : word))
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, limit);
}

/** The first lines of a stack, each scrubbed and cut, without the lines that became empty. */
export function scrubStack(stack: string): string {
  return stack
    .split(/\r?\n/)
    .slice(0, STACK_LINES)
    .map((line) => scrubText(line, STACK_LINE_LIMIT))
    .filter((line) => line !== '')
    .join('\n');
}
