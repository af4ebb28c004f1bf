import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The host serves dist/ at app://localhost/ under a CSP that allows only its own scripts: everything the
// page runs must come out as files, never as inline script.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The web view supports module preloading natively; the polyfill would be dead weight.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        // A chunk made for an `import()` of a package (markdown, an editor language) is named after the
        // package rather than after its `dist` folder, so that the chunk list in `make bench` says what it is.
        chunkFileNames: (chunk) => {
          const first = chunk.facadeModuleId ?? chunk.moduleIds[0] ?? '';
          const packageName = /node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(first)?.[1];
          const generic = chunk.name === 'dist' || chunk.name === 'index';
          const name = generic && packageName !== undefined ? packageName.replace('@', '').replace('/', '-') : '[name]';
          return `assets/${name}-[hash].js`;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./vitest.setup.ts'],
    include: ['**/*.test.{ts,tsx}'],
    // Whole-screen tests render the router and real animations in jsdom; on a busy two-core machine that
    // takes seconds, not milliseconds.
    testTimeout: 20_000,
    exclude: ['node_modules/**', 'dist/**', 'browser/**'],
    restoreMocks: true,
    unstubEnvs: true,
    unstubGlobals: true,
  },
});
