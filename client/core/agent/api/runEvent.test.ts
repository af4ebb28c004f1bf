import { describe, expect, it } from 'vitest';
import { decodeRunEvent, decodeRunEvents, MalformedRunEvent, RUN_EVENT_KINDS, type RunEventBody } from './runEvent';

const entry = (event: unknown, envelope: Record<string, unknown> = {}) => ({ runId: 'r1', seq: 3, ts: 1000, event, ...envelope });
const body = (event: Record<string, unknown>) => decodeRunEvent(entry(event))?.event;

// Every kind as the service sends it (with a field the client does not read) and as the client reads it.
const KINDS: [string, Record<string, unknown>, RunEventBody][] = [
  ['run_state', { type: 'run_state', state: 'running', extra: 1 }, { type: 'run_state', state: 'running' }],
  [
    'context',
    { type: 'context', pieces: [{ id: 'a', source: 'user', label: 'A', tokens: 5, reason: 'asked', content: 'x' }, { id: 'b' }], promptHash: 'abc' },
    {
      type: 'context',
      pieces: [
        { id: 'a', source: 'user', label: 'A', tokens: 5, reason: 'asked', content: 'x' },
        { id: 'b', source: '', label: '', tokens: 0, reason: '' },
      ],
      promptHash: 'abc',
    },
  ],
  ['session', { type: 'session', engine: 'pi', model: 'm', tools: ['read', 'write'] }, { type: 'session', engine: 'pi', model: 'm', tools: ['read', 'write'] }],
  ['text', { type: 'text', text: '**hi**' }, { type: 'text', text: '**hi**' }],
  ['text_delta', { type: 'text_delta', delta: 'h' }, { type: 'text_delta' }],
  ['thinking_delta', { type: 'thinking_delta', delta: 'hm' }, { type: 'thinking_delta', delta: 'hm' }],
  [
    'tool_call',
    { type: 'tool_call', toolCallId: 'c', name: 'bash', args: { command: 'ls', timeout: 5, file_path: 7 } },
    { type: 'tool_call', name: 'bash', args: { command: 'ls' } },
  ],
  ['tool_result', { type: 'tool_result', name: 'bash', isError: true, summary: 'exit 1' }, { type: 'tool_result', name: 'bash', isError: true, summary: 'exit 1' }],
  [
    'approval_required',
    { type: 'approval_required', toolCallId: 'c', name: 'bash', risk: 'exec', preview: 'rm' },
    { type: 'approval_required', toolCallId: 'c', name: 'bash', risk: 'exec', preview: 'rm' },
  ],
  ['approval_resolved', { type: 'approval_resolved', toolCallId: 'c', approved: true }, { type: 'approval_resolved' }],
  [
    'decision_made',
    { type: 'decision_made', point: 'approval_risk', summary: 'harmless', applied: true, provider: 'vur', confidenceSource: 'logprobs', toolCallId: 'c', question: 'is this command harmless: touch a', answer: 'yes', confidence: 0.97, ms: 310 },
    { type: 'decision_made', point: 'approval_risk', summary: 'harmless', applied: true, provider: 'vur', confidenceSource: 'logprobs', toolCallId: 'c', question: 'is this command harmless: touch a', answer: 'yes', confidence: 0.97, ms: 310 },
  ],
  ['fast', { type: 'fast', kind: 'compact', ok: false, ms: 12, note: 'slow' }, { type: 'fast', kind: 'compact', ok: false, ms: 12, note: 'slow' }],
  [
    'payment',
    { type: 'payment', outcome: 'paid', usd: 0.5, host: 'h', by: 'judge', reason: 'r', need: 'n', judge: { provider: 'vur', source: 's', answers: { worth_it: 'yes' } } },
    { type: 'payment', outcome: 'paid', usd: 0.5, host: 'h', by: 'judge', reason: 'r', need: 'n', judge: { provider: 'vur', source: 's', answers: { worth_it: 'yes' } } },
  ],
  ['reverted', { type: 'reverted', files: ['a.js'] }, { type: 'reverted', files: ['a.js'] }],
  [
    'fragment_update',
    { type: 'fragment_update', filePath: 'a.js', code: 'new', before: null },
    { type: 'fragment_update', filePath: 'a.js', code: 'new', before: null },
  ],
  ['memory_saved', { type: 'memory_saved', scope: 'project', items: [{ kind: 'fact', title: 'T' }] }, { type: 'memory_saved', scope: 'project', items: [{ kind: 'fact', title: 'T' }] }],
  [
    'memory_recalled',
    { type: 'memory_recalled', items: [{ scope: 'user', kind: 'pref', title: 'Tabs' }], afterFailure: true },
    { type: 'memory_recalled', items: [{ scope: 'user', kind: 'pref', title: 'Tabs' }], afterFailure: true },
  ],
  [
    'usage',
    { type: 'usage', usage: { costUsd: 0.01, input: 10, output: 4, cacheRead: 30 }, model: 'm' },
    { type: 'usage', usage: { costUsd: 0.01, input: 10, cacheRead: 30, cacheWrite: 0 } },
  ],
  ['guardrail', { type: 'guardrail', kind: 'budget', detail: 'd', action: 'stopped' }, { type: 'guardrail', kind: 'budget', detail: 'd', action: 'stopped' }],
  [
    'verification',
    { type: 'verification', pass: false, kind: 'smoke', attempt: 2, summary: 'blank', screenshot: 'shot.png', baseline: 0 },
    { type: 'verification', pass: false, kind: 'smoke', attempt: 2, summary: 'blank', screenshot: true, baseline: false },
  ],
  ['error', { type: 'error', message: 'boom' }, { type: 'error', message: 'boom' }],
  ['completion', { type: 'completion', status: 'success', summary: 'Built it.' }, { type: 'completion', status: 'success', summary: 'Built it.' }],
  ['feedback', { type: 'feedback', targetSeq: 4, rating: 'down' }, { type: 'feedback', targetSeq: 4, rating: 'down' }],
];

describe('reading run events', () => {
  it('knows every kind of the event table, in the order it subscribes to them', () => {
    expect(RUN_EVENT_KINDS).toEqual(KINDS.map(([kind]) => kind));
    expect(RUN_EVENT_KINDS).toHaveLength(23);
  });

  it.each(KINDS)('reads %s with the fields the client uses', (_kind, wire, typed) => {
    const event = decodeRunEvent(entry(wire));
    expect(event).toStrictEqual({ runId: 'r1', seq: 3, ts: 1000, event: typed });
  });

  it.each<[string, Record<string, unknown>, RunEventBody]>([
    ['missing texts read as empty', { type: 'tool_result', name: 'read' }, { type: 'tool_result', name: 'read', isError: false, summary: '' }],
    ['a null optional text is absent', { type: 'completion', status: 'success', summary: null }, { type: 'completion', status: 'success' }],
    ['an unsent "before" stays apart from a null one', { type: 'fragment_update', filePath: 'a', code: 'c' }, { type: 'fragment_update', filePath: 'a', code: 'c' }],
    [
      'a judgement that asked nobody has no answer or confidence',
      { type: 'decision_made', point: 'approval_risk', summary: 's', applied: false, provider: 'rules', confidence: null },
      { type: 'decision_made', point: 'approval_risk', summary: 's', applied: false, provider: 'rules' },
    ],
    ['a missing usage counts nothing', { type: 'usage' }, { type: 'usage', usage: { costUsd: 0, input: 0, cacheRead: 0, cacheWrite: 0 } }],
    ['a rating other than up or down is none', { type: 'feedback', targetSeq: 1, rating: 'meh' }, { type: 'feedback', targetSeq: 1, rating: 'none' }],
  ])('%s', (_name, wire, typed) => {
    expect(body(wire)).toStrictEqual(typed);
  });

  it('ignores a kind it does not know', () => {
    expect(decodeRunEvent(entry({ type: 'telepathy', thought: 'x' }))).toBeNull();
    expect(decodeRunEvent(entry({ type: 'toString' }))).toBeNull();
  });

  it.each<[string, unknown]>([
    ['not an object', 'text'],
    ['a text seq', entry({ type: 'text', text: 'x' }, { seq: '3' })],
    ['a negative seq', entry({ type: 'text', text: 'x' }, { seq: -1 })],
    ['a fractional seq', entry({ type: 'text', text: 'x' }, { seq: 1.5 })],
    ['no runId', entry({ type: 'text', text: 'x' }, { runId: undefined })],
    ['no ts', entry({ type: 'text', text: 'x' }, { ts: null })],
    ['no payload', entry(null)],
    ['a payload without a type', entry({ text: 'x' })],
    ['a number for a text', entry({ type: 'text', text: 42 })],
    ['text for a flag', entry({ type: 'tool_result', name: 'n', isError: 'yes' })],
    ['text for a number', entry({ type: 'usage', usage: { costUsd: '0.1' } })],
    ['a list that is not one', entry({ type: 'reverted', files: 'a.js' })],
    ['a list item of the wrong type', entry({ type: 'session', engine: 'pi', model: 'm', tools: ['read', 3] })],
    ['a piece that is not an object', entry({ type: 'context', pieces: ['a'] })],
    ['a number for the content before', entry({ type: 'fragment_update', filePath: 'a', code: 'c', before: 5 })],
    ['a judge that is not an object', entry({ type: 'payment', outcome: 'paid', judge: 'vur' })],
    ['text for a judgement\'s confidence', entry({ type: 'decision_made', point: 'approval_risk', confidence: 'high' })],
  ])('drops an event with %s', (_name, raw) => {
    expect(() => decodeRunEvent(raw)).toThrow(MalformedRunEvent);
  });

  it('reads a whole log, leaving out unknown kinds and handing malformed events on without losing the rest', () => {
    const malformed: MalformedRunEvent[] = [];
    const events = decodeRunEvents(
      [entry({ type: 'text', text: 'a' }, { seq: 0 }), entry({ type: 'text', text: 1 }, { seq: 1 }), entry({ type: 'new_kind' }, { seq: 2 }), entry({ type: 'error', message: 'b' }, { seq: 3 })],
      (error) => malformed.push(error),
    );
    expect(events.map((event) => event.seq)).toEqual([0, 3]);
    expect(malformed).toHaveLength(1);
    expect(malformed[0]?.message).toBe('A run event could not be read: text should be text, not number');
    expect(decodeRunEvents(undefined, (error) => malformed.push(error))).toEqual([]);
    expect(malformed).toHaveLength(1);
  });
});
