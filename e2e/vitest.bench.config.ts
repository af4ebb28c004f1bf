import { defineConfig } from 'vitest/config';

// Benchmarks in the real window: one at a time, generous limits, no retries. Their figures are printed, not
// asserted.
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    exclude: ['node_modules/**'],
    fileParallelism: false,
    maxWorkers: 1,
    retry: 0,
    testTimeout: 600_000,
    hookTimeout: 180_000,
    reporters: ['default'],
  },
});
