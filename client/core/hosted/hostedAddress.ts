import { settings } from '../host/hostBridge';

/**
 * The hosted service's base address, without a trailing slash, or null when this deployment has none
 * (for example outside the desktop host). Every hosted path is appended to it and starts with "/api/".
 */
export function hostedAddress(): string | null {
  const configured = settings().hostedUrl?.trim() ?? '';
  const base = configured.replace(/\/+$/, '');
  return base === '' ? null : base;
}

/** The public site's address (documentation and the like), without a trailing slash. */
export const DEFAULT_SITE_URL = 'https://tessary.dev';

export function siteAddress(): string {
  const configured = settings().siteUrl?.trim().replace(/\/+$/, '') ?? '';
  return configured === '' ? DEFAULT_SITE_URL : configured;
}
