// The pages' side of updates: the running version, the release feed check
// shared by every caller on the page, the store-build test, the retry of
// updater calls that failed for a passing network reason, and the addresses
// the update screens link to.
import { compareVersions, UPDATE_CHANNEL_EVENT } from "./app-settings";
import { hasHost, invoke } from "./host";
import { logger } from "./log";

/** The release feed ("/releases/latest.json" on the update host); "" when the build has none. */
export function updateFeedUrl(): string {
  return (import.meta.env?.PUBLIC_XT_UPDATE_FEED_URL as string | undefined) ?? "";
}
export const UPDATE_FEED_URL: string = updateFeedUrl();
/** The download page; "" when the build has none (its links are hidden). */
export const DOWNLOAD_PAGE_URL: string = (import.meta.env?.PUBLIC_XT_DOWNLOAD_PAGE_URL as string | undefined) ?? "";
export const STORE_UPDATES_URL = "ms-windows-store://downloadsandupdates";

export interface UpdateCheckResult {
  current: string;
  latest: string;
  latestTag: string;
  latestUrl: string;
  publishedAt?: string;
  notes?: string;
  updateAvailable: boolean;
}

const TRANSIENT =
  /error sending request|error decoding response|timed? ?out|connection (reset|closed|refused|aborted)|dns error|network|failed to fetch/i;
const TRIES = 3;

/** Drops one leading "v" or "V". */
export function stripVersionPrefix(version: string): string {
  return version.replace(/^[vV]/, "");
}

export async function getAppVersion(): Promise<string | null> {
  try {
    return await invoke<string>("plugin:app|version");
  } catch {
    const meta = typeof document !== "undefined" ? document.querySelector<HTMLMetaElement>('meta[name="x-app-version"]') : null;
    return meta?.content || null;
  }
}

export function isTransientUpdateError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : error == null ? "" : String(error);
  return TRANSIENT.test(text);
}

/** Runs `call` up to three times while it fails transiently, waiting 700 ms × attempt between tries. */
export async function withUpdateRetry<T>(call: () => Promise<T>): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await call();
    } catch (e) {
      if (attempt >= TRIES || !isTransientUpdateError(e)) throw e;
      logger.warn(`[xt:update-check] transient failure ${attempt}/${TRIES}, retrying:`, e);
      await new Promise((resolve) => setTimeout(resolve, 700 * attempt));
    }
  }
}

export async function resolveUpdateFeedUrl(): Promise<string> {
  return updateFeedUrl();
}

export function resolveDownloadPageUrl(): string {
  return DOWNLOAD_PAGE_URL;
}

export function isPlayStoreInstall(): boolean {
  return false;
}

let shared: Promise<UpdateCheckResult | null> | null = null;
let generation = 0;

if (typeof document !== "undefined") {
  document.addEventListener(UPDATE_CHANNEL_EVENT, () => {
    generation++;
    shared = null;
  });
}

/** The release feed document and its version; null when it names none. Throws without a feed or on a failed fetch. */
export async function fetchUpdateFeed(): Promise<{ feed: Record<string, unknown>; version: string } | null> {
  const url = updateFeedUrl();
  if (!url) throw new Error("no update feed configured");
  const res = await fetch(url);
  if (!res.ok) throw new Error(`Update feed ${res.status}`);
  const feed = (await res.json()) as Record<string, unknown> | null;
  const version = feed?.version;
  if (!feed || typeof version !== "string" || !version.trim()) return null;
  return { feed, version };
}

async function readFeed(): Promise<UpdateCheckResult | null> {
  const started = generation;
  try {
    const current = await getAppVersion();
    if (current == null) return null;
    const read = await fetchUpdateFeed();
    if (!read) return null;
    const { feed, version } = read;
    const latest = stripVersionPrefix(version);
    const result: UpdateCheckResult = {
      current,
      latest,
      latestTag: `v${latest}`,
      latestUrl: DOWNLOAD_PAGE_URL,
      ...(feed?.pub_date !== undefined ? { publishedAt: feed.pub_date as string } : {}),
      notes: feed?.notes as string | undefined,
      updateAvailable: compareVersions(latest, current) > 0,
    };
    return generation === started ? result : null;
  } catch (e) {
    logger.warn("[xt:update-check] check failed:", e);
    return null;
  }
}

/** The feed compared with the running version; callers on the page share one answer. */
export function checkForUpdate(): Promise<UpdateCheckResult | null> {
  if (shared) return shared;
  const pending = readFeed();
  shared = pending;
  void pending.then((r) => {
    if (r === null && shared === pending) shared = null;
  });
  return pending;
}

let storeBuild: boolean | null = null;

/** True only for a copy run from a Windows Store package folder. */
export async function isStoreBuild(): Promise<boolean> {
  if (storeBuild !== null) return storeBuild;
  const ua = typeof navigator !== "undefined" ? navigator.userAgent || "" : "";
  if (!hasHost() || !/windows/i.test(ua)) {
    storeBuild = false;
    return false;
  }
  try {
    storeBuild = (await invoke<boolean>("is_store_build")) === true;
  } catch (e) {
    logger.warn("[xt:update-check] is_store_build failed:", e);
    storeBuild = false;
  }
  return storeBuild;
}
