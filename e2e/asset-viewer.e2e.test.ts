// A user opens a fresh React XR project, looks at the controller model among its assets in the 3D viewer,
// turns it by dragging and brings it closer by scrolling. The real host serves the compiled viewer module
// to the real web view; the pictures are read back from the canvas itself.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';
import { agentCall } from './harness/page-commands.ts';

const CANVAS = 'canvas[title="Drag to turn, scroll to move closer"]';

/** What the canvas shows: a fingerprint of its pixels and how many differ from the background. */
function canvasPicture(selector: string): { fingerprint: string; drawn: number; total: number } | null {
  const canvas = document.querySelector(selector) as HTMLCanvasElement | null;
  if (canvas === null || canvas.width === 0 || canvas.height === 0) return null;
  const copy = document.createElement('canvas');
  copy.width = canvas.width;
  copy.height = canvas.height;
  const context = copy.getContext('2d');
  if (context === null) return null;
  context.drawImage(canvas, 0, 0);
  const pixels = context.getImageData(0, 0, copy.width, copy.height).data;
  // The clear colour is (0.07, 0.07, 0.08): about (18, 18, 20).
  let drawn = 0;
  let hash = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    const r = pixels[i] ?? 0;
    const g = pixels[i + 1] ?? 0;
    const b = pixels[i + 2] ?? 0;
    if (Math.abs(r - 18) + Math.abs(g - 18) + Math.abs(b - 20) > 12) drawn++;
    hash = (hash * 31 + r * 7 + g * 3 + b) >>> 0;
  }
  return { fingerprint: `${drawn}:${hash}`, drawn, total: pixels.length / 4 };
}

describe('the 3D viewer in the Assets tab', () => {
  let desktop: Desktop;
  let session: AppSession;

  const text = (selector: string) =>
    session.run((wanted: string) => document.querySelector(wanted)?.textContent ?? null, selector);
  const picture = () => session.run(canvasPicture, CANVAS);

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start();
    session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env: agentWithPackagesEnv(desktop) });
    await session.waitForHtmlData('launch', 'left', 60_000);
    const created = (await session.run(agentCall, 'POST', '/projects', {
      name: 'Controller look',
      template: 'react-xr-developer',
    })) as { id: string };
    await session.browser.url(`app://localhost/projects/${created.id}`);
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('shows the controller model with its triangle count and size', async () => {
    await waitFor(async () => (await text('h1')) === 'Controller look', { what: 'the project', timeoutMs: 60_000 });
    const tab = session.browser.$('button[role="tab"]=Assets');
    await tab.waitForClickable({ timeout: 20_000 });
    await tab.click();
    const search = session.browser.$('input[aria-label="Find an asset"]');
    await search.waitForDisplayed({ timeout: 20_000 });
    await search.setValue('meta-quest-touch-plus/left');
    const row = session.browser.$('button*=left.glb');
    await row.waitForClickable({ timeout: 20_000 });
    await row.click();

    const summary = await waitFor(
      async () => {
        const failed = await text('[role="alert"]');
        if (failed !== null) throw new Error(failed);
        const line = await text('figure p');
        return line !== null && line.includes('triangles') ? line : undefined;
      },
      { what: 'the triangle count under the model', timeoutMs: 60_000 },
    );
    // Digits are grouped the way the web view's locale does it ("4,470" in English, "4470" where none is set).
    const count = await session.run(() => (4470).toLocaleString());
    expect(summary).toBe(`${count} triangles · 0.07 × 0.06 × 0.12`);

    const shown = await waitFor(
      async () => {
        const seen = await picture();
        return seen !== null && seen.drawn > 0 ? seen : undefined;
      },
      { what: 'the model drawn on the canvas' },
    );
    // Lit and in view: a real share of the square, not a stray pixel nor the whole of it.
    expect(shown.drawn).toBeGreaterThan(shown.total * 0.02);
    expect(shown.drawn).toBeLessThan(shown.total * 0.98);
  });

  it('turns the model by dragging and brings it closer by scrolling', async () => {
    const before = await picture();
    expect(before).not.toBeNull();
    const centre = await session.run((selector: string) => {
      const box = (document.querySelector(selector) as HTMLCanvasElement).getBoundingClientRect();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    }, CANVAS);
    await session.browser.performActions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: centre.x, y: centre.y },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'pointer', x: 60, y: 10, duration: 100 },
          { type: 'pointerMove', origin: 'pointer', x: 60, y: 10, duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    await session.browser.releaseActions();
    const turned = await waitFor(
      async () => {
        const seen = await picture();
        return seen !== null && seen.fingerprint !== before?.fingerprint ? seen : undefined;
      },
      { what: 'the model drawn turned' },
    );

    // Scrolling in: the model fills more of the square, and the page itself does not scroll.
    const passedOn = await session.run((selector: string) => {
      const target = document.querySelector(selector) as HTMLCanvasElement;
      let prevented = true;
      for (let i = 0; i < 5; i++) {
        const wheel = new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true });
        target.dispatchEvent(wheel);
        prevented &&= wheel.defaultPrevented;
      }
      return !prevented;
    }, CANVAS);
    expect(passedOn).toBe(false);
    const closer = await waitFor(
      async () => {
        const seen = await picture();
        return seen !== null && seen.drawn > turned.drawn ? seen : undefined;
      },
      { what: 'the model drawn closer' },
    );
    expect(closer.drawn).toBeGreaterThan(turned.drawn);
  });
});
