/** One extent: whole when at least 100, two decimals below. */
function extentText(value: number): string {
  return value >= 100 ? value.toFixed(0) : value.toFixed(2);
}

/** The line under a shown model: "1,234 triangles · 120 × 3.50 × 0.25". */
export function modelSummary(triangles: number, size: readonly [number, number, number], locale?: string): string {
  return `${triangles.toLocaleString(locale)} triangles · ${size.map(extentText).join(' × ')}`;
}
