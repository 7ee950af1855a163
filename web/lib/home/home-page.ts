// The home page's own script: the greeting line (time of day, clock, channel
// count), the first-run state, and the artwork behind the three tiles
// (cross-fading posters, the last watched channel's logo and what it shows now).

import { getCached, hydrate } from "../data/cache";
import { getActiveEntry, getEntries, loadCreds } from "../data/creds";
import { escapeHtml } from "../platform/format";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { readCachedLiveChannels } from "../data/live-catalog";
import { logger } from "../platform/log";
import { loadOptionalModule } from "../platform/optional-modules";
import { ensureLoaded, getRecents } from "../data/preferences";

export const ROTATE_MS = 8000;
export const TILE_SAMPLE = 6;

/** The greeting key of a local hour. */
export function greetingKey(hour: number): string {
  if (hour < 5) return "hub.greeting.night";
  if (hour < 12) return "hub.greeting.morning";
  if (hour < 18) return "hub.greeting.afternoon";
  if (hour < 22) return "hub.greeting.evening";
  return "hub.greeting.night";
}

/** Greeting, clock and (when above 0) the channel count, joined by " · ". */
export function greetingLine(now: Date, channelCount: number): string {
  const parts = [translate(greetingKey(now.getHours()))];
  parts.push(now.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }));
  if (channelCount > 0) parts.push(translate("hub.channelCount", { count: new Intl.NumberFormat().format(channelCount) }));
  return parts.join(" · ");
}

/** Up to `n` artwork URLs: all in catalogue order when there are n or fewer, else n distinct random picks in draw order. */
export function sampleArtwork(logos: readonly string[], n = TILE_SAMPLE, random: () => number = Math.random): string[] {
  if (logos.length <= n) return [...logos];
  const picked = new Set<number>();
  const out: string[] = [];
  while (out.length < n) {
    const i = Math.floor(random() * logos.length);
    if (picked.has(i)) continue;
    picked.add(i);
    out.push(logos[i]!);
  }
  return out;
}

export function clampCount(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

let channelCount = 0;
const rotations: Array<ReturnType<typeof setInterval>> = [];

function renderGreeting(): void {
  const el = document.getElementById("hero-eyebrow");
  if (el) el.textContent = greetingLine(new Date(), channelCount);
}

export function setChannelCount(value: unknown): void {
  const next = clampCount(value);
  if (next === channelCount) return;
  channelCount = next;
  renderGreeting();
}

/** Keeps the root's data-first-run current; true when playlists exist. */
export async function firstRunCheck(): Promise<boolean> {
  let has = true;
  try {
    has = (await getEntries()).length > 0;
  } catch {
    // unreadable playlists document: keep the page as it is
    return document.documentElement.getAttribute("data-first-run") !== "true";
  }
  if (has) document.documentElement.removeAttribute("data-first-run");
  else document.documentElement.setAttribute("data-first-run", "true");
  return has;
}

function layer(src: string, extra = ""): HTMLImageElement {
  const img = document.createElement("img");
  img.className = "tile-art__layer" + (extra ? " " + extra : "");
  img.alt = "";
  img.decoding = "async";
  img.loading = "eager";
  img.referrerPolicy = "no-referrer";
  img.src = src;
  return img;
}

/** Two image layers cross-fading through `images` every 8 s while the document is visible. */
export function startCrossFade(art: HTMLElement, images: readonly string[]): ReturnType<typeof setInterval> | null {
  if (!images.length) return null;
  const layers = [layer(images[0]!), layer(images[0]!)];
  for (const l of layers) l.addEventListener("error", () => l.removeAttribute("data-on"));
  layers[0]!.dataset.on = "true";
  layers[1]!.removeAttribute("src");
  art.append(...layers);
  let index = 0;
  let shown = 0;
  if (images.length < 2) return null;
  return setInterval(() => {
    if (document.hidden) return;
    index = (index + 1) % images.length;
    const next = layers[1 - shown]!;
    next.src = images[index]!;
    next.dataset.on = "true";
    layers[shown]!.removeAttribute("data-on");
    shown = 1 - shown;
  }, ROTATE_MS);
}

function logosOf(pid: string, kind: string): string[] {
  const data = getCached<unknown>(pid, kind)?.data;
  if (!Array.isArray(data)) return [];
  const out: string[] = [];
  for (const r of data) {
    const logo = (r as { logo?: unknown })?.logo;
    if (typeof logo === "string" && logo) out.push(logo);
  }
  return out;
}

interface GuideModule {
  getProgrammesSync(pid: string): { programmes: Map<string, unknown[]> } | null;
  getNowNextForChannel(programmes: Map<string, unknown[]>, channel: unknown, pid: string): { current: { title?: string } | null };
  loadProgrammes(pid: string, creds: unknown): Promise<{ programmes: Map<string, unknown[]> } | null>;
}

function onNowMarkup(name: string, title: string): string {
  return (
    `<span class="tile-onnow__label">${escapeHtml(translate("hub.tile.livetv.onNow"))}</span> ` +
    `<span class="tile-onnow__name">${escapeHtml(name)}</span> · <span class="tile-onnow__title">${escapeHtml(title)}</span>`
  );
}

async function liveTile(pid: string): Promise<void> {
  const art = document.getElementById("livetv-tile-art");
  const sub = document.getElementById("livetv-tile-sub");
  if (!art || !sub) return;
  await ensureLoaded();
  const recents = getRecents(pid, "live");
  const channels = readCachedLiveChannels(pid);
  setChannelCount(channels.length);
  const recent = recents[0];
  art.replaceChildren();
  if (!recent) {
    sub.textContent = translate("hub.tile.livetv.sub");
    return;
  }
  const found = channels.find((c) => Number(c.id) === Number(recent.id));
  const channel = found ?? { id: recent.id, name: recent.name ?? "", logo: recent.logo ?? null };
  const name = String(channel.name || recent.name || "");
  if (channel.logo) {
    const img = layer(channel.logo, "tile-art__layer--logo");
    img.dataset.on = "true";
    img.addEventListener("error", () => img.remove());
    art.append(img);
  }
  const tvgId = (channel as { tvgId?: string }).tvgId;
  const guide = await loadOptionalModule<GuideModule>("epg-data");
  const current = (programmes: Map<string, unknown[]> | undefined) =>
    programmes && tvgId && guide ? guide.getNowNextForChannel(programmes, channel, pid).current : null;
  const inMemory = guide?.getProgrammesSync(pid)?.programmes;
  const now = current(inMemory);
  if (now?.title) {
    sub.innerHTML = onNowMarkup(name, now.title);
    return;
  }
  sub.textContent = translate("hub.tile.livetv.lastWatched", { name });
  if (!tvgId || !guide) return;
  try {
    const creds = await loadCreds();
    if (!creds.host) return;
    const state = await guide.loadProgrammes(pid, creds);
    const later = current(state?.programmes);
    if (later?.title) sub.innerHTML = onNowMarkup(name, later.title);
  } catch {
    // the guide is optional here: the "Last watched" line stays
  }
}

/** One run of the tile artwork: posters of films and series, the Live TV tile. */
export async function setupTileArt(): Promise<void> {
  try {
    while (rotations.length) clearInterval(rotations.pop()!);
    const entry = await getActiveEntry();
    if (!entry) return;
    const pid = entry._id;
    await Promise.all(["vod", "series", "live", "m3u"].map((k) => hydrate(pid, k).catch(() => {})));
    for (const [kind, id] of [["vod", "movies-tile-art"], ["series", "series-tile-art"]] as const) {
      const art = document.getElementById(id);
      if (!art) continue;
      art.replaceChildren();
      const timer = startCrossFade(art, sampleArtwork(logosOf(pid, kind)));
      if (timer !== null) rotations.push(timer);
    }
    await liveTile(pid);
  } catch (e) {
    logger.warn("[hub] setupTileArt failed:", e);
  }
}

function whenIdle(fn: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => fn(), { timeout: 1500 });
  else setTimeout(fn, 400);
}

/** Wires the page: greeting timer, first-run check, tile art runs and the welcome focus. */
export function startHomePage(): void {
  (window as unknown as { __refreshHeroEyebrow?: () => void }).__refreshHeroEyebrow = renderGreeting;
  renderGreeting();
  setInterval(renderGreeting, 30_000);
  document.addEventListener(LOCALE_CHANGED_EVENT, renderGreeting);
  document.addEventListener("xt:active-changed", () => {
    void firstRunCheck();
    void setupTileArt();
  });
  document.addEventListener("xt:entries-updated", () => void firstRunCheck());
  document.addEventListener("xt:catalog-warmed", () => void setupTileArt());
  const onLoad = () => {
    void firstRunCheck().then((has) => {
      if (!has) document.querySelector<HTMLElement>("#welcome a.btn-primary")?.focus({ preventScroll: true });
    });
  };
  if (document.readyState === "complete") onLoad();
  else window.addEventListener("load", onLoad, { once: true });
  whenIdle(() => void setupTileArt());
}
