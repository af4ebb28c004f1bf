import { describe, expect, it } from 'vitest';
import type { RunEvent } from '../../core/agent/api/runTypes';
import { checkedEvent, type LooseEvent } from '../../core/testing/runEvents';
import { addUsage, costLine, noUsage, usageLine } from './composer';
import { addContext, gatherContext, noContext } from './contextBar';
import { EventFold } from './eventFold';
import { addRating, noRatings, ratingsOf } from './transcriptItems';

const ev = (seq: number, event: LooseEvent): RunEvent => checkedEvent({ runId: 'r1', seq, ts: seq, event });
const usage = (seq: number, costUsd: number) => ev(seq, { type: 'usage', usage: { costUsd, input: 10, cacheRead: 30 } });

describe('a fold kept over events appended in place', () => {
  it('reads only the new events, and starts over for another list or a shorter count', () => {
    const seen: number[] = [];
    const fold = new EventFold(
      () => 0,
      (sum: number, entry) => {
        seen.push(entry.seq);
        return sum + entry.seq;
      },
    );
    const events = [ev(1, { type: 'text' }), ev(2, { type: 'text' })];
    expect(fold.update(events, 2)).toBe(3);
    events.push(ev(3, { type: 'text' }));
    expect(fold.update(events, 3)).toBe(6);
    expect(seen).toEqual([1, 2, 3]);

    expect(fold.update(events, 1)).toBe(1);
    expect(fold.update([ev(7, { type: 'text' })], 1)).toBe(7);
    expect(seen).toEqual([1, 2, 3, 1, 7]);
  });

  it('keeps the same value object until an event changes it', () => {
    const events = [usage(0, 0.5), ev(1, { type: 'text' })];
    const sums = new EventFold(noUsage, addUsage);
    const first = sums.update(events, 2);
    events.push(ev(2, { type: 'tool_call' }));
    expect(sums.update(events, 3)).toBe(first);
    events.push(usage(3, 0.25));
    expect(sums.update(events, 4)).not.toBe(first);
  });

  // The folds give what the whole-list readers give, however the events arrive.
  const mixed = [
    ev(0, { type: 'context', pieces: [{ id: 'a', source: 'user', label: 'A', tokens: 5, reason: 'asked' }], promptHash: 'abc1234x' }),
    usage(1, 0.001),
    ev(2, { type: 'text', text: 'hi' }),
    ev(3, { type: 'feedback', targetSeq: 2, rating: 'up' }),
    ev(4, { type: 'context', pieces: [{ id: 'a', source: 'user', label: 'A2', tokens: 7, reason: 'again' }] }),
    usage(5, 0.002),
    ev(6, { type: 'feedback', targetSeq: 2, rating: 'none' }),
    ev(7, { type: 'feedback', targetSeq: 5, rating: 'down' }),
  ];
  const foldOneByOne = <T,>(start: () => T, add: (value: T, entry: RunEvent) => T): T => {
    const fold = new EventFold(start, add);
    const growing: RunEvent[] = [];
    for (const entry of mixed) {
      growing.push(entry);
      fold.update(growing, growing.length);
    }
    return fold.update(growing, growing.length);
  };

  it('sums usage, context and ratings as reading the whole list does', () => {
    expect(usageLine(foldOneByOne(noUsage, addUsage))).toEqual(costLine(mixed));
    expect(usageLine(foldOneByOne(noUsage, addUsage))).toEqual({ cost: '$0.0030', cache: 'cache 75%' });
    const context = foldOneByOne(noContext, addContext);
    expect({ pieces: [...context.pieces.values()], promptHash: context.promptHash }).toEqual(gatherContext(mixed));
    expect(context.pieces.get('a')?.label).toBe('A2');
    expect(foldOneByOne(noRatings, addRating)).toEqual(ratingsOf(mixed));
    expect([...foldOneByOne(noRatings, addRating)]).toEqual([[5, 'down']]);
  });
});
