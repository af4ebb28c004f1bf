import { accountSession } from '../core/account/accountSession';
import { onUserSwitch } from '../core/account/userSwitch';
import { errorReporter } from '../core/errors/errorReporter';
import { flushOnEverySession } from '../core/hosted/sessionEffects';
import { deepLinkDispatcher, type AuthCallbackHandler } from '../core/links/deepLinkDispatcher';
import { mountApp } from './mountApp';
import { accountKeys } from '../core/settings/aiAccounts';
import { setAccountSession } from '../core/settings/session';
import { createQueryClient } from '../core/shell/queryClient';
import { createAppRouter } from './routes';

/**
 * The parts of start-up that belong to modules which join the shell later (what happens on every session
 * change, product analytics), and stand-ins for the account session's part in tests.
 */
export interface StartupModules {
  /** Takes the account sign-in callbacks among incoming links; the account session's own by default. */
  handleAuthCallback?: AuthCallbackHandler;
  /**
   * Subscribes to account session changes (sending queued feedback and run summaries on each session);
   * the hosted client's own subscription unless a test gives another.
   */
  watchAccountSession?: () => void;
  /** Starts product analytics; its screen notice is called after every completed navigation. */
  startAnalytics?: () => { screenNotice(path: string): void };
}

/**
 * Start-up, in order, once the client's code has loaded (the agent discovery has already begun): links,
 * account session, error reporting, router, analytics, then the request cache and the first render.
 */
export function startApp(root: HTMLElement, modules: StartupModules = {}): void {
  // Installed before anything can ask for a token, so that no module reads the signed-out stand-in.
  setAccountSession(accountSession);
  deepLinkDispatcher.setAuthCallbackHandler(modules.handleAuthCallback ?? accountSession.handleAuthCallback);
  deepLinkDispatcher.start();

  const { watchAccountSession = flushOnEverySession } = modules;
  watchAccountSession();

  errorReporter.installHooks();
  void errorReporter.collect();

  const router = createAppRouter((error) => errorReporter.report(error, 'page'));

  const analytics = modules.startAnalytics?.();
  if (analytics) router.subscribe('onResolved', (event) => analytics.screenNotice(event.toLocation.pathname));

  const queryClient = createQueryClient();
  // The Tessary credits account works only while signed in, so the account views follow who is.
  onUserSwitch(accountSession, () => void queryClient.invalidateQueries({ queryKey: accountKeys.all() }));
  mountApp(root, router, queryClient);
}
