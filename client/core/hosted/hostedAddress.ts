import { settings } from '../host/hostBridge';

/**
 * The hosted service's base address, without a trailing slash, or null when this deployment has none
 * (for example outside the desktop host). Every hosted path is appended to it and starts with "/api/".
 */
export function hostedAddress(): string | null {
  return configuredAddress(settings().hostedUrl);
}

/** A configured base address without surrounding blanks and trailing slashes; null when none is given. */
export function configuredAddress(value: string | undefined): string | null {
  const base = value?.trim().replace(/\/+$/, '') ?? '';
  return base === '' ? null : base;
}

/** The public site's address (documentation and the like), without a trailing slash. */
export const DEFAULT_SITE_URL = 'https://tessary.dev';

export function siteAddress(): string {
  return configuredAddress(settings().siteUrl) ?? DEFAULT_SITE_URL;
}
