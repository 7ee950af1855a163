// The full-width panel a catalogue page shows when its provider cannot be
// reached: what failed, when it was last tried, a retry button and a way to the
// playlist settings. Built by script so that any page (desktop or TV) can drop
// it into a status area; its style sheet is injected once.

import { translate } from "../platform/i18n";
import { ICON_REFRESH } from "../platform/icons";

export interface ProviderErrorPanelOptions {
  providerName?: string | null;
  /** "channels", "movies", "series", "EPG" or "content" (the default). */
  kind?: string | null;
  onRetry?: (() => unknown) | null;
  detail?: string | null;
}

const NOUN_KEYS: Readonly<Record<string, string>> = Object.freeze({
  channels: "providerError.kind.channels",
  movies: "providerError.kind.movies",
  series: "providerError.kind.series",
  EPG: "providerError.kind.epg",
  content: "providerError.kind.content",
});

const STYLE_ID = "_xt_provider_error_styles";

const STYLES = `
.provider-error-host{display:block;width:100%}
.provider-error{box-sizing:border-box;width:100%;display:flex;flex-direction:column;align-items:center;gap:1rem;padding:2.5rem 1.5rem;text-align:center;color:var(--color-fg);font-family:var(--font-sans, system-ui, sans-serif)}
.provider-error__art{width:6rem;height:6rem;color:var(--color-fg-3)}
.provider-error__art svg{display:block;width:100%;height:100%}
.provider-error--retrying .provider-error__art{color:var(--color-accent);animation:xt-provider-error-pulse 1.4s ease-in-out infinite}
.provider-error__copy{display:flex;flex-direction:column;gap:0.375rem;max-width:32rem}
.provider-error__title{margin:0;font-size:1.125rem;font-weight:600;line-height:1.35;overflow-wrap:anywhere}
.provider-error__sub{margin:0;font-size:0.875rem;line-height:1.5;color:var(--color-fg-2)}
.provider-error__detail{margin:0;max-width:32rem;padding:0.5rem 0.75rem;border-radius:0.5rem;background:var(--color-surface-2);color:var(--color-fg-2);font-size:0.75rem;line-height:1.45;overflow-wrap:anywhere;unicode-bidi:plaintext}
.provider-error__meta{margin:0;display:inline-flex;align-items:center;gap:0.375rem;font-size:0.75rem;color:var(--color-fg-3)}
.provider-error__meta:empty{display:none}
.provider-error__meta-dot{width:0.375rem;height:0.375rem;border-radius:50%;background:var(--color-warn)}
.provider-error__actions{display:flex;flex-wrap:wrap;align-items:center;justify-content:center;gap:0.5rem}
.provider-error__retry{display:inline-flex;align-items:center;gap:0.5rem;min-height:2.5rem;padding:0 1.125rem;border:1px solid var(--color-accent);border-radius:0.75rem;background:var(--color-accent);color:var(--color-on-accent, var(--color-bg));font:inherit;font-size:0.875rem;font-weight:600;cursor:pointer;outline:none}
.provider-error__retry:hover{opacity:0.9}
.provider-error__retry:focus-visible{box-shadow:0 0 0 2px var(--color-bg),0 0 0 4px var(--color-accent)}
.provider-error__retry:disabled{cursor:progress;opacity:0.7}
.provider-error__retry-icon{display:inline-flex;font-size:14px}
.provider-error--retrying .provider-error__retry-icon{animation:xt-provider-error-spin 0.9s linear infinite}
.provider-error__settings{display:inline-flex;align-items:center;min-height:2.5rem;padding:0 1rem;border:1px solid var(--color-line);border-radius:0.75rem;color:var(--color-fg);font-size:0.875rem;text-decoration:none;outline:none}
.provider-error__settings:hover{background:var(--color-surface-2)}
.provider-error__settings:focus-visible{border-color:var(--color-accent)}
@keyframes xt-provider-error-spin{to{transform:rotate(360deg)}}
@keyframes xt-provider-error-pulse{50%{opacity:0.55}}
@media (prefers-reduced-motion:reduce){.provider-error--retrying .provider-error__art,.provider-error--retrying .provider-error__retry-icon{animation:none}}
`;

// A mast with a small stand and three signal arcs above it.
const ART =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 96" fill="none" stroke="currentColor" stroke-width="1.4" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
  '<path d="M48 46V70"/>' +
  '<path d="M41 78L48 70L55 78" opacity="0.55"/>' +
  '<path d="M39.34 39A10 10 0 0 1 56.66 39" opacity="0.7"/>' +
  '<path d="M32.41 35A18 18 0 0 1 63.59 35" opacity="0.5"/>' +
  '<path d="M25.48 31A26 26 0 0 1 70.52 31" opacity="0.3"/>' +
  "</svg>";

function injectStyles(doc: Document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  (doc.head ?? doc.documentElement).appendChild(style);
}

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, className: string, text?: string) {
  const node = doc.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function timeNow(): { label: string; iso: string } | null {
  try {
    const now = new Date();
    const label = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" }).format(now);
    return label ? { label, iso: now.toISOString() } : null;
  } catch {
    return null;
  }
}

/** Replaces the host element's content with the provider error panel. */
export function renderProviderError(host: HTMLElement | null | undefined, options: ProviderErrorPanelOptions = {}): void {
  if (!host) return;
  const doc = host.ownerDocument;
  injectStyles(doc);
  const name = typeof options.providerName === "string" ? options.providerName.trim() : "";
  const provider = name || translate("providerError.fallback");
  const kind = typeof options.kind === "string" && NOUN_KEYS[options.kind] ? options.kind : "content";
  const noun = translate(NOUN_KEYS[kind]!);

  host.replaceChildren();
  host.classList.add("provider-error-host");

  const section = el(doc, "section", "provider-error");
  section.setAttribute("role", "alert");
  section.setAttribute("aria-live", "polite");

  const art = el(doc, "div", "provider-error__art");
  art.innerHTML = ART;

  const copy = el(doc, "div", "provider-error__copy");
  copy.append(
    el(doc, "h2", "provider-error__title", translate("providerError.title", { provider })),
    el(doc, "p", "provider-error__sub", translate("providerError.sub", { noun })),
  );

  section.append(art, copy);
  if (options.detail) section.append(el(doc, "p", "provider-error__detail", String(options.detail)));

  const meta = el(doc, "p", "provider-error__meta");
  const when = timeNow();
  if (when) {
    const dot = el(doc, "span", "provider-error__meta-dot");
    dot.setAttribute("aria-hidden", "true");
    const time = el(doc, "time", "", when.label);
    time.removeAttribute("class");
    time.setAttribute("datetime", when.iso);
    meta.append(dot, doc.createTextNode(translate("providerError.lastTried") + " "), time);
  }
  section.append(meta);

  const actions = el(doc, "div", "provider-error__actions");
  const retry = el(doc, "button", "provider-error__retry");
  retry.type = "button";
  const icon = el(doc, "span", "provider-error__retry-icon");
  icon.innerHTML = ICON_REFRESH;
  const label = el(doc, "span", "provider-error__retry-label", translate("providerError.tryAgain"));
  retry.append(icon, label);
  const settings = el(doc, "a", "provider-error__settings", translate("providerError.checkSettings"));
  settings.href = "/settings";
  actions.append(retry, settings);
  section.append(actions);

  const restore = () => {
    if (!retry.isConnected) return;
    retry.disabled = false;
    section.classList.remove("provider-error--retrying");
    label.textContent = translate("providerError.tryAgain");
  };
  retry.addEventListener("click", () => {
    if (retry.disabled) return;
    retry.disabled = true;
    section.classList.add("provider-error--retrying");
    label.textContent = translate("providerError.retrying");
    let result: unknown;
    try {
      result = typeof options.onRetry === "function" ? options.onRetry() : undefined;
    } catch {
      restore();
      return;
    }
    Promise.resolve(result).then(restore, restore);
  });

  host.append(section);
}
