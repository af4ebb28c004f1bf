import type { PostHogConfig } from 'posthog-js/dist/module.slim.no-external';
import type { OutgoingEvent } from './eventRewrite';

/** The part of the analytics library this client uses. */
export interface AnalyticsClient {
  capture(name: string, properties?: Record<string, unknown>, options?: { $set?: Record<string, unknown> }): unknown;
  register(properties: Record<string, unknown>): void;
  identify(id: string): void;
  reset(): void;
  opt_out_capturing(): void;
  opt_in_capturing(options?: { captureEventName?: false }): void;
  has_opted_out_capturing(): boolean;
  get_property(name: string): unknown;
}

export type RewriteHook = (event: OutgoingEvent) => OutgoingEvent;

let instances = 0;

/**
 * Loads the library (its own chunk, so the first screen never waits for it) and starts one client. Only
 * what is sent by hand leaves: nothing is captured by itself, nothing is recorded, no code or flags are
 * fetched from the service. Events go one request each: they are few, and the window may close at any
 * moment without an unload the library would notice.
 */
export async function loadAnalyticsClient(apiHost: string, key: string, rewrite: RewriteHook): Promise<AnalyticsClient> {
  const { posthog } = await import('posthog-js/dist/module.slim.no-external');
  const config: Partial<PostHogConfig> = {
    api_host: apiHost,
    person_profiles: 'identified_only',
    persistence: 'localStorage',
    autocapture: false,
    capture_pageview: false,
    capture_pageleave: false,
    rageclick: false,
    disable_session_recording: true,
    disable_surveys: true,
    disable_product_tours: true,
    disable_conversations: true,
    capture_exceptions: false,
    capture_performance: false,
    capture_dead_clicks: false,
    capture_heatmaps: false,
    disable_external_dependency_loading: true,
    advanced_disable_flags: true,
    // The end-to-end tests drive the window through WebDriver, which the library would take for a bot.
    opt_out_useragent_filter: true,
    request_batching: false,
    before_send: (event) => (event === null ? null : (rewrite(event as unknown as OutgoingEvent) as unknown as typeof event)),
  };
  instances += 1;
  // A named instance each time, so that a second client (tests make many) never shares the first one's state.
  const client = posthog.init(key, config, `tessary${instances}`);
  if (client === undefined) throw new Error('The analytics client did not start.');
  return client as unknown as AnalyticsClient;
}
