// The dominant colour of RGBA pixels and its muted OKLCH form; shared by the
// page and the ambient worker.

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface Oklch {
  l: number;
  c: number;
  h: number;
}

/** The weighted colour of the heaviest 4-bit RGB bucket, or null for a nearly grey, black, white or clear picture. */
export function dominantRgb(pixels: ArrayLike<number>): Rgb | null {
  const weight = new Float64Array(4096);
  const sumR = new Float64Array(4096);
  const sumG = new Float64Array(4096);
  const sumB = new Float64Array(4096);
  let counted = 0;
  let total = 0;
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    const r = pixels[i], g = pixels[i + 1], b = pixels[i + 2], a = pixels[i + 3];
    if (a < 32) continue;
    const luma = 0.299 * r + 0.587 * g + 0.114 * b;
    if (luma <= 18 || luma >= 245) continue;
    const w = Math.max(r, g, b) - Math.min(r, g, b) + 1;
    const bucket = (r >> 4) * 256 + (g >> 4) * 16 + (b >> 4);
    weight[bucket] += w;
    sumR[bucket] += r * w;
    sumG[bucket] += g * w;
    sumB[bucket] += b * w;
    counted++;
    total += w;
  }
  if (!counted || total / counted < 10) return null;
  let best = 0;
  for (let k = 1; k < 4096; k++) if (weight[k] > weight[best]) best = k;
  const w = weight[best];
  return { r: Math.round(sumR[best] / w), g: Math.round(sumG[best] / w), b: Math.round(sumB[best] / w) };
}

const linear = (c: number) => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};

export function rgbToOklch({ r, g, b }: Rgb): Oklch {
  const lr = linear(r), lg = linear(g), lb = linear(b);
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const c = Math.hypot(A, B);
  let h = c < 0.000001 ? 0 : (Math.atan2(B, A) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { l: L, c, h };
}

/** Lightness and chroma brought into the ambient range of the theme. */
export function ambientOklch(rgb: Rgb, light: boolean): Oklch {
  const o = rgbToOklch(rgb);
  const [lo, hi] = light ? [0.7, 0.86] : [0.35, 0.62];
  return { l: Math.min(hi, Math.max(lo, o.l)), c: Math.min(0.09, o.c), h: o.h };
}

export function oklchCss({ l, c, h }: Oklch, alpha?: number): string {
  const body = `${(l * 100).toFixed(1)}% ${c.toFixed(4)} ${h.toFixed(1)}`;
  return alpha === undefined ? `oklch(${body})` : `oklch(${body} / ${alpha})`;
}
