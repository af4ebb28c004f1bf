// The client built with a development configuration (the agent's address and token), served the way
// `vite preview` serves it, and Debian's Chromium driven by playwright-core.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { build, preview, type PreviewServer } from 'vite';

const clientRoot = resolve(import.meta.dirname, '..');

export interface ServedClient {
  readonly url: string;
  stop(): Promise<void>;
}

export async function serveDevClient(agent: { port: number; token: string }): Promise<ServedClient> {
  const outDir = mkdtempSync(join(tmpdir(), 'tessary-client-'));
  // Vite takes the development configuration from VITE_ variables, and builds React's development
  // version when NODE_ENV says "test" (as it does under Vitest): the page must be the real build.
  const saved = { ...process.env };
  process.env.VITE_TESSARY_AGENT_PORT = String(agent.port);
  process.env.VITE_TESSARY_AGENT_TOKEN = agent.token;
  process.env.NODE_ENV = 'production';
  let server: PreviewServer;
  try {
    await build({ root: clientRoot, mode: 'production', logLevel: 'warn', build: { outDir, emptyOutDir: true } });
    server = await preview({
      root: clientRoot,
      logLevel: 'warn',
      build: { outDir },
      preview: { host: '127.0.0.1', port: 0, strictPort: false, open: false },
    });
  } finally {
    for (const name of ['VITE_TESSARY_AGENT_PORT', 'VITE_TESSARY_AGENT_TOKEN', 'NODE_ENV']) {
      if (saved[name] === undefined) delete process.env[name];
      else process.env[name] = saved[name];
    }
  }
  const address = server.httpServer.address();
  if (address === null || typeof address === 'string') throw new Error('vite preview has no port');
  return {
    url: `http://127.0.0.1:${address.port}/`,
    async stop() {
      await server.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/** Headless Chromium from Debian, with the flags this machine needs (no network but loopback). */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.TESSARY_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
