// Playlists and Data cards: the playlist rows with refresh and a new custom
// playlist, the download folder and download settings, backup export and
// import, and the storage card.
import { getActiveConnectionsSync, getMaxConnectionsSync, ensureUserInfo, USER_INFO_LOADED_EVENT } from "../data/account-info";
import {
  getDownloadConcurrency,
  getDownloadDir,
  getWriteNfoEnabled,
  setDownloadConcurrency,
  setDownloadDir,
  setWriteNfoEnabled,
} from "../platform/app-settings";
import { exportAll, suggestedFilename } from "../data/backup";
import { hasBackupSnapshot, saveBackupSnapshot } from "../data/backup-snapshot";
import { clearAll, getCacheSizeAsync, getNewestCacheTimeAsync, hydrate } from "../data/cache";
import { formatAgoMs } from "../platform/format";
import { CATALOG_WARMED_EVENT, refreshActive } from "../data/catalog";
import { confirmDialog } from "../kit/confirm-dialog";
import {
  ACTIVE_CHANGED_EVENT,
  ENTRIES_UPDATED_EVENT,
  addEntry,
  getActiveEntry,
  getEntries,
  loadCreds,
} from "../data/creds";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { writeClipboardText } from "../platform/clipboard";
import { dialogSaveFile, fsWriteTextFile, hasHost, invoke } from "../platform/host";
import { translate } from "../platform/i18n";
import { isSnifferSupported } from "../data/stream-sniffer";
import { clearImageCache } from "../kit/img-cache";
import { logger } from "../platform/log";
import { createPlaylistRow, playlistsEmptyText } from "../shell/playlist-rows";
import { clearViewingHistory } from "../data/preferences";
import { bindRestoreBackupButton } from "../shell/restore-backup";
import { getSpatialNavigation } from "../kit/spatial-navigation";
import { showToast, toastError, toastSuccess } from "../kit/toast";
import { byId, errorText, flashCheckIcon, flashMessage, markSeg, onSegClick, setButtonBusy, show } from "./helpers";

const desktopHost = () => hasHost() && !/Android/i.test(navigator.userAgent);

/** Cache size as the storage card shows it. */
export function formatCacheSize(bytes: number): string {
  if (!bytes) return translate("settings.storage.empty");
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** Age of the newest cache entry as the storage card shows it. */
export function formatCacheAge(time: number | null | undefined, now = Date.now()): string {
  if (!time) return translate("settings.storage.never");
  const age = Math.max(0, now - time);
  if (age < 60_000) return translate("settings.storage.justNow");
  return formatAgoMs(age);
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The cap line under the concurrency buttons. */
export function concurrencyCapLine(cap: number, active: number): string {
  if (cap <= 0) return "";
  return `Provider allows ${plural(cap, "connection")}${active > 0 ? ` (${active} in use).` : "."}`;
}

/** Shows the replace-everything question; true on Continue. */
export function confirmReplaceAll(): Promise<boolean> {
  const dialog = byId<HTMLDialogElement>("settings-import-dialog");
  if (!dialog) return Promise.resolve(false);
  return new Promise((resolve) => {
    const cancel = byId("settings-import-cancel");
    const confirm = byId("settings-import-confirm");
    const finish = (v: boolean) => {
      cancel?.removeEventListener("click", onCancel);
      confirm?.removeEventListener("click", onConfirm);
      dialog.removeEventListener("close", onClose);
      dialog.removeEventListener("click", onBackdrop);
      if (dialog.open) dialog.close();
      resolve(v);
    };
    const onCancel = () => finish(false);
    const onConfirm = () => finish(true);
    const onClose = () => finish(false);
    const onBackdrop = (e: MouseEvent) => {
      if (e.target === dialog) finish(false);
    };
    cancel?.addEventListener("click", onCancel);
    confirm?.addEventListener("click", onConfirm);
    dialog.addEventListener("close", onClose);
    dialog.addEventListener("click", onBackdrop);
    if (typeof dialog.showModal === "function") dialog.showModal();
    else dialog.setAttribute("open", "");
    requestAnimationFrame(() => {
      getSpatialNavigation()?.makeFocusable?.();
      cancel?.focus();
    });
  });
}

// ---- playlists ----

let renderCounter = 0;

async function renderPlaylists(): Promise<void> {
  const list = byId("settings-playlists-list");
  if (!list) return;
  const mine = ++renderCounter;
  const [entries, active] = await Promise.all([getEntries().catch(() => []), getActiveEntry().catch(() => null)]);
  if (mine !== renderCounter) return;
  const draw = () => {
    if (!entries.length) {
      const p = document.createElement("p");
      p.className = "settings-row__helper";
      p.textContent = playlistsEmptyText();
      list.replaceChildren(p);
    } else {
      list.replaceChildren(
        ...entries.map((entry) =>
          createPlaylistRow({
            entry,
            isActive: entry._id === active?._id,
            density: "full",
            onAfterSelect: () => void renderAll(),
            onAfterRemove: () => void renderAll(),
          }),
        ),
      );
    }
    show(byId("settings-refresh-active"), !!active);
  };
  draw();
  if (!entries.length) return;
  const kinds = ["live", "m3u", "vod", "series"];
  await Promise.allSettled(entries.flatMap((e) => kinds.map((k) => hydrate(e._id, k))));
  if (mine === renderCounter) draw();
}

// ---- storage ----

async function refreshStorage(): Promise<void> {
  const size = byId("settings-cache-size");
  const newest = byId("settings-cache-newest");
  try {
    const bytes = await getCacheSizeAsync();
    if (size) size.textContent = formatCacheSize(bytes);
    const clear = byId<HTMLButtonElement>("settings-clear-cache");
    if (clear && !clear.hasAttribute("data-loading")) clear.disabled = bytes === 0;
  } catch {
    /* keep the old value */
  }
  try {
    const active = await getActiveEntry();
    if (newest) newest.textContent = active ? formatCacheAge(await getNewestCacheTimeAsync(active._id)) : formatCacheAge(null);
  } catch {
    /* keep the old value */
  }
}

async function renderAll(): Promise<void> {
  await Promise.all([renderPlaylists(), refreshStorage()]);
}

let restoreLastCheck: () => void = () => {};
export function onBackupWritten(fn: () => void): void {
  restoreLastCheck = fn;
}

export function startPlaylistsCards(): void {
  void renderPlaylists();
  const refresh = byId<HTMLButtonElement>("settings-refresh-active");
  refresh?.addEventListener("click", async () => {
    setButtonBusy(refresh, true);
    let ok = false;
    try {
      await refreshActive();
      ok = true;
    } catch (e) {
      toastError(translate("settings.toast.refreshFail"), {
        description: errorText(e, translate("settings.toast.checkConnLogin")),
        duration: 6000,
      });
    } finally {
      setButtonBusy(refresh, false);
      void refreshStorage();
    }
    if (ok) {
      flashCheckIcon(refresh);
      toastSuccess(translate("settings.toast.refreshOk"));
    }
  });

  // Streams found on a web page: only where the host has the page sniffer.
  const fromWebsite = byId("settings-add-from-website");
  if (fromWebsite && isSnifferSupported) {
    fromWebsite.classList.remove("hidden");
    fromWebsite.addEventListener("click", () => {
      void import("../shell/add-from-website-dialog")
        .then((m) => m.openAddFromWebsiteDialog())
        .catch((e: unknown) => logger.warn("[settings] the add-from-website dialog failed:", e));
    });
  }

  const dialog = byId<HTMLDialogElement>("settings-new-custom-playlist-dialog");
  const name = byId<HTMLInputElement>("settings-new-custom-playlist-name");
  if (dialog && name) {
    attachDialogSpatialNav(dialog, { defaultElement: "#settings-new-custom-playlist-name" });
    byId("settings-new-custom-playlist")?.addEventListener("click", () => {
      name.value = "";
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
      name.focus();
    });
    dialog.querySelector('[data-role="cancel"]')?.addEventListener("click", () => dialog.close());
    dialog.querySelector("form")?.addEventListener("submit", async (e) => {
      e.preventDefault();
      const title = name.value.trim();
      dialog.close();
      try {
        const entry = await addEntry(title ? { type: "custom", title } : { type: "custom" });
        location.assign(`/playlist-editor?id=${encodeURIComponent(entry._id)}`);
      } catch (err) {
        logger.error("[settings] custom playlist creation failed:", err);
        toastError(translate("editor.newPlaylistCreateFail"));
      }
    });
  }
  for (const ev of [ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, CATALOG_WARMED_EVENT]) {
    document.addEventListener(ev, () => void renderAll());
  }
}

// ---- downloads ----

function selectedPlaylistIdSync(): string {
  try {
    const doc = JSON.parse(localStorage.getItem("xt_playlists") || "{}") as { selectedId?: unknown };
    return typeof doc.selectedId === "string" ? doc.selectedId : "";
  } catch {
    return "";
  }
}

function renderConcurrency(): void {
  const id = selectedPlaylistIdSync();
  const cap = id ? getMaxConnectionsSync(id) : 0;
  const stored = getDownloadConcurrency();
  markSeg("settings-download-concurrency", "data-concurrency", (v) => Number(v) === stored);
  for (const b of document.querySelectorAll<HTMLButtonElement>("#settings-download-concurrency .dl-concurrency-btn")) {
    const over = cap > 0 && Number(b.getAttribute("data-concurrency")) > cap;
    b.disabled = over;
    b.classList.toggle("opacity-50", over);
    b.classList.toggle("cursor-not-allowed", over);
    b.title = over ? `Your provider only allows ${plural(cap, "connection")}.` : "";
  }
  const line = byId("settings-download-concurrency-cap");
  if (line) line.textContent = concurrencyCapLine(cap, id ? getActiveConnectionsSync(id) : 0);
}

async function refreshAccount(): Promise<void> {
  try {
    const active = await getActiveEntry();
    if (active) await ensureUserInfo(await loadCreds(), active._id);
  } catch {
    /* re-rendered below either way */
  }
  renderConcurrency();
}

function refreshDownloadDir(): void {
  const input = byId<HTMLInputElement>("download-dir-input");
  const dir = getDownloadDir();
  if (input) input.value = dir;
  const clear = byId<HTMLButtonElement>("download-dir-clear");
  if (clear) clear.disabled = !dir || !desktopHost();
}

async function openFolder(kind: "AppLog" | "AppData"): Promise<{ ok: boolean; path: string | null }> {
  let path: string | null = null;
  try {
    path = await invoke<string>("plugin:path|resolve_directory", { directory: kind });
    try {
      path = (await invoke<string>("resolve_explorer_path", { path })) || path;
    } catch {
      /* keep the path as it was */
    }
    await invoke("plugin:opener|open_path", { path });
    return { ok: true, path };
  } catch (e) {
    logger.warn(`[settings] opening the ${kind} folder failed:`, e);
    return { ok: false, path };
  }
}

function startDownloads(): void {
  const available = hasHost();
  const avail = byId("downloads-availability");
  if (avail) avail.textContent = available ? "" : "Desktop only";
  refreshDownloadDir();
  const pick = byId<HTMLButtonElement>("download-dir-pick");
  if (pick) pick.disabled = !available;
  if (!available) {
    const clear = byId<HTMLButtonElement>("download-dir-clear");
    if (clear) clear.disabled = true;
  }
  pick?.addEventListener("click", async () => {
    setButtonBusy(pick, true);
    let noPicker = false;
    try {
      const r = await invoke<unknown>("plugin:dialog|open", {
        options: { directory: true, multiple: false, title: "Choose download folder" },
      });
      if (typeof r === "string" && r) {
        const { downloadFolderProblem } = await import("../data/downloads");
        const problem = await downloadFolderProblem(r);
        if (problem) toastError(problem, { duration: 7000 });
        else {
          setDownloadDir(r);
          refreshDownloadDir();
        }
      }
    } catch (e) {
      if ((e as { name?: unknown } | null)?.name === "NoDirectoryPickerError") {
        noPicker = true;
        showToast({
          title: translate("settings.toast.noFolderPicker"),
          description: translate("settings.toast.noFolderPickerHint"),
          duration: 7000,
        });
      } else {
        logger.error("[settings] folder picker failed:", e);
        toastError(translate("settings.toast.pickFolderFail"), { description: errorText(e, "See console."), duration: 7000 });
      }
    } finally {
      setButtonBusy(pick, false);
      // Without a folder picker on this device the button stays off.
      if (noPicker) pick.disabled = true;
    }
  });
  byId("download-dir-clear")?.addEventListener("click", () => {
    setDownloadDir("");
    refreshDownloadDir();
  });
  const open = byId("settings-open-downloads");
  if (desktopHost()) {
    show(open, true);
    open?.addEventListener("click", async () => {
      try {
        const dir = getDownloadDir() || (await invoke<string>("plugin:path|resolve_directory", { directory: "Download" }));
        await invoke("plugin:opener|open_path", { path: dir });
      } catch (e) {
        logger.warn("[settings] opening the downloads folder failed:", e);
        toastError(translate("downloads.action.openFolderFail"));
      }
    });
    show(byId("card-write-nfo"), true);
  }
  const markNfo = () => markSeg("settings-write-nfo", "data-nfo", (v) => v === (getWriteNfoEnabled() ? "on" : "off"));
  markNfo();
  onSegClick("settings-write-nfo", "write-nfo-btn", "data-nfo", (v) => {
    setWriteNfoEnabled(v === "on");
    markNfo();
  });

  renderConcurrency();
  onSegClick("settings-download-concurrency", "dl-concurrency-btn", "data-concurrency", (v) => {
    setDownloadConcurrency(Number(v));
    renderConcurrency();
  });
  void refreshAccount();
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => void refreshAccount());
  document.addEventListener(USER_INFO_LOADED_EVENT, renderConcurrency);

  const scan = byId<HTMLButtonElement>("downloads-scan");
  if (scan && !available) {
    scan.disabled = true;
    scan.classList.add("opacity-50");
    scan.title = "Folder scan is desktop-only.";
  }
  scan?.addEventListener("click", async () => {
    setButtonBusy(scan, true);
    const msg = byId("downloads-scan-msg");
    try {
      const { scanDownloadFolder } = await import("../data/downloads");
      const r = await scanDownloadFolder();
      if (r.error) {
        toastError(translate("settings.toast.scanFail"), { description: r.error });
        flashMessage(msg, r.error);
      } else if (r.imported > 0) {
        toastSuccess(translate("settings.toast.imported", { count: r.imported }), {
          description: `Scanned ${r.scanned} sidecar${r.scanned === 1 ? "" : "s"}.`,
        });
        flashMessage(msg, `Imported ${r.imported} item(s).`);
        flashCheckIcon(scan);
      } else if (r.scanned === 0) {
        flashMessage(msg, "No download sidecar files were found in the folder.");
      } else {
        flashMessage(msg, `Already up to date. ${r.skipped} skipped, ${r.missing} missing media.`);
      }
    } catch (e) {
      logger.error("[settings] folder scan failed:", e);
      toastError(translate("settings.toast.scanFail"), { description: errorText(e, "See console.") });
    } finally {
      setButtonBusy(scan, false);
    }
  });
}

// ---- backup ----

/** Offers text or bytes as a download outside the host. */
export function offerDownload(data: string | Uint8Array, fileName: string, type: string): void {
  const blob = new Blob([data as BlobPart], { type });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 5000);
}

function startBackup(): void {
  const exportBtn = byId<HTMLButtonElement>("settings-export");
  exportBtn?.addEventListener("click", async () => {
    setButtonBusy(exportBtn, true);
    try {
      const doc = await exportAll();
      const text = JSON.stringify(doc, null, 2);
      const name = suggestedFilename();
      let path: string | null = null;
      if (hasHost()) {
        path = await dialogSaveFile({ defaultPath: name, filters: [{ name: "JSON", extensions: ["json"] }] });
        if (!path) return;
        await fsWriteTextFile(path, text);
      } else offerDownload(text, name, "application/json");
      const count = Array.isArray(doc.creds?.entries) ? doc.creds.entries.length : 0;
      toastSuccess(translate("settings.toast.backupExported"), {
        description: path ? `${count} playlist(s) - ${path}` : `${count} playlist(s).`,
        duration: 6000,
      });
      flashMessage(byId("settings-backup-msg"), "Saved.");
      try {
        await saveBackupSnapshot();
        restoreLastCheck();
      } catch (e) {
        logger.warn("[settings] backup snapshot failed:", e);
      }
    } catch (e) {
      logger.error("[settings] backup export failed:", e);
      toastError(translate("settings.toast.backupExportFail"), { description: errorText(e, "See console.") });
    } finally {
      setButtonBusy(exportBtn, false);
    }
  });
  const importBtn = byId<HTMLButtonElement>("settings-import");
  bindRestoreBackupButton(importBtn, {
    fileInput: byId<HTMLInputElement>("settings-import-input"),
    logTag: "settings:import",
    confirm: confirmReplaceAll,
    successDuration: 6000,
    onBusyChange: (busy) => setButtonBusy(importBtn, busy),
    onRestored: async () => {
      flashMessage(byId("settings-backup-msg"), "Imported.");
      await renderAll();
    },
  });
}

// ---- storage ----

function countDown(from: number): void {
  const size = byId("settings-cache-size");
  if (!size) return;
  if (window.matchMedia("(prefers-reduced-motion: reduce)").matches) {
    size.textContent = formatCacheSize(0);
    return;
  }
  const start = performance.now();
  const step = (now: number) => {
    const t = Math.min(1, (now - start) / 720);
    const f = t >= 1 ? 1 : 1 - Math.pow(2, -10 * t);
    size.textContent = formatCacheSize(Math.round(from * (1 - f)));
    if (t < 1) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

function startStorage(): void {
  void refreshStorage();
  const clear = byId<HTMLButtonElement>("settings-clear-cache");
  clear?.addEventListener("click", async () => {
    setButtonBusy(clear, true);
    const before = await getCacheSizeAsync().catch(() => 0);
    let ok = false;
    let removed = 0;
    try {
      removed = (await clearAll()) + (await clearImageCache());
      ok = true;
      if (removed > 0) {
        toastSuccess(translate("settings.toast.cacheCleared"), {
          description: `${removed} ${removed === 1 ? "entry" : "entries"} removed.`,
        });
      } else flashMessage(byId("settings-cache-msg"), "Cache was already empty.");
    } catch {
      toastError(translate("settings.toast.cacheClearFail"));
    }
    setButtonBusy(clear, false);
    if (ok && before > 0) {
      countDown(before);
      setTimeout(() => void refreshStorage(), 760);
    } else void refreshStorage();
    if (ok && removed > 0) flashCheckIcon(clear);
  });
  if (desktopHost()) {
    const logs = byId("settings-open-logs");
    const appData = byId("settings-open-appdata");
    show(logs, true);
    show(appData, true);
    logs?.addEventListener("click", async () => {
      const r = await openFolder("AppLog");
      if (r.ok) return;
      if (r.path) {
        try {
          await writeClipboardText(r.path);
          flashMessage(byId("settings-cache-msg"), translate("settings.storage.logPathCopied", { dir: r.path }));
          return;
        } catch {
          /* fall through to the toast */
        }
      }
      toastError(translate("settings.storage.openLogsFail"));
    });
    appData?.addEventListener("click", async () => {
      const r = await openFolder("AppData");
      if (!r.ok) toastError(translate("settings.storage.openAppDataFail"));
    });
  }
  const history = byId<HTMLButtonElement>("settings-clear-history");
  history?.addEventListener("click", async () => {
    const ok = await confirmDialog({
      title: translate("settings.viewingHistory.confirmTitle"),
      message: translate("settings.viewingHistory.confirm"),
      confirmLabel: translate("settings.viewingHistory.clear"),
      destructive: true,
    });
    if (!ok) return;
    setButtonBusy(history, true);
    try {
      const n = await clearViewingHistory();
      if (n > 0) {
        toastSuccess(translate("settings.toast.historyCleared"));
        flashCheckIcon(history);
      } else showToast({ title: translate("settings.toast.historyEmpty") });
    } catch {
      toastError(translate("settings.toast.historyClearFail"));
    } finally {
      setButtonBusy(history, false);
    }
  });
}

export function startDataCards(): void {
  startDownloads();
  startBackup();
  startStorage();
}

export { hasBackupSnapshot, renderAll as rerenderPlaylistsAndStorage };
