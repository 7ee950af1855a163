// The "Add from website" dialog's quality probes: an HLS row's manifest read
// through the guarded native probe, its best variant as a label, and a master
// playlist's labels passed on to the sibling rows it names.
import { invoke } from "../../platform/host";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { describeBestVariant, parseHlsMasterPlaylist, type ParsedHlsPlaylist } from "../../data/stream-sniffer";
import type { Session } from "./session";
import { isPublicProbeUrl, withoutQuery } from "./urls";
import { refreshRow } from "./view";

export const TAG = "[xt:sniffer]";
export const PROBE_TIMEOUT_MS = 4000;
export const PROBE_MAX_BYTES = 2_097_152;
export const MAX_AUTO_PROBES = 3;
const PROBE_TYPES = new Set([
  "application/vnd.apple.mpegurl",
  "application/x-mpegurl",
  "audio/x-mpegurl",
  "audio/mpegurl",
  "text/plain",
  "application/octet-stream",
]);

const labelFor = (playlist: ParsedHlsPlaylist) => describeBestVariant(playlist, translate("sniffer.results.audio"));

function findSibling(s: Session, target: string, self: number): number {
  const exact = s.candidates.findIndex((c, j) => j !== self && c.url === target);
  if (exact >= 0) return exact;
  const bare = withoutQuery(target);
  return s.candidates.findIndex((c, j) => j !== self && withoutQuery(c.url) === bare);
}

function applyMaster(s: Session, i: number, playlist: ParsedHlsPlaylist): void {
  s.masters.add(i);
  const base = s.candidates[i].url;
  const audio = translate("sniffer.results.audio");
  const labelSibling = (uri: string, label: string) => {
    let resolved: string;
    try {
      resolved = new URL(uri, base).href;
    } catch {
      return;
    }
    const j = findSibling(s, resolved, i);
    if (j < 0) return;
    s.labels.set(j, label);
    s.authoritative.add(j);
    refreshRow(s, j);
  };
  for (const v of playlist.variants) {
    if (!v.uri) continue;
    const single = describeBestVariant({ isMaster: true, variants: [v], media: [] }, audio) ?? audio;
    labelSibling(v.uri, single === audio ? audio : `${translate("sniffer.results.video")} · ${single}`);
  }
  for (const m of playlist.media) {
    if (!m.uri) continue;
    let label = audio;
    if (m.language && m.language.toLowerCase() !== "und") label = `${audio} · ${m.language.toUpperCase()}`;
    else if (m.name) label = `${audio} · ${m.name}`;
    labelSibling(m.uri, label);
  }
}

export function probe(s: Session, i: number): void {
  const c = s.candidates[i];
  if (!c || c.kind !== "hls" || s.labels.has(i) || s.inFlight.has(i)) return;
  s.inFlight.add(i);
  const signal = s.probes.signal;
  const mine = s.generation;
  const run = async (): Promise<ParsedHlsPlaylist | null> => {
    if (!isPublicProbeUrl(c.url)) return null;
    try {
      const r = await invoke<{ status: number; contentType: string | null; body: string }>("probe_manifest", {
        url: c.url,
        userAgent: c.userAgent ?? null,
        referer: c.referer ?? null,
        timeoutMs: PROBE_TIMEOUT_MS,
        maxBytes: PROBE_MAX_BYTES,
      });
      if (r.status < 200 || r.status > 299) return null;
      const type = (r.contentType ?? "").split(";")[0].trim().toLowerCase();
      if (type && !PROBE_TYPES.has(type)) return null;
      return parseHlsMasterPlaylist(r.body);
    } catch (e) {
      logger.warn(`${TAG} probe_manifest failed:`, e);
      return null;
    }
  };
  void run().then((playlist) => {
    s.inFlight.delete(i);
    if (signal.aborted || mine !== s.generation || s.closed) return;
    if (!s.authoritative.has(i)) s.labels.set(i, playlist ? labelFor(playlist) : null);
    if (playlist?.isMaster) applyMaster(s, i, playlist);
    refreshRow(s, i);
  });
}

export function startAutoProbes(s: Session): void {
  for (let i = 0; i < s.candidates.length && s.autoProbes < MAX_AUTO_PROBES; i++) {
    const c = s.candidates[i];
    if (c.kind !== "hls" || s.labels.has(i) || s.inFlight.has(i)) continue;
    s.autoProbes++;
    probe(s, i);
  }
}
