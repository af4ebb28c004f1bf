import type { AuthStatus } from '../../core/agent/api/generalTypes';
import type { AiAccounts } from '../../core/settings/aiAccounts';

// The ChatGPT sign-in runs in the client: it starts the agent's login, then asks for its status every
// 1500 ms until it is signed in, failed or cancelled, for at most ten minutes. One runs at a time; the
// section shows its flow and can be left and entered again while it runs.

export type SignInMethod = 'browser' | 'device_code';
export type AuthFlow = NonNullable<AuthStatus['flow']>;

export interface SignInState {
  readonly running: boolean;
  readonly method: SignInMethod | null;
  readonly flow: AuthFlow | null;
  /** The last failure, other than a cancel. */
  readonly error: string | null;
}

export interface SignInDeps {
  readonly auth: {
    status(provider: string): Promise<AuthStatus>;
    login(provider: string, method: string): Promise<unknown>;
    cancel(provider: string): Promise<unknown>;
  };
  readonly accounts: Pick<AiAccounts, 'list' | 'add' | 'setActive' | 'setEngine'>;
  readonly open: (url: string) => unknown;
  readonly wait: (ms: number) => Promise<void>;
  /** Refreshes the account view and the ChatGPT status read. */
  readonly refresh: () => void;
}

const PROVIDER = 'openai-codex';
const POLLS = 400;
const POLL_MS = 1500;
const IDLE: SignInState = { running: false, method: null, flow: null, error: null };

class SignInFailure extends Error {}

export class ChatGptSignIn {
  readonly #deps: SignInDeps;
  readonly #listeners = new Set<() => void>();
  #state: SignInState = IDLE;
  #current: Promise<void> = Promise.resolve();

  constructor(deps: SignInDeps) {
    this.#deps = deps;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): SignInState => this.#state;

  /** Signs in with ChatGPT; a second start while one runs does nothing. Resolves when it has ended. */
  start(method: SignInMethod): Promise<void> {
    if (this.#state.running) return this.#current;
    this.#current = this.#loop(method);
    return this.#current;
  }

  async #loop(method: SignInMethod): Promise<void> {
    this.#set({ running: true, method, flow: null, error: null });
    let error: string | null = null;
    try {
      await this.#run(method);
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : String(failure);
      error = message === 'cancelled' ? null : message;
    }
    this.#set({ running: false, method: null, flow: null, error });
    this.#deps.refresh();
  }

  /** The next status then carries no flow, which ends the loop as cancelled. */
  cancel(): Promise<unknown> {
    return this.#deps.auth.cancel(PROVIDER).catch(() => undefined);
  }

  /** Cancels the browser sign-in and starts again with a code to type on OpenAI's page. */
  async useCode(): Promise<void> {
    await this.cancel();
    await this.#current;
    await this.start('device_code');
  }

  async #run(method: SignInMethod): Promise<void> {
    const { auth, open, wait } = this.#deps;
    if ((await auth.status(PROVIDER)).loggedIn) return this.#finish();
    await auth.login(PROVIDER, method);
    let opened = false;
    for (let poll = 0; poll < POLLS; poll += 1) {
      const status = await auth.status(PROVIDER);
      this.#set({ ...this.#state, flow: status.flow ?? null });
      if (status.loggedIn) return this.#finish();
      const { flow } = status;
      if (flow === undefined) throw new SignInFailure('cancelled');
      if (flow.status === 'error') throw new SignInFailure(flow.error ?? 'sign-in failed');
      const page = method === 'browser' ? flow.url : flow.verificationUri;
      if (!opened && page !== undefined && page !== '') {
        opened = true;
        void Promise.resolve(open(page)).catch(() => undefined);
      }
      await wait(POLL_MS);
    }
    throw new SignInFailure('timed out');
  }

  async #finish(): Promise<void> {
    const { accounts } = this.#deps;
    const existing = (await accounts.list()).find((account) => account.provider === PROVIDER);
    const account = existing ?? (await accounts.add({ provider: PROVIDER }));
    await accounts.setActive(account.id);
    await accounts.setEngine('pi');
  }

  #set(state: SignInState): void {
    this.#state = state;
    for (const listener of [...this.#listeners]) listener();
  }
}
