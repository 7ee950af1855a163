// Display modes of the video picture inside a player host: the video's own fit,
// stretched fill, cropping zoom, and true 16:9 / 4:3 boxes that follow the host.

export const VIDEO_SCALE_VALUES = Object.freeze(["fit", "fill", "zoom", "16:9", "4:3"] as const);
export type VideoScale = (typeof VIDEO_SCALE_VALUES)[number];

export function sanitizeVideoScale(value: unknown): VideoScale {
  return (VIDEO_SCALE_VALUES as readonly unknown[]).includes(value) ? (value as VideoScale) : "fit";
}

const STYLE_ID = "xt-video-scale-style";
const ATTR = "data-xt-video-scale";
const VARS = ["--xt-video-scale-left", "--xt-video-scale-top", "--xt-video-scale-width", "--xt-video-scale-height"];
const RATIOS: Record<string, number> = { "16:9": 16 / 9, "4:3": 4 / 3 };

const STYLE = `
[${ATTR}="fill"] video { object-fit: fill !important; width: 100% !important; height: 100% !important; }
[${ATTR}="zoom"] video { object-fit: cover !important; width: 100% !important; height: 100% !important; }
[${ATTR}="ratio"] video {
  position: absolute !important; object-fit: fill !important; inset: auto !important; margin: 0 !important;
  left: var(--xt-video-scale-left, 0) !important; top: var(--xt-video-scale-top, 0) !important;
  width: var(--xt-video-scale-width, 100%) !important; height: var(--xt-video-scale-height, 100%) !important;
}`;

function ensureStyle(): void {
  if (typeof document === "undefined" || document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLE;
  (document.head ?? document.documentElement).appendChild(style);
}

export interface VideoScaler {
  apply(scale: string): void;
  dispose(): void;
}

export function createVideoScaler(getHost: () => HTMLElement | null | undefined): VideoScaler {
  let observer: ResizeObserver | null = null;
  let watched: Element | null = null;
  let frame = 0;
  let detach: (() => void) | null = null;

  function release(): void {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    observer?.disconnect();
    observer = null;
    watched = null;
    detach?.();
    detach = null;
  }

  function reset(host: HTMLElement): void {
    release();
    host.removeAttribute(ATTR);
    for (const v of VARS) host.style.removeProperty(v);
  }

  function layout(host: HTMLElement, ratio: number): void {
    const video = host.querySelector("video");
    if (!video) return;
    const parent = video.offsetParent;
    const reference = parent instanceof HTMLElement ? parent : host;
    if (reference !== host && reference !== watched && observer) {
      if (watched) observer.unobserve(watched);
      observer.observe(reference);
      watched = reference;
    }
    let w = reference.clientWidth;
    let h = reference.clientHeight;
    if (!Number.isFinite(w) || w <= 0) w = 0;
    if (!Number.isFinite(h) || h <= 0) h = 0;
    let width = w;
    let height = h;
    let left = 0;
    let top = 0;
    if (w > 0 && h > 0) {
      if (w / h > ratio) {
        height = h;
        width = h * ratio;
      } else {
        width = w;
        height = w / ratio;
      }
      left = (w - width) / 2;
      top = (h - height) / 2;
    }
    host.style.setProperty("--xt-video-scale-left", `${left}px`);
    host.style.setProperty("--xt-video-scale-top", `${top}px`);
    host.style.setProperty("--xt-video-scale-width", `${width}px`);
    host.style.setProperty("--xt-video-scale-height", `${height}px`);
  }

  function apply(scale: string): void {
    const host = getHost();
    if (!host) return;
    ensureStyle();
    reset(host);
    if (scale === "fill" || scale === "zoom") {
      host.setAttribute(ATTR, scale);
      return;
    }
    const ratio = RATIOS[scale];
    if (!ratio) return;
    host.setAttribute(ATTR, "ratio");
    const relayout = () => layout(host, ratio);
    const nextFrame = () => {
      if (frame) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = 0;
        relayout();
      });
    };
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(relayout);
      observer.observe(host);
      watched = host;
    }
    document.addEventListener("fullscreenchange", nextFrame);
    window.addEventListener("resize", nextFrame);
    detach = () => {
      document.removeEventListener("fullscreenchange", nextFrame);
      window.removeEventListener("resize", nextFrame);
    };
    relayout();
  }

  function dispose(): void {
    const host = getHost();
    if (host) reset(host);
    else release();
  }

  return { apply, dispose };
}
