// The programme dialog: one guide programme (channel, state, date, time range,
// length, title and description) with the watch actions its caller allows.
// The guide page, the live TV page's guide panel and TV mode open it.

import { attachDialogSpatialNav } from "./dialog-spatial-nav";
import { ensureDialogStyles } from "./dialog-styles";
import { escapeHtml } from "../platform/format";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { ICON_CLOSE } from "../platform/icons";

export interface ProgrammeDialogOptions {
  title: string;
  desc?: string | null;
  start: number;
  stop: number;
  channelName?: string | null;
  channelId?: string | number | null;
  onWatch?: (() => void) | null;
  onCatchup?: (() => void) | null;
  onWatchFromStart?: (() => void) | null;
}

export const PROGRAMME_DIALOG_ID = "programme-dialog";

const STYLE_ID = "_xt_programme_dialog_styles";
const STYLES = `
.xt-programme{width:min(34rem, calc(100vw - 2rem));max-height:min(40rem, calc(100vh - 2rem))}
.xt-programme__body{display:flex;flex-direction:column;gap:0.75rem;padding:1.25rem}
.xt-programme__head{display:flex;align-items:flex-start;gap:0.75rem}
.xt-programme__titles{flex:1;min-width:0;display:flex;flex-direction:column;gap:0.25rem}
.xt-programme__meta{margin:0;font-size:0.75rem;color:var(--color-fg-3);text-transform:uppercase;letter-spacing:0.04em}
.xt-programme[data-state="live"] .xt-programme__meta{color:var(--color-accent)}
.xt-programme__title{margin:0;font-size:1.125rem;font-weight:600;line-height:1.35;overflow-wrap:anywhere}
.xt-programme__time{margin:0;font-size:0.875rem;color:var(--color-fg-2);font-variant-numeric:tabular-nums}
.xt-programme__close{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:0.75rem;background:transparent;color:var(--color-fg-3);cursor:pointer}
.xt-programme__close svg{width:1.125rem;height:1.125rem}
.xt-programme__close:hover,.xt-programme__close:focus-visible{background:var(--color-surface-2);color:var(--color-fg);outline:none}
.xt-programme__desc{max-height:16rem;overflow:auto;font-size:0.875rem;line-height:1.55;color:var(--color-fg-2);overflow-wrap:anywhere}
.xt-programme__desc p{margin:0 0 0.625rem}
.xt-programme__desc .muted{color:var(--color-fg-3);font-style:italic}
.xt-programme__footer{display:flex;flex-wrap:wrap;justify-content:flex-end;gap:0.5rem;padding:0 1.25rem 1.25rem}
.xt-programme__footer[hidden],.xt-programme__btn[hidden]{display:none}
.xt-programme__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer;outline:none}
.xt-programme__btn:hover,.xt-programme__btn:focus{background:var(--color-surface-2)}
.xt-programme__btn:focus-visible{border-color:var(--color-accent)}
.xt-programme__btn[data-role="watch"]{border-color:var(--color-accent);background:var(--color-accent);color:var(--color-bg);font-weight:600}
`;

let current: ProgrammeDialogOptions | null = null;
let wired: HTMLDialogElement | null = null;

function ensureStyles(): void {
  ensureDialogStyles();
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  document.head.appendChild(style);
}

function build(): HTMLDialogElement {
  let dialog = document.getElementById(PROGRAMME_DIALOG_ID) as HTMLDialogElement | null;
  if (!dialog) {
    dialog = document.createElement("dialog");
    dialog.id = PROGRAMME_DIALOG_ID;
    document.body.appendChild(dialog);
  }
  dialog.className = "xt-dialog xt-programme";
  dialog.setAttribute("aria-labelledby", `${PROGRAMME_DIALOG_ID}-title`);
  dialog.innerHTML = `
    <div class="xt-programme__body">
      <div class="xt-programme__head">
        <div class="xt-programme__titles">
          <p class="xt-programme__meta" data-role="meta"></p>
          <h2 class="xt-programme__title" id="${PROGRAMME_DIALOG_ID}-title" data-role="title"></h2>
          <p class="xt-programme__time" data-role="time"></p>
        </div>
        <button type="button" class="xt-programme__close" data-role="close">${ICON_CLOSE}</button>
      </div>
      <div class="xt-programme__desc" data-role="desc"></div>
    </div>
    <div class="xt-programme__footer" data-role="footer" hidden>
      <button type="button" class="xt-programme__btn" data-role="watch" hidden></button>
      <button type="button" class="xt-programme__btn" data-role="watch-from-start" hidden></button>
      <button type="button" class="xt-programme__btn" data-role="catchup" hidden></button>
    </div>`;
  return dialog;
}

const part = (dialog: HTMLElement, role: string) => dialog.querySelector<HTMLElement>(`[data-role="${role}"]`)!;

/** "1h 30m", "2h", "45m"; "" for under half a minute. */
export function formatProgrammeLength(start: number, stop: number): string {
  const minutes = Math.round(Math.max(0, stop - start) / 60_000);
  if (minutes === 0) return "";
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m}m`;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

/** Paragraphs of escaped text: each run of line breaks starts a new one. */
export function descriptionHtml(desc: string | null | undefined): string {
  const text = String(desc ?? "").trim();
  if (!text) return `<p class="muted">${escapeHtml(translate("detail.noDescription"))}</p>`;
  return text
    .split(/(?:\r\n|\r|\n)+/)
    .map((p) => p.trim())
    .filter(Boolean)
    .map((p) => `<p dir="auto">${escapeHtml(p)}</p>`)
    .join("");
}

function isolated(el: HTMLElement, text: string): void {
  const span = document.createElement("bdi");
  span.textContent = text;
  el.replaceChildren(span);
}

function fill(dialog: HTMLDialogElement, o: ProgrammeDialogOptions): void {
  const t = Date.now();
  const state = o.start <= t && t < o.stop ? "live" : o.start > t ? "upcoming" : "ended";
  dialog.dataset.state = state;
  const stateText = translate(state === "live" ? "programme.live" : state === "upcoming" ? "programme.upcoming" : "programme.ended");
  const meta: string[] = [];
  if (o.channelName) meta.push(o.channelName);
  meta.push(stateText);
  if (state !== "live") meta.push(new Intl.DateTimeFormat(undefined, { weekday: "short", month: "short", day: "numeric" }).format(new Date(o.start)));
  part(dialog, "meta").textContent = meta.join(" · ");
  // Guide texts take their own direction inside the page's, so a Latin title
  // keeps its trailing punctuation in a right-to-left dialog.
  isolated(part(dialog, "title"), o.title || translate("programme.untitled"));
  const clock = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
  const length = formatProgrammeLength(o.start, o.stop);
  isolated(part(dialog, "time"), `${clock.format(new Date(o.start))}\u2013${clock.format(new Date(o.stop))}${length ? ` · ${length}` : ""}`);
  part(dialog, "desc").innerHTML = descriptionHtml(o.desc);
  const close = part(dialog, "close");
  close.setAttribute("aria-label", translate("common.close"));
  close.title = translate("common.close");

  const hasChannel = o.channelId !== undefined && o.channelId !== null && String(o.channelId) !== "";
  const actions: Array<[string, string, boolean, () => void]> = [
    [
      "watch",
      "programme.watchNow",
      state === "live" && (!!o.onWatch || hasChannel),
      () => (o.onWatch ? o.onWatch() : location.assign("/livetv?channel=" + encodeURIComponent(String(o.channelId)))),
    ],
    ["watch-from-start", "programme.watchFromStart", state === "live" && !!o.onWatchFromStart, () => o.onWatchFromStart?.()],
    ["catchup", "programme.watchCatchup", state === "ended" && !!o.onCatchup, () => o.onCatchup?.()],
  ];
  let any = false;
  for (const [role, key, shown, run] of actions) {
    const btn = part(dialog, role);
    btn.textContent = translate(key);
    btn.hidden = !shown;
    btn.onclick = shown
      ? () => {
          dialog.close();
          run();
        }
      : null;
    any ||= shown;
  }
  part(dialog, "footer").hidden = !any;
}

function wire(dialog: HTMLDialogElement): void {
  if (wired === dialog) return;
  wired = dialog;
  part(dialog, "close").addEventListener("click", () => dialog.close());
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) dialog.close();
  });
  dialog.addEventListener("close", () => {
    current = null;
  });
  attachDialogSpatialNav(dialog);
}

let localeWired = false;

export function openProgrammeDialog(options: ProgrammeDialogOptions): void {
  if (typeof document === "undefined" || !document.body) return;
  ensureStyles();
  let dialog = document.getElementById(PROGRAMME_DIALOG_ID) as HTMLDialogElement | null;
  if (!dialog || !dialog.querySelector('[data-role="close"]')) dialog = build();
  wire(dialog);
  if (!localeWired) {
    localeWired = true;
    document.addEventListener(LOCALE_CHANGED_EVENT, () => {
      const d = document.getElementById(PROGRAMME_DIALOG_ID) as HTMLDialogElement | null;
      if (d?.open && current) fill(d, current);
    });
  }
  current = options;
  fill(dialog, options);
  if (!dialog.open) dialog.showModal();
  const target = dialog;
  requestAnimationFrame(() => {
    const first = ["watch", "watch-from-start", "catchup"].map((r) => part(target, r)).find((b) => !b.hidden) ?? part(target, "close");
    first.focus({ preventScroll: true });
  });
}
