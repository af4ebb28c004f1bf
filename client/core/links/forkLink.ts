const FORK_LINK = /^tessary:\/\/fork\/([a-z0-9]{8})\/?$/;

/**
 * The app id of a fork link: the whole text is "tessary://fork/" and eight lower-case letters or digits,
 * optionally followed by one "/". Null for anything else.
 */
export function forkAppId(link: string): string | null {
  return FORK_LINK.exec(link)?.[1] ?? null;
}
