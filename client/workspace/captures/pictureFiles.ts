// Turning pictures from the preview into files: the PNG the project's picture is stored as, and a download
// under a given name. Pictures are JPEG data addresses (fresh from the frame) or blobs (kept captures).

export const PICTURE_UNREADABLE = 'The picture could not be read.';

function loadImage(address: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(PICTURE_UNREADABLE));
    image.src = address;
  });
}

/** The picture as a PNG data address of the same natural size; fails with PICTURE_UNREADABLE. */
export async function pictureAsPng(picture: string | Blob): Promise<string> {
  const address = typeof picture === 'string' ? picture : URL.createObjectURL(picture);
  try {
    const image = await loadImage(address);
    const { naturalWidth: width, naturalHeight: height } = image;
    if (width === 0 || height === 0) throw new Error(PICTURE_UNREADABLE);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (context === null) throw new Error(PICTURE_UNREADABLE);
    context.drawImage(image, 0, 0, width, height);
    const png = canvas.toDataURL('image/png');
    // A canvas that cannot encode answers "data:," rather than failing.
    if (!png.startsWith('data:image/png')) throw new Error(PICTURE_UNREADABLE);
    return png;
  } catch (failure) {
    throw failure instanceof Error && failure.message === PICTURE_UNREADABLE ? failure : new Error(PICTURE_UNREADABLE);
  } finally {
    if (typeof picture !== 'string') URL.revokeObjectURL(address);
  }
}

/** Offers the picture as a file under its name. */
export function downloadPicture(picture: string | Blob, name: string): void {
  const address = typeof picture === 'string' ? picture : URL.createObjectURL(picture);
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  link.click();
  // The browser has taken its copy once the click is handled; the in-memory one can go a little later.
  if (typeof picture !== 'string') window.setTimeout(() => URL.revokeObjectURL(address), 2000);
}
