// The downloads page: rows that stay and update in place on every event of
// the download manager, the throughput panel, the folder bar and the delete
// question.
import { getDownloadDir } from "../platform/app-settings";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import {
  DOWNLOADS_CHANGED_EVENT,
  DOWNLOAD_PROGRESS_EVENT,
  THROUGHPUT_TICK_EVENT,
  getAggregateThroughput,
  getDownloadThroughput,
  getDownloadThroughputHistory,
  getThroughputHistory,
  listDownloads,
  pauseDownload,
  removeDownload,
  resumeDownload,
  type DownloadRecord,
} from "../data/downloads";
import { hasHost, invoke } from "../platform/host";
import { ICON_PLAY, ICON_TRASH } from "../platform/icons";
import { translate } from "../platform/i18n";
import { setCachedImage } from "../kit/img-cache";
import { logger } from "../platform/log";
import { getSpatialNavigation } from "../kit/spatial-navigation";
import { toastError } from "../kit/toast";
import { detailHref, finishedMeta, formatSize, formatSpeed, playTarget, splitRecords, summaryText, throughputRange } from "../kit/formats";
import { clearCanvas, drawSparkline } from "./sparkline";

const STATUS_LABEL: Record<string, string> = {
  downloading: "Downloading",
  stalled: "Stalled",
  queued: "Queued",
  paused: "Paused",
  error: "Failed",
};

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
const reducedMotion = () => window.matchMedia("(prefers-reduced-motion: reduce)").matches;

// ---- colours ----

let colours: { accent: string; fg3: string } | null = null;

function canvasColour(css: string, fallback: string): string {
  const c = document.createElement("canvas").getContext("2d");
  if (!c) return fallback;
  c.fillStyle = "#010203";
  c.fillStyle = css;
  const v = String(c.fillStyle);
  return v === "#010203" ? fallback : v;
}

function palette(): { accent: string; fg3: string } {
  if (colours) return colours;
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;visibility:hidden;pointer-events:none";
  document.body.append(probe);
  probe.style.color = "var(--color-accent)";
  const accent = canvasColour(getComputedStyle(probe).color, "rgb(190, 73, 142)");
  probe.style.color = "var(--color-fg-3)";
  const fg3 = canvasColour(getComputedStyle(probe).color, "rgb(128, 128, 128)");
  probe.remove();
  colours = { accent, fg3 };
  return colours;
}

// ---- elements ----

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls = "", text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function titleNode(rec: DownloadRecord): HTMLElement {
  const href = detailHref(rec.source);
  const t = href ? el("a", "dl-row__title") : el("span", "dl-row__title");
  if (href) (t as HTMLAnchorElement).href = href;
  t.textContent = rec.title;
  t.title = rec.title;
  return t;
}

interface ActiveRow {
  row: HTMLLIElement;
  title: HTMLElement;
  status: HTMLElement;
  sizes: HTMLElement;
  speed: HTMLElement;
  canvas: HTMLCanvasElement;
  speedText: HTMLElement;
  actions: HTMLElement;
  bar: HTMLElement;
  fill: HTMLElement;
  error: HTMLElement;
  lastStatus: string;
  lastTotal: number;
  lastTitle: string;
}

interface DoneRow {
  row: HTMLLIElement;
  title: HTMLElement;
  meta: HTMLElement;
  lastTitle: string;
}

const activeRows = new Map<string, ActiveRow>();
const doneRows = new Map<string, DoneRow>();
let pendingDelete: string | null = null;

function button(label: string, aria: string, cls: string, onClick: () => void): HTMLButtonElement {
  const b = el("button", `btn dl-btn ${cls}`.trim(), label);
  b.type = "button";
  b.setAttribute("aria-label", aria);
  b.addEventListener("click", onClick);
  return b;
}

function buildActive(rec: DownloadRecord): ActiveRow {
  const row = el("li", "dl-row dl-row--active");
  row.dataset.id = rec.id;
  const main = el("div", "dl-row__main");
  const title = titleNode(rec);
  const meta = el("div", "dl-row__meta");
  const status = el("span", "dl-status");
  const sizes = el("span", "dl-sizes");
  const speed = el("span", "dl-speed");
  const canvas = el("canvas", "dl-speed__canvas");
  canvas.setAttribute("aria-hidden", "true");
  const speedText = el("span", "dl-speed__text");
  speed.append(canvas, speedText);
  meta.append(status, sizes, speed);
  const bar = el("div", "dl-bar");
  const fill = el("div", "dl-bar__fill");
  bar.append(fill);
  const error = el("p", "dl-row__error hidden");
  main.append(title, meta, bar, error);
  const actions = el("div", "dl-row__actions");
  row.append(main, actions);
  return { row, title, status, sizes, speed, canvas, speedText, actions, bar, fill, error, lastStatus: "", lastTotal: -1, lastTitle: "" };
}

function updateActive(r: ActiveRow, rec: DownloadRecord): void {
  if (r.lastTitle !== rec.title) {
    const t = titleNode(rec);
    r.title.replaceWith(t);
    r.title = t;
    r.lastTitle = rec.title;
  }
  r.row.dataset.status = rec.status;
  r.status.textContent = STATUS_LABEL[rec.status] ?? rec.status;
  r.status.dataset.status = rec.status;
  r.sizes.textContent = rec.bytesTotal > 0 ? `${formatSize(rec.bytesDone)} / ${formatSize(rec.bytesTotal)}` : formatSize(rec.bytesDone);
  if (rec.status === "downloading") {
    r.speed.classList.remove("hidden");
    drawSparkline(r.canvas, getDownloadThroughputHistory(rec.id), { line: palette().accent, fillAlpha: 0.18 });
    r.speedText.textContent = formatSpeed(getDownloadThroughput(rec.id)) || "0 B/s";
  } else {
    r.speed.classList.add("hidden");
    clearCanvas(r.canvas);
  }
  if (r.lastStatus !== rec.status) {
    r.lastStatus = rec.status;
    const t = rec.title;
    const acts: HTMLButtonElement[] = [];
    if (rec.status === "downloading") acts.push(button("Pause", `Pause ${t}`, "", () => pauseDownload(rec.id)));
    else if (rec.status === "queued") {
      acts.push(button("Cancel", `Cancel queued ${t}`, "", () => pauseDownload(rec.id)));
      acts.push(button("Remove", `Remove ${t}`, "", () => void removeDownload(rec.id)));
    } else {
      acts.push(button("Resume", `Resume ${t}`, "dl-btn--accent", () => resumeDownload(rec.id)));
      acts.push(
        button("Remove", `Remove ${t}`, "", () => openDelete(rec.id, "Remove this download? The partial file will also be deleted.")),
      );
    }
    r.actions.replaceChildren(...acts);
  }
  const known = rec.bytesTotal > 0;
  r.bar.classList.toggle("hidden", !known && rec.status !== "downloading");
  r.bar.classList.toggle("dl-bar--indeterminate", !known && rec.status === "downloading");
  r.bar.dataset.tone = rec.status === "error" ? "bad" : rec.status === "stalled" ? "warn" : "accent";
  r.bar.classList.toggle("dl-bar--shimmer", known && rec.status === "downloading");
  r.fill.style.width = known ? `${Math.max(0, Math.min(100, (rec.bytesDone / rec.bytesTotal) * 100))}%` : "";
  const showError = rec.status === "error" && !!rec.error;
  r.error.textContent = showError ? rec.error : "";
  r.error.classList.toggle("hidden", !showError);
}

function buildDone(rec: DownloadRecord): DoneRow {
  const row = el("li", "dl-row dl-row--done");
  row.dataset.id = rec.id;
  const tile = el("div", "dl-poster");
  const fallback = () => tile.replaceChildren(el("span", "dl-poster__text", rec.title || "File"));
  if (rec.source?.logo) {
    const img = el("img", "dl-poster__img");
    img.alt = "";
    img.loading = "lazy";
    img.referrerPolicy = "no-referrer";
    img.addEventListener("error", fallback, { once: true });
    tile.append(img);
    setCachedImage(img, rec.source.logo, "poster");
  } else fallback();
  const main = el("div", "dl-row__main");
  const title = titleNode(rec);
  const meta = el("div", "dl-row__meta dl-row__meta--done");
  main.append(title, meta);
  const actions = el("div", "dl-row__actions");
  const playLabel = translate("downloads.action.play");
  const play = el("button", "btn dl-btn dl-btn--accent");
  play.type = "button";
  play.title = playLabel;
  play.setAttribute("aria-label", translate("downloads.action.playAria", { title: rec.title }));
  play.innerHTML = `<span class="dl-icon" aria-hidden="true">${ICON_PLAY}</span>`;
  play.append(el("span", "dl-btn__label", playLabel));
  play.addEventListener("click", () => {
    const target = playTarget(rec);
    if ("route" in target) location.assign(target.route);
    else window.open(target.url, "_blank", "noopener,noreferrer");
  });
  const del = el("button", "btn dl-btn dl-btn--icon");
  del.type = "button";
  del.title = translate("downloads.action.delete");
  del.setAttribute("aria-label", translate("downloads.action.deleteAria", { title: rec.title }));
  del.innerHTML = `<span class="dl-icon" aria-hidden="true">${ICON_TRASH}</span>`;
  del.addEventListener("click", () => openDelete(rec.id, `"${rec.title}" will be removed from disk.`));
  actions.append(play, del);
  row.append(tile, main, actions);
  return { row, title, meta, lastTitle: "" };
}

function updateDone(r: DoneRow, rec: DownloadRecord): void {
  if (r.lastTitle !== rec.title) {
    const t = titleNode(rec);
    r.title.replaceWith(t);
    r.title = t;
    r.lastTitle = rec.title;
  }
  r.meta.textContent = finishedMeta(rec);
}

/** Keeps `list` holding exactly `ids`' rows in order, moving a row only when it is out of place. */
function reconcile<R extends { row: HTMLLIElement }>(
  list: HTMLElement,
  rows: Map<string, R>,
  records: DownloadRecord[],
  build: (r: DownloadRecord) => R,
  update: (row: R, r: DownloadRecord) => void,
  after: Element | null = null,
): void {
  const ids = new Set(records.map((r) => r.id));
  for (const [id, r] of rows) {
    if (!ids.has(id)) {
      r.row.remove();
      rows.delete(id);
    }
  }
  let prev: Element | null = after;
  for (const rec of records) {
    let r = rows.get(rec.id);
    if (!r) {
      r = build(rec);
      rows.set(rec.id, r);
    }
    update(r, rec);
    const want = prev ? prev.nextElementSibling : list.firstElementChild;
    if (want !== r.row) {
      if (prev) prev.after(r.row);
      else list.prepend(r.row);
    }
    prev = r.row;
  }
}

function drawThroughput(list: readonly DownloadRecord[]): void {
  const panel = $("downloads-throughput");
  const canvas = $<HTMLCanvasElement>("downloads-throughput-canvas");
  if (!panel || !canvas) return;
  const history = getThroughputHistory();
  const min = $("downloads-throughput-min");
  const max = $("downloads-throughput-max");
  if (!list.some((r) => r.status === "downloading") && !history.length) {
    panel.classList.add("hidden");
    if (min) min.textContent = "-";
    if (max) max.textContent = "-";
    return;
  }
  if (panel.classList.contains("hidden")) {
    panel.classList.remove("hidden");
    if (!reducedMotion()) {
      panel.animate([{ opacity: 0, transform: "translateY(4px)" }, { opacity: 1, transform: "none" }], {
        duration: 320,
        easing: "cubic-bezier(0.16, 1, 0.3, 1)",
      });
    }
  }
  const now = $("downloads-throughput-now");
  if (now) now.textContent = formatSpeed(getAggregateThroughput()) || "0 B/s";
  const range = throughputRange(history);
  const { accent, fg3 } = palette();
  const refs: { value: number; color: string; alpha: number }[] = [];
  if (range.max > 0) {
    if (min) min.textContent = formatSpeed(range.min);
    if (max) max.textContent = formatSpeed(range.max);
    refs.push({ value: range.max, color: fg3, alpha: 0.5 }, { value: range.min, color: fg3, alpha: 0.35 });
  } else {
    if (min) min.textContent = "-";
    if (max) max.textContent = "-";
  }
  drawSparkline(canvas, history, { line: accent, fillAlpha: 0.22, refs });
}

async function render(): Promise<void> {
  const list = await listDownloads();
  const { active, done } = splitRecords(list);
  const activeList = $("downloads-active-list");
  const doneList = $("downloads-done-list");
  if (activeList) reconcile(activeList, activeRows, active, buildActive, updateActive);
  $("downloads-active-section")?.classList.toggle("hidden", active.length === 0);
  if (doneList) {
    const empty = doneList.querySelector<HTMLElement>("[data-empty]");
    empty?.classList.toggle("hidden", done.length > 0);
    reconcile(doneList, doneRows, done, buildDone, updateDone, empty);
  }
  const count = $("downloads-done-count");
  if (count) {
    count.textContent = done.length ? String(done.length) : "";
    count.classList.toggle("hidden", done.length === 0);
  }
  const summary = $("downloads-summary");
  if (summary) {
    summary.removeAttribute("data-i18n");
    summary.textContent = list.length ? summaryText(list) : translate("downloads.summary.intro");
  }
  try {
    getSpatialNavigation()?.makeFocusable?.();
  } catch {
    // ignored
  }
  drawThroughput(list);
}

let rendering = false;
let again = false;
function scheduleRender(): void {
  if (rendering) {
    again = true;
    return;
  }
  rendering = true;
  void render().finally(() => {
    rendering = false;
    if (again) {
      again = false;
      scheduleRender();
    }
  });
}

// ---- folder bar and dialog ----

function showFolder(): void {
  const path = $("downloads-folder-path");
  if (!path) return;
  const dir = getDownloadDir();
  path.removeAttribute("data-i18n");
  path.textContent = dir || translate("downloads.folder.notSet");
  path.dataset.empty = dir ? "false" : "true";
}

function openDelete(id: string, body: string): void {
  const dialog = $<HTMLDialogElement>("downloads-delete-dialog");
  const text = $("downloads-delete-body");
  if (!dialog) return;
  pendingDelete = id;
  if (text) {
    text.removeAttribute("data-i18n");
    text.textContent = body;
  }
  if (typeof dialog.showModal === "function") dialog.showModal();
  else dialog.setAttribute("open", "");
  $("downloads-delete-cancel")?.focus();
}

function startDialog(): void {
  const dialog = $<HTMLDialogElement>("downloads-delete-dialog");
  if (!dialog) return;
  attachDialogSpatialNav(dialog, { defaultElement: "#downloads-delete-cancel" });
  dialog.addEventListener("close", () => {
    pendingDelete = null;
  });
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) dialog.close();
  });
  $("downloads-delete-cancel")?.addEventListener("click", () => dialog.close());
  $("downloads-delete-confirm")?.addEventListener("click", () => {
    const id = pendingDelete;
    dialog.close();
    if (id) void removeDownload(id);
  });
}

export function startDownloadsPage(): void {
  showFolder();
  window.addEventListener("storage", (e) => {
    if (e.key === null || e.key === "xt_download_dir") showFolder();
  });
  const open = $("downloads-open-folder");
  if (hasHost()) {
    open?.classList.remove("hidden");
    open?.addEventListener("click", async () => {
      try {
        const dir = getDownloadDir() || (await invoke<string>("plugin:path|resolve_directory", { directory: "Download" }));
        await invoke("plugin:opener|open_path", { path: dir });
      } catch (e) {
        logger.warn("[downloads] open folder failed:", e);
        toastError(translate("downloads.action.openFolderFail") || "Couldn't open the downloads folder.");
      }
    });
  }
  startDialog();
  const root = document.documentElement;
  new MutationObserver(() => {
    colours = null;
  }).observe(root, { attributes: true, attributeFilter: ["style", "data-theme", "data-accent"] });
  for (const ev of [DOWNLOADS_CHANGED_EVENT, DOWNLOAD_PROGRESS_EVENT, THROUGHPUT_TICK_EVENT]) {
    document.addEventListener(ev, scheduleRender);
  }
  scheduleRender();
}
