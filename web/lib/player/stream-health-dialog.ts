// The stream health dialog: the page's health log, one collapsible block per
// playback session (newest first) with its counts, live while open, and a
// button copying the log as JSON.
import { writeClipboardText } from "../platform/clipboard";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles } from "../kit/dialog-styles";
import { formatClockSeconds } from "../platform/format";
import { translate } from "../platform/i18n";
import { ICON_CLOSE } from "../platform/icons";
import { logger } from "../platform/log";
import { getSpatialNavigation } from "../kit/spatial-navigation";
import { formatHealthOffset, listHealthSessions, subscribeHealth, summarizeHealthSession, type HealthSession } from "./stream-health";

const DIALOG_ID = "stream-health-dialog";
const COPIED_MS = 1400;
const STYLE_ID = "_xt_stream_health_styles";
const STYLES = `
.xt-health{width:min(36rem, calc(100vw - 2rem));max-height:min(40rem, calc(100vh - 4rem))}
.xt-health[open]{display:flex;flex-direction:column}
.xt-health__header{display:flex;align-items:center;gap:0.5rem;padding:0.625rem 0.5rem 0.625rem 1.25rem;border-bottom:1px solid var(--color-line)}
.xt-health__title{flex:1;margin:0;font-size:1rem;font-weight:600}
.xt-health__close{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:0.75rem;background:transparent;color:var(--color-fg-3);cursor:pointer}
.xt-health__close svg{width:1.125rem;height:1.125rem}
.xt-health__close:hover,.xt-health__close:focus-visible{background:var(--color-surface-2);color:var(--color-fg);outline:none}
.xt-health__list{flex:1 1 auto;min-height:6rem;overflow:auto;padding:0.75rem 1.25rem;display:flex;flex-direction:column;gap:0.5rem}
.xt-health__empty{margin:1rem 0;color:var(--color-fg-3);font-size:0.875rem;text-align:center}
.xt-health__session{border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-surface-2)}
.xt-health__summary{display:flex;flex-direction:column;gap:0.125rem;padding:0.625rem 0.875rem;cursor:pointer;list-style:none;border-radius:0.75rem}
.xt-health__summary::-webkit-details-marker{display:none}
.xt-health__summary:focus-visible{outline:2px solid var(--color-accent);outline-offset:-2px}
.xt-health__label{font-size:0.875rem;font-weight:600;overflow-wrap:anywhere}
.xt-health__meta,.xt-health__counts{font-size:0.75rem;color:var(--color-fg-3)}
.xt-health__entries{margin:0;padding:0 0.875rem 0.625rem;list-style:none;display:flex;flex-direction:column;gap:0.25rem;font-size:0.8125rem}
.xt-health__entry{display:flex;gap:0.625rem;align-items:baseline}
.xt-health__offset{flex:none;min-width:4rem;font-variant-numeric:tabular-nums;color:var(--color-fg-3);direction:ltr;unicode-bidi:isolate}
.xt-health__kind{flex:none;font-weight:600}
.xt-health__detail{flex:1;min-width:0;color:var(--color-fg-2);overflow-wrap:anywhere;unicode-bidi:plaintext}
.xt-health__repeat{flex:none;color:var(--color-fg-3);font-variant-numeric:tabular-nums}
.xt-health__footer{display:flex;justify-content:flex-end;padding:0.75rem 1.25rem;border-top:1px solid var(--color-line)}
.xt-health__copy{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer}
.xt-health__copy:hover,.xt-health__copy:focus-visible{background:var(--color-surface-2);outline:none}
`;

const KIND_KEYS: Record<string, string> = { live: "kind.live", vod: "kind.vod", series: "kind.series" };

export function kindLabel(kind: string): string {
  const key = KIND_KEYS[kind];
  return key ? translate(key) : kind;
}

let dialog: HTMLDialogElement | null = null;
let unsubscribe: (() => void) | null = null;
let frame: number | null = null;
let copiedTimer: ReturnType<typeof setTimeout> | null = null;

function ensureStyles(): void {
  ensureDialogStyles();
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  document.head.append(style);
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function build(): HTMLDialogElement {
  ensureStyles();
  const d = document.createElement("dialog");
  d.id = DIALOG_ID;
  d.className = "xt-dialog xt-health";
  d.setAttribute("aria-labelledby", `${DIALOG_ID}-title`);
  const header = el("div", "xt-health__header");
  const title = el("h2", "xt-health__title", translate("stream.health.title"));
  title.id = `${DIALOG_ID}-title`;
  const close = el("button", "xt-health__close");
  close.type = "button";
  close.dataset.role = "close";
  close.setAttribute("aria-label", translate("common.close"));
  close.title = translate("common.close");
  close.innerHTML = ICON_CLOSE;
  header.append(title, close);
  const list = el("div", "xt-health__list");
  list.dataset.role = "list";
  const footer = el("div", "xt-health__footer");
  const copy = el("button", "xt-health__copy", translate("stream.health.copy"));
  copy.type = "button";
  copy.dataset.role = "copy";
  footer.append(copy);
  d.append(header, list, footer);
  document.body.append(d);
  close.addEventListener("click", () => d.close());
  d.addEventListener("click", (e) => {
    if (e.target === d) d.close();
  });
  d.addEventListener("close", stopLive);
  copy.addEventListener("click", () => void copyLog(copy));
  attachDialogSpatialNav(d, { defaultElement: `#${DIALOG_ID} [data-role="close"]` });
  return d;
}

async function copyLog(button: HTMLButtonElement): Promise<void> {
  try {
    await writeClipboardText(JSON.stringify(listHealthSessions(), null, 2));
  } catch (e) {
    logger.warn("[xt:stream-health] copy failed:", e);
    return;
  }
  button.textContent = translate("stream.health.copied");
  if (copiedTimer !== null) clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    copiedTimer = null;
    button.textContent = translate("stream.health.copy");
  }, COPIED_MS);
}

function fillSession(block: HTMLDetailsElement, s: HealthSession): void {
  const sum = summarizeHealthSession(s);
  let summary = block.querySelector<HTMLElement>(":scope > summary");
  if (!summary) {
    summary = el("summary", "xt-health__summary");
    summary.append(el("span", "xt-health__label"), el("span", "xt-health__meta"), el("span", "xt-health__counts"));
    block.append(summary);
  }
  const [label, meta, counts] = Array.from(summary.children) as HTMLElement[];
  const set = (e: HTMLElement | undefined, text: string) => {
    if (e && e.textContent !== text) e.textContent = text;
  };
  set(label, s.label);
  label?.setAttribute("dir", "auto");
  set(meta, translate("stream.health.sessionMeta", { kind: kindLabel(s.kind), backend: s.backend }));
  set(
    counts,
    translate("stream.health.summary", {
      variants: sum.variants,
      stalls: sum.stalls,
      waits: sum.waits,
      dropped: sum.droppedFrames,
      errors: sum.errors,
      duration: formatClockSeconds(Math.max(0, Math.round(sum.durationMs / 1000))),
    }),
  );
  const body = s.entries.length
    ? (() => {
        const ul = el("ul", "xt-health__entries");
        for (const entry of s.entries) {
          const li = el("li", "xt-health__entry");
          li.dataset.kind = entry.kind;
          li.append(el("span", "xt-health__offset", formatHealthOffset(entry.at, s.startedAt)), el("span", "xt-health__kind", translate(`stream.health.kind.${entry.kind}`)));
          if (entry.detail) li.append(el("span", "xt-health__detail", entry.detail));
          if (entry.count > 1) li.append(el("span", "xt-health__repeat", translate("stream.health.repeat", { count: entry.count })));
          ul.append(li);
        }
        return ul;
      })()
    : el("p", "xt-health__empty", translate("stream.health.empty"));
  const old = summary.nextElementSibling;
  if (old) old.replaceWith(body);
  else block.append(body);
}

function render(): void {
  if (!dialog) return;
  const list = dialog.querySelector<HTMLElement>('[data-role="list"]');
  if (!list) return;
  const sessions = listHealthSessions();
  const blocks = new Map<string, HTMLDetailsElement>();
  for (const b of list.querySelectorAll<HTMLDetailsElement>(":scope > details[data-session]")) blocks.set(b.dataset.session!, b);
  list.querySelector(":scope > .xt-health__empty")?.remove();
  const wanted = new Set(sessions.map((s) => String(s.id)));
  let focusLost = false;
  for (const [id, b] of blocks) {
    if (wanted.has(id)) continue;
    if (b.contains(document.activeElement)) focusLost = true;
    b.remove();
    blocks.delete(id);
  }
  let added = false;
  let before: Element | null = list.firstElementChild;
  for (const s of sessions) {
    const id = String(s.id);
    let block = blocks.get(id);
    if (!block) {
      block = el("details", "xt-health__session");
      block.dataset.session = id;
      added = true;
    }
    fillSession(block, s);
    if (block !== before) list.insertBefore(block, before);
    before = block.nextElementSibling;
  }
  if (!sessions.length) list.append(el("p", "xt-health__empty", translate("stream.health.empty")));
  if (focusLost) dialog.querySelector<HTMLElement>('[data-role="close"]')?.focus();
  if (added) {
    try {
      getSpatialNavigation()?.makeFocusable();
    } catch {
      // Focusability is a nicety.
    }
  }
}

function scheduleRender(): void {
  if (frame !== null) return;
  frame = requestAnimationFrame(() => {
    frame = null;
    render();
  });
}

function stopLive(): void {
  unsubscribe?.();
  unsubscribe = null;
  if (frame !== null) cancelAnimationFrame(frame);
  frame = null;
}

export function openStreamHealthDialog(): void {
  if (!dialog || !dialog.isConnected) dialog = build();
  const d = dialog;
  render();
  stopLive();
  unsubscribe = subscribeHealth(scheduleRender);
  if (!d.open) {
    try {
      d.showModal();
    } catch {
      d.setAttribute("open", "");
    }
  }
  requestAnimationFrame(() => d.querySelector<HTMLElement>('[data-role="close"]')?.focus());
}
