import { defineConfig } from 'vitest/config';

// The client in Debian's Chromium against the real agent service from the built bundle.
export default defineConfig({
  root: import.meta.dirname,
  test: {
    environment: 'node',
    include: ['browser/**/*.browser.test.ts'],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 120_000,
  },
});
