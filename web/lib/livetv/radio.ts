// Radio mode: the station display inside the player wrapper for channels the
// playlist marks as radio, channels switched to "Audio only", and streams that
// turn out to carry no picture.
import { safeHttpUrl } from "../data/creds";
import { escapeHtml, formatClockMs } from "../platform/format";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import type { PlayerHandle } from "../player/player-runtime";
import { providerFetch } from "../provider/provider-fetch";
import { el, page, channelById } from "./state";
import { getNowNextForChannel, getProgrammesSync } from "../data/epg-data";
import { attachLiveQualityChip, disposeQualityChip } from "./quality-chip";

const TAG = "[xt:livetv]";
const AUDIO_ONLY = "xt_audio_only";

export interface RadioStation {
  id: number;
  name: string;
  logo: string | null;
  category: string | null;
  url: string;
}

export let radioChannelId: number | null = null;
const forcedVideo = new Set<string>();
const audioOnlyCache = new Map<string, Set<string>>();
let elapsedTimer: ReturnType<typeof setInterval> | null = null;
let icyAbort: AbortController | null = null;

function audioOnlySet(): Set<string> {
  const pid = page.activePlaylistId;
  let s = audioOnlyCache.get(pid);
  if (!s) {
    s = new Set();
    try {
      const raw = JSON.parse(localStorage.getItem(`${AUDIO_ONLY}:${pid}`) ?? "[]");
      if (Array.isArray(raw)) for (const v of raw) s.add(String(v));
    } catch {
      // An unreadable set counts as empty.
    }
    audioOnlyCache.set(pid, s);
  }
  return s;
}

function storeAudioOnly(): void {
  try {
    localStorage.setItem(`${AUDIO_ONLY}:${page.activePlaylistId}`, JSON.stringify([...audioOnlySet()]));
  } catch {
    // Kept for this page load.
  }
}

export const isAudioOnly = (id: number) => audioOnlySet().has(String(id));

/** Codec label from an address: whole words only. */
export function codecLabelFromUrl(url: string): string | null {
  const u = url.toLowerCase();
  const has = (w: string) => new RegExp(`(^|[^a-z0-9])${w}([^a-z0-9]|$)`).test(u);
  if (has("aac") || has("m4a")) return "AAC";
  if (has("opus")) return "Opus";
  if (has("ogg") || has("vorbis")) return "OGG";
  if (has("flac")) return "FLAC";
  if (has("mp3") || has("mpeg")) return "MP3";
  return null;
}

function part<T extends HTMLElement = HTMLElement>(attr: string): T | null {
  return el("radio-display")?.querySelector<T>(`[${attr}]`) ?? null;
}

function setChips(chips: Array<string | null>): void {
  const tags = part("data-radio-tags");
  if (!tags) return;
  tags.innerHTML = chips
    .filter((c): c is string => !!c)
    .map((c) => `<span class="radio-chip">${escapeHtml(c)}</span>`)
    .join("");
}

/** The station's running programme from the playlist's guide; hidden while there is none. */
export function refreshRadioNowPlaying(id: number | null = radioChannelId): void {
  const line = part("data-radio-nowplaying");
  if (!line) return;
  const c = channelById(id);
  const pid = page.activePlaylistId;
  const guide = c && pid ? getProgrammesSync(pid) : null;
  const title = guide ? (getNowNextForChannel(guide.programmes, c, pid).current?.title ?? "") : "";
  line.textContent = title;
  line.hidden = !title;
}

export function enterRadioMode(st: RadioStation, opts: { probeIcy: boolean }): void {
  const wrap = el("player-wrap");
  if (!wrap) return;
  wrap.setAttribute("data-radio-mode", "on");
  const name = part("data-radio-name");
  if (name) name.textContent = st.name || translate("livetv.channelNumbered", { id: st.id });
  const cover = part<HTMLImageElement>("data-radio-cover");
  if (cover) {
    cover.dataset.loaded = "false";
    const src = st.logo ? safeHttpUrl(st.logo) : "";
    if (src) {
      cover.onload = () => (cover.dataset.loaded = "true");
      cover.onerror = () => (cover.dataset.loaded = "false");
      cover.src = src;
    } else cover.removeAttribute("src");
  }
  radioChannelId = st.id;
  refreshRadioNowPlaying(st.id);
  const uncategorised = translate("stream.uncategorized");
  const genre = st.category && st.category !== uncategorised ? st.category : null;
  const desc = part("data-radio-desc");
  if (desc) {
    desc.textContent = "";
    desc.hidden = true;
  }
  setChips([genre, codecLabelFromUrl(st.url)]);
  const meta = part("data-radio-metarow");
  if (meta) meta.hidden = false;
  if (elapsedTimer) clearInterval(elapsedTimer);
  const started = Date.now();
  const elapsed = part("data-radio-elapsed");
  const time = part("data-radio-elapsed-time");
  const tick = () => {
    if (time) time.textContent = formatClockMs(Date.now() - started);
  };
  tick();
  elapsedTimer = setInterval(tick, 1000);
  if (elapsed) elapsed.hidden = false;
  if (st.url && opts.probeIcy) void probeIcy(st, genre);
  wrap.setAttribute("aria-label", translate("livetv.radioAriaLabel", { name: st.name }));
}

export function leaveRadioMode(): void {
  const wrap = el("player-wrap");
  wrap?.removeAttribute("data-radio-mode");
  wrap?.removeAttribute("aria-label");
  const line = part("data-radio-nowplaying");
  if (line) {
    line.textContent = "";
    line.hidden = true;
  }
  if (elapsedTimer) clearInterval(elapsedTimer);
  elapsedTimer = null;
  icyAbort?.abort();
  icyAbort = null;
  setChips([]);
  const meta = part("data-radio-metarow");
  if (meta) meta.hidden = true;
  const elapsed = part("data-radio-elapsed");
  if (elapsed) elapsed.hidden = true;
  const desc = part("data-radio-desc");
  if (desc) {
    desc.textContent = "";
    desc.hidden = true;
  }
  radioChannelId = null;
}

async function probeIcy(st: RadioStation, genre: string | null): Promise<void> {
  if (!/^https?:\/\//i.test(st.url)) return;
  icyAbort?.abort();
  const ctl = new AbortController();
  icyAbort = ctl;
  const timer = setTimeout(() => ctl.abort(), 5000);
  try {
    const r = await providerFetch(st.url, { headers: { Range: "bytes=0-1" }, signal: ctl.signal, logKind: "stream" });
    if (radioChannelId !== st.id) {
      void r.body?.cancel().catch(() => undefined);
      return;
    }
    const h = (n: string) => r.headers.get(n)?.trim() || null;
    const type = (h("content-type") ?? "").toLowerCase();
    const codec = type.includes("aac")
      ? "AAC"
      : type.includes("opus")
        ? "Opus"
        : type.includes("ogg")
          ? "OGG"
          : type.includes("mpeg")
            ? "MP3"
            : codecLabelFromUrl(st.url);
    const br = h("icy-br");
    const second = codec && br ? `${codec} · ${br}k` : br ? `${br}k` : codec;
    setChips([h("icy-genre") ?? genre, second]);
    const description = h("icy-description");
    const icyName = h("icy-name");
    const desc = part("data-radio-desc");
    if (desc && description && description.toLowerCase() !== (icyName ?? "").toLowerCase()) {
      desc.textContent = description;
      desc.hidden = false;
    }
    void r.body?.cancel().catch(() => undefined);
  } catch {
    // The chips keep the address's guess.
  } finally {
    clearTimeout(timer);
    if (icyAbort === ctl) icyAbort = null;
  }
}

/** Streams without a picture switch to the radio display (not remembered). */
export function installRadioPromotion(handle: PlayerHandle): void {
  const check = () => {
    const t = page.tune;
    const wrap = el("player-wrap");
    const video = wrap?.querySelector("video");
    if (!t || !wrap || !video || wrap.getAttribute("data-radio-mode") === "on") return;
    if (video.readyState < 3 || video.videoWidth !== 0 || video.videoHeight !== 0) return;
    if (forcedVideo.has(`${page.activePlaylistId}:${t.streamId}`)) return;
    const tracks = (video as unknown as { videoTracks?: { length: number } }).videoTracks;
    logger.warn(`${TAG} auto-promoting channel to audio-only (radio) mode`, {
      streamId: t.streamId,
      videoWidth: video.videoWidth,
      videoHeight: video.videoHeight,
      readyState: video.readyState,
      videoTracks: tracks ? tracks.length : null,
    });
    const c = channelById(t.streamId);
    enterRadioMode({ id: t.streamId, name: t.name, logo: c?.logo ?? null, category: c?.category ?? null, url: t.src }, { probeIcy: false });
  };
  handle.on("loadedmetadata", check);
  handle.on("playing", check);
}

/** The "Audio only" switch of the more-actions menu. */
export function toggleAudioOnly(id: number, url: string, name: string): void {
  const c = channelById(id);
  const on = !(isAudioOnly(id) || radioChannelId === id);
  const s = audioOnlySet();
  if (on) {
    s.add(String(id));
    storeAudioOnly();
    forcedVideo.delete(`${page.activePlaylistId}:${id}`);
    enterRadioMode({ id, name, logo: c?.logo ?? null, category: c?.category ?? null, url }, { probeIcy: !!c?.isRadio });
    disposeQualityChip();
  } else {
    s.delete(String(id));
    storeAudioOnly();
    forcedVideo.add(`${page.activePlaylistId}:${id}`);
    leaveRadioMode();
    attachLiveQualityChip();
  }
}
