// Module worker of the ambient colour: scales a transferred bitmap to at most
// 48 pixels a side (or takes transferred RGBA bytes) and answers its dominant colour.

import { dominantRgb } from "./ambient-pixels";

const SIDE = 48;

type Request = { requestId: number; bitmap?: ImageBitmap; bytes?: ArrayBuffer; width?: number; height?: number };

function pixelsOfBitmap(bitmap: ImageBitmap): Uint8ClampedArray {
  const scale = Math.min(1, SIDE / Math.max(bitmap.width, bitmap.height));
  const w = Math.max(1, Math.round(bitmap.width * scale));
  const h = Math.max(1, Math.round(bitmap.height * scale));
  const canvas = new OffscreenCanvas(w, h);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no 2d context");
  ctx.drawImage(bitmap, 0, 0, w, h);
  return ctx.getImageData(0, 0, w, h).data;
}

self.addEventListener("message", (event: MessageEvent<Request>) => {
  if (event.origin && event.origin !== self.location.origin) return;
  const { requestId, bitmap, bytes } = event.data ?? ({} as Request);
  let rgb = null;
  try {
    if (bitmap) rgb = dominantRgb(pixelsOfBitmap(bitmap));
    else if (bytes) rgb = dominantRgb(new Uint8ClampedArray(bytes));
  } catch {
    rgb = null;
  } finally {
    bitmap?.close?.();
  }
  (self as unknown as Worker).postMessage({ requestId, rgb });
});
