// Loading the active playlist's channels, painting them, and the
// category / search / sort filter that feeds the list view.
import { cachedFetch, getCached, hydrate, readDerivedOfStored, writeDerived } from "../data/cache";
import { ensureLive, storeM3UEpgUrls } from "../data/catalog";
import { createCategoryPicker, type CategoryPicker } from "../shell/category-picker";
import { getActiveEntry, isCustomHost, isLikelyM3USource, loadCreds, readLocalM3UContent } from "../data/creds";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { afterNextFrame } from "../platform/frames";
import { ensureLoaded, getChannelOverrides, getFavorites, getRecents, getViewSort, setViewSort } from "../data/preferences";
import { renderProviderError } from "../provider/provider-error";
import { providerFetch } from "../provider/provider-fetch";
import { xtreamApiFetch } from "../data/xtream-api";
import {
  filterChannels,
  liveCategoryNames,
  m3uToChannelRecords,
  statusLine,
  streamMaps,
  xtreamStreamsToChannels,
  FAVORITES_CAT,
  RECENTS_CAT,
} from "./channels";
import { applyChannelOverrides, type ChannelRecord } from "./data-adapters";
import { FIRST_SCREEN, liveFirstScreenOf, restoreLiveFirstScreen, type SignatureInput, type StoredLiveFirstScreen } from "./first-screen";
import { clearRows, renderVisibleRows, revealIndex, showChannelList, showSkeletonRows, skeletonsVisible } from "./list";
import { emptyCreds, el, page } from "./state";

const TAG = "[xt:livetv]";
const DAY_MS = 86_400_000;

export let picker: CategoryPicker | null = null;

type PaintHook = () => void;
const afterPaint: PaintHook[] = [];
/** Called after every paint (deep link, guide load). */
export function onPainted(fn: PaintHook): void {
  afterPaint.push(fn);
}

export function createLivePicker(): CategoryPicker {
  picker = createCategoryPicker({
    kind: "live",
    idPrefix: "category-picker",
    activeCatStorageKey: "xt_active_cat",
    activeCatChangedEvent: "xt:cat-changed",
    getActivePlaylistId: () => page.activePlaylistId,
    getItems: () => page.channels,
  });
  return picker;
}

function setStatus(text: string): void {
  const s = el("list-status");
  if (s) s.textContent = text;
}

/** The no-playlist state: a status line with a link to sign in, and no rows. */
export function showNoPlaylist(): void {
  const s = el("list-status");
  if (s) {
    s.replaceChildren();
    s.append(translate("list.noPlaylistAddOne") + " ");
    const a = document.createElement("a");
    a.href = "/login";
    a.className = "list-status__link";
    a.textContent = translate("list.addOne");
    s.append(a, ".");
  }
  page.visibleChannels = [];
  clearRows();
}

function fillMaps(list: ChannelRecord[]): void {
  const m = streamMaps(list);
  page.streamUrls = m.urls;
  page.streamHeaders = m.headers;
  page.streamDrm = m.drm;
}

function emptyMaps(): void {
  page.streamUrls = new Map();
  page.streamHeaders = new Map();
  page.streamDrm = new Map();
}

/** Stores and shows a loaded list. */
export function paintChannels(list: unknown, fromCache: boolean, ageMs: number, isM3U: boolean): void {
  page.isM3U = isM3U;
  page.rawChannels = Array.isArray(list) ? (list as ChannelRecord[]) : [];
  page.cacheInfo = { fromCache, age: ageMs };
  page.channels = applyChannelOverrides(page.rawChannels, getChannelOverrides(page.activePlaylistId), { isM3U });
  page.painted = true;
  page.firstRows = [];
  updateStatus(page.channels.length);
  picker?.rerender();
  applyChannelFilter(true);
  for (const fn of afterPaint) {
    try {
      fn();
    } catch (e) {
      logger.warn(`${TAG} after-paint step failed:`, e);
    }
  }
}

function updateStatus(shown: number): void {
  setStatus(
    statusLine(shown, page.channels.length, Math.max(0, page.rawChannels.length - page.channels.length), page.cacheInfo),
  );
}

/** The filter's inputs now, besides the list; null without the page's search field. */
function currentInput(): SignatureInput | null {
  const search = el<HTMLInputElement>("search");
  if (!search) return null;
  const pid = page.activePlaylistId;
  return {
    activeCat: picker?.getActiveCat() ?? "",
    query: search.value,
    sortMode: pid ? getViewSort(pid, "live") : "default",
    favorites: pid ? getFavorites(pid, "live") : new Set(),
    recents: pid ? getRecents(pid, "live") : [],
    passes: (name) => picker?.categoryPassesFilter(name) ?? true,
    hasPlaylist: !!pid,
    overrides: pid ? getChannelOverrides(pid) : null,
    uncategorised: translate("list.uncategorized"),
  };
}

/** Recomputes the visible channels from the category, the search text and the sort. */
export function applyChannelFilter(painted = false): void {
  if (!el("list-status")) return;
  // A stored first screen stands until the whole list is in; its paint filters it.
  if (!page.painted && page.firstRows.length > 0) return;
  const input = currentInput();
  if (!input) return;
  const list = filterChannels({ channels: page.channels, ...input });
  if (page.painted) updateStatus(list.length);
  const empty = el("list-empty");
  if (empty) empty.hidden = !(page.painted && list.length === 0 && page.channels.length > 0);
  showChannelList(list);
  if (page.painted) scheduleFirstScreenWrite(painted ? 0 : 500);
}

// ---- The stored first screen ----

let firstScreenTimer: ReturnType<typeof setTimeout> | null = null;
let lastFirstScreen = "";

/**
 * Stores the shown result's first screen when the page is next idle: at once after a list's
 * paint, else once the list has rested `delayMs` (not per keystroke).
 */
function scheduleFirstScreenWrite(delayMs: number): void {
  if (firstScreenTimer) clearTimeout(firstScreenTimer);
  firstScreenTimer = setTimeout(() => {
    firstScreenTimer = null;
    const ric = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => unknown }).requestIdleCallback;
    if (typeof ric === "function") ric(writeFirstScreen, { timeout: 2000 });
    else writeFirstScreen();
  }, delayMs);
}

function writeFirstScreen(): void {
  if (!page.painted) return;
  const pid = page.activePlaylistId;
  const kind = page.isM3U ? "m3u" : "live";
  // Only a result of the stored list: its fetch time ties the first screen to it.
  const rec = getCached(pid, kind);
  if (!rec || rec.data !== page.rawChannels) return;
  const input = currentInput();
  if (!input) return;
  const visible = page.visibleChannels;
  const first = liveFirstScreenOf(input, page.channels, visible, Math.max(0, page.rawChannels.length - page.channels.length));
  if (!first) return;
  const key = JSON.stringify([pid, kind, rec.fetchedAt, first.signature, first.shown, first.total, first.rows.map((c) => c.id)]);
  if (key === lastFirstScreen) return;
  lastFirstScreen = key;
  void writeDerived(pid, kind, FIRST_SCREEN, rec.fetchedAt, first).catch((e) => logger.warn(`${TAG} first screen not stored:`, e));
}

type FoundFirstScreen = { kind: "live" | "m3u"; fetchedAt: number; data: StoredLiveFirstScreen } | null;

/** The stored first screens of the playlist's lists, read before the lists themselves (the database answers in order). */
function readFirstScreens(pid: string): Promise<FoundFirstScreen[]> {
  return Promise.all(
    (["live", "m3u"] as const).map((kind) =>
      readDerivedOfStored<StoredLiveFirstScreen>(pid, kind, FIRST_SCREEN).then(
        (r) => (r ? { kind, fetchedAt: r.fetchedAt, data: r.data } : null),
        () => null,
      ),
    ),
  );
}

/** Shows a stored first screen made by the inputs of now; false when none fits. */
function showStoredFirstScreen(found: FoundFirstScreen[]): boolean {
  const input = currentInput();
  if (!input || page.painted) return false;
  for (const f of found) {
    if (!f) continue;
    const shown = restoreLiveFirstScreen(f.data, input);
    if (!shown) continue;
    page.isM3U = f.kind === "m3u";
    page.firstRows = shown.rows;
    // The rows' own stream details, so a row tuned before the list is in plays its own address.
    if (page.isM3U) fillMaps(shown.rows);
    else emptyMaps();
    setStatus(statusLine(shown.shown, shown.total, shown.hidden, { fromCache: true, age: Date.now() - f.fetchedAt }));
    const empty = el("list-empty");
    if (empty) empty.hidden = true;
    showChannelList(shown.rows, shown.shown);
    return true;
  }
  return false;
}

let filterQueued = false;
/** One filter run at the next microtask, however often this is called. */
export function scheduleChannelFilter(): void {
  if (filterQueued) return;
  filterQueued = true;
  queueMicrotask(() => {
    filterQueued = false;
    applyChannelFilter();
  });
}

async function categoryNamesFor(playlistId: string): Promise<void> {
  if (page.categoryNames && page.categoryNamesFor === playlistId) return;
  let names = new Map<string, string>();
  try {
    const r = await xtreamApiFetch("get_live_categories", {}, { entryId: playlistId, logKind: "api" } as never);
    const body = await r.text();
    try {
      names = liveCategoryNames(JSON.parse(body));
    } catch {
      names = new Map();
    }
  } catch (e) {
    logger.warn(`${TAG} get_live_categories failed:`, e);
  }
  page.categoryNames = names;
  page.categoryNamesFor = playlistId;
}

function sortSelector(pid: string): void {
  const sel = el<HTMLSelectElement>("channel-sort");
  if (!sel) return;
  sel.value = pid ? getViewSort(pid, "live") : "default";
}

/** Loads the active playlist's channels from the cache, else from the provider. */
export async function loadChannels(): Promise<void> {
  logger.info(`${TAG} loadChannels enter`);
  const listStatus = el("list-status");
  const viewport = el("viewport");
  if (!listStatus || !viewport) {
    logger.warn(`${TAG} loadChannels: missing DOM nodes`, { listStatus: !!listStatus, viewport: !!viewport });
    return;
  }
  const token = ++page.loadToken;
  // A load that was overtaken by a newer one, or whose playlist is no longer
  // the active one, never paints.
  const current = (pid: string) => token === page.loadToken && pid === page.activePlaylistId;
  let pid = "";
  try {
    const entry = await getActiveEntry();
    if (token !== page.loadToken) return;
    if (!entry) {
      page.activePlaylistId = "";
      page.activePlaylistTitle = "";
      page.painted = false;
      showNoPlaylist();
      return;
    }
    pid = entry._id;
    if (page.activePlaylistId !== pid) {
      page.painted = false;
      page.rawChannels = [];
      page.channels = [];
      page.categoryNames = null;
    }
    page.activePlaylistId = pid;
    page.activePlaylistTitle = entry.title ?? "";
    page.painted = false;

    const paintCached = (kind: "live" | "m3u") => {
      if (page.painted || !current(pid)) return;
      const rec = getCached(pid, kind);
      if (!rec || !Array.isArray(rec.data) || rec.data.length === 0) return;
      if (kind === "m3u") fillMaps(rec.data as ChannelRecord[]);
      else emptyMaps();
      paintChannels(rec.data, true, rec.age, kind === "m3u");
    };
    const prefs = ensureLoaded();
    page.firstRows = [];
    // A stored first screen is read and shown before the lists are asked for (they take
    // long to come out of the database) when neither is in memory yet.
    if (!getCached(pid, "live") && !getCached(pid, "m3u")) {
      const found = await readFirstScreens(pid);
      if (!current(pid)) return;
      // Shown once the preferences are in (the favourite stars and the filter read them), and
      // painted before the lists are asked for: taking a large list out of the database holds
      // the main thread, and the frame with the first screen would wait for it.
      if (found.some(Boolean)) {
        await prefs;
        if (!current(pid)) return;
        if (showStoredFirstScreen(found)) await afterNextFrame();
        if (!current(pid)) return;
      }
    }
    await Promise.all(
      (["live", "m3u"] as const).map((kind) =>
        Promise.all([hydrate(pid, kind).catch(() => undefined), prefs]).then(() => paintCached(kind)),
      ),
    );
    if (!current(pid)) return;
    sortSelector(pid);

    const cached = getCached(pid, "live") ?? getCached(pid, "m3u");
    const hasCached = !!cached && Array.isArray(cached.data) && cached.data.length > 0;
    if (!hasCached) {
      page.firstRows = [];
      setStatus(translate("stream.loading"));
      if (!skeletonsVisible()) showSkeletonRows();
    }
    page.activeCreds = await loadCreds().catch(() => emptyCreds());
    if (!current(pid)) return;
    const creds = page.activeCreds;
    if (!creds.host) {
      if (!hasCached) showNoPlaylist();
      return;
    }
    if (hasCached) return;

    if (isLikelyM3USource(creds.host, creds.user, creds.pass)) {
      if (isCustomHost(creds.host)) {
        // Custom playlists resolve their members from other playlists: the catalogue does that.
        // Hidden channels stay in the list handed over so that the paint counts them.
        const list = await ensureLive(creds, pid, { includeHidden: true });
        if (!current(pid)) return;
        fillMaps(list);
        page.categoryNames = null;
        paintChannels(list, false, 0, true);
        return;
      }
      const res = await cachedFetch<ChannelRecord[]>(pid, "m3u", DAY_MS, async () => {
        let textBody: string;
        if (creds.host.startsWith("xt-local://")) {
          textBody = await readLocalM3UContent(creds.host);
        } else {
          const r = await providerFetch(creds.host, { logKind: "m3u" } as never);
          textBody = await r.text();
          if (!r.ok) throw new Error(`M3U ${r.status}: ${textBody}`);
        }
        const { channels, epgUrls } = m3uToChannelRecords(textBody);
        page.m3uEpgUrls = epgUrls;
        return channels;
      });
      if (!current(pid)) return;
      fillMaps(res.data);
      page.categoryNames = null;
      // Header guide addresses can carry credentials: stored as markers, never waited for.
      // The guide load after the paint reads them from there: it waits for the store.
      if (page.m3uEpgUrls.length > 0) page.guideAddressesStored = storeM3UEpgUrls(pid, page.m3uEpgUrls);
      paintChannels(res.data, res.fromCache, res.age, true);
      return;
    }

    const res = await cachedFetch<ChannelRecord[]>(pid, "live", DAY_MS, async () => {
      // The category names are asked for beside the streams (they never reject); only the conversion waits for them.
      const names = categoryNamesFor(pid);
      const r = await xtreamApiFetch("get_live_streams", {}, { entryId: pid, logKind: "api" } as never);
      logger.info(`${TAG} get_live_streams resp status=${r.status} ok=${r.ok}`);
      const body = await r.text();
      logger.info(`${TAG} body bytes=${body.length}`);
      if (!r.ok) {
        logger.error("Upstream error body:", body);
        throw new Error(`API ${r.status}: ${body}`);
      }
      await names;
      return xtreamStreamsToChannels(JSON.parse(body), page.categoryNamesFor === pid ? page.categoryNames : null);
    });
    if (!current(pid)) return;
    emptyMaps();
    logger.info(`${TAG} cachedFetch returned len=${res.data.length} fromCache=${res.fromCache}`);
    paintChannels(res.data, res.fromCache, res.age, false);
    logger.info(`${TAG} paintChannels done`);
  } catch (e) {
    if (!current(pid)) return;
    logger.error(`${TAG} loadChannels threw:`, e);
    page.visibleChannels = [];
    clearRows();
    const s = el("list-status");
    if (s)
      renderProviderError(s, {
        providerName: page.activePlaylistTitle,
        kind: "channels",
        onRetry: () => loadChannels(),
        detail: e instanceof Error ? e.message : String(e),
      });
  }
}

/** Search input, sort selector and the document events that re-load, re-paint or re-filter. */
export function installChannelEvents(): void {
  const search = el<HTMLInputElement>("search");
  let t: ReturnType<typeof setTimeout> | null = null;
  search?.addEventListener("input", () => {
    if (t) clearTimeout(t);
    t = setTimeout(() => {
      // A new query ranks its results: they are read from the best match down.
      revealIndex(0);
      applyChannelFilter();
    }, 160);
  });
  const sort = el<HTMLSelectElement>("channel-sort");
  sort?.addEventListener("change", () => {
    if (page.activePlaylistId) setViewSort(page.activePlaylistId, "live", sort.value);
    applyChannelFilter();
  });
  const forLive = (ev: Event) => {
    const d = (ev as CustomEvent).detail ?? {};
    return d.playlistId === page.activePlaylistId && d.kind === "live";
  };
  document.addEventListener("xt:cache-revalidated", (ev) => {
    const d = (ev as CustomEvent).detail ?? {};
    if (d.entryId === page.activePlaylistId && (d.kind === "live" || d.kind === "m3u")) void loadChannels();
  });
  document.addEventListener("xt:channel-overrides-changed", () => {
    if (page.rawChannels.length > 0)
      paintChannels(page.rawChannels, page.cacheInfo.fromCache, page.cacheInfo.age, page.isM3U);
  });
  document.addEventListener("xt:cat-changed", scheduleChannelFilter);
  for (const name of ["xt:hidden-categories-changed", "xt:allowed-categories-changed", "xt:category-mode-changed"])
    document.addEventListener(name, (ev) => {
      if (forLive(ev)) scheduleChannelFilter();
    });
  const pseudo = (cat: string) => (ev: Event) => {
    if (!forLive(ev)) return;
    if (picker?.getActiveCat() === cat) scheduleChannelFilter();
    else renderVisibleRows();
    picker?.refreshPseudoRows();
  };
  document.addEventListener("xt:favorites-changed", pseudo(FAVORITES_CAT));
  document.addEventListener("xt:recents-changed", pseudo(RECENTS_CAT));
}

