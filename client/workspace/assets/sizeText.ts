const MB = 1_048_576;
const TEN_MB = 10_485_760;

/** An asset's size: KB below a megabyte (at least 1), MB with one decimal below ten, whole MB above. */
export function assetSizeText(bytes: number): string {
  if (bytes >= MB) return `${(bytes / MB).toFixed(bytes >= TEN_MB ? 0 : 1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

/** A world's size: always in MB, with one decimal below ten. */
export function worldSizeText(bytes: number): string {
  return bytes >= TEN_MB ? `${Math.round(bytes / MB)} MB` : `${(bytes / MB).toFixed(1)} MB`;
}
