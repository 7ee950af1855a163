// Audio tracks in one shape (AudioTrackSource) whatever offers them: hls.js,
// Shaka or a caller-side switcher; labels for people; and the shells' menus
// (ArtPlayer's own control, video.js's audio track list).
import type Artplayer from "artplayer";
import { escapeHtml } from "../../platform/format";
import { ICON_LANGUAGE } from "../../platform/icons";
import type { AudioTrackEntry, AudioTrackSource } from "./types";

export interface RawAudioTrack {
  id: string;
  name?: string | null;
  language?: string | null;
  active: boolean;
}

function displayNames(locale: string): Intl.DisplayNames | null {
  try {
    return new Intl.DisplayNames([locale, "en"], { type: "language" });
  } catch {
    return null;
  }
}

/** The language's display name, or null for an empty tag or "und"; a tag the formatter rejects stays as it is. */
export function languageDisplayName(names: Intl.DisplayNames | null, tag: string | null | undefined): string | null {
  const trimmed = (tag ?? "").trim();
  const t = trimmed.toLowerCase();
  if (!t || t === "und") return null;
  if (!names) return trimmed;
  try {
    return names.of(t) ?? trimmed;
  } catch {
    return trimmed;
  }
}

/** Merges a language name with a track name. */
export function mergeTrackLabel(language: string | null, name: string | null | undefined): string | null {
  const n = (name ?? "").trim();
  if (!language) return n || null;
  if (!n) return language;
  const l = language.toLowerCase();
  const lower = n.toLowerCase();
  if (lower === l) return language;
  if (lower.includes(l)) return n;
  if (l.includes(lower)) return language;
  return `${language} (${n})`;
}

/** Numbers repeated labels from the second occurrence on (English, English 2). */
export function numberRepeats(labels: string[]): string[] {
  const seen = new Map<string, number>();
  return labels.map((label) => {
    const k = (seen.get(label) ?? 0) + 1;
    seen.set(label, k);
    return k === 1 ? label : `${label} ${k}`;
  });
}

/** Labels tracks by language and name; unnamed ones are "<fallback> n", n their 1-based position. */
export function labelTracks<T extends { name?: string | null; language?: string | null }>(
  tracks: T[],
  locale: string,
  fallback: (position: number) => string,
): string[] {
  const names = displayNames(locale);
  const raw = tracks.map((t, i) => mergeTrackLabel(languageDisplayName(names, t.language), t.name) ?? fallback(i + 1));
  return numberRepeats(raw);
}

export function labelAudioTracks(tracks: RawAudioTrack[], locale = "en"): AudioTrackEntry[] {
  const labels = labelTracks(tracks, locale, (n) => `Audio ${n}`);
  return tracks.map((t, i) => {
    const lang = (t.language ?? "").trim();
    return { id: t.id, label: labels[i]!, language: lang ? lang : null, active: !!t.active };
  });
}

interface HlsLike {
  audioTracks?: Array<{ id?: number; name?: string; lang?: string }>;
  audioTrack: number;
  on(event: string, fn: () => void): void;
  off(event: string, fn: () => void): void;
}

const HLS_AUDIO_EVENTS = ["hlsAudioTracksUpdated", "hlsAudioTrackSwitched"];

export function createHlsAudioSource(hls: HlsLike): AudioTrackSource {
  const subscribers = new Set<() => void>();
  const notify = () => {
    for (const cb of [...subscribers]) {
      try {
        cb();
      } catch {
        // A subscriber's failure stays its own.
      }
    }
  };
  for (const ev of HLS_AUDIO_EVENTS) hls.on(ev, notify);
  const ids = () => (hls.audioTracks ?? []).map((t, i) => String(t.id ?? i));
  return {
    list() {
      const tracks = hls.audioTracks ?? [];
      return labelAudioTracks(tracks.map((t, i) => ({ id: String(t.id ?? i), name: t.name ?? null, language: t.lang ?? null, active: i === hls.audioTrack })));
    },
    select(id) {
      const index = ids().indexOf(String(id));
      if (index >= 0) hls.audioTrack = index;
    },
    subscribe(cb) {
      subscribers.add(cb);
      return () => void subscribers.delete(cb);
    },
    dispose() {
      for (const ev of HLS_AUDIO_EVENTS) {
        try {
          hls.off(ev, notify);
        } catch {
          // Already destroyed.
        }
      }
      subscribers.clear();
    },
  };
}

interface ShakaAudioTrack {
  id?: number | string;
  label?: string | null;
  language?: string | null;
  active?: boolean;
  roles?: string[];
}

interface ShakaVariant {
  id?: number;
  language?: string | null;
  label?: string | null;
  active?: boolean;
  audioId?: number | null;
  audioBandwidth?: number | null;
  channelsCount?: number | null;
  roles?: string[];
  audioRoles?: string[] | null;
}

interface ShakaPlayerLike {
  getAudioTracks?: () => ShakaAudioTrack[];
  selectAudioTrack?: (track: ShakaAudioTrack, safeMargin?: number) => void;
  getVariantTracks?: () => ShakaVariant[];
  selectAudioLanguage?: (language: string, role?: string) => void;
  selectVariantTrack?: (variant: ShakaVariant, clearBuffer?: boolean, safeMargin?: number) => void;
  configure?: (config: unknown) => void;
  addEventListener(event: string, fn: () => void): void;
  removeEventListener(event: string, fn: () => void): void;
}

/** One variant per audio rendition: grouped by language and audio id (else bandwidth), the active one kept. */
export function groupShakaAudioVariants(variants: ShakaVariant[]): Array<{ variant: ShakaVariant; index: number }> {
  const groups = new Map<string, { variant: ShakaVariant; index: number }>();
  variants.forEach((variant, index) => {
    const key = `${variant.language ?? ""}|${variant.audioId ?? variant.audioBandwidth ?? ""}`;
    const had = groups.get(key);
    if (!had || (variant.active && !had.variant.active)) groups.set(key, { variant, index });
  });
  return [...groups.values()].sort((a, b) => a.index - b.index);
}

const SHAKA_AUDIO_EVENTS = ["trackschanged", "variantchanged", "adaptation"];

export function createShakaAudioSource(player: ShakaPlayerLike): AudioTrackSource {
  const subscribers = new Set<() => void>();
  const direct = typeof player.getAudioTracks === "function" && typeof player.selectAudioTrack === "function";

  const directTracks = () => (player.getAudioTracks?.() ?? []).map((t, i) => ({ track: t, id: String(t.id ?? i) }));
  const variantEntries = () =>
    groupShakaAudioVariants(player.getVariantTracks?.() ?? []).map(({ variant, index }) => ({
      variant,
      id: String(variant.audioId ?? variant.id ?? index),
    }));

  const list = (): AudioTrackEntry[] => {
    if (direct) {
      return labelAudioTracks(directTracks().map(({ track, id }) => ({ id, name: track.label ?? null, language: track.language ?? null, active: !!track.active })));
    }
    return labelAudioTracks(
      variantEntries().map(({ variant, id }) => {
        const suffix = variant.channelsCount === 6 ? " 5.1" : variant.channelsCount === 2 ? " 2.0" : "";
        return { id, name: variant.label ? `${variant.label}${suffix}` : null, language: variant.language ?? null, active: !!variant.active };
      }),
    );
  };

  const signature = () => list().map((t) => `${t.id}|${t.label}|${t.active}`).join(",");
  let last = signature();
  const onChange = () => {
    const now = signature();
    if (now === last) return;
    last = now;
    for (const cb of [...subscribers]) {
      try {
        cb();
      } catch {
        // A subscriber's failure stays its own.
      }
    }
  };
  for (const ev of SHAKA_AUDIO_EVENTS) player.addEventListener(ev, onChange);

  return {
    list,
    select(id) {
      try {
        if (direct) {
          const hit = directTracks().find((t) => t.id === String(id));
          if (hit) player.selectAudioTrack!(hit.track, 4);
          return;
        }
        const hit = variantEntries().find((v) => v.id === String(id));
        if (!hit) return;
        const v = hit.variant;
        if (v.language && typeof player.selectAudioLanguage === "function") {
          player.selectAudioLanguage(v.language, (v.audioRoles ?? v.roles ?? [])[0]);
        } else {
          player.configure?.({ abr: { enabled: false } });
          player.selectVariantTrack?.(v, true, 4);
        }
      } catch {
        // A refused switch leaves the current track playing.
      }
    },
    subscribe(cb) {
      subscribers.add(cb);
      return () => void subscribers.delete(cb);
    },
    dispose() {
      for (const ev of SHAKA_AUDIO_EVENTS) {
        try {
          player.removeEventListener(ev, onChange);
        } catch {
          // Already destroyed.
        }
      }
      subscribers.clear();
    },
  };
}

export interface AudioMenuBridge {
  setSource(source: AudioTrackSource | null): void;
  dispose(): void;
}

/**
 * The ownership rule every bridge keeps: a source handed over belongs to the
 * bridge; a replaced one is disposed. `render` runs on every change.
 */
function ownedSource(render: (source: AudioTrackSource | null) => void): AudioMenuBridge {
  let current: AudioTrackSource | null = null;
  let unsubscribe: (() => void) | null = null;
  const release = () => {
    const s = current;
    current = null;
    try {
      unsubscribe?.();
    } catch {
      // Ignored.
    }
    unsubscribe = null;
    try {
      s?.dispose();
    } catch {
      // Ignored.
    }
  };
  return {
    setSource(source) {
      if (source === current) return;
      release();
      current = source;
      if (source) unsubscribe = source.subscribe(() => render(current));
      render(source);
    },
    dispose() {
      release();
      render(null);
    },
  };
}

/** A bridge that owns its source and shows no menu (the Shaka UI shell). */
export function createAudioMenuBridge(): AudioMenuBridge {
  return ownedSource(() => {});
}

/** An engine source with no tracks (engines that offer none). */
export function createEmptyAudioSource(): AudioTrackSource {
  return { list: () => [], select() {}, subscribe: () => () => {}, dispose() {} };
}

const ART_AUDIO_CONTROL = "xtAudio";

interface ArtControls {
  add(option: Record<string, unknown>): unknown;
  remove(name: string): void;
}

/** ArtPlayer's audio control: one selector entry per track, shown from two tracks on. */
export function createArtAudioControl(art: Artplayer, translate: (key: string) => string): AudioMenuBridge {
  let ready = !!(art as unknown as { isReady?: boolean }).isReady;
  let shown = false;
  let latest: AudioTrackSource | null = null;
  const controls = () => (art as unknown as { controls: ArtControls }).controls;
  const remove = () => {
    if (!shown) return;
    shown = false;
    try {
      controls().remove(ART_AUDIO_CONTROL);
    } catch {
      // Already gone with the player.
    }
  };
  const render = (source: AudioTrackSource | null) => {
    latest = source;
    if (!ready) return;
    remove();
    const tracks = source?.list() ?? [];
    if (!source || tracks.length < 2) return;
    const label = escapeHtml(translate("player.audio"));
    try {
      controls().add({
        name: ART_AUDIO_CONTROL,
        position: "right",
        index: 6,
        html: `<i class="art-icon" role="img" aria-label="${label}" style="width:22px;height:22px;display:inline-flex">${ICON_LANGUAGE}</i>`,
        // No tooltip: ArtPlayer draws it over the list the hover opens.
        selector: tracks.map((t) => ({ html: escapeHtml(t.label), value: t.id, default: t.active })),
        onSelect: (item: { value?: unknown }) => {
          source.select(String(item.value));
          return item && (item as { html?: string }).html;
        },
      });
      shown = true;
    } catch {
      // ArtPlayer refused the control; the source still plays.
    }
  };
  const bridge = ownedSource(render);
  if (!ready) {
    art.on("ready", () => {
      ready = true;
      render(latest);
    });
  }
  return bridge;
}

interface VjsAudioTrack {
  id: string;
  enabled: boolean;
}

interface VjsAudioTrackList extends ArrayLike<VjsAudioTrack> {
  addTrack(track: unknown): void;
  removeTrack(track: unknown): void;
  addEventListener(event: string, fn: () => void): void;
  removeEventListener(event: string, fn: () => void): void;
}

interface VideojsLike {
  AudioTrack: new (options: Record<string, unknown>) => unknown;
}

/** Mirrors the source into video.js's audio track list; a choice in its menu selects the track. */
export function createVideojsAudioBridge(videojs: VideojsLike, player: { audioTracks(): VjsAudioTrackList }): AudioMenuBridge {
  let own = false;
  let current: AudioTrackSource | null = null;
  const list = () => {
    try {
      return player.audioTracks();
    } catch {
      return null;
    }
  };
  const empty = (l: VjsAudioTrackList) => {
    for (let i = l.length - 1; i >= 0; i--) l.removeTrack(l[i]);
  };
  const render = (source: AudioTrackSource | null) => {
    current = source;
    const l = list();
    if (!l) return;
    own = true;
    try {
      empty(l);
      for (const t of source?.list() ?? []) {
        l.addTrack(new videojs.AudioTrack({ id: t.id, kind: t.active ? "main" : "alternative", label: t.label, language: t.language ?? "", enabled: t.active }));
      }
    } catch {
      // The player was disposed meanwhile.
    } finally {
      own = false;
    }
  };
  const onChange = () => {
    if (own || !current) return;
    const l = list();
    if (!l) return;
    for (let i = 0; i < l.length; i++) {
      if (l[i]!.enabled) {
        current.select(String(l[i]!.id));
        return;
      }
    }
  };
  list()?.addEventListener("change", onChange);
  const bridge = ownedSource(render);
  return {
    setSource: bridge.setSource,
    dispose() {
      bridge.dispose();
      try {
        list()?.removeEventListener("change", onChange);
      } catch {
        // Ignored.
      }
    },
  };
}
