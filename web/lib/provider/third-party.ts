// Addresses of third-party services the pages call directly (TMDB, its image
// service, the public logo index, the documentation site). A test may point one at a stub on the
// loopback interface through localStorage; nothing else can be put there. When
// the page is driven by automation, only loopback addresses are answered, so a
// test run never reaches the real services, even by mistake.

export type ThirdPartyService = "tmdb-api" | "tmdb-image" | "logo-index" | "docs-site";

const OVERRIDE_PREFIX = "xt_test_base:";

export function isLoopbackUrl(address: string): boolean {
  try {
    const u = new URL(address);
    if (u.protocol !== "http:" && u.protocol !== "https:") return false;
    const host = u.hostname.toLowerCase();
    return host === "127.0.0.1" || host === "[::1]" || host === "localhost";
  } catch {
    return false;
  }
}

function underAutomation(): boolean {
  try {
    return typeof navigator !== "undefined" && navigator.webdriver === true;
  } catch {
    return false;
  }
}

function override(service: ThirdPartyService): string | null {
  try {
    const value = localStorage.getItem(OVERRIDE_PREFIX + service);
    if (value && isLoopbackUrl(value)) return value.replace(/\/+$/, "");
  } catch {
    // no storage: no override
  }
  return null;
}

/**
 * The base address to use for a service, or null when it must not be called
 * (automation without a loopback override).
 */
export function thirdPartyBase(service: ThirdPartyService, publicBase: string): string | null {
  const stub = override(service);
  if (stub) return stub;
  if (underAutomation() && !isLoopbackUrl(publicBase)) return null;
  return publicBase;
}

/** Points a service at a loopback stub (tests only; other addresses are ignored). Null removes it. */
export function setThirdPartyOverride(service: ThirdPartyService, base: string | null): void {
  try {
    if (base && isLoopbackUrl(base)) localStorage.setItem(OVERRIDE_PREFIX + service, base);
    else localStorage.removeItem(OVERRIDE_PREFIX + service);
  } catch {
    // ignored
  }
}

// ---- trailers on the video site ----

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
const SITE_HOSTS = new Set(["youtube.com", "www.youtube.com", "m.youtube.com", "youtube-nocookie.com", "www.youtube-nocookie.com"]);
const SHORT_HOST = "youtu.be";
const PATH_ID = /\/(?:embed|shorts|v)\/([A-Za-z0-9_-]{11})/;

/** The video site's 11-character id named by a text (an id, or a watch, embed, shorts, v or short-link URL); else "". */
export function youtubeVideoId(text: string | null | undefined): string {
  const t = String(text ?? "").trim();
  if (!t) return "";
  if (VIDEO_ID.test(t)) return t;
  let u: URL;
  try {
    u = new URL(t);
  } catch {
    return "";
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return "";
  const host = u.hostname.toLowerCase();
  if (host === SHORT_HOST) {
    const id = u.pathname.replace(/^\//, "");
    return VIDEO_ID.test(id) ? id : "";
  }
  if (!SITE_HOSTS.has(host)) return "";
  const v = u.searchParams.get("v") ?? "";
  if (VIDEO_ID.test(v)) return v;
  return PATH_ID.exec(u.pathname)?.[1] ?? "";
}

/** An absolute http(s) address unchanged, a bare id as its watch page, else "". */
export function trailerUrlFromId(value: unknown): string {
  if (typeof value !== "string" && typeof value !== "number") return "";
  const t = String(value).trim();
  if (!t) return "";
  if (/^https?:\/\//i.test(t)) {
    try {
      new URL(t);
      return t;
    } catch {
      return "";
    }
  }
  return VIDEO_ID.test(t) ? `https://www.youtube.com/watch?v=${t}` : "";
}
