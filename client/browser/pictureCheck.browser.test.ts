// The replay's picture check with the browser's own decoder: fixtures hold JPEG pictures as data addresses,
// which jsdom cannot draw. The module is served by Vite's development server and run in Chromium.
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './devClient';

let server: ViteDevServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  server = await createServer({
    root: resolve(import.meta.dirname, '..'),
    appType: 'custom',
    logLevel: 'warn',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
    // An empty page of the server's origin to import the module into (Vite's own error pages forbid scripts).
    plugins: [
      {
        name: 'blank-page',
        configureServer(dev) {
          dev.middlewares.use('/blank.html', (_request, response) => {
            response.setHeader('content-type', 'text/html');
            response.end('<!doctype html><title>picture check</title>');
          });
        },
      },
    ],
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (address === null || address === undefined || typeof address === 'string') throw new Error('vite has no port');
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${address.port}/blank.html`);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Result {
  readonly passed: boolean;
  readonly text: string;
}

/**
 * Runs the picture check in the page on two JPEG pictures drawn there: grey, with a red share on the left.
 * The script goes over as text, so that the test runner's own module loader stays out of it.
 */
function check(goldenRed: number, replayedRed: number, replayed?: string): Promise<Result> {
  const script = `(async () => {
    const picture = (red) => {
      const canvas = document.createElement('canvas');
      canvas.width = 1280;
      canvas.height = 720;
      const context = canvas.getContext('2d');
      context.fillStyle = '#808080';
      context.fillRect(0, 0, 1280, 720);
      context.fillStyle = '#ff0000';
      context.fillRect(0, 0, 1280 * red, 720);
      return canvas.toDataURL('image/jpeg', 0.9);
    };
    const module = await import('/workspace/preview/pictureCheck.ts');
    const replayed = ${JSON.stringify(replayed ?? null)} ?? picture(${replayedRed});
    return module.pictureCheck(picture(${goldenRed}), replayed, module.loadPicture);
  })()`;
  return page.evaluate(script) as Promise<Result>;
}

describe('the picture check in a browser', () => {
  it('passes the same picture, and fails one with a quarter changed', async () => {
    expect(await check(0.25, 0.25)).toEqual({ passed: true, text: '✓ image matches (0.0% pixels)' });
    const changed = await check(0, 0.25);
    expect(changed.passed).toBe(false);
    expect(changed.text).toMatch(/^✗ image differs \(2\d\.\d% pixels\)$/);
  });

  it('fails with "bad screenshot" when a picture cannot be decoded', async () => {
    expect(await check(0, 0, 'data:image/jpeg;base64,bm90IGEgcGljdHVyZQ==')).toEqual({
      passed: false,
      text: '✗ bad screenshot',
    });
  });
});
