// The hosted account's session as the run settings need it: only its access tokens. The account session
// itself lives elsewhere; until one is signed in every token is null, and the settings that depend on it
// send nothing.

export interface SessionTokens {
  /** The current session's access token, or null when signed out. */
  accessToken(): Promise<string | null>;
  /** An access token refreshed when it is about to expire, or null when signed out. */
  freshAccessToken(): Promise<string | null>;
}

export const signedOut: SessionTokens = {
  accessToken: async () => null,
  freshAccessToken: async () => null,
};
