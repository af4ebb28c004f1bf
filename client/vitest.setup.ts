import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Screens render through the router and real animations; give them time on a busy machine.
configure({ asyncUtilTimeout: 10_000 });

// jsdom measures nothing and has no ResizeObserver; layout libraries only need it to exist.
if (globalThis.ResizeObserver === undefined) {
  globalThis.ResizeObserver = class {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  };
}

afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});
