import { describe, expect, it } from 'vitest';
import { cleanLabel, eventForAgentWrite } from './agentWriteEvents';

describe('eventForAgentWrite', () => {
  it.each([
    ['/projects', { template: 'r3f-starter' }, 'project_created', { template: 'r3f-starter' }],
    ['/projects', { template: 'bad:name' }, 'project_created', { template: 'other' }],
    ['/projects', null, 'project_created', { template: 'other' }],
    ['/projects?x=1', { template: 'a' }, 'project_created', { template: 'a' }],
    ['/projects/fork', { appId: 'abc12345' }, 'app_forked', {}],
    ['/plugins', {}, 'plugin_added', {}],
    ['/skills', {}, 'skill_added', {}],
    ['/projects/p1/captures', {}, 'capture_kept', {}],
    ['/projects/p1/cover', {}, 'project_picture_chosen', {}],
    ['/engines/claude-code/login', {}, 'ai_sign_in_started', { engine: 'claude-code' }],
    ['/auth/open_ai2/login?state=z', {}, 'ai_sign_in_started', { engine: 'open_ai2' }],
    ['/runs/r1/approve', { approved: true }, 'approval_answered', { approved: true }],
    ['/runs/r1/approve', { approved: 'true' }, 'approval_answered', { approved: false }],
    ['/runs/r1/approve', [true], 'approval_answered', { approved: false }],
    ['/runs/r1/revert', {}, 'run_undone', {}],
    ['/runs/r1/feedback', { rating: 'up', comment: 'secret words' }, 'feedback_given', { rating: 'up' }],
    ['/runs/r1/feedback', { rating: 'down' }, 'feedback_given', { rating: 'down' }],
    ['/projects/p1/preview', {}, 'preview_opened', {}],
    ['/projects/p1/headset/lan', {}, 'headset_shared', { via: 'wifi' }],
    ['/projects/p1/headset/usb', {}, 'headset_shared', { via: 'usb' }],
    ['/projects/p1/publish', { visibility: 'private' }, 'app_published', { visibility: 'private' }],
    ['/projects/p1/publish', { visibility: 'unlisted' }, 'app_published', { visibility: 'public' }],
    ['/projects/p1/publish', 'not json', 'app_published', { visibility: 'public' }],
    ['/projects/p1/cloud', { provider: 'e2b' }, 'project_moved', { to: 'cloud', provider: 'e2b' }],
    ['/projects/p1/cloud/return', {}, 'project_moved', { to: 'computer' }],
    ['/projects/p1/github', {}, 'github_linked', {}],
    ['/projects/p1/worlds', {}, 'world_added', {}],
    ['/projects/p1/fanout', {}, 'compare_started', {}],
    ['/projects/p1/history/abc123/restore', {}, 'version_restored', {}],
  ])('POST %s %j → %s', (path, body, name, properties) => {
    expect(eventForAgentWrite('POST', path, body)).toEqual({ name, properties });
  });

  it.each([
    ['a rating that is neither up nor down', 'POST', '/runs/r1/feedback', { rating: 'meh' }],
    ['a path no row names', 'POST', '/projects/p1/files', {}],
    ['a login name with a colon', 'POST', '/engines/a:b/login', {}],
    ['a login name with a dot', 'POST', '/auth/a.b/login', {}],
    ['an id that spans two segments', 'POST', '/projects/a/b/preview', {}],
    ['an empty id', 'POST', '/projects//preview', {}],
    ['a trailing slash', 'POST', '/plugins/', {}],
    ['PUT', 'PUT', '/projects', { template: 'a' }],
    ['DELETE', 'DELETE', '/projects/p1/cloud', {}],
    ['PATCH', 'PATCH', '/skills', {}],
  ])('sends nothing for %s', (_case, method, path, body) => {
    expect(eventForAgentWrite(method, path, body)).toBeNull();
  });
});

describe('cleanLabel', () => {
  it.each([
    ['claude-code', 'claude-code'],
    ['gpt-4.1 mini', 'gpt-4.1 mini'],
    ['me@host/a+b&c_d', 'me@host/a+b&c_d'],
    ['a'.repeat(50), 'a'.repeat(40)],
    ['b'.repeat(60), 'b'.repeat(40)],
    ['c'.repeat(61), 'other'],
    ['', 'other'],
    ['openai:gpt', 'other'],
    ['line\nbreak', 'other'],
    ['ünïcode', 'other'],
    [42, 'other'],
    [null, 'other'],
    [undefined, 'other'],
  ])('%j → %j', (value, expected) => {
    expect(cleanLabel(value)).toBe(expected);
  });

  it('cuts to a shorter limit when asked', () => {
    expect(cleanLabel('abcdefgh', 3)).toBe('abc');
  });
});
