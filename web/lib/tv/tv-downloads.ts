// The TV downloads view (/tv/downloads): every download of the download manager
// in one list, active ones first, with progress and speed, and a small action
// dialog to pause, resume, retry or remove. Manager events are coalesced into at
// most one render every 250 ms.

import { getDownloadDir } from "../platform/app-settings";
import { confirmDialog } from "../kit/confirm-dialog";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import {
  DOWNLOADS_CHANGED_EVENT,
  DOWNLOAD_PROGRESS_EVENT,
  THROUGHPUT_TICK_EVENT,
  getDownloadThroughput,
  listDownloads,
  pauseDownload,
  removeDownload,
  resumeDownload,
  type DownloadRecord,
} from "../data/downloads";
import { formatSize, formatSpeed, splitRecords } from "../kit/formats";
import { createKeepInView, mountFocusSection, remToPx } from "../kit/focus";
import { ICON_DOTS } from "../platform/icons";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { setCachedImage } from "../kit/img-cache";
import type { TvView } from "./tv-route";
import { tvButton, tvDialog, tvEl, tvImage } from "../kit/tv-dom";
import { showToast } from "../kit/toast";
import "../../styles/tv-downloads.css";

export const RENDER_COALESCE_MS = 250;

/** Active records by status rank (stable), then finished ones newest first. */
export function orderDownloads(list: readonly DownloadRecord[]): DownloadRecord[] {
  const { active, done } = splitRecords(list);
  return [...active, ...done];
}

/** "Series · S1E2", the code alone, the series name alone, or "" for films. */
export function downloadSubtitle(rec: Pick<DownloadRecord, "source">): string {
  const s = rec.source;
  if (!s || s.kind !== "episode") return "";
  const has = (v: unknown) => v !== undefined && v !== null && String(v) !== "";
  const code = `${has(s.season) ? `S${s.season}` : ""}${has(s.episode) ? `E${s.episode}` : ""}`;
  const series = typeof s.seriesName === "string" ? s.seriesName.trim() : "";
  if (series) return code ? `${series} · ${code}` : series;
  return code;
}

function statusLabel(status: string): string {
  const key = `downloads.status.${status}`;
  const t = translate(key);
  return t && t !== key ? t : status;
}

/** The status line of a row. */
export function downloadStatusLine(rec: DownloadRecord, speed: number): string {
  const label = statusLabel(rec.status);
  if (rec.status === "downloading") {
    let text = label;
    if (rec.bytesTotal > 0) text += ` ${Math.round((rec.bytesDone / rec.bytesTotal) * 100)}%`;
    const s = formatSpeed(speed);
    if (s) text += ` · ${s}`;
    return text;
  }
  if (rec.status === "done") return rec.bytesTotal > 0 ? `${label} · ${formatSize(rec.bytesTotal)}` : label;
  if (rec.status === "error" && rec.error) return `${label} · ${rec.error}`;
  return label;
}

/** The actions the dialog offers for a status, in order. */
export function downloadActions(status: string): Array<"pause" | "resume" | "retry" | "remove"> {
  const out: Array<"pause" | "resume" | "retry" | "remove"> = [];
  if (status === "downloading" || status === "queued") out.push("pause");
  if (status === "paused" || status === "stalled") out.push("resume");
  if (status === "error") out.push("retry");
  out.push("remove");
  return out;
}

interface Row {
  row: HTMLElement;
  main: HTMLButtonElement;
  thumb: HTMLElement;
  title: HTMLElement;
  subtitle: HTMLElement;
  status: HTMLElement;
  bar: HTMLElement;
  fill: HTMLElement;
  menu: HTMLButtonElement | null;
  logo: string | null;
  rec: DownloadRecord;
}

const view: TvView = {
  mount(root) {
    let records: DownloadRecord[] = [];
    const rows = new Map<string, Row>();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let dirty = false;
    let disposed = false;
    let dialog: HTMLDialogElement | null = null;

    const wrap = tvEl("div", "tv-downloads");
    const head = tvEl("div", "tv-downloads-head");
    const h1 = tvEl("h1", "tv-downloads-title", { tabindex: 0, "data-tv-autofocus": true });
    const count = tvEl("span", "tv-downloads-count");
    head.append(h1, count);
    const folder = tvEl("p", "tv-downloads-folder");
    const scroller = tvEl("div", "tv-downloads-scroller");
    const list = tvEl("div", "tv-downloads-list", { id: "tv-downloads-list" });
    const empty = tvEl("div", "tv-downloads-empty");
    const emptyHead = tvEl("p", "tv-downloads-empty-heading");
    const emptyHelp = tvEl("p", "tv-downloads-empty-helper");
    empty.append(emptyHead, emptyHelp);
    scroller.append(list, empty);
    wrap.append(head, folder, scroller);
    root.replaceChildren(wrap);

    const drawStatic = () => {
      h1.textContent = translate("nav.downloads");
      count.textContent = translate("tv.downloads.count", { count: rows.size });
      const dir = getDownloadDir();
      folder.hidden = !dir;
      folder.textContent = dir ? `${translate("downloads.folder.savingTo")} ${dir}` : "";
      emptyHead.textContent = translate("downloads.empty.heading");
      emptyHelp.textContent = translate("downloads.empty.helper");
      empty.hidden = rows.size > 0;
    };

    const removeSection = mountFocusSection("tv-downloads", list, { enterTo: "last-focused" });
    const disposeKeep = createKeepInView(scroller, "y", () => remToPx(8.75));

    // ---- the action dialog ----

    const closeDialog = () => {
      if (dialog?.open) dialog.close();
    };
    const ensureDialog = (): HTMLDialogElement => {
      if (dialog) return dialog;
      const { dialog: d, title } = tvDialog("tv-downloads-actions-dialog", "tv-dialog tv-downloads-dialog");
      title.dir = "auto";
      d.append(tvEl("div", "tv-downloads-dialog-actions"));
      document.body.append(d);
      attachDialogSpatialNav(d);
      dialog = d;
      return d;
    };

    const runAction = async (action: string, id: string) => {
      if (action === "pause") pauseDownload(id);
      else if (action === "resume" || action === "retry") resumeDownload(id);
      else if (action === "remove") {
        const ok = await confirmDialog({
          title: translate("downloads.delete.title"),
          message: translate("downloads.delete.body"),
          confirmLabel: translate("downloads.delete.confirm"),
          destructive: true,
        });
        if (ok && !disposed) await removeDownload(id);
      }
    };

    const openActions = (id: string, fallback: DownloadRecord) => {
      const rec = records.find((r) => r.id === id) ?? fallback;
      const d = ensureDialog();
      d.querySelector(".tv-dialog-title")!.textContent = rec.title;
      d.querySelector('[data-role="close"]')!.setAttribute("aria-label", translate("common.close"));
      const box = d.querySelector<HTMLElement>(".tv-downloads-dialog-actions")!;
      box.replaceChildren(
        ...downloadActions(rec.status).map((action) => {
          const b = tvButton(
            "tv-button tv-focus-inset tv-downloads-action",
            { "data-action": action, "data-focus-key": `dl-action:${action}`, "data-tone": action === "remove" && "bad" },
            translate(`downloads.action.${action}`),
          );
          b.addEventListener("click", () => {
            d.close();
            void runAction(action, rec.id);
          });
          return b;
        }),
      );
      if (!d.open) d.showModal();
      box.querySelector<HTMLElement>("button")?.focus();
    };

    // ---- rows ----

    const buildRow = (rec: DownloadRecord): Row => {
      const row = tvEl("div", "tv-downloads-row", { "data-id": rec.id });
      const main = tvButton("tv-downloads-main tv-focus-inset", { "data-focus-key": `dl:${rec.id}` });
      const thumb = tvEl("span", "tv-downloads-thumb", { "aria-hidden": "true" });
      const text = tvEl("span", "tv-downloads-text");
      const title = tvEl("span", "tv-downloads-row-title", { dir: "auto" });
      const subtitle = tvEl("span", "tv-downloads-row-subtitle", { dir: "auto" });
      const status = tvEl("span", "tv-downloads-row-status", { "data-role": "status" });
      const bar = tvEl("span", "tv-downloads-bar");
      const fill = tvEl("span", "tv-downloads-bar-fill");
      bar.append(fill);
      text.append(title, subtitle, status, bar);
      main.append(thumb, text);
      row.append(main);
      const r: Row = { row, main, thumb, title, subtitle, status, bar, fill, menu: null, logo: null, rec };
      main.addEventListener("click", () => {
        const cur = records.find((x) => x.id === rec.id) ?? r.rec;
        if (cur.status === "done") showToast({ title: translate("tv.downloads.playUnavailable"), variant: "error" });
        else openActions(rec.id, r.rec);
      });
      return r;
    };

    const updateRow = (r: Row, rec: DownloadRecord) => {
      r.rec = rec;
      const logo = typeof rec.source?.logo === "string" && rec.source.logo ? rec.source.logo : null;
      if (logo !== r.logo) {
        r.logo = logo;
        if (logo) {
          const img = tvImage();
          setCachedImage(img, logo, "poster");
          r.thumb.replaceChildren(img);
        } else r.thumb.replaceChildren();
      }
      r.title.textContent = rec.title;
      const sub = downloadSubtitle(rec);
      r.subtitle.textContent = sub;
      r.subtitle.hidden = !sub;
      r.status.textContent = downloadStatusLine(rec, getDownloadThroughput(rec.id));
      r.status.setAttribute("data-status", rec.status);
      const showBar = rec.status === "downloading" || rec.status === "paused" || rec.status === "stalled";
      r.bar.hidden = !showBar;
      const pct = rec.bytesTotal > 0 ? Math.round((rec.bytesDone / rec.bytesTotal) * 100) : 0;
      r.fill.style.width = `${Math.min(100, Math.max(0, pct))}%`;
      if (rec.status === "done" && !r.menu) {
        const m = tvButton("tv-icon-button tv-focus-inset tv-downloads-menu", { "data-focus-key": `dl-menu:${rec.id}` });
        m.innerHTML = ICON_DOTS;
        m.addEventListener("click", () => openActions(rec.id, r.rec));
        r.menu = m;
        r.row.append(m);
      } else if (rec.status !== "done" && r.menu) {
        r.menu.remove();
        r.menu = null;
      }
      r.menu?.setAttribute("aria-label", translate("tv.downloads.moreAria", { title: rec.title }));
    };

    const render = () => {
      // The focused row is followed: when rows before it come or go, the scroller and the glide are
      // told (a focus event, as if it had just been focused); when its own record went, focus takes
      // the row now at its place, else the heading.
      const active = document.activeElement instanceof HTMLElement && list.contains(document.activeElement) ? document.activeElement : null;
      const activeIndex = active ? [...list.children].findIndex((r) => r.contains(active)) : -1;
      const topBefore = active?.getBoundingClientRect().top ?? 0;
      const ordered = orderDownloads(records);
      const seen = new Set<string>();
      let prev: HTMLElement | null = null;
      for (const rec of ordered) {
        seen.add(rec.id);
        let r = rows.get(rec.id);
        if (!r) {
          r = buildRow(rec);
          rows.set(rec.id, r);
        }
        updateRow(r, rec);
        const want: Element | null = prev ? prev.nextElementSibling : list.firstElementChild;
        if (want !== r.row) {
          if (prev) prev.after(r.row);
          else list.prepend(r.row);
        }
        prev = r.row;
      }
      for (const [id, r] of rows) {
        if (seen.has(id)) continue;
        r.row.remove();
        rows.delete(id);
      }
      drawStatic();
      if (!active) return;
      if (active.isConnected) {
        if (Math.abs(active.getBoundingClientRect().top - topBefore) > 0.5) active.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
        return;
      }
      const a = document.activeElement;
      if (a && a !== document.body && a !== root) return;
      const rowsNow = [...list.children];
      const next = rowsNow[Math.min(activeIndex, rowsNow.length - 1)]?.querySelector<HTMLElement>("[data-focus-key]");
      (next ?? h1).focus();
    };

    const schedule = () => {
      dirty = true;
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        if (disposed || !dirty) return;
        dirty = false;
        render();
      }, RENDER_COALESCE_MS);
    };

    const onChanged = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      if (Array.isArray(detail)) {
        records = detail as DownloadRecord[];
        schedule();
      } else {
        void listDownloads().then((l) => {
          if (disposed) return;
          records = l;
          schedule();
        });
      }
    };
    const onProgress = () => {
      void listDownloads().then((l) => {
        if (disposed) return;
        records = l;
        schedule();
      });
    };
    const onTick = () => schedule();
    const onLocale = () => {
      if (disposed) return;
      drawStatic();
      for (const r of rows.values()) updateRow(r, r.rec);
    };
    document.addEventListener(DOWNLOADS_CHANGED_EVENT, onChanged);
    document.addEventListener(DOWNLOAD_PROGRESS_EVENT, onProgress);
    document.addEventListener(THROUGHPUT_TICK_EVENT, onTick);
    document.addEventListener(LOCALE_CHANGED_EVENT, onLocale);

    drawStatic();
    void listDownloads()
      .catch(() => [] as DownloadRecord[])
      .then((l) => {
        if (disposed) return;
        records = l;
        render();
        const a = document.activeElement;
        if (a && a !== root && root.contains(a) && a !== h1) return;
        (list.querySelector<HTMLElement>("[data-focus-key]") ?? h1).focus();
      });

    return () => {
      disposed = true;
      if (timer) clearTimeout(timer);
      timer = null;
      document.removeEventListener(DOWNLOADS_CHANGED_EVENT, onChanged);
      document.removeEventListener(DOWNLOAD_PROGRESS_EVENT, onProgress);
      document.removeEventListener(THROUGHPUT_TICK_EVENT, onTick);
      document.removeEventListener(LOCALE_CHANGED_EVENT, onLocale);
      removeSection();
      disposeKeep();
      closeDialog();
      dialog?.remove();
      dialog = null;
      rows.clear();
      root.replaceChildren();
    };
  },
};

export default view;
