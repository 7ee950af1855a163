// The documentation page: the maker's online documentation in a frame, given
// the program's theme and accent and kept in step with them while it is open.

import { thirdPartyBase } from "../provider/third-party";

const FRAME_ACCENTS: readonly string[] = ["fuchsia", "rose", "ember", "emerald", "cyan", "blue", "violet"];

/** The documentation site of this build ("" when the build has none). */
export function docsSite(): string {
  const configured = ((import.meta.env?.PUBLIC_XT_DOCS_URL as string | undefined) ?? "").replace(/\/+$/, "");
  return thirdPartyBase("docs-site", configured) ?? "";
}

/** A document path inside the site: only letters, digits, "/", "_" and "-", no leading slash, a trailing one. */
export function sanitizePath(p: string | null | undefined): string {
  const kept = String(p ?? "")
    .replace(/[^A-Za-z0-9/_-]/g, "")
    .replace(/^\/+/, "");
  return kept && !kept.endsWith("/") ? `${kept}/` : kept;
}

export function resolveTheme(stored: string | null, prefersDark: boolean): "light" | "dark" {
  const v = stored ?? "dark";
  if (v === "light" || v === "dark") return v;
  return prefersDark ? "dark" : "light";
}

export function docsAccent(stored: string | null): string {
  const v = stored ?? "fuchsia";
  return FRAME_ACCENTS.includes(v) ? v : "fuchsia";
}

export function buildSrc(site: string, path: string, theme: string, accent: string): string {
  const u = new URL(`${site}/${path}`);
  u.searchParams.set("embed", "1");
  u.searchParams.set("theme", theme);
  if (accent !== "fuchsia") u.searchParams.set("accent", accent);
  return u.toString();
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function initDocsPage(): void {
  const frame = document.getElementById("xt-docs-frame") as HTMLIFrameElement | null;
  const skeleton = document.getElementById("xt-docs-skeleton");
  const missing = document.getElementById("xt-docs-unavailable");
  if (!frame) return;
  const site = docsSite();
  if (!site) {
    skeleton?.setAttribute("hidden", "");
    missing?.removeAttribute("hidden");
    return;
  }
  const origin = new URL(site).origin;
  const hint = document.createElement("link");
  hint.rel = "preconnect";
  hint.href = origin;
  hint.crossOrigin = ""; // anonymous credentials mode
  document.head.append(hint);

  const dark = typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)") : null;
  const theme = () => resolveTheme(read("xt_theme"), !!dark?.matches);
  const post = (message: Record<string, string>) => {
    try {
      frame.contentWindow?.postMessage(message, origin);
    } catch {
      // the frame is gone or elsewhere
    }
  };
  const path = sanitizePath(new URLSearchParams(location.search).get("p"));
  frame.addEventListener(
    "load",
    () => {
      skeleton?.setAttribute("hidden", "");
      frame.hidden = false;
    },
    { once: true },
  );
  frame.src = buildSrc(site, path, theme(), docsAccent(read("xt_accent")));
  const pushTheme = () => post({ type: "xt-docs:theme", theme: theme() });
  const pushAccent = () => post({ type: "xt-docs:accent", accent: docsAccent(read("xt_accent")) });
  window.addEventListener("storage", (e) => {
    if (e.key === "xt_theme") pushTheme();
    else if (e.key === "xt_accent") pushAccent();
  });
  dark?.addEventListener("change", pushTheme);
}
