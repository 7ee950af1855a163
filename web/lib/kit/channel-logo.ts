// A channel's logo inside its box: the playlist's picture through the image
// cache, and the public logo index's picture when there is none, when it fails
// or when it has not loaded within 8 s. The box carries `data-loaded` "true"
// once it shows what it will show.
import { safeHttpUrl } from "../data/creds";
import { requestLogoFallback } from "../data/logo-fallback";
import { setCachedImage } from "./img-cache";

export const LOGO_FALLBACK_MS = 8000;

export interface LogoChannel {
  logo?: string | null;
  tvgId?: string | null;
  name?: string | null;
}

/** Fills `box`; the answer cancels the pending fallback timer (a row being replaced). */
export function fillChannelLogo(box: HTMLElement, channel: LogoChannel): () => void {
  const fallback = () => {
    box.dataset.loaded = "true";
    requestLogoFallback(box, { tvgId: channel.tvgId ?? null, name: channel.name ?? null });
  };
  const src = channel.logo ? safeHttpUrl(channel.logo) : "";
  if (!src) {
    fallback();
    return () => {};
  }
  const img = document.createElement("img");
  img.alt = "";
  img.loading = "lazy";
  img.decoding = "async";
  img.referrerPolicy = "no-referrer";
  img.setAttribute("fetchpriority", "low");
  let settled = false;
  const timer = setTimeout(() => {
    if (settled) return;
    settled = true;
    img.remove();
    fallback();
  }, LOGO_FALLBACK_MS);
  const stop = () => {
    settled = true;
    clearTimeout(timer);
  };
  img.addEventListener("load", () => {
    if (settled) return;
    stop();
    box.dataset.loaded = "true";
  });
  img.addEventListener("error", () => {
    if (settled) return;
    stop();
    img.remove();
    fallback();
  });
  box.appendChild(img);
  setCachedImage(img, src, "logo");
  return stop;
}
