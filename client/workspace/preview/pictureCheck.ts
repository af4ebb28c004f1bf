import type { CheckResult } from './sceneCheck';

/** Both pictures are compared at this size, so that small shifts of a few pixels wash out. */
export const PICTURE_SIDE = 96;
/** Summed red, green and blue difference above which a pixel counts as changed. */
const PIXEL_THRESHOLD = 48;
/** Share of changed pixels a matching picture may have. */
export const PICTURE_TOLERANCE = 0.02;

/** RGBA pixels, four bytes each, as a canvas hands them out. */
export type Pixels = ArrayLike<number>;

/** The share of pixels that differ between two pictures of the same size; 1 when there are none. */
export function pictureDifference(a: Pixels, b: Pixels): number {
  const count = Math.floor(Math.min(a.length, b.length) / 4);
  if (count === 0) return 1;
  let differing = 0;
  for (let i = 0; i < count * 4; i += 4) {
    const sum =
      Math.abs((a[i] ?? 0) - (b[i] ?? 0)) +
      Math.abs((a[i + 1] ?? 0) - (b[i + 1] ?? 0)) +
      Math.abs((a[i + 2] ?? 0) - (b[i + 2] ?? 0));
    if (sum > PIXEL_THRESHOLD) differing += 1;
  }
  return differing / count;
}

/** The verdict on a difference ratio. */
export function pictureVerdict(ratio: number): CheckResult {
  const passed = ratio <= PICTURE_TOLERANCE;
  const share = `(${(ratio * 100).toFixed(1)}% pixels)`;
  return { passed, text: passed ? `✓ image matches ${share}` : `✗ image differs ${share}` };
}

export const BAD_PICTURE: CheckResult = { passed: false, text: '✗ bad screenshot' };

/** Decodes a picture (a data address) into RGBA pixels at the comparison size. */
export type PictureLoader = (address: string) => Promise<Pixels>;

/** Compares the picture at the end of a replay with the fixture's golden picture. */
export async function pictureCheck(golden: string, replayed: string, load: PictureLoader): Promise<CheckResult> {
  let pixels: [Pixels, Pixels];
  try {
    pixels = await Promise.all([load(golden), load(replayed)]);
  } catch {
    return BAD_PICTURE;
  }
  return pictureVerdict(pictureDifference(pixels[0], pixels[1]));
}

/** The browser's decoder: the picture drawn scaled onto a canvas of the comparison size. */
export const loadPicture: PictureLoader = async (address) => {
  const image = new Image();
  image.src = address;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = PICTURE_SIDE;
  canvas.height = PICTURE_SIDE;
  const context = canvas.getContext('2d');
  if (context === null) throw new Error('no canvas');
  context.drawImage(image, 0, 0, PICTURE_SIDE, PICTURE_SIDE);
  return context.getImageData(0, 0, PICTURE_SIDE, PICTURE_SIDE).data;
};
