// Counts how the application is used and sends named events to the product-analytics service. The
// telemetry switch governs everything: with it off the library is never even loaded, and switching it off
// later only stops capturing. Every failure here is silent: the application never waits on or reports
// the analytics service.
import { agentApi } from '../agent/api/agentApi';
import type { HealthReply } from '../agent/api/generalTypes';
import { successNotice, type SuccessNoticeListener } from '../agent/successNotice';
import { appVersion } from '../appVersion';
import { settings } from '../host/hostBridge';
import { telemetryApi } from '../hosted/telemetryApi';
import { accountTokens, type AccountUser } from '../settings/session';
import { eventForAgentWrite } from './agentWriteEvents';
import { loadAnalyticsClient, type AnalyticsClient, type RewriteHook } from './analyticsClient';
import { rewriteEvent } from './eventRewrite';
import { markOnce, markTime } from './markers';
import { hashProjectId, runEventProps } from './runEventProps';
import type { SurveyAnswers } from './surveyQuestions';

/** Used when the host gives no namespace for project keys. */
export const DEFAULT_PROJECT_KEY_PREFIX = 'tessary-project:';

/** Local-storage key of the run ids already uploaded; its presence means an earlier version was used. */
const SENT_RUNS_KEY = 'tessary.telemetry.sent';

/** What a launched run tells analytics. */
export interface RunStart {
  readonly engine: string;
  readonly template: string | undefined;
  readonly cloud: boolean;
  readonly services: number;
}

export interface AnalyticsDeps {
  readonly settings: () => { analyticsUrl?: string; analyticsKey?: string; projectKeyPrefix?: string };
  readonly load: (apiHost: string, key: string, rewrite: RewriteHook) => Promise<AnalyticsClient>;
  readonly agent: { health(): Promise<HealthReply>; telemetry(on: boolean): Promise<unknown> };
  readonly switchOn: () => boolean;
  readonly session: { onChange(listener: (user: AccountUser | null) => void): () => void };
  readonly successNotice: { set(listener: SuccessNoticeListener | null): void };
  readonly userAgent: () => string;
  readonly initialPath: () => string;
  readonly now: () => number;
}

export function osOf(userAgent: string): 'macos' | 'windows' | 'linux' {
  if (/mac/i.test(userAgent)) return 'macos';
  if (/win/i.test(userAgent)) return 'windows';
  return 'linux';
}

const quietly = (work: () => unknown): void => {
  try {
    const result = work();
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // analytics never disturbs the application
  }
};

export type ProductAnalytics = ReturnType<typeof createProductAnalytics>;

export function createProductAnalytics(deps: AnalyticsDeps) {
  let client: AnalyticsClient | null = null;
  let starting: Promise<AnalyticsClient | null> | null = null;
  let screenPath = deps.initialPath();

  const begin = async (): Promise<AnalyticsClient | null> => {
    const { analyticsUrl, analyticsKey } = deps.settings();
    if (!analyticsUrl || !analyticsKey) return null;
    try {
      const loaded = await deps.load(analyticsUrl, analyticsKey, (event) => rewriteEvent(event, screenPath));
      // Consent given earlier and withdrawn is remembered by the library; the switch is on now, so it wins.
      if (loaded.has_opted_out_capturing()) loaded.opt_in_capturing({ captureEventName: false });
      loaded.register({ app: 'desktop', app_version: appVersion, os: osOf(deps.userAgent()) });
      client = loaded;
      return loaded;
    } catch {
      return null;
    }
  };

  /** The started client, starting it when the switch is on; null when analytics cannot run. */
  const start = async (): Promise<AnalyticsClient | null> => {
    if (client !== null) return client;
    if (!deps.switchOn()) return null;
    if (starting === null) {
      starting = begin().finally(() => {
        starting = null;
      });
    }
    return starting;
  };

  const capture = async (
    name: string,
    properties: Record<string, unknown> = {},
    person?: Record<string, unknown>,
  ): Promise<void> => {
    try {
      (await start())?.capture(name, properties, person === undefined ? undefined : { $set: person });
    } catch {
      // see the top of this module
    }
  };

  const followSession = (user: AccountUser | null): void => {
    const started = client;
    if (started === null) return;
    quietly(() => {
      if (user !== null) {
        started.identify(user.id);
        if (markOnce(`signed-in.${user.id}`, deps.now)) started.capture('account_signed_in', {});
      } else if (started.get_property('$user_state') === 'identified') {
        started.reset();
        // Resetting forgets the opt-out too; a switch that is off must stay off.
        if (!deps.switchOn()) started.opt_out_capturing();
      }
    });
  };

  const tellAgent = (on: boolean): void => quietly(() => deps.agent.telemetry(on));

  return {
    capture,

    /** Run once at start-up. */
    async install(): Promise<void> {
      try {
        if (markOnce('opened', deps.now) && window.localStorage.getItem(SENT_RUNS_KEY) !== null) {
          // Runs were uploaded by an earlier version: this person is not new.
          markOnce('first-run', deps.now);
          markOnce('first-ship', deps.now);
        }
      } catch {
        // unreadable storage: nothing to learn about earlier versions
      }
      await capture('app_opened');
      quietly(async () => {
        const reply = await deps.agent.health();
        if (typeof reply.install === 'string' && client !== null) client.register({ install_id: reply.install });
      });
      tellAgent(deps.switchOn());
      deps.successNotice.set((method, path, body) => {
        const event = eventForAgentWrite(method, path, body);
        if (event !== null) void capture(event.name, { ...event.properties });
      });
      quietly(() => deps.session.onChange(followSession));
    },

    /** After every completed navigation. */
    async screen(path: string): Promise<void> {
      screenPath = path;
      await capture('$pageview');
    },

    async survey(answers: SurveyAnswers): Promise<void> {
      const given = Object.fromEntries(Object.entries(answers).filter(([, value]) => typeof value === 'string' && value !== ''));
      const person: Record<string, string> = {};
      const rename: Record<string, string> = { source: 'heard_from', source_other: 'heard_from_other', goal: 'goal', role: 'role', headset: 'headset' };
      for (const [key, value] of Object.entries(given)) {
        const name = rename[key];
        if (name !== undefined) person[name] = value as string;
      }
      await capture('survey_answered', given, person);
    },

    async runStarted(run: RunStart): Promise<void> {
      // Marked even when nothing can be sent, so switching on later does not make an old hand look new.
      const first = markOnce('first-run', deps.now);
      await capture('run_started', {
        engine: run.engine,
        template: run.template ?? 'unknown',
        cloud: run.cloud,
        services: run.services,
        first,
      });
    },

    async runFinished(state: string, projectId: string, summary: () => Promise<unknown>): Promise<void> {
      try {
        const started = await start();
        if (started === null) return;
        const fetched = await summary().catch(() => null);
        const key = await hashProjectId(deps.settings().projectKeyPrefix || DEFAULT_PROJECT_KEY_PREFIX, projectId);
        const props = runEventProps(state, key, fetched);
        started.capture('run_finished', props);
        if (state !== 'completed') return;
        const first = markOnce('first-ship', deps.now);
        const opened = first ? markTime('opened') : null;
        started.capture('scene_shipped', {
          ...props,
          first,
          ...(opened !== null ? { ttfrs_s: Math.round((deps.now() - opened) / 1000) } : {}),
        });
      } catch {
        // see the top of this module
      }
    },

    /** Follows the telemetry switch, which the caller has already written. */
    async setEnabled(on: boolean): Promise<void> {
      tellAgent(on);
      try {
        if (!on) {
          client?.opt_out_capturing();
        } else if (client !== null) {
          client.opt_in_capturing({ captureEventName: false });
        } else {
          await start();
        }
      } catch {
        // see the top of this module
      }
    },
  };
}

/** The application's analytics, wired to the host's settings, the agent service and the account session. */
export const productAnalytics = createProductAnalytics({
  settings,
  load: loadAnalyticsClient,
  agent: { health: () => agentApi.health(), telemetry: (on) => agentApi.telemetry(on) },
  switchOn: () => telemetryApi.enabled(),
  session: accountTokens,
  successNotice,
  userAgent: () => navigator.userAgent,
  initialPath: () => window.location.pathname,
  now: Date.now,
});
