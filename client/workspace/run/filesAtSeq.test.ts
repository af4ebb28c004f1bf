import { describe, expect, it } from 'vitest';
import type { RunEvent } from '../../core/agent/api/runTypes';
import { checkedEvent } from '../../core/testing/runEvents';
import { filesAtSeq } from './filesAtSeq';

const edit = (seq: number, filePath: string, code: string, before?: string | null): RunEvent =>
  checkedEvent({
    runId: 'r',
    seq,
    ts: seq,
    event: before === undefined ? { type: 'fragment_update', filePath, code } : { type: 'fragment_update', filePath, code, before },
  });

const events: RunEvent[] = [
  { runId: 'r', seq: 0, ts: 0, event: { type: 'text', text: 'hi' } },
  edit(1, 'App.jsx', 'v1', 'v0'),
  edit(3, 'App.jsx', 'v2', 'v1'),
  edit(4, 'new.js', 'created', null),
  edit(5, 'style.css', 'blue'),
  edit(6, 'App.jsx', 'v3', 'v2'),
];

describe('filesAtSeq', () => {
  it.each([
    [-1, { 'App.jsx': 'v0', 'new.js': '' }],
    [1, { 'App.jsx': 'v1', 'new.js': '' }],
    [2, { 'App.jsx': 'v1', 'new.js': '' }],
    [4, { 'App.jsx': 'v2', 'new.js': 'created' }],
    [5, { 'App.jsx': 'v2', 'new.js': 'created', 'style.css': 'blue' }],
    [6, { 'App.jsx': 'v3', 'new.js': 'created', 'style.css': 'blue' }],
  ])('at %i', (t, expected) => {
    expect(Object.fromEntries(filesAtSeq(events, t))).toEqual(expected);
  });
});
