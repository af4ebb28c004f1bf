import { describe, expect, it } from 'vitest';
import { ageText, changeMark, filesText, timeOf } from './ageText';

describe('version ages', () => {
  const now = new Date('2026-06-10T12:00:00Z');
  const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000);
  it.each([
    [0, 'just now'],
    [59, 'just now'],
    [60, '1 min ago'],
    [3599, '59 min ago'],
    [3600, '1 h ago'],
    [86_399, '23 h ago'],
    [86_400, '1 d ago'],
    [604_799, '6 d ago'],
    [-500, 'just now'],
  ])('%i s ago reads %s', (seconds, expected) => {
    expect(ageText(ago(seconds), now)).toBe(expected);
  });

  it('gives the local date from a week on', () => {
    expect(ageText(ago(604_800), now)).toBe(ago(604_800).toLocaleDateString());
  });

  it('reads the times the service sends', () => {
    expect(timeOf('2025-03-04T10:20:30Z').toISOString()).toBe('2025-03-04T10:20:30.000Z');
    expect(timeOf(1_741_083_630).toISOString()).toBe('2025-03-04T10:20:30.000Z');
    expect(timeOf(1_741_083_630_000).toISOString()).toBe('2025-03-04T10:20:30.000Z');
  });

  it('counts files and marks changes', () => {
    expect([filesText(1), filesText(0), filesText(3)]).toEqual(['1 file', '0 files', '3 files']);
    expect(['added', 'removed', 'modified', 'renamed'].map(changeMark)).toEqual(['+', '−', '~', '~']);
  });
});
