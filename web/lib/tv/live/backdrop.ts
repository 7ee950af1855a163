// The guide card's backdrop: two stacked layers that cross-fade from one
// channel's logo to the next.
import { releaseImages, setCachedImage } from "../../kit/img-cache";
import { tvEl, tvImage } from "../../kit/tv-dom";
import { MOTION_EASE, motionAllowed } from "../../platform/motion";

export const BACKDROP_FADE_MS = 360;
export const BACKDROP_DECODE_WAIT_MS = 400;

export interface GuideBackdrop {
  /** Shows `logo` (null: none) behind the card; with `animate` the layers cross-fade. */
  set(logo: string | null, animate: boolean): Promise<void>;
  destroy(): void;
}

/**
 * Two stacked layers, one visible. A change loads the new logo into the hidden layer; with
 * animation it waits for the image to decode (400 ms at most) and cross-fades the layers over
 * 360 ms, then releases the old layer's image; otherwise it swaps them at once. A newer change
 * cancels an older one still waiting.
 */
export function createGuideBackdrop(container: HTMLElement): GuideBackdrop {
  const layers = [0, 1].map(() => {
    const layer = tvEl("div", "tv-live-guide-back", { "aria-hidden": "true", "data-visible": "false" });
    container.prepend(layer);
    return layer;
  });
  let visible = 0;
  let shown: string | null = null;
  let token = 0;
  let releaseTimer: ReturnType<typeof setTimeout> | null = null;

  const clear = (layer: HTMLElement) => {
    releaseImages(layer);
    layer.replaceChildren();
  };
  // The image cache may set the address only later (once the layer is in view), so the wait
  // starts from the load event, or at once for an image already there.
  const decoded = (img: HTMLImageElement) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, BACKDROP_DECODE_WAIT_MS);
      const done = () => {
        clearTimeout(timer);
        resolve();
      };
      const decode = () => (typeof img.decode === "function" ? img.decode().then(done, done) : done());
      img.addEventListener("error", done, { once: true });
      if (img.complete && img.naturalWidth > 0) void decode();
      else img.addEventListener("load", () => void decode(), { once: true });
    });

  return {
    async set(logo, animate) {
      if (logo === shown) return;
      shown = logo;
      const mine = ++token;
      if (releaseTimer) {
        clearTimeout(releaseTimer);
        releaseTimer = null;
      }
      const from = layers[visible]!;
      const to = layers[1 - visible]!;
      clear(to);
      let img: HTMLImageElement | null = null;
      if (logo) {
        img = tvImage();
        setCachedImage(img, logo, "logo");
        to.append(img);
      }
      const fade = animate && motionAllowed();
      if (fade && img) {
        await decoded(img);
        if (mine !== token) return;
      }
      visible = 1 - visible;
      to.style.transition = fade ? `opacity ${BACKDROP_FADE_MS}ms ${MOTION_EASE}` : "none";
      from.style.transition = to.style.transition;
      to.setAttribute("data-visible", "true");
      from.setAttribute("data-visible", "false");
      if (!fade) {
        clear(from);
        return;
      }
      releaseTimer = setTimeout(() => {
        releaseTimer = null;
        if (mine === token) clear(from);
      }, BACKDROP_FADE_MS);
    },
    destroy() {
      token++;
      if (releaseTimer) clearTimeout(releaseTimer);
      for (const layer of layers) {
        clear(layer);
        layer.remove();
      }
    },
  };
}
