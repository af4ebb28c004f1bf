// The words and addresses made from a project's pictures: the name a picture is saved under, its size,
// and the text and links for sharing the project.

/**
 * The name a capture is saved under: the project's name reduced to lower-case letters and digits joined by
 * "-" (or "capture" when nothing is left), then the UTC time to the second, e.g.
 * my-xr-scene-2025-03-04-10-20-30.jpg.
 */
export function captureFileName(projectName: string, at: Date | string): string {
  const base = projectName.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-/, '').replace(/-$/, '');
  const iso = typeof at === 'string' ? at : at.toISOString();
  const time = iso.slice(0, 19).replace(/[:T]/g, '-');
  return `${base === '' ? 'capture' : base}-${time}.jpg`;
}

/** A kept capture's size: whole KB, at least 1. */
export function captureSizeText(bytes: number): string {
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

/** When a capture was taken, in the user's own date and time format. */
export function captureTimeText(at: string): string {
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? at : date.toLocaleString();
}

/** The project's name, its published address when there is one, and where it was made. */
export function shareText(projectName: string, publishedUrl: string | undefined, siteUrl: string): string {
  const published = publishedUrl === undefined || publishedUrl === '' ? '' : ` ${publishedUrl}`;
  return `${projectName}${published} · made with Tessary, via ${siteUrl}`;
}

/** X's page for writing a post, filled with the text. */
export function xPostUrl(text: string): string {
  return `https://x.com/intent/post?text=${encodeURIComponent(text)}`;
}

/** LinkedIn's feed with its share box open and filled with the text. */
export function linkedInPostUrl(text: string): string {
  return `https://www.linkedin.com/feed/?shareActive=true&text=${encodeURIComponent(text)}`;
}
