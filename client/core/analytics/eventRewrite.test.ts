import { describe, expect, it } from 'vitest';
import { maskProjectIds, rewriteEvent, type OutgoingEvent } from './eventRewrite';

describe('maskProjectIds', () => {
  it.each([
    ['/projects/abc123', '/projects/:id'],
    ['/projects/abc123/files/src', '/projects/:id/files/src'],
    ['http://x/projects/p-1?tab=a', 'http://x/projects/:id?tab=a'],
    ['from /projects/a to /projects/b', 'from /projects/:id to /projects/:id'],
    ['/projects', '/projects'],
    ['/projects/', '/projects/'],
    ['/settings', '/settings'],
  ])('%s → %s', (text, expected) => {
    expect(maskProjectIds(text)).toBe(expected);
  });
});

describe('rewriteEvent', () => {
  const event = (): OutgoingEvent => ({
    event: 'run_started',
    properties: {
      $referrer: 'http://127.0.0.1:5173/projects/p1',
      $referring_domain: '127.0.0.1',
      $initial_current_url: 'x',
      $initial_pathname: 'x',
      $initial_referrer: 'x',
      $initial_referring_domain: 'x',
      $current_url: 'http://127.0.0.1:5173/projects/p1/x',
      $pathname: '/projects/p1/x',
      $host: '127.0.0.1:5173',
      note: 'opened /projects/p1/App.jsx',
      count: 3,
      first: true,
    },
    $set_once: { $initial_current_url: 'a', $initial_PATHNAME: 'b', $initial_Referrer: 'c', $initial_os: 'Linux' },
  });

  it('drops referrers, masks project ids everywhere and names the screen in app terms', () => {
    const out = rewriteEvent(event(), '/projects/p9/settings');
    expect(out.properties).toEqual({
      $current_url: 'app://tessary/projects/:id/settings',
      $pathname: '/projects/:id/settings',
      $host: 'tessary',
      note: 'opened /projects/:id/App.jsx',
      count: 3,
      first: true,
    });
    expect(out.$set_once).toEqual({ $initial_os: 'Linux' });
  });

  it('leaves an event without set-once properties without them', () => {
    const { $set_once: _, ...plain } = event();
    const out = rewriteEvent(plain, '/');
    expect(out.$set_once).toBeUndefined();
    expect(out.properties.$current_url).toBe('app://tessary/');
  });
});
