// The TV home view (/tv): a hero panel that follows the focused card and
// rotates through recent items, one rail per home strip of the active
// playlist, and a link to the plans view. Without a playlist the hero is a
// welcome panel leading to sign-in. Paints from memory on a swap back.

import { navigate } from "../kit/tv-navigate";
import { createActionSheet, type ActionSheet } from "../kit/action-sheet";
import { applyAmbientBackground, clearAmbientBackground } from "../kit/ambient-color";
import { getHubStrips, HUB_STRIPS_EVENT, type HubStripRecord } from "../platform/app-settings";
import { getCached, hydrate } from "../data/cache";
import { CATALOG_WARMED_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_START_EVENT } from "../data/catalog";
import { getActiveEntry, loadCreds } from "../data/creds";
import { peekEnrichment } from "../data/enrichment";
import { requestSeriesInfo, requestVodInfo } from "../data/series-seasons";
import { createLanguageIndexMemo, isLanguageGroupingStoredOn, type VariantEntry } from "../platform/language-groups";
import { getLanguageGroupingEnabled } from "../platform/app-settings";
import { createLanguageChips } from "../shell/entry-card";
import { getLocale } from "../platform/i18n";
import {
  getTvEpgService,
  pickTvEpgSource,
  summarizeNowNext,
  credsForPlaylist,
  tvEpgCreds,
  TV_EPG_SOURCE_CHANGED_EVENT,
  type ShortEpgCreds,
  type TvEpgSource,
} from "./tv-playback";
import { createKeepInView, mountFocusSection } from "../kit/focus";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { EPG_OFFSET_EVENT, getNowNextForChannel, getProgrammesSync, loadProgrammes } from "../data/epg-data";
import { formatTimeRange } from "../player/tv-cast-catchup";
import { setCachedImage } from "../kit/img-cache";
import { ensureOverridesReady, readCachedLiveChannels } from "../data/live-catalog";
import { isLiteEffects, liteEpgWindow, motionAllowed, tvEpgMode } from "../platform/motion";
import {
  clearProgress,
  ensureLoaded,
  getContinueWatching,
  getFavoriteMeta,
  getGlobalFavorites,
  getRecents,
  getWatchlist,
} from "../data/preferences";
import { buildRailCardMenu } from "./rail-card-menu";
import { takeTvHandoff, type TvView } from "./tv-route";
import { armPosterMorph, tvCardFocusKey, tvCardMeta, tvEntryKey, type TvCardItem } from "./tv-card";
import { createTvRail, neighbourCards, placeRailBadges, prefetchImage, type TvRailHandle } from "./tv-rail";

export const RAIL_LIMIT = 20;
export const LIVE_RECENT_MS = 604_800_000;
export const LIVE_RECENT_LIMIT = 5;
export const ROTATION_MS = 10_000;
export const HERO_FOLLOW_MS = 80;
// The now-next guide of the lite tier is loaded again this often while the view is mounted.
export const NOW_NEXT_RELOAD_MS = 1_800_000;

export const STRIP_TITLE_KEYS: Readonly<Record<string, string>> = Object.freeze({
  "continue-watching": "hub.strip.continueWatching",
  favorites: "hub.strip.favorites.all",
  "favorites:live": "hub.strip.favorites.live",
  "favorites:vod": "hub.strip.favorites.vod",
  "favorites:series": "hub.strip.favorites.series",
  watchlist: "hub.strip.watchlist.all",
  "watchlist:vod": "hub.strip.watchlist.vod",
  "watchlist:series": "hub.strip.watchlist.series",
  "recently-added": "hub.strip.recentlyAdded.all",
  "recently-added:vod": "hub.strip.recentlyAdded.vod",
  "recently-added:series": "hub.strip.recentlyAdded.series",
});

export interface TvHeroData {
  eyebrow: string;
  title: string;
  meta: string;
  progressPercent?: number;
  imageUrl?: string | null;
  imageKind?: "logo" | "poster" | "backdrop" | "banner";
  cta?: { href: string; label: string; autofocus?: boolean };
  onActivate?: () => void;
  ariaLabel?: string;
}

type Rec = Record<string, unknown>;
const num = (v: unknown): number => (typeof v === "number" ? v : Number(v));
const str = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));

// ---- pure list builders ----

export interface AddedRecord {
  id?: unknown;
  added?: unknown;
}

/** The top `limit` records by `added`, newest first; equal values keep the first-seen order. */
export function topRecentlyAdded<T extends AddedRecord>(lists: ReadonlyArray<readonly T[]>, limit = RAIL_LIMIT): T[] {
  const out: T[] = [];
  for (const list of lists) {
    for (const r of list) {
      if (r?.id == null || r.id === "") continue;
      const a = num(r.added);
      if (!(a > 0)) continue;
      if (out.length >= limit && !(a > num(out[out.length - 1]!.added))) continue;
      let at = out.length;
      while (at > 0 && num(out[at - 1]!.added) < a) at--;
      out.splice(at, 0, r);
      if (out.length > limit) out.length = limit;
    }
  }
  return out;
}

export interface MergedRow {
  source: "progress" | "live";
  time: number;
  row: Rec;
}

/** Progress rows and live recents (last 7 days, 5 newest) merged newest first, progress first on ties. */
export function mergeContinueWatching(progress: readonly Rec[], live: readonly Rec[], now: number, limit = RAIL_LIMIT): MergedRow[] {
  const lives = live.filter((r) => now - num(r.ts) <= LIVE_RECENT_MS).slice(0, LIVE_RECENT_LIMIT);
  const rows: MergedRow[] = [
    ...progress.map((row) => ({ source: "progress" as const, time: num(row.updatedAt) || 0, row })),
    ...lives.map((row) => ({ source: "live" as const, time: num(row.ts) || 0, row })),
  ];
  return rows
    .map((r, i) => ({ r, i }))
    .sort((a, b) => b.r.time - a.r.time || a.i - b.i)
    .map((x) => x.r)
    .slice(0, limit);
}

/** "S2E5", "S2", "E5", or the series label when both are unknown. */
export function episodeCode(season: unknown, episode: unknown): string {
  const s = season == null || season === "" ? "" : `S${season}`;
  const e = episode == null || episode === "" ? "" : `E${episode}`;
  return s || e ? `${s}${e}` : translate("kind.series");
}

export function progressPercentOf(position: unknown, duration: unknown): number {
  const d = num(duration);
  if (!(d > 0)) return 0;
  return Math.min(100, Math.max(0, (num(position) / d) * 100));
}

// ---- hero ----

interface Hero {
  el: HTMLElement;
  show(data: TvHeroData): void;
  clear(): void;
  destroy(): void;
}

function createHomeHero(): Hero {
  const el = document.createElement("section");
  el.className = "tv-home-hero tv-edge-mask";
  const layers = document.createElement("div");
  layers.className = "tv-hero-layers";
  const shade = document.createElement("div");
  shade.className = "tv-hero-shade";
  const text = document.createElement("div");
  text.className = "tv-hero-text";
  const eyebrow = document.createElement("p");
  eyebrow.className = "tv-hero-eyebrow";
  const title = document.createElement("h1");
  title.className = "tv-hero-title";
  title.dir = "auto";
  const meta = document.createElement("p");
  meta.className = "tv-hero-meta";
  const bar = document.createElement("div");
  bar.className = "tv-hero-progress";
  bar.hidden = true;
  const barFill = document.createElement("div");
  bar.append(barFill);
  text.append(eyebrow, title, meta, bar);
  const button = document.createElement("button");
  button.type = "button";
  button.className = "tv-hero-activate tv-focus-ring";
  button.setAttribute("data-focus-key", "hero");
  button.hidden = true;
  el.append(layers, shade, text, button);
  const removeSection = mountFocusSection("tv-home-hero", el, {});
  let cta: HTMLAnchorElement | null = null;
  let activate: (() => void) | null = null;
  let imageKey = "";
  let textKey = "";
  let gen = 0;
  let fade: Animation | null = null;
  button.addEventListener("click", () => activate?.());

  const setText = (d: TvHeroData) => {
    eyebrow.textContent = d.eyebrow;
    title.textContent = d.title;
    meta.textContent = d.meta;
    const p = d.progressPercent ?? 0;
    bar.hidden = !(p > 0);
    barFill.style.width = `${Math.min(100, Math.max(0, p))}%`;
  };

  const setImage = (d: TvHeroData) => {
    const url = d.imageUrl || "";
    const key = `${d.imageKind ?? ""}|${url}`;
    if (key === imageKey) return;
    imageKey = key;
    const mine = ++gen;
    if (!url) {
      layers.replaceChildren();
      clearAmbientBackground(el);
      return;
    }
    void applyAmbientBackground(el, url, { kind: d.imageKind === "backdrop" || d.imageKind === "banner" ? "backdrop" : "poster" }).catch(() => {});
    const layer = document.createElement("div");
    layer.className = `tv-hero-layer tv-hero-layer-${d.imageKind ?? "poster"}`;
    const img = document.createElement("img");
    img.alt = "";
    img.decoding = "async";
    setCachedImage(img, url, d.imageKind === "logo" ? "logo" : d.imageKind === "poster" ? "poster" : "backdrop");
    layer.append(img);
    if (!motionAllowed()) {
      layers.replaceChildren(layer);
      return;
    }
    layer.style.opacity = "0";
    layers.append(layer);
    const ready = new Promise<void>((r) => {
      const t = setTimeout(r, 300);
      const done = () => {
        clearTimeout(t);
        r();
      };
      img.addEventListener("load", done, { once: true });
      img.addEventListener("error", done, { once: true });
    });
    void ready.then(() => {
      if (mine !== gen) {
        layer.remove();
        return;
      }
      const ms = isLiteEffects() ? 240 : 480;
      layer.style.opacity = "1";
      const anim = layer.animate([{ opacity: 0 }, { opacity: 1 }], { duration: ms, easing: "cubic-bezier(0.16, 1, 0.3, 1)" });
      const drop = () => {
        if (mine !== gen) return;
        for (const old of [...layers.children]) if (old !== layer) old.remove();
      };
      anim.onfinish = drop;
      anim.oncancel = drop;
    });
  };

  return {
    el,
    show(d) {
      const joined = [d.eyebrow, d.title, d.meta, d.progressPercent ?? 0].join("\u0001");
      if (joined !== textKey) {
        textKey = joined;
        fade?.cancel();
        if (!motionAllowed()) setText(d);
        else {
          // No fill: whatever happens to the animations, the text ends fully visible.
          const out = text.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 160, easing: "ease-out" });
          fade = out;
          const swap = setTimeout(() => setText(d), 120);
          out.onfinish = () => {
            clearTimeout(swap);
            setText(d);
            fade = text.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 160, easing: "ease-in" });
          };
          out.oncancel = () => {
            clearTimeout(swap);
            setText(d);
          };
        }
      }
      setImage(d);
      cta?.remove();
      cta = null;
      if (d.cta) {
        cta = document.createElement("a");
        cta.href = d.cta.href;
        cta.className = "tv-button tv-focus-inset tv-hero-cta";
        cta.setAttribute("data-primary", "1");
        cta.setAttribute("data-focus-key", "hero-cta");
        cta.textContent = d.cta.label;
        if (d.cta.autofocus) cta.setAttribute("data-tv-autofocus", "");
        text.append(cta);
      }
      activate = d.cta ? null : d.onActivate ?? null;
      button.hidden = !activate;
      button.setAttribute("aria-label", d.ariaLabel || d.title);
    },
    clear() {
      fade?.cancel();
      textKey = "";
      imageKey = "";
      gen++;
      eyebrow.textContent = title.textContent = meta.textContent = "";
      bar.hidden = true;
      layers.replaceChildren();
      clearAmbientBackground(el);
      cta?.remove();
      cta = null;
      activate = null;
      button.hidden = true;
    },
    destroy() {
      this.clear();
      removeSection();
      el.remove();
    },
  };
}

// ---- module state (page life) ----

let lastLoadedPlaylist: string | null = null;

interface Panel {
  root: HTMLElement;
  scroller: HTMLElement;
  track: HTMLElement;
  hero: Hero;
  sheet: ActionSheet;
  rails: Map<string, TvRailHandle>;
  // Counts renders: a late badge pass of an older render does nothing.
  renderNo: number;
}

let prepainted: Panel | null = null;

// The guide source in use and the short guide's credentials (set at each mount).
let guideSource: TvEpgSource = "xmltv-full";
let shortCreds: ShortEpgCreds | null = null;
// Short-guide answers, by playlist and channel: the programme on now, or null.
const shortNow = new Map<string, { title: string; start: number; stop: number } | null>();
// Banner lookups (cached enrichment only), by playlist, kind and id: the URL, or null while pending or absent.
const banners = new Map<string, string | null>();
const languageIndex = { vod: createLanguageIndexMemo(), series: createLanguageIndexMemo() };

function homeStrips(): HubStripRecord[] {
  return getHubStrips().filter((s) => s.type !== "because-watched" && STRIP_TITLE_KEYS[s.id]);
}

function buildPanel(root: HTMLElement): Panel {
  const scroller = document.createElement("div");
  scroller.className = "tv-home-scroller";
  const track = document.createElement("div");
  track.className = "tv-home-track";
  scroller.append(track);
  const hero = createHomeHero();
  track.append(hero.el);
  return { root, scroller, track, hero, sheet: createActionSheet("tv-home-actions-dialog"), rails: new Map(), renderNo: 0 };
}

function destroyPanel(p: Panel): void {
  for (const r of p.rails.values()) r.destroy();
  p.rails.clear();
  p.hero.destroy();
  p.sheet.destroy();
  p.scroller.remove();
}

// ---- cards of a render ----

interface RenderMaps {
  hero: Map<string, () => TvHeroData>;
}

interface Ctx {
  playlistId: string;
  sheet: ActionSheet;
  maps: RenderMaps;
  refresh: boolean;
  // A live card of a channel in the cached list was built: the guide can name its programme.
  liveShown?: boolean;
  // Late data (a banner, a backdrop, a short-guide answer) for a card: the hero shows it if it still shows that card.
  onLate?: (key: string, liveTitle?: string) => void;
  // Language badges of this render, by card key.
  badges: Map<string, HTMLElement>;
}

function detailHref(kind: string, id: unknown): string {
  return kind === "series"
    ? `/tv/series/detail?id=${encodeURIComponent(str(id))}`
    : `/tv/movies/detail?id=${encodeURIComponent(str(id))}`;
}

function catalogue(pid: string, kind: "vod" | "series"): Rec[] {
  const d = getCached<unknown>(pid, kind)?.data;
  return Array.isArray(d) ? (d as Rec[]) : [];
}

function indexById(list: readonly Rec[]): Map<number, Rec> {
  const m = new Map<number, Rec>();
  for (const r of list) m.set(num(r.id), r);
  return m;
}

function infoBackdrop(pid: string, kind: "vod" | "series", id: unknown): string | null {
  const info = getCached<Rec>(pid, `${kind}_info_${id}`)?.data;
  if (!info || typeof info !== "object") return null;
  const part = ((info.info as Rec) ?? (info.movie_data as Rec)) as Rec | undefined;
  const b = part?.backdrop_path;
  const v = Array.isArray(b) ? b[0] : b;
  return typeof v === "string" && v ? v : null;
}

/**
 * The hero image of a film or series: a banner from the cached enrichment,
 * else a backdrop from the provider's information in memory, else the poster
 * while that information is asked for. What arrives later refreshes the hero
 * through `ctx.onLate` when it still shows the card.
 */
function heroArtwork(ctx: Ctx, cardKey: string, kind: "vod" | "series", id: unknown, poster: string | null): Pick<TvHeroData, "imageUrl" | "imageKind"> {
  const pid = ctx.playlistId;
  const bannerKey = `${pid}:${kind}:${str(id)}`;
  if (!banners.has(bannerKey)) {
    banners.set(bannerKey, null);
    void peekEnrichment(kind === "vod" ? "movie" : "series", pid, str(id))
      .then((e) => {
        if (!e?.bannerUrl) return;
        banners.set(bannerKey, e.bannerUrl);
        ctx.onLate?.(cardKey);
      })
      .catch(() => {});
  }
  const banner = banners.get(bannerKey);
  if (banner) return { imageUrl: banner, imageKind: "banner" };
  const backdrop = infoBackdrop(pid, kind, id);
  if (backdrop) return { imageUrl: backdrop, imageKind: "backdrop" };
  if (ctx.onLate) {
    const late = ctx.onLate;
    void (kind === "vod" ? requestVodInfo(pid, str(id)) : requestSeriesInfo(pid, str(id)))
      .then((info) => {
        if (info && infoBackdrop(pid, kind, id)) late(cardKey);
      })
      .catch(() => {});
  }
  return { imageUrl: poster, imageKind: "poster" };
}

function titleHero(ctx: Ctx, cardKey: string, eyebrow: string, kind: "vod" | "series", id: unknown, name: string, poster: string | null, meta: string, onActivate: () => void, progress?: number): () => TvHeroData {
  return () => ({
    eyebrow,
    title: name,
    meta,
    progressPercent: progress,
    ...heroArtwork(ctx, cardKey, kind, id, poster),
    onActivate,
    ariaLabel: translate("tv.aria.open", { name }),
  });
}

/** The programme on now on a channel of the cached list: from the short guide's answer, or the guide in memory. */
function liveNow(pid: string, channel: unknown): { title: string; start: number; stop: number } | null {
  if (!channel) return null;
  if (guideSource === "short-epg") return shortNow.get(`${pid}:${str((channel as Rec).id)}`) ?? null;
  const current = getNowNextForChannel(getProgrammesSync(pid)?.programmes, channel as never, pid).current;
  return current && current.title ? { title: current.title, start: current.start, stop: current.stop } : null;
}

/** With the short guide, a live card's channel is asked for its programme once; the answer fills the card and the hero. */
function askShortGuide(ctx: Ctx, cardKey: string, channel: Rec): void {
  const key = `${ctx.playlistId}:${str(channel.id)}`;
  if (guideSource !== "short-epg" || !shortCreds || !ctx.onLate || shortNow.has(key)) return;
  shortNow.set(key, null);
  const late = ctx.onLate;
  void getTvEpgService()
    .getNowNext(shortCreds, str(channel.id))
    .then((answer) => {
      const c = summarizeNowNext(answer).current;
      if (!c) return;
      shortNow.set(key, { title: c.title, start: c.start, stop: c.stop });
      late(cardKey, c.title);
    })
    .catch(() => {});
}

/** The language-variant badge of a film or series card, when grouping is on and its group has two or more entries. */
function languageBadge(pid: string, kind: "vod" | "series", id: unknown): HTMLElement | null {
  const on = isLiteEffects() ? isLanguageGroupingStoredOn() : getLanguageGroupingEnabled();
  if (!on) return null;
  const list = catalogue(pid, kind);
  if (list.length === 0) return null;
  const index = languageIndex[kind](pid, list as unknown as VariantEntry[]);
  const n = Number(id);
  const groupKey = index.keyOf(n);
  const group = groupKey === undefined ? undefined : index.group(groupKey);
  if (!group || group.entryIds.length < 2) return null;
  return createLanguageChips(group.tags, group.entryIds.length, getLocale(), index.tagOf(n) ?? null);
}


function liveCard(ctx: Ctx, railId: string, eyebrow: string, id: unknown, name: string, logo: string | null, channel?: unknown): TvCardItem {
  const href = `/tv/live?channel=${encodeURIComponent(str(id))}`;
  const now = liveNow(ctx.playlistId, channel);
  if (channel) ctx.liveShown = true;
  const cardKey = tvCardFocusKey(railId, "live", str(id));
  if (channel && !now) askShortGuide(ctx, cardKey, channel as Rec);
  const item: TvCardItem = {
    railId,
    kind: "live",
    id: str(id),
    name,
    ariaLabel: translate("tv.aria.watch", { name }),
    logoUrl: logo,
    nowTitle: now?.title ?? "",
    onActivate: () => void navigate(href),
    onLongPress: () => ctx.sheet.open(name, buildRailCardMenu({ playlistId: ctx.playlistId, kind: "live", id: str(id), name, logo, href })),
  };
  ctx.maps.hero.set(cardKey, () => ({
    eyebrow,
    title: name,
    meta: now ? translate("tv.home.liveNow", { title: now.title, range: formatTimeRange(now.start, now.stop) }) : translate("kind.live"),
    ...(now ? { progressPercent: now.stop > now.start ? Math.min(100, Math.max(0, ((Date.now() - now.start) / (now.stop - now.start)) * 100)) : 0 } : {}),
    imageUrl: logo,
    imageKind: "logo",
    onActivate: () => void navigate(href),
    ariaLabel: translate("tv.aria.watch", { name }),
  }));
  return item;
}

function continueWatchingCards(ctx: Ctx, strip: HubStripRecord, eyebrow: string): TvCardItem[] {
  const pid = ctx.playlistId;
  const progress = getContinueWatching(pid, RAIL_LIMIT);
  const live = getRecents(pid, "live") as unknown as Rec[];
  const merged = mergeContinueWatching(progress, live, Date.now());
  const films = indexById(catalogue(pid, "vod"));
  const channels = new Map(readCachedLiveChannels(pid).map((c) => [num(c.id), c]));
  const out: TvCardItem[] = [];
  for (const m of merged) {
    const r = m.row;
    if (m.source === "live") {
      const ch = channels.get(num(r.id));
      const name = str(ch?.name) || str(r.name) || translate("kind.live");
      out.push(liveCard(ctx, strip.id, eyebrow, r.id, name, (ch?.logo as string | null) ?? (r.logo as string | null) ?? null, ch));
      continue;
    }
    const pct = progressPercentOf(r.position, r.duration);
    const heroMeta = pct < 1 ? translate("hub.strip.continueWatching") : translate("tv.home.resumeAt", { percent: Math.round(pct) });
    if (r.kind === "vod") {
      const film = films.get(num(r.id));
      const name = str(r.name) || str(film?.name) || translate("list.movieFallback", { id: str(r.id) });
      const poster = (str(r.logo) || str(film?.logo)) || null;
      const href = `/tv/movies/detail?id=${encodeURIComponent(str(r.id))}&autoplay=1`;
      const resume = () => void resumeOrOpen(pid, r, name, poster, href);
      out.push({
        railId: strip.id, kind: "vod", id: str(r.id), name, href, posterUrl: poster, meta: translate("kind.vod"),
        progressPercent: pct, ariaLabel: translate("tv.aria.resume", { name }), onActivate: resume,
        onLongPress: () => ctx.sheet.open(name, resumeMenu(ctx, "vod", r.id, href, resume)),
      });
      const key = tvCardFocusKey(strip.id, "vod", str(r.id));
      ctx.maps.hero.set(key, titleHero(ctx, key, eyebrow, "vod", r.id, name, poster, heroMeta, resume, pct));
    } else {
      const code = episodeCode(r.season, r.episode ?? r.episodeNum);
      const seriesName = str(r.seriesName);
      const name = str(r.title) || str(r.episodeTitle) || seriesName || translate("list.seriesFallback", { id: str(r.seriesId ?? r.id) });
      const poster = str(r.seriesLogo) || str(r.logo) || null;
      const sid = r.seriesId;
      const href = sid == null || sid === ""
        ? "#"
        : `/tv/series/detail?id=${encodeURIComponent(str(sid))}&season=${encodeURIComponent(str(r.season ?? ""))}&episode=${encodeURIComponent(str(r.episode ?? r.episodeNum ?? ""))}`;
      const resume = () => {
        if (href !== "#") void resumeOrOpen(pid, r, name, poster, href);
      };
      out.push({
        railId: strip.id, kind: "episode", id: str(r.id), name, href, posterUrl: poster,
        meta: seriesName ? `${seriesName} · ${code}` : code, progressPercent: pct,
        ariaLabel: translate("tv.aria.resume", { name }), onActivate: resume,
        onLongPress: () => ctx.sheet.open(name, resumeMenu(ctx, "episode", r.id, href, resume)),
      });
      const key = tvCardFocusKey(strip.id, "episode", str(r.id));
      // The artwork follows the series; a row without series id shows its poster only.
      ctx.maps.hero.set(key, () => ({
        eyebrow, title: name, meta: heroMeta, progressPercent: pct,
        ...(sid != null && sid !== "" ? heroArtwork(ctx, key, "series", sid, poster) : { imageUrl: poster, imageKind: "poster" as const }),
        onActivate: resume, ariaLabel: translate("tv.aria.resume", { name }),
      }));
    }
  }
  return out;
}

/**
 * A continue-watching card plays its film, or its series' next episode, from
 * the saved place in the TV player; what cannot be played so opens the
 * detail page instead.
 */
async function resumeOrOpen(pid: string, r: Rec, name: string, poster: string | null, href: string): Promise<void> {
  if (!(await resumePlayback(pid, r, name, poster))) void navigate(href);
}

async function resumePlayback(pid: string, r: Rec, name: string, poster: string | null): Promise<boolean> {
  try {
    const { playTvEpisode, playTvMovie } = await import("./tv-playback");
    if (r.kind === "vod") {
      await hydrate(pid, `vod_info_${r.id}`);
      const info = getCached<Rec>(pid, `vod_info_${r.id}`)?.data;
      const ext = str((info?.movie_data as Rec | undefined)?.container_extension) || str((info?.info as Rec | undefined)?.container_extension);
      return await playTvMovie({ playlistId: pid, movieId: str(r.id), title: name, logo: poster, containerExt: ext || null, resumeSeconds: num(r.position) || 0 });
    }
    const sid = r.seriesId;
    if (sid == null || sid === "") return false;
    const { resolveSeriesNextUp } = await import("../cast/tv-cast-next");
    const next = await resolveSeriesNextUp(pid, str(sid));
    if (!next) return false;
    return await playTvEpisode({
      playlistId: pid,
      seriesId: str(sid),
      season: next.season,
      episodeNum: next.episodeNum,
      episodeId: next.episodeId,
      containerExt: next.containerExt,
      resumeSeconds: next.resumeSeconds,
      title: next.title || str(r.episodeTitle) || "",
      seriesName: str(r.seriesName),
      logo: poster,
    });
  } catch (e) {
    logger.warn("[xt:tv-resume] resume playback failed:", e);
    return false;
  }
}

function resumeMenu(ctx: Ctx, kind: "vod" | "episode", id: unknown, href: string, resume: () => void) {
  const plain = href.replace(/[?&]autoplay=1/, "");
  return [
    { label: translate("detail.action.continue"), onSelect: resume },
    { label: translate("list.menu.open"), onSelect: () => void navigate(plain) },
    { label: translate("list.menu.removeContinueWatching"), onSelect: () => clearProgress(ctx.playlistId, kind, id as string) },
  ];
}

function titleCard(ctx: Ctx, strip: HubStripRecord, eyebrow: string, kind: "vod" | "series", id: unknown, name: string, poster: string | null, record: Rec | undefined, includeWatchlist: boolean): TvCardItem {
  const href = detailHref(kind, id);
  const meta = tvCardMeta(record?.year, record?.rating);
  const open = () => void navigate(href);
  const key = tvCardFocusKey(strip.id, kind, str(id));
  ctx.maps.hero.set(key, titleHero(ctx, key, eyebrow, kind, id, name, poster, meta, open));
  const badge = languageBadge(ctx.playlistId, kind, id);
  if (badge) ctx.badges.set(key, badge);
  return {
    railId: strip.id, kind, id: str(id), name, href, posterUrl: poster, meta,
    ariaLabel: translate("tv.aria.open", { name }),
    onLongPress: () => ctx.sheet.open(name, buildRailCardMenu({ playlistId: ctx.playlistId, kind, id: str(id), name, logo: poster, href, includeWatchlist })),
  };
}

const fallbackName = (kind: string, id: unknown) =>
  translate(kind === "series" ? "list.seriesFallback" : "list.movieFallback", { id: str(id) });

function favouriteCards(ctx: Ctx, strip: HubStripRecord, eyebrow: string): TvCardItem[] {
  const pid = ctx.playlistId;
  const films = indexById(catalogue(pid, "vod"));
  const shows = indexById(catalogue(pid, "series"));
  const channels = new Map(readCachedLiveChannels(pid).map((c) => [num(c.id), c]));
  const out: TvCardItem[] = [];
  for (const f of getGlobalFavorites(pid)) {
    if (strip.kind !== "all" && f.kind !== strip.kind) continue;
    if (out.length >= RAIL_LIMIT) break;
    const meta = getFavoriteMeta(pid, f.kind, f.id);
    if (f.kind === "live") {
      const ch = channels.get(num(f.id));
      out.push(liveCard(ctx, strip.id, eyebrow, f.id, meta?.name || str(ch?.name) || translate("kind.live"), meta?.logo ?? (ch?.logo as string | null) ?? null, ch));
    } else if (f.kind === "vod" || f.kind === "series") {
      const rec = (f.kind === "vod" ? films : shows).get(num(f.id));
      const name = meta?.name || str(rec?.name) || fallbackName(f.kind, f.id);
      out.push(titleCard(ctx, strip, eyebrow, f.kind, f.id, name, meta?.logo || str(rec?.logo) || null, rec, false));
    }
  }
  return out;
}

function watchlistCards(ctx: Ctx, strip: HubStripRecord, eyebrow: string): TvCardItem[] {
  const pid = ctx.playlistId;
  const kinds: Array<"vod" | "series"> = strip.kind === "all" ? ["vod", "series"] : [strip.kind as "vod" | "series"];
  const rows: Array<{ kind: "vod" | "series"; id: string; ts: number; name: string; logo: string | null; i: number }> = [];
  for (const kind of kinds) {
    for (const [id, e] of Object.entries(getWatchlist(pid, kind))) rows.push({ kind, id, ts: num(e?.ts) || 0, name: str(e?.name), logo: e?.logo ?? null, i: rows.length });
  }
  rows.sort((a, b) => b.ts - a.ts || a.i - b.i);
  const films = indexById(catalogue(pid, "vod"));
  const shows = indexById(catalogue(pid, "series"));
  return rows.slice(0, RAIL_LIMIT).map((r) => {
    const rec = (r.kind === "vod" ? films : shows).get(num(r.id));
    const name = r.name || str(rec?.name) || fallbackName(r.kind, r.id);
    return titleCard(ctx, strip, eyebrow, r.kind, r.id, name, r.logo || str(rec?.logo) || null, rec, true);
  });
}

function recentlyAddedCards(ctx: Ctx, strip: HubStripRecord, eyebrow: string): TvCardItem[] {
  const pid = ctx.playlistId;
  const lists: Rec[][] = [];
  const kinds: Array<"vod" | "series"> = [];
  if (strip.kind === "all" || strip.kind === "vod") {
    lists.push(catalogue(pid, "vod").map((r) => ({ ...r, __kind: "vod" })));
    kinds.push("vod");
  }
  if (strip.kind === "all" || strip.kind === "series") {
    lists.push(catalogue(pid, "series").map((r) => ({ ...r, __kind: "series" })));
    kinds.push("series");
  }
  return topRecentlyAdded(lists).map((rec) => {
    const kind = rec.__kind as "vod" | "series";
    const name = str(rec.name) || fallbackName(kind, rec.id);
    return titleCard(ctx, strip, eyebrow, kind, rec.id, name, str(rec.logo) || null, rec, true);
  });
}

function cardsFor(ctx: Ctx, strip: HubStripRecord): TvCardItem[] {
  const eyebrow = translate(STRIP_TITLE_KEYS[strip.id]!);
  switch (strip.type) {
    case "continue-watching":
      return continueWatchingCards(ctx, strip, eyebrow);
    case "favorites":
      return favouriteCards(ctx, strip, eyebrow);
    case "watchlist":
      return watchlistCards(ctx, strip, eyebrow);
    case "recently-added":
      return recentlyAddedCards(ctx, strip, eyebrow);
    default:
      return [];
  }
}

function shuffle<T>(list: T[]): T[] {
  for (let i = list.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [list[i], list[j]] = [list[j]!, list[i]!];
  }
  return list;
}

function welcomeHero(): TvHeroData {
  return {
    eyebrow: translate("welcome.eyebrow"),
    title: "Tolva IPTV App",
    meta: translate("welcome.sub"),
    cta: { href: "/tv/login", label: translate("playlist.addCta"), autofocus: true },
  };
}

function dispatch(name: string, detail: unknown): void {
  document.dispatchEvent(new CustomEvent(name, { detail }));
}

// ---- the view ----

function plansLink(): HTMLAnchorElement {
  const a = document.createElement("a");
  a.href = "/tv/plans";
  a.className = "tv-home-plans tv-focus-inset";
  a.setAttribute("data-focus-key", "tolva-plans");
  a.textContent = translate("offers.title");
  return a;
}

function ensureRails(panel: Panel, ctx: Ctx | null): void {
  const strips = homeStrips();
  const plans = panel.track.querySelector(".tv-home-plans");
  for (const s of strips) {
    if (panel.rails.has(s.id)) continue;
    const rail = createTvRail({ title: translate(STRIP_TITLE_KEYS[s.id]!), focusSectionId: `tv-home-rail:${s.id}` });
    panel.rails.set(s.id, rail);
    panel.track.insertBefore(rail.el, plans);
    if (ctx) rail.setLoading();
  }
}

function paintRails(panel: Panel, ctx: Ctx, eagerFirst: number): { firstKey: string | null; candidates: string[] } {
  let firstKey: string | null = null;
  const candidates: string[] = [];
  const viewH = panel.root.clientHeight || window.innerHeight;
  const renderNo = ++panel.renderNo;
  const stillCurrent = () => panel.renderNo === renderNo;
  for (const s of homeStrips()) {
    const rail = panel.rails.get(s.id);
    if (!rail) continue;
    const cards = cardsFor(ctx, s);
    const top = rail.el.getBoundingClientRect().top - panel.root.getBoundingClientRect().top;
    const eager = !isLiteEffects() && top <= 1.5 * viewH ? eagerFirst : 0;
    rail.setItems(cards, { eagerCount: eager, animateNew: ctx.refresh });
    if (s.type !== "continue-watching") placeRailBadges(rail, ctx.badges, "data-focus-key", stillCurrent);
    if (!firstKey && cards[0]) firstKey = tvCardFocusKey(cards[0].railId, cards[0].kind, cards[0].id);
    cards.forEach((c, i) => {
      const key = tvCardFocusKey(c.railId, c.kind, c.id);
      if (s.type === "recently-added") candidates.push(key);
      else if (s.type === "continue-watching" && (c.kind !== "live" || i === 0)) candidates.push(key);
    });
  }
  return { firstKey, candidates };
}

const view: TvView = {
  prepaint(root) {
    if (!lastLoadedPlaylist || homeStrips().length === 0) return false;
    prepainted?.scroller.remove();
    const panel = buildPanel(root);
    panel.track.append(plansLink());
    const ctx: Ctx = { playlistId: lastLoadedPlaylist, sheet: panel.sheet, maps: { hero: new Map() }, refresh: false, badges: new Map() };
    ensureRails(panel, null);
    const { firstKey } = paintRails(panel, ctx, 8);
    const handoff = takeTvHandoff<{ kind?: string; id?: unknown }>();
    if (handoff?.kind && handoff.id != null) {
      const key = tvEntryKey({ kind: handoff.kind as TvCardItem["kind"], id: handoff.id as string });
      for (const r of panel.rails.values()) if (armPosterMorph(r.el, key)) break;
    }
    if (!firstKey) {
      destroyPanel(panel);
      return false;
    }
    const first = ctx.maps.hero.get(firstKey);
    if (first) panel.hero.show(first());
    root.replaceChildren(panel.scroller);
    prepainted = panel;
    return true;
  },

  releasePrepaint() {
    if (prepainted) destroyPanel(prepainted);
    prepainted = null;
  },

  mount(root) {
    let alive = true;
    let panel: Panel;
    if (prepainted && prepainted.root === root && root.contains(prepainted.scroller)) {
      panel = prepainted;
    } else {
      if (prepainted) destroyPanel(prepainted);
      panel = buildPanel(root);
      root.replaceChildren(panel.scroller);
      panel.track.append(plansLink());
    }
    prepainted = null;
    const removePlans = mountFocusSection("tv-home-plans", panel.track, { selector: '[data-focus-key="tolva-plans"]' });
    const offset = Math.round(0.4 * root.clientHeight) || 240;
    const disposeKeep = createKeepInView(panel.scroller, "y", offset);
    let heroMap = new Map<string, () => TvHeroData>();
    let currentKey: string | null = null;
    let rotation: string[] | null = null;
    let rotationIndex = 0;
    let rotationTimer: ReturnType<typeof setInterval> | null = null;
    let followTimer: ReturnType<typeof setTimeout> | null = null;
    let onCard = false;
    let firstRender = true;
    let focusPlaced = false;
    let playlistId: string | null = null;
    const cleanups: Array<() => void> = [];

    const on = (name: string, fn: EventListener) => {
      document.addEventListener(name, fn);
      cleanups.push(() => document.removeEventListener(name, fn));
    };

    const showKey = (key: string) => {
      const f = heroMap.get(key);
      currentKey = key;
      if (f) panel.hero.show(f());
    };

    const stopRotation = () => {
      if (rotationTimer) clearInterval(rotationTimer);
      rotationTimer = null;
    };
    const startRotation = () => {
      stopRotation();
      if (isLiteEffects() || !rotation || rotation.length < 2 || onCard) return;
      rotationTimer = setInterval(() => {
        if (!rotation) return;
        for (let n = 0; n < rotation.length; n++) {
          rotationIndex = (rotationIndex + 1) % rotation.length;
          const key = rotation[rotationIndex]!;
          if (heroMap.has(key)) {
            showKey(key);
            return;
          }
        }
      }, ROTATION_MS);
    };

    // Focus the shell put on a fallback (the plans link, the active rail item) before the rows
    // arrived is moved to the view's first item unless the user has pressed a key since.
    let userActed = false;
    const acted = () => {
      userActed = true;
    };
    window.addEventListener("keydown", acted, true);
    window.addEventListener("pointerdown", acted, true);
    cleanups.push(() => {
      window.removeEventListener("keydown", acted, true);
      window.removeEventListener("pointerdown", acted, true);
    });
    const placeInitialFocus = () => {
      if (focusPlaced) return;
      const a = document.activeElement;
      const fallback =
        !!a && (a.getAttribute("data-focus-key") === "tolva-plans" || a.getAttribute("data-tv-nav-active") === "true");
      const real = !!a && a !== document.body && (root.contains(a) || !!a.closest("#tv-nav") || !!a.closest("dialog[open]"));
      if (real && (userActed || !fallback)) {
        focusPlaced = true;
        return;
      }
      const target =
        root.querySelector<HTMLElement>("[data-tv-autofocus]") ??
        [...panel.track.querySelectorAll<HTMLElement>("[data-focus-key]")].find(
          (el) => el.getAttribute("data-focus-key") !== "hero" && el.getClientRects().length > 0,
        );
      if (!target) return;
      // The plans link stands in until the rows arrive; a card found later still takes the focus.
      if (target.getAttribute("data-focus-key") !== "tolva-plans") focusPlaced = true;
      target.focus();
      try {
        window.SpatialNavigation?.makeFocusable();
      } catch {
        // ignored
      }
    };

    // Late data for a card: a live card's programme fills its meta line; the hero follows if it shows the card.
    const onLate = (key: string, liveTitle?: string) => {
      if (!alive) return;
      if (liveTitle !== undefined) {
        for (const el of panel.track.querySelectorAll<HTMLElement>("[data-focus-key]")) {
          if (el.getAttribute("data-focus-key") !== key) continue;
          const meta = el.querySelector<HTMLElement>("[data-card-meta]");
          if (meta) meta.textContent = liveTitle;
        }
      }
      if (currentKey === key) showKey(key);
    };

    let guideAsked = false;
    const render = () => {
      if (!alive || !playlistId) return;
      const ctx: Ctx = { playlistId, sheet: panel.sheet, maps: { hero: new Map() }, refresh: !firstRender, badges: new Map(), onLate };
      const { firstKey, candidates } = paintRails(panel, ctx, 8);
      heroMap = ctx.maps.hero;
      for (const el of panel.track.querySelectorAll("[data-tv-autofocus]")) el.removeAttribute("data-tv-autofocus");
      if (firstKey) {
        for (const el of panel.track.querySelectorAll<HTMLElement>("[data-focus-key]")) {
          if (el.getAttribute("data-focus-key") === firstKey) {
            el.setAttribute("data-tv-autofocus", "");
            break;
          }
        }
      }
      placeInitialFocus();
      if (!rotation && candidates.length) {
        rotation = shuffle([...candidates]);
        rotationIndex = 0;
      }
      startRotation();
      if (firstRender) {
        if (firstKey) showKey(firstKey);
        else panel.hero.show({ eyebrow: translate("welcome.eyebrow"), title: translate("welcome.heading"), meta: "" });
        firstRender = false;
      } else if (currentKey && heroMap.has(currentKey)) {
        showKey(currentKey);
      }
      // Once per mount, the guide that names the live cards' programmes (the short
      // guide asks per card instead); its "xt:epg-loaded" renders again.
      if (ctx.liveShown && !guideAsked && guideSource !== "short-epg") {
        guideAsked = true;
        if (!getProgrammesSync(playlistId)) void loadGuide(false);
        startGuideReload();
      }
    };

    const loadGuide = async (force: boolean) => {
      const pid = playlistId;
      if (!pid) return;
      try {
        const creds = await credsForPlaylist(pid);
        if (creds && alive) await loadProgrammes(pid, creds, { window: liteEpgWindow(), epgMode: tvEpgMode() === "now-next" ? "now-next" : "full", force });
      } catch {
        // Live cards then show no programme.
      }
    };
    // The lite tier's now-next guide covers a short span: loaded again every half hour.
    let guideReload: ReturnType<typeof setInterval> | null = null;
    const startGuideReload = () => {
      if (guideReload || tvEpgMode() !== "now-next") return;
      guideReload = setInterval(() => {
        void loadGuide(true).then(() => render());
      }, NOW_NEXT_RELOAD_MS);
    };
    cleanups.push(() => {
      if (guideReload) clearInterval(guideReload);
    });

    const onFocusIn = (e: Event) => {
      const t = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-focus-key]") : null;
      const key = t?.getAttribute("data-focus-key") ?? null;
      if (t && key && key !== "hero" && panel.track.contains(t)) {
        onCard = true;
        stopRotation();
        if (followTimer) clearTimeout(followTimer);
        followTimer = setTimeout(() => {
          followTimer = null;
          if (!alive) return;
          if (heroMap.has(key)) showKey(key);
          else currentKey = key;
        }, HERO_FOLLOW_MS);
        if (!isLiteEffects() && motionAllowed()) {
          const railTrack = t.closest("[data-rail-track]");
          if (railTrack && playlistId) {
            for (const n of neighbourCards(railTrack, t, 1)) {
              const [kind, id] = (n.getAttribute("data-entry-key") ?? "").split(":");
              if (kind === "vod" || kind === "series") prefetchImage(infoBackdrop(playlistId, kind, id));
            }
          }
        }
      } else {
        onCard = false;
        startRotation();
      }
    };
    document.addEventListener("focusin", onFocusIn);
    cleanups.push(() => document.removeEventListener("focusin", onFocusIn));

    const rebuildRails = () => {
      for (const r of panel.rails.values()) r.destroy();
      panel.rails.clear();
      ensureRails(panel, null);
      render();
    };

    for (const name of ["xt:catalog-warmed", "xt:favorites-changed", "xt:watchlist-changed", "xt:progress-changed", "xt:recents-changed", "xt:language-grouping-changed", "xt:content-language-changed", "xt:epg-loaded"]) {
      on(name, () => render());
    }
    on(HUB_STRIPS_EVENT, rebuildRails);
    on(EPG_OFFSET_EVENT, (e) => {
      const pid = (e as CustomEvent<{ playlistId?: string }>).detail?.playlistId;
      if (!playlistId || pid !== playlistId || guideSource === "short-epg") return;
      void loadGuide(true).then(() => render());
    });
    on(TV_EPG_SOURCE_CHANGED_EVENT, (e) => {
      const d = (e as CustomEvent<{ playlistId?: string; source?: TvEpgSource }>).detail;
      if (!playlistId || d?.playlistId !== playlistId || guideSource !== "short-epg" || !d.source) return;
      guideSource = d.source;
      if (guideSource !== "short-epg") {
        guideAsked = true;
        void loadGuide(false);
        startGuideReload();
      }
    });
    on(LOCALE_CHANGED_EVENT, () => {
      const plans = panel.track.querySelector(".tv-home-plans");
      if (plans) plans.textContent = translate("offers.title");
      rebuildRails();
    });

    void (async () => {
      const entry = await getActiveEntry().catch(() => null);
      if (!alive) return;
      if (!entry) {
        for (const r of panel.rails.values()) r.destroy();
        panel.rails.clear();
        panel.hero.show(welcomeHero());
        placeInitialFocus();
        return;
      }
      playlistId = entry._id;
      const creds = await loadCreds().catch(() => null);
      if (!alive) return;
      shortCreds = creds?.host ? tvEpgCreds(playlistId, creds) : null;
      guideSource = pickTvEpgSource(shortCreds);
      await ensureLoaded().catch(() => {});
      if (!alive) return;
      const ctxLoading: Ctx = { playlistId, sheet: panel.sheet, maps: { hero: new Map() }, refresh: false, badges: new Map() };
      ensureRails(panel, ctxLoading);
      const warm =
        !!getCached(playlistId, "vod") && !!getCached(playlistId, "series") && (!!getCached(playlistId, "live") || !!getCached(playlistId, "m3u"));
      if (!warm) dispatch(CATALOG_WARMING_START_EVENT, { playlistId, kinds: ["live", "vod", "series"] });
      const settle = (kind: string) => () => {
        if (!warm && alive) dispatch(CATALOG_WARMING_PROGRESS_EVENT, { playlistId, kind, status: "done" });
      };
      await Promise.all([
        hydrate(playlistId, "vod").catch(() => {}).then(settle("vod")),
        hydrate(playlistId, "series").catch(() => {}).then(settle("series")),
        Promise.all([hydrate(playlistId, "live").catch(() => {}), hydrate(playlistId, "m3u").catch(() => {})]).then(settle("live")),
      ]);
      if (!alive) return;
      await ensureOverridesReady().catch(() => {});
      if (!alive) return;
      render();
      lastLoadedPlaylist = playlistId;
      if (!warm) dispatch(CATALOG_WARMED_EVENT, { playlistId });
      const idle = () => {
        if (!alive) return;
        void import("../data/catalog").then((m) => m.warmupActive(playlistId)).catch(() => {});
      };
      if (typeof requestIdleCallback === "function") requestIdleCallback(idle, { timeout: 2000 });
      else setTimeout(idle, 500);
    })();

    return () => {
      alive = false;
      stopRotation();
      if (followTimer) clearTimeout(followTimer);
      for (const c of cleanups) c();
      removePlans();
      disposeKeep();
      destroyPanel(panel);
    };
  },
};

export default view;
