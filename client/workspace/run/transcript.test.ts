import { describe, expect, it } from 'vitest';
import type { RunEvent } from '../../core/agent/api/runTypes';
import { checkedBody, checkedEvent, type LooseEvent } from '../../core/testing/runEvents';
import { approvalPreviewLines } from './approvalPreview';
import { eventLine, wordCount } from './eventLine';
import { ratingsOf, TranscriptItemsBuilder, transcriptItems } from './transcriptItems';

let seq = 0;
const ev = (event: LooseEvent): RunEvent => checkedEvent({ runId: 'r', seq: seq++, ts: 0, event });

describe('transcript items', () => {
  it('keeps thinking one block across usage and run_state, and splits it at a tool call', () => {
    seq = 0;
    const events = [
      ev({ type: 'thinking_delta', delta: 'Let me ' }),
      ev({ type: 'usage', usage: { costUsd: 0.01 } }),
      ev({ type: 'run_state', state: 'running' }),
      ev({ type: 'text_delta', text: 'x' }),
      ev({ type: 'thinking_delta', delta: 'look.' }),
      ev({ type: 'tool_call', name: 'read', args: {} }),
      ev({ type: 'thinking_delta', delta: 'Now edit.' }),
      ev({ type: 'context', pieces: [] }),
      ev({ type: 'text', text: 'Done' }),
      ev({ type: 'feedback', targetSeq: 8, rating: 'up' }),
      ev({ type: 'thinking_delta', delta: 'tail' }),
    ];
    expect(transcriptItems(events).map((item) => (item.kind === 'thinking' ? `thinking@${item.seq}:${item.text}` : `${item.entry.event.type}@${item.seq}`))).toEqual([
      'thinking@0:Let me look.',
      'tool_call@5',
      'thinking@6:Now edit.',
      'text@8',
      'thinking@10:tail',
    ]);
  });

  it('builds the same items when the events arrive a few at a time', () => {
    seq = 0;
    const kinds: LooseEvent[] = [
      { type: 'thinking_delta', delta: 'a ' },
      { type: 'usage', usage: {} },
      { type: 'thinking_delta', delta: 'b' },
      { type: 'tool_call', name: 'read', args: {} },
      { type: 'context', pieces: [] },
      { type: 'thinking_delta', delta: 'c' },
      { type: 'text', text: 'x' },
      { type: 'thinking_delta', delta: 'd' },
    ];
    const events = Array.from({ length: 40 }, (_, at) => ev(kinds[at % kinds.length] as LooseEvent));
    const builder = new TranscriptItemsBuilder();
    for (const count of [0, 1, 2, 3, 7, 8, 15, 16, 33, 40]) {
      builder.update(events, count);
      const whole = transcriptItems(events.slice(0, count));
      expect(Array.from({ length: builder.length }, (_, at) => builder.at(at))).toEqual(whole);
    }
    expect(builder.update([...events], 3).length).toBe(transcriptItems(events.slice(0, 3)).length);
  });

  it('takes the newest rating of each message, none clearing it', () => {
    seq = 0;
    const ratings = ratingsOf([
      ev({ type: 'feedback', targetSeq: 3, rating: 'up' }),
      ev({ type: 'feedback', targetSeq: 4, rating: 'down' }),
      ev({ type: 'feedback', targetSeq: 3, rating: 'down' }),
      ev({ type: 'feedback', targetSeq: 4, rating: 'none' }),
    ]);
    expect([...ratings]).toEqual([[3, 'down']]);
  });

  it('counts the words of a thinking block', () => {
    expect(wordCount('  one two\nthree\tfour ')).toBe(4);
    expect(wordCount('')).toBe(0);
  });
});

describe('one-line rows', () => {
  it.each<[string, LooseEvent, object | null]>([
    ['a file tool call', { type: 'tool_call', name: 'write', args: { file_path: 'src/App.jsx', command: 'x' } }, { text: '▸ write src/App.jsx', tone: 'plain' }],
    ['a command', { type: 'tool_call', name: 'bash', args: { command: 'npm test' } }, { text: '▸ bash npm test' }],
    ['a search', { type: 'tool_call', name: 'grep', args: { pattern: 'useFrame' } }, { text: '▸ grep /useFrame/' }],
    ['no argument', { type: 'tool_call', name: 'think', args: { other: 1 } }, { text: '▸ think' }],
    ['a long command', { type: 'tool_call', name: 'bash', args: { command: 'x'.repeat(100) } }, { text: `▸ bash ${'x'.repeat(73)}…` }],
    ['a result', { type: 'tool_result', name: 'bash', isError: false, summary: 'ok' }, { text: '✓ bash', tone: 'plain' }],
    ['a failed result', { type: 'tool_result', name: 'bash', isError: true, summary: 'exit 1' }, { text: '✗ bash: exit 1', tone: 'red' }],
    ['a file edit', { type: 'fragment_update', filePath: 'a.js', code: '' }, { text: '✎ a.js', tone: 'blue' }],
    [
      'recalled memory after a failure',
      { type: 'memory_recalled', afterFailure: true, items: [{ scope: 'project', kind: 'fix', title: 'Use r3f' }, { scope: 'user', kind: 'pref', title: 'Tabs' }] },
      { text: '🧠 recalled for the fix: Use r3f; Tabs', tooltip: '[project/fix] Use r3f\n[user/pref] Tabs' },
    ],
    ['saved memory', { type: 'memory_saved', scope: 'project', items: [{ kind: 'fact', title: 'Port 5173' }] }, { text: '🧠 remembered (project): [fact] Port 5173' }],
    ['a passed check', { type: 'verification', pass: true, kind: 'build', attempt: 1, summary: 'built' }, { text: '✓ build check — built', tone: 'green' }],
    ['a failed second check', { type: 'verification', pass: false, kind: 'smoke', attempt: 2, summary: 'blank' }, { text: '✗ smoke check (attempt 2) — blank', tone: 'amber' }],
    [
      'an applied judgement',
      { type: 'decision_made', point: 'approval_risk', summary: 'harmless', applied: true, provider: 'vur' },
      { text: '⚡ approval: harmless', tone: 'green', tooltip: 'System One · vur · ? confidence' },
    ],
    [
      'a judgement with its question and answer',
      { type: 'decision_made', point: 'loop_check', summary: 'making progress (0.80)', applied: false, provider: 'm', confidenceSource: 'samples', question: 'is the agent repeating itself', answer: 'no', confidence: 0.8, ms: 412.4 },
      { text: '⚡ loop_check: making progress (0.80)', tone: 'plain', tooltip: 'System One · m · samples confidence\nis the agent repeating itself → no (0.80) · 412 ms' },
    ],
    [
      'a judgement nobody answered',
      { type: 'decision_made', point: 'approval_risk', summary: 'the rules decide', applied: false, provider: 'rules', question: 'is this command harmless: touch a', ms: 3 },
      { text: '⚡ approval: the rules decide', tooltip: 'System One · rules · ? confidence\nis this command harmless: touch a → no answer · 3 ms' },
    ],
    ['a fast edit', { type: 'fast', kind: 'compact', ok: true, ms: 1234 }, { text: '⚡ fast shortened output · 1.2s', tone: 'blue' }],
    ['an unused fast step', { type: 'fast', kind: 'search', ok: false, ms: 0 }, { text: '⚡ fast search not used: failed', tone: 'plain' }],
    ['a progress check with a note', { type: 'fast', kind: 'reflex', ok: false, ms: 0, note: 'slow' }, { text: '⚡ fast progress check not used: slow', tooltip: 'slow' }],
    [
      'a small payment',
      { type: 'payment', outcome: 'paid', usd: 0.005, host: 'api.x', by: 'judge', reason: 'needed', need: 'data', judge: { provider: 'vur', source: 'logprobs', answers: { worth_it: 'yes', needed_now: 'no' } } },
      { text: 'Paid · $0.0050 · api.x', detail: ' · the judge: needed', tone: 'green', tooltip: 'data\n\nJudged by vur (logprobs confidence): worth it yes, needed now no' },
    ],
    ['a refused purchase', { type: 'payment', outcome: 'refused', usd: 3, host: 'h', by: 'limit', reason: 'over', need: 'n' }, { text: 'Purchase refused · $3.00 · h', detail: ' · a limit: over', tone: 'amber', tooltip: 'n' }],
    ['a failed purchase', { type: 'payment', outcome: 'boom', usd: 1, host: 'h', by: 'person', reason: 'r', need: 'n' }, { text: 'Purchase failed · $1.00 · h', detail: ' · you decided: r', tone: 'red' }],
    ['an undo', { type: 'reverted', files: ['a.js', 'b.js'] }, { text: '↶ undone: a.js, b.js', tone: 'amber' }],
    ['a denied permission', { type: 'guardrail', kind: 'permission_denied', detail: 'rm -rf /', action: 'blocked' }, { text: '⊘ denied: rm -rf /', tone: 'grey' }],
    ['a guardrail', { type: 'guardrail', kind: 'loop', detail: 'same edit 3 times', action: 'stopped' }, { text: '⚠ loop: same edit 3 times → stopped', tone: 'amber' }],
    ['the session', { type: 'session', engine: 'pi', model: 'm', tools: ['read', 'write'] }, { text: 'pi · m · tools: read, write', tone: 'dim' }],
    ['a text message', { type: 'text', text: 'hi' }, null],
  ])('%s', (_name, event, expected) => {
    const line = eventLine(checkedBody(event));
    if (expected === null) expect(line).toBeNull();
    else expect(line).toMatchObject(expected);
  });
});

describe('approval preview', () => {
  it('dedents the content lines of a diff after their first character and styles each line', () => {
    const preview = ['Edit src/App.jsx', '@@ -10,3 +10,3 @@', '       <mesh>', '-        <boxGeometry />', '+        <sphereGeometry />', ' ', '⚠ touches 2 files'].join('\n');
    expect(approvalPreviewLines(preview)).toEqual([
      { text: 'Edit src/App.jsx', tone: 'title' },
      { text: '@@ -10,3 +10,3 @@', tone: 'hunk' },
      { text: ' <mesh>', tone: 'context' },
      { text: '-  <boxGeometry />', tone: 'removed' },
      { text: '+  <sphereGeometry />', tone: 'added' },
      { text: ' ', tone: 'context' },
      { text: '⚠ touches 2 files', tone: 'warning' },
    ]);
  });

  it('leaves a preview without a hunk header as it is', () => {
    expect(approvalPreviewLines('Run a command\n    npm install three\n⚠ network')).toEqual([
      { text: 'Run a command', tone: 'title' },
      { text: '    npm install three', tone: 'plain' },
      { text: '⚠ network', tone: 'warning' },
    ]);
  });

  it('counts tabs as indentation and leaves blank lines alone', () => {
    const lines = approvalPreviewLines('t\n@@ -1 +1 @@\n+\t\tdeep\n-\tone\n+\t');
    expect(lines.slice(2).map((line) => line.text)).toEqual(['+\tdeep', '-one', '+\t']);
  });
});
