import { describe, expect, it } from 'vitest';
import { modelSummary } from './modelSummary';

describe('the line under a shown model', () => {
  it.each([
    [1234, [120.456, 3.5, 0.25], '1,234 triangles · 120 × 3.50 × 0.25'],
    [0, [0, 0, 0], '0 triangles · 0.00 × 0.00 × 0.00'],
    [4294967295, [100, 99.999, 99.994], '4,294,967,295 triangles · 100 × 100.00 × 99.99'],
    [12, [1500.5, 0.005, 2], '12 triangles · 1501 × 0.01 × 2.00'],
  ] as const)('%d triangles, size %j → %s', (triangles, size, text) => {
    expect(modelSummary(triangles, size, 'en-US')).toBe(text);
  });

  it('groups digits the way the locale does', () => {
    expect(modelSummary(1234567, [1, 1, 1], 'de-DE')).toBe('1.234.567 triangles · 1.00 × 1.00 × 1.00');
  });
});
