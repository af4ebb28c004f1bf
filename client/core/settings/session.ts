// The hosted account's session as the rest of the client needs it: its access tokens and who is signed in.
// The account session itself (sign-in, storage, refresh) installs itself here at start-up with
// `setAccountSession`; until then, and in tests that do not install one, everybody is signed out.

export interface SessionTokens {
  /** The current session's access token, or null when signed out. */
  accessToken(): Promise<string | null>;
  /** An access token refreshed when it is about to expire, or null when signed out. */
  freshAccessToken(): Promise<string | null>;
}

/** The signed-in account. */
export interface AccountUser {
  readonly id: string;
  readonly email: string | null;
}

export interface AccountSessionSource extends SessionTokens {
  /**
   * Calls `listener` with the signed-in user on every change the account service notifies (the first read
   * of the stored session, sign-in, refresh, sign-out), null when signed out. Returns the unsubscribe.
   */
  onChange(listener: (user: AccountUser | null) => void): () => void;
}

export const signedOut: SessionTokens = {
  accessToken: async () => null,
  freshAccessToken: async () => null,
};

const nobody: AccountSessionSource = { ...signedOut, onChange: () => () => undefined };

let installed: AccountSessionSource = nobody;

/** Makes `source` the account session every reader below asks; null puts back the signed-out one. */
export function setAccountSession(source: AccountSessionSource | null): void {
  installed = source ?? nobody;
}

/**
 * The installed account session, asked at every call, so that modules made before it was installed still
 * read the real one.
 */
export const accountTokens: AccountSessionSource = {
  accessToken: () => installed.accessToken(),
  freshAccessToken: () => installed.freshAccessToken(),
  onChange: (listener) => installed.onChange(listener),
};
