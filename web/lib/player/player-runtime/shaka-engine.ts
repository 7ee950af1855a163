// DASH (or any manifest Shaka accepts) on a headless Shaka Player; the ClearKey
// keys, the Authorization request filter, the error text and the variant
// events are shared with the Shaka UI shell.
import { clearKeySupported } from "../../platform/codec-hints";
import { logger } from "../../platform/log";
import { splitUrlAuth } from "../../platform/url-auth";
import type { EngineStats } from "./engine-stats";
import { originOf } from "./host-loaders";
import { loadShaka, type ShakaModule } from "./libraries";
import type { DrmInfo } from "./source-kinds";
import type { CodecInfo } from "./types";

export const SHAKA_UNSUPPORTED_TEXT = "shaka:codec browser unsupported (no MediaSource/EME)";
export const SHAKA_CLEARKEY_TEXT = "shaka:drm ClearKey (EME org.w3.clearkey) unsupported in this WebView";

/** ClearKey keys (key id → key) from a licence text of "id:key" pairs; null when none. */
export function parseClearKeys(licenseKey: string | null | undefined): Record<string, string> | null {
  const text = typeof licenseKey === "string" ? licenseKey.trim() : "";
  if (!text || /^https?:\/\//i.test(text)) return null;
  const keys: Record<string, string> = {};
  let n = 0;
  for (const piece of text.split(/\s+/)) {
    const [id, key] = piece.split(":");
    if (id && key && id.trim() && key.trim()) {
      keys[id.trim()] = key.trim();
      n++;
    }
  }
  return n ? keys : null;
}

/** The ClearKey map of a source's DRM record; other schemes get none. */
export function clearKeysFor(drm: DrmInfo | null | undefined): Record<string, string> | null {
  const scheme = typeof drm?.drmScheme === "string" ? drm.drmScheme : "";
  if (scheme && !/clearkey/i.test(scheme)) return null;
  return parseClearKeys(drm?.licenseKey);
}

interface ShakaErrorLike {
  code?: number;
  category?: number;
  data?: unknown;
  detail?: { code?: number; category?: number; data?: unknown };
}

export function shakaErrorText(error: unknown): string {
  if (!error) return "shaka: unknown error";
  const e = error as ShakaErrorLike;
  const code = e.code ?? e.detail?.code;
  const category = e.category ?? e.detail?.category;
  const data = e.data ?? e.detail?.data;
  const word = category === 6 ? "drm" : category === 3 ? "codec" : category === 1 ? "network" : category ?? "unknown";
  let text = `shaka:${word}:${code}`;
  const hasData = Array.isArray(data) ? data.length > 0 : data !== undefined && data !== null;
  if (hasData) {
    try {
      text += " " + JSON.stringify(data);
    } catch {
      // Data that does not serialise is left out.
    }
  }
  return text;
}

interface ShakaPlayer {
  attach(el: HTMLMediaElement, initMse?: boolean): Promise<void>;
  detach(initMse?: boolean): Promise<void>;
  load(url: string, start?: number | null, mime?: string): Promise<void>;
  unload(initMse?: boolean): Promise<void>;
  configure(path: string | object, value?: unknown): boolean;
  getNetworkingEngine(): { registerRequestFilter(f: (type: unknown, req: { uris: string[]; headers: Record<string, string> }) => void): void; clearAllRequestFilters(): void } | null;
  getVariantTracks(): Array<{ active?: boolean; height?: number | null; bandwidth?: number; videoCodec?: string | null; audioCodec?: string | null }>;
  addEventListener(name: string, fn: (e: unknown) => void): void;
  destroy(): Promise<void>;
}

/** Installs the ClearKey map and the same-origin Authorization filter on a player. */
export function applyShakaKeysAndAuth(player: ShakaPlayer, keys: Record<string, string> | null, authorization: string | null, manifestUrl: string): void {
  player.configure({ drm: { clearKeys: keys ?? {} } });
  if (!authorization) return;
  const origin = originOf(manifestUrl);
  player.getNetworkingEngine()?.registerRequestFilter((_type, request) => {
    const first = request?.uris?.[0];
    if (first && origin && originOf(first) === origin) request.headers.Authorization = authorization;
  });
}

/** Subscribes variant events for a statistics collector while the source is current. */
export function watchShakaVariants(player: ShakaPlayer, stats: EngineStats | null | undefined, isCurrent: () => boolean): void {
  if (!stats) return;
  const report = () => {
    if (!isCurrent()) return;
    let detail = "variant changed";
    try {
      const active = player.getVariantTracks().find((t) => t.active);
      if (active?.height) detail = `variant ${active.height}p`;
      else if (active?.bandwidth) detail = `variant ${Math.round(active.bandwidth / 1000)}kbps`;
    } catch {
      // "variant changed" stands.
    }
    stats.emit("variant", detail);
  };
  player.addEventListener("adaptation", report);
  player.addEventListener("variantchanged", report);
}

export function activeVariantCodecs(player: ShakaPlayer, codec: CodecInfo): void {
  try {
    const active = player.getVariantTracks().find((t) => t.active);
    if (active?.videoCodec) codec.videoCodec = active.videoCodec;
    if (active?.audioCodec) codec.audioCodec = active.audioCodec;
  } catch {
    // No codecs known.
  }
}

export interface ShakaHolder {
  get(): { player: unknown; destroy(): void } | null;
  set(v: { player: unknown; destroy(): void } | null): void;
}

export interface AttachShakaOptions {
  element: HTMLVideoElement;
  url: string;
  drm: DrmInfo | null | undefined;
  codec: CodecInfo;
  holder: ShakaHolder;
  onFailure: (text: string) => void;
  isCurrent: () => boolean;
  stats?: EngineStats | null;
}

function destroyQuietly(p: { destroy(): unknown } | null | undefined): void {
  try {
    const r = p?.destroy() as Promise<void> | undefined;
    r?.catch?.(() => {});
  } catch {
    // Ignored.
  }
}

export async function attachShakaEngine(o: AttachShakaOptions, lib?: ShakaModule): Promise<void> {
  destroyQuietly(o.holder.get());
  o.holder.set(null);
  const split = splitUrlAuth(o.url);
  const shaka = lib ?? (await loadShaka());
  if (!o.isCurrent()) return;
  shaka.polyfill.installAll();
  if (!shaka.Player.isBrowserSupported()) return void o.onFailure(SHAKA_UNSUPPORTED_TEXT);
  const keys = clearKeysFor(o.drm);
  if (keys) {
    const supported = await clearKeySupported();
    if (!o.isCurrent()) return;
    if (!supported) return void o.onFailure(SHAKA_CLEARKEY_TEXT);
  }
  const player = new shaka.Player() as ShakaPlayer;
  const entry = { player, destroy: () => destroyQuietly(player) };
  let failed = false;
  const fail = (error: unknown) => {
    if (!o.isCurrent() || failed) return;
    failed = true;
    const text = shakaErrorText(error);
    logger.warn("[xt:player] shaka/DASH error:", text);
    o.codec.errorDetail = text;
    if (!o.codec.videoCodec) {
      const m = /codecs=\\?"?([^",\\]+)/i.exec(text);
      if (m?.[1]) o.codec.videoCodec = m[1].trim();
    }
    o.stats?.emit("engine-error", text);
    o.onFailure(text);
  };
  try {
    applyShakaKeysAndAuth(player, keys, split.authorization, split.url);
    player.addEventListener("error", (e) => fail((e as { detail?: unknown })?.detail ?? e));
    watchShakaVariants(player, o.stats, o.isCurrent);
    await player.attach(o.element);
    if (!o.isCurrent()) return entry.destroy();
    await player.load(split.url);
    if (!o.isCurrent()) return entry.destroy();
    o.holder.set(entry);
    activeVariantCodecs(player, o.codec);
    o.element.play()?.catch?.(() => {});
  } catch (e) {
    fail(e);
    if (o.holder.get() !== entry) entry.destroy();
  }
}
