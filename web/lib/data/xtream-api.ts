// Every player_api.php request goes through xtreamApiFetch, which tries the
// playlist's server and its mirrors in a ring starting at the one that last
// worked (the mirror pin), tells the user once per page when a backup took
// over, and rests 15 s on the pinned server when every candidate answered with
// an error. Playback addresses pick a live candidate with a one-byte probe.

import { getNetworkTimeoutSeconds } from "../platform/app-settings";
import {
  buildApiUrl,
  entryToCreds,
  getActiveEntry,
  getEntries,
  getMirrorPin,
  setMirrorPin,
  xtreamCandidatesFor,
  type PlaylistEntry,
  type XtreamCreds,
} from "./creds";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { providerFetch, type ProviderFetchInit } from "../provider/provider-fetch";
import { announceNotice } from "../platform/notice";

export const COOL_DOWN_MS = 15_000;
export const PROBE_TIMEOUT_MS = 5_000;
export const PROBE_REUSE_MS = 60_000;
const MIN_TRY_TIMEOUT_MS = 8_000;

export interface XtreamFetchOptions extends ProviderFetchInit {
  /** The playlist to ask; the selected one when absent. */
  entryId?: string;
}

export type StreamUrlBuilder = (creds: XtreamCreds) => string | Promise<string>;

const noticeShown = new Set<string>();
const coolDownAt = new Map<string, number>();
const probeCache = new Map<string, { index: number; at: number }>();

function forgetAll(): void {
  noticeShown.clear();
  coolDownAt.clear();
  probeCache.clear();
}

try {
  if (typeof document !== "undefined") document.addEventListener("xt:entries-updated", forgetAll);
} catch {
  // Without a document there is nothing to listen to.
}

function messageOf(e: unknown): string {
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

function showFailoverNotice(playlistId: string): void {
  if (noticeShown.has(playlistId)) return;
  noticeShown.add(playlistId);
  try {
    announceNotice({
      title: translate("backup.failoverNoticeTitle"),
      description: translate("backup.failoverNoticeBody"),
      variant: "default",
    });
  } catch {
    // The switch already happened; the notice is a courtesy.
  }
}

function tryTimeoutMs(): number {
  return Math.max(MIN_TRY_TIMEOUT_MS, getNetworkTimeoutSeconds() * 1000);
}

/** A signal that aborts after `ms` (a "TimeoutError") or when the caller's signal aborts. */
function trySignal(ms: number, caller?: AbortSignal | null): AbortSignal {
  const controller = new AbortController();
  if (caller?.aborted) {
    controller.abort(caller.reason);
    return controller.signal;
  }
  const timer = setTimeout(
    () => controller.abort(new DOMException("The operation timed out.", "TimeoutError")),
    ms,
  );
  (timer as unknown as { unref?: () => void }).unref?.();
  caller?.addEventListener(
    "abort",
    () => {
      clearTimeout(timer);
      controller.abort(caller.reason);
    },
    { once: true },
  );
  return controller.signal;
}

async function findEntry(entryId?: string): Promise<PlaylistEntry | null> {
  if (entryId) return (await getEntries()).find((e) => e._id === entryId) ?? null;
  return getActiveEntry();
}

/**
 * The answer of player_api.php with `action` (empty: the account document)
 * from the first candidate that answers OK, pinning it. When every candidate
 * answered with an error the last answer is returned; when none answered the
 * last exception is rethrown.
 */
export async function xtreamApiFetch(
  action: string,
  params: Record<string, string | number> = {},
  options: XtreamFetchOptions = {},
): Promise<Response> {
  const { entryId, signal: callerSignal, ...init } = options ?? {};
  const entry = await findEntry(entryId);
  const candidates = entry ? xtreamCandidatesFor(entry) : [];
  if (!entry || candidates.length === 0) throw new Error("xtreamApiFetch: no active Xtream playlist");
  const id = entry._id;
  const pinned = Math.min(getMirrorPin(id), candidates.length - 1);
  const timeoutMs = tryTimeoutMs();

  const attempt = (i: number) =>
    providerFetch(buildApiUrl(candidates[i]!, action, params), {
      ...init,
      logKind: "api",
      signal: trySignal(timeoutMs, callerSignal),
    });

  const resting = coolDownAt.get(id);
  if (resting !== undefined && Date.now() - resting < COOL_DOWN_MS) {
    const res = await attempt(pinned);
    if (res.ok) coolDownAt.delete(id);
    return res;
  }

  let lastAnswer: Response | null = null;
  let lastError: unknown = null;
  let threw = false;
  for (let r = 0; r < candidates.length; r++) {
    const i = (pinned + r) % candidates.length;
    try {
      const res = await attempt(i);
      if (res.ok) {
        if (i !== pinned) {
          logger.warn(`[xt:api] ${action}: pinned candidate ${pinned} failed, switching to ${i}`);
          showFailoverNotice(id);
        }
        setMirrorPin(id, i);
        coolDownAt.delete(id);
        return res;
      }
      lastAnswer = res;
      logger.warn(`[xt:api] ${action}: candidate ${i} returned HTTP ${res.status}`);
    } catch (e) {
      lastError = e;
      threw = true;
      logger.warn(`[xt:api] ${action}: candidate ${i} threw ${messageOf(e)}`);
    }
  }
  if (lastAnswer) {
    coolDownAt.set(id, Date.now());
    return lastAnswer;
  }
  if (threw) throw lastError;
  throw new Error(`xtreamApiFetch: ${action} - all candidates failed`);
}

/** True when a GET of the first byte answers 2xx within the probe time-out. */
async function probeAlive(url: string): Promise<boolean> {
  try {
    const res = await providerFetch(url, {
      headers: { Range: "bytes=0-0" },
      logKind: "api",
      signal: trySignal(PROBE_TIMEOUT_MS),
    });
    try {
      await res.body?.cancel();
    } catch {
      // The answer is all that was needed.
    }
    return res.status >= 200 && res.status <= 299;
  } catch {
    return false;
  }
}

/** A playback address on a candidate of the selected playlist that answers. */
export async function resolveStreamUrlWithFailover(build: StreamUrlBuilder): Promise<string> {
  const entry = await getActiveEntry();
  const candidates = entry ? xtreamCandidatesFor(entry) : [];
  if (!entry || candidates.length < 2) return build(candidates[0] ?? entryToCreds(null));
  const id = entry._id;
  const pinned = Math.min(getMirrorPin(id), candidates.length - 1);
  const cached = probeCache.get(id);
  if (cached && cached.index === pinned && Date.now() - cached.at < PROBE_REUSE_MS) return build(candidates[pinned]!);

  for (let r = 0; r < candidates.length; r++) {
    const i = (pinned + r) % candidates.length;
    const url = await build(candidates[i]!);
    if (!url || !(await probeAlive(url))) continue;
    if (i !== pinned) {
      logger.warn(`[xt:api] stream probe: candidate ${pinned} dead, switching to ${i}`);
      showFailoverNotice(id);
    }
    setMirrorPin(id, i);
    probeCache.set(id, { index: i, at: Date.now() });
    return url;
  }
  return build(candidates[pinned]!);
}
