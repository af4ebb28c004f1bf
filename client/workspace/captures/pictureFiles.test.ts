import { afterEach, describe, expect, it, vi } from 'vitest';
import { PICTURE_UNREADABLE, pictureAsPng } from './pictureFiles';

// jsdom decodes no pictures: a stand-in image reports the size or the failure the case needs.
function fakeImages(outcome: { width: number; height: number } | 'error') {
  class FakeImage {
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    naturalWidth = 0;
    naturalHeight = 0;
    set src(_address: string) {
      queueMicrotask(() => {
        if (outcome === 'error') {
          this.onerror?.();
          return;
        }
        this.naturalWidth = outcome.width;
        this.naturalHeight = outcome.height;
        this.onload?.();
      });
    }
  }
  vi.stubGlobal('Image', FakeImage);
}

function fakeCanvas(encoded: string, context: 'drawn' | 'none' = 'drawn') {
  const sizes: { width: number; height: number }[] = [];
  const drawImage = vi.fn();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    sizes.push({ width: this.width, height: this.height });
    return context === 'drawn' ? ({ drawImage } as unknown as CanvasRenderingContext2D) : null;
  } as never);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue(encoded);
  return { sizes, drawImage };
}

afterEach(() => vi.unstubAllGlobals());

describe('a picture made into a PNG', () => {
  it('keeps the natural size of the picture', async () => {
    fakeImages({ width: 1280, height: 720 });
    const canvas = fakeCanvas('data:image/png;base64,iVBOR');
    await expect(pictureAsPng('data:image/jpeg;base64,/9j/')).resolves.toBe('data:image/png;base64,iVBOR');
    expect(canvas.sizes).toEqual([{ width: 1280, height: 720 }]);
    expect(canvas.drawImage).toHaveBeenCalledWith(expect.anything(), 0, 0, 1280, 720);
  });

  it('reads a kept capture from its bytes and lets go of them afterwards', async () => {
    fakeImages({ width: 640, height: 480 });
    fakeCanvas('data:image/png;base64,iVBOR');
    const made = vi.fn(() => 'blob:kept');
    const released = vi.fn();
    vi.stubGlobal(
      'URL',
      class extends URL {
        static override createObjectURL = made;
        static override revokeObjectURL = released;
      },
    );
    await expect(pictureAsPng(new Blob(['jpeg'], { type: 'image/jpeg' }))).resolves.toMatch(/^data:image\/png/);
    expect(released).toHaveBeenCalledWith('blob:kept');
  });

  it.each([
    ['cannot be decoded', 'error' as const, 'data:image/png;base64,x', 'drawn' as const],
    ['has no size', { width: 0, height: 0 }, 'data:image/png;base64,x', 'drawn' as const],
    ['cannot be drawn', { width: 2, height: 2 }, 'data:image/png;base64,x', 'none' as const],
    ['cannot be encoded', { width: 2, height: 2 }, 'data:,', 'drawn' as const],
  ])('fails in the user’s words when the picture %s', async (_, image, encoded, context) => {
    fakeImages(image);
    fakeCanvas(encoded, context);
    await expect(pictureAsPng('data:image/jpeg;base64,broken')).rejects.toThrow(PICTURE_UNREADABLE);
  });
});
