// The page's side of the native warm-up downloader. It decides which catalogue
// kinds of a playlist need a download, describes them as a job (steps per
// kind, the playlist's mirrors as candidates with the pinned one first),
// starts the job or joins the running one, follows it through the native
// events and a status poll, reads each finished kind's staged documents back
// into the catalogue cache, acknowledges them, and reports with the
// catalogue's DOM events so the native path looks like the page path. Outside
// the desktop program its exports decline and the page path runs.

import { getNetworkTimeoutSeconds, getUserAgent } from "../platform/app-settings";
import { getCached, hasInflightFetch, hydrate, invalidateCustomDependents, keepInMemory, peekStored, storeCached, type StoredFacts } from "./cache";
import {
  CATALOG_WARMED_EVENT,
  CATALOG_WARMING_BYTES_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_START_EVENT,
  LIVE_CATALOG_TTL_MS,
  catalogLoaders,
  type CatalogLoaders,
  type WarmupKind,
  type WarmupResult,
} from "./catalog-warmup";
import {
  buildApiUrl,
  entryToCreds,
  getEntries,
  getMirrorPin,
  isCustomHost,
  isDesktopHost,
  isLikelyM3USource,
  isLocalM3UHost,
  setMirrorPin,
  xtreamCandidatesFor,
  type PlaylistEntry,
  type XtreamCreds,
} from "./creds";
import { ensureUserInfo } from "./account-info";
import { invoke, listen, type UnlistenFn } from "../platform/host";
import { logger, redact } from "../platform/log";
import { DEFAULT_USER_AGENT, splitUrlAuth } from "../provider/provider-fetch";

export const POLL_INTERVAL_MS = 2_500;
export const POLL_FAILURES_BEFORE_GIVING_UP = 3;
export const STATUS_TIMEOUT_MS = 4_000;
export { DEFAULT_USER_AGENT };

const KINDS: readonly WarmupKind[] = ["live", "vod", "series"];
const ACTIONS: Record<WarmupKind, { categories: string; streams: string; member: string }> = {
  live: { categories: "get_live_categories", streams: "get_live_streams", member: "streams" },
  vod: { categories: "get_vod_categories", streams: "get_vod_streams", member: "movies" },
  series: { categories: "get_series_categories", streams: "get_series", member: "series" },
};
// What the native side answers for a staged text that is not UTF-8.
const NOT_UTF8 = /valid UTF-8/i;

// ---- Records ----

export interface WarmupRequestSpec {
  url: string;
  authorization: string | null;
  userAgent: string | null;
  mirrorIndex: number;
}
export interface WarmupStepSpec {
  name: string;
  emitBytes: boolean;
  candidates: WarmupRequestSpec[];
}
export interface WarmupKindSpec {
  kind: WarmupKind;
  steps: WarmupStepSpec[];
}
export interface WarmupJobSpec {
  playlistId: string;
  force: boolean;
  timeoutMs: number;
  kinds: WarmupKindSpec[];
}
export interface WarmupStagedFile {
  step: string;
  path: string;
}
export interface WarmupKindStatus {
  kind: WarmupKind;
  state: "pending" | "downloading" | "done" | "error" | "ingested";
  bytes: number;
  totalBytes: number;
  winningMirrorIndex: number | null;
  stagedFiles: WarmupStagedFile[];
  error: string | null;
}
export interface WarmupJobStatus {
  jobId: string;
  playlistId: string;
  force: boolean;
  state: "running" | "done" | "cancelled";
  kinds: WarmupKindStatus[];
}
export interface WarmupStartResult {
  jobId: string;
  joined: boolean;
  status: WarmupJobStatus;
}

export type JobSource =
  | { type: "xtream"; candidates: Array<{ host: string; port: string; user: string; pass: string }>; startIndex: number }
  | { type: "m3u"; url: string };

export interface PlaylistContext {
  pid: string;
  isM3U: boolean;
  entry: PlaylistEntry;
  sourceUrl: string;
}

export interface KindFacts {
  isM3U: boolean;
  force: boolean;
  allHot: boolean;
  liveCached: boolean;
  liveInflight: boolean;
  vodCached: boolean;
  vodInflight: boolean;
  seriesCached: boolean;
  seriesInflight: boolean;
}

export interface KindPlan {
  nativeKinds: WarmupKind[];
  cachedKinds: WarmupKind[];
  pageKinds: WarmupKind[];
  showWarming: boolean;
  joinedRunningJob: boolean;
}

// ---- Spec building and planning ----

export function buildXtreamKindSpec(
  kind: WarmupKind,
  candidates: ReadonlyArray<{ host: string; port: string; user: string; pass: string }>,
  startIndex: number,
  userAgent: string,
): WarmupKindSpec {
  const n = candidates.length;
  const start = n === 0 ? 0 : (((Math.trunc(startIndex) || 0) % n) + n) % n;
  const order = Array.from({ length: n }, (_, i) => (start + i) % n);
  const list = (action: string): WarmupRequestSpec[] =>
    order.map((i) => ({
      url: buildApiUrl(candidates[i]!, action),
      authorization: null,
      userAgent,
      mirrorIndex: i,
    }));
  const a = ACTIONS[kind];
  return {
    kind,
    steps: [
      { name: "categories", emitBytes: false, candidates: list(a.categories) },
      { name: "streams", emitBytes: true, candidates: list(a.streams) },
    ],
  };
}

export function buildWarmupSpec(
  playlistId: string,
  force: boolean,
  timeoutSeconds: number,
  userAgent: string,
  kinds: readonly WarmupKind[],
  source: JobSource,
): WarmupJobSpec {
  const timeoutMs = Math.max(8_000, Math.round((Number(timeoutSeconds) || 0) * 1000));
  let specs: WarmupKindSpec[];
  if (source.type === "xtream") {
    specs = kinds.map((k) => buildXtreamKindSpec(k, source.candidates, source.startIndex, userAgent));
  } else {
    const { url, authorization } = splitUrlAuth(source.url);
    specs = kinds.includes("live")
      ? [
          {
            kind: "live",
            steps: [
              { name: "playlist", emitBytes: true, candidates: [{ url, authorization: authorization ?? null, userAgent, mirrorIndex: 0 }] },
            ],
          },
        ]
      : [];
  }
  return { playlistId, force, timeoutMs, kinds: specs };
}

export function buildSource(entry: PlaylistEntry, creds: XtreamCreds, isM3U: boolean): JobSource {
  if (isM3U) return { type: "m3u", url: creds.host };
  const candidates = xtreamCandidatesFor(entry).map(({ host, port, user, pass }) => ({ host, port, user, pass }));
  const n = candidates.length;
  return { type: "xtream", candidates, startIndex: n === 0 ? 0 : Math.min(getMirrorPin(entry._id), n - 1) };
}

export function planKinds(facts: KindFacts, running: readonly WarmupKindStatus[] | null): KindPlan {
  const pageKinds: WarmupKind[] = facts.isM3U ? ["vod", "series"] : [];
  const needs = (cached: boolean, inflight: boolean) => facts.force || (!cached && !inflight);
  let nativeKinds: WarmupKind[] = [];
  if (needs(facts.liveCached, facts.liveInflight)) nativeKinds.push("live");
  if (!facts.isM3U) {
    if (needs(facts.vodCached, facts.vodInflight)) nativeKinds.push("vod");
    if (needs(facts.seriesCached, facts.seriesInflight)) nativeKinds.push("series");
  }
  let joinedRunningJob = false;
  if (nativeKinds.length === 0 && running) {
    const left = running
      .filter((k) => k.state !== "ingested")
      .map((k) => k.kind)
      .filter((k) => !facts.isM3U || k === "live");
    const unique = KINDS.filter((k) => left.includes(k));
    if (unique.length) {
      nativeKinds = unique;
      joinedRunningJob = true;
    }
  }
  const cachedKinds = KINDS.filter((k) => !nativeKinds.includes(k) && !pageKinds.includes(k));
  return { nativeKinds, cachedKinds, pageKinds, showWarming: !facts.allHot || joinedRunningJob, joinedRunningJob };
}

// ---- Events ----

function emit(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // A failed dispatch changes nothing.
  }
}

function progress(playlistId: string, kind: WarmupKind, detail: Record<string, unknown>): void {
  emit(CATALOG_WARMING_PROGRESS_EVENT, { playlistId, kind, ...detail });
}

function messageOf(e: unknown): string {
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") return (e as { message: string }).message;
  try {
    return String(e);
  } catch {
    return "error";
  }
}

function isKind(v: unknown): v is WarmupKind {
  return v === "live" || v === "vod" || v === "series";
}

function cacheKindFor(kind: WarmupKind, isM3U: boolean): string {
  return kind === "live" && isM3U ? "m3u" : kind;
}

function cachedRows(pid: string, cacheKind: string): unknown[] | null {
  const hit = getCached<unknown[]>(pid, cacheKind);
  return hit ? (Array.isArray(hit.data) ? hit.data : []) : null;
}

// ---- Trackers and handles ----

class KindTracker {
  /** The length of the list the kind settled with. */
  count = 0;
  error: string | null = null;
  settled = false;
  ingesting = false;
  /** The kind is being loaded by the page path instead (staged text not UTF-8). */
  viaPage = false;
  readonly settledPromise: Promise<void>;
  private resolveSettled!: () => void;
  constructor(readonly cacheKind: string) {
    this.settledPromise = new Promise((r) => (this.resolveSettled = r));
  }
  settle(): void {
    if (this.settled) return;
    this.settled = true;
    this.resolveSettled();
  }
}

class WarmupJobHandle {
  readonly trackers = new Map<WarmupKind, KindTracker>();
  pollFailureCount = 0;
  // An event of the job arrived since the last poll: the native side is
  // working, and a status answer that is late (a busy machine) is not a sign
  // that it stopped.
  private heardSincePoll = false;
  private unlisteners: UnlistenFn[] = [];
  private timer: ReturnType<typeof setInterval> | null = null;
  ended = false;

  constructor(
    readonly jobId: string,
    readonly playlistId: string,
    readonly context: PlaylistContext,
    kinds: readonly WarmupKind[],
  ) {
    for (const k of kinds) this.addTracker(k);
    void this.subscribe();
    this.timer = setInterval(() => void this.poll(), POLL_INTERVAL_MS);
  }

  addTracker(kind: WarmupKind): KindTracker {
    let t = this.trackers.get(kind);
    if (!t) {
      t = new KindTracker(cacheKindFor(kind, this.context.isM3U));
      this.trackers.set(kind, t);
    }
    return t;
  }

  private async subscribe(): Promise<void> {
    const mine = (p: unknown): p is Record<string, unknown> => {
      const ours = !!p && typeof p === "object" && (p as { jobId?: unknown }).jobId === this.jobId && isKind((p as { kind?: unknown }).kind);
      if (ours) this.heardSincePoll = true;
      return ours;
    };
    try {
      const subs = await Promise.all([
        listen("xt:warmup-progress", (e) => {
          const p = e.payload;
          if (!mine(p)) return;
          emit(CATALOG_WARMING_BYTES_EVENT, {
            playlistId: this.playlistId,
            kind: p.kind,
            bytes: Number(p.bytes) || 0,
            total: Number(p.totalBytes) || 0,
          });
        }),
        listen("xt:warmup-kind-done", (e) => {
          const p = e.payload;
          if (!mine(p)) return;
          void this.ingest(p.kind as WarmupKind, Number(p.winningMirrorIndex) || 0, (p.stagedFiles as WarmupStagedFile[]) ?? []);
        }),
        listen("xt:warmup-kind-error", (e) => {
          const p = e.payload;
          if (!mine(p)) return;
          this.fail(p.kind as WarmupKind, typeof p.error === "string" ? p.error : "OTHER:unknown");
        }),
      ]);
      if (this.ended) this.unlistenAll(subs);
      else this.unlisteners = subs;
    } catch (e) {
      logger.warn("[xt:warmup-native] listen setup failed:", messageOf(e));
    }
  }

  private unlistenAll(list: UnlistenFn[]): void {
    for (const u of list) {
      try {
        u();
      } catch (e) {
        logger.warn("[xt:warmup-native] unlisten failed:", messageOf(e));
      }
    }
  }

  private async poll(): Promise<void> {
    if (this.ended) return;
    try {
      const status = await raceStatus();
      this.pollFailureCount = 0;
      this.heardSincePoll = false;
      if (!status || this.ended) return;
      if (status.jobId !== this.jobId) {
        // The job this page followed was replaced; nothing more will come for it.
        this.giveUp("OTHER:superseded");
        if (current === this) current = null;
        return;
      }
      this.apply(status);
    } catch (e) {
      logger.warn("[xt:warmup-native] status poll failed:", messageOf(e));
      if (this.heardSincePoll) {
        this.heardSincePoll = false;
        this.pollFailureCount = 0;
        return;
      }
      this.pollFailureCount++;
      if (this.pollFailureCount >= POLL_FAILURES_BEFORE_GIVING_UP) {
        logger.warn("[xt:warmup-native] abandoning unreachable job:", this.jobId);
        this.giveUp("OTHER:poll_unavailable");
        if (current === this) current = null;
      }
    }
  }

  apply(status: WarmupJobStatus): void {
    for (const ks of status.kinds ?? []) {
      const t = this.trackers.get(ks.kind);
      if (!t || t.settled) continue;
      switch (ks.state) {
        case "ingested": {
          t.count = cachedRows(this.playlistId, t.cacheKind)?.length ?? 0;
          progress(this.playlistId, ks.kind, { status: "done", count: t.count });
          t.settle();
          break;
        }
        case "done":
          void this.ingest(ks.kind, ks.winningMirrorIndex ?? 0, ks.stagedFiles ?? []);
          break;
        case "error":
          this.fail(ks.kind, ks.error || "OTHER:unknown");
          break;
        default:
          if (status.state === "cancelled") break;
          emit(CATALOG_WARMING_BYTES_EVENT, {
            playlistId: this.playlistId,
            kind: ks.kind,
            bytes: Number(ks.bytes) || 0,
            total: Number(ks.totalBytes) || 0,
          });
      }
    }
    // A cancelled job sends nothing more for the kinds it left unfinished.
    if (status.state === "cancelled") {
      for (const [kind, t] of this.trackers) if (!t.settled && !t.ingesting) this.fail(kind, "OTHER:cancelled");
    }
    this.endIfSettled();
  }

  async ingest(kind: WarmupKind, mirrorIndex: number, staged: readonly WarmupStagedFile[]): Promise<void> {
    const t = this.trackers.get(kind);
    if (!t || t.settled || t.ingesting) return;
    t.ingesting = true;
    try {
      try {
        t.count = (await ingestStaged(this.jobId, kind, t.cacheKind, staged, mirrorIndex, this.context)).length;
      } catch (e) {
        if (!NOT_UTF8.test(messageOf(e)) || kind !== "live" || !this.context.isM3U) throw e;
        // A playlist in another encoding: the page path decodes it (Windows-1252).
        logger.warn("[xt:warmup-native] staged playlist is not UTF-8, loading it through the page");
        t.viaPage = true;
        t.count = (await catalogLoaders().ensureLive(entryToCreds(this.context.entry), this.playlistId, { force: true, includeHidden: true })).length;
      }
      await invoke("warmup_ack", { jobId: this.jobId, kind });
      progress(this.playlistId, kind, { status: "done", count: t.count });
    } catch (e) {
      const error = messageOf(e);
      t.error = error;
      logger.warn(`[xt:warmup-native] ingest failed for ${kind}:`, redact(error));
      progress(this.playlistId, kind, { status: "error", error });
    } finally {
      t.ingesting = false;
      t.settle();
      this.endIfSettled();
    }
  }

  fail(kind: WarmupKind, error: string): void {
    const t = this.trackers.get(kind);
    if (!t || t.settled) return;
    t.error = error;
    progress(this.playlistId, kind, { status: "error", error });
    t.settle();
    this.endIfSettled();
  }

  giveUp(error: string): void {
    for (const t of this.trackers.values()) {
      if (t.settled) continue;
      if (!t.error) t.error = error;
      t.settle();
    }
    this.end();
  }

  private endIfSettled(): void {
    for (const t of this.trackers.values()) if (!t.settled) return;
    this.end();
    if (current === this) current = null;
  }

  end(): void {
    if (this.ended) return;
    this.ended = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    const subs = this.unlisteners;
    this.unlisteners = [];
    this.unlistenAll(subs);
  }
}

let current: WarmupJobHandle | null = null;
let sharedStatus: Promise<WarmupJobStatus | null> | null = null;

function makeCurrent(handle: WarmupJobHandle): void {
  if (current && current !== handle) current.giveUp("OTHER:superseded");
  current = handle;
}

function raceStatus(): Promise<WarmupJobStatus | null> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("warmup_status invoke timed out")), STATUS_TIMEOUT_MS);
    invoke<WarmupJobStatus | null>("warmup_status").then(
      (v) => {
        clearTimeout(timer);
        resolve(v ?? null);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

function statusQuery(): Promise<WarmupJobStatus | null> {
  if (sharedStatus) return sharedStatus;
  sharedStatus = raceStatus()
    .catch((e) => {
      if (messageOf(e) === "warmup_status invoke timed out") logger.warn("[xt:warmup-native] status query timed out");
      else logger.warn("[xt:warmup-native] status query failed:", messageOf(e));
      return null;
    })
    .finally(() => {
      sharedStatus = null;
    });
  return sharedStatus;
}

// ---- Reading staged documents ----

function stagedText(jobId: string, kind: WarmupKind, step: string): Promise<string> {
  return invoke<string>("warmup_read_staged", { jobId, kind, step });
}

export async function ingestStaged(
  jobId: string,
  kind: WarmupKind,
  cacheKind: string,
  staged: readonly WarmupStagedFile[],
  mirrorIndex: number,
  context: PlaylistContext,
): Promise<unknown[]> {
  const has = (step: string) => staged.some((f) => f && f.step === step);
  const pid = context.pid;
  if (cacheKind === "m3u") {
    if (!has("playlist")) return [];
    const text = await stagedText(jobId, kind, "playlist");
    const e = context.entry;
    const { channels, epgUrls } = await catalogLoaders().m3uTextToChannelsAsync(text, {
      sourceUrl: context.sourceUrl,
      streamHeaders: e.streamHeaders ?? null,
      logo: e.logo ?? null,
      manifestType: e.manifestType ?? null,
      drmScheme: e.drmScheme ?? null,
      licenseKey: e.licenseKey ?? null,
    });
    await catalogLoaders().storeM3UEpgUrls(pid, epgUrls);
    // Stored before the caller acknowledges: the acknowledgement lets the job drop its staged files.
    await storeCached(pid, "m3u", channels, LIVE_CATALOG_TTL_MS);
    return channels;
  }
  setMirrorPin(pid, mirrorIndex);
  const categories = has("categories") ? await stagedText(jobId, kind, "categories") : null;
  const streams = has("streams") ? await stagedText(jobId, kind, "streams") : null;
  // A large list is parsed in a worker of its own: the provider's whole answer as objects never lands in this page.
  const rows = await catalogLoaders().xtreamRecordsAsync(kind, categories, streams, ACTIONS[kind].member);
  await storeCached(pid, kind, rows, LIVE_CATALOG_TTL_MS);
  return rows;
}

// ---- Starting and joining ----

async function contextFor(playlistId: string): Promise<{ context: PlaylistContext; creds: XtreamCreds } | null> {
  const entry = (await getEntries()).find((e) => e && e._id === playlistId);
  if (!entry || entry.type === "custom" || entry.type === "local-m3u") return null;
  const creds = entryToCreds(entry);
  if (!creds.host || isCustomHost(creds.host) || isLocalM3UHost(creds.host)) return null;
  const isM3U = isLikelyM3USource(creds.host, creds.user, creds.pass);
  return { context: { pid: playlistId, isM3U, entry, sourceUrl: creds.host }, creds };
}

function settingsUserAgent(): string {
  try {
    return getUserAgent() || DEFAULT_USER_AGENT;
  } catch {
    return DEFAULT_USER_AGENT;
  }
}

async function startOrJoinJob(
  playlistId: string,
  spec: WarmupJobSpec,
  kinds: readonly WarmupKind[],
  context: PlaylistContext,
): Promise<{ handle: WarmupJobHandle; covered: WarmupKind[] }> {
  const result = await invoke<WarmupStartResult>("warmup_start", { spec });
  const present = new Set((result?.status?.kinds ?? []).map((k) => k.kind));
  const covered = kinds.filter((k) => present.has(k));
  if (current && current.jobId === result.jobId && !current.ended) {
    for (const k of covered) current.addTracker(k);
    current.apply(result.status);
    return { handle: current, covered };
  }
  const handle = new WarmupJobHandle(result.jobId, playlistId, context, covered);
  makeCurrent(handle);
  if (result.joined) handle.apply(result.status);
  return { handle, covered };
}

function loaderFor(kind: WarmupKind): CatalogLoaders["ensureLive"] | CatalogLoaders["ensureVod"] | CatalogLoaders["ensureSeries"] {
  const { ensureLive, ensureVod, ensureSeries } = catalogLoaders();
  return kind === "live" ? ensureLive : kind === "vod" ? ensureVod : ensureSeries;
}

/** Warms a playlist through a native job; null when the native path does not take it. */
export async function warmupActiveNative(playlistId: string, options: { force?: boolean } = {}): Promise<WarmupResult | null> {
  if (!isDesktopHost) return null;
  const found = await contextFor(playlistId);
  if (!found) return null;
  const { context, creds } = found;
  const force = !!options.force;
  const liveKind = context.isM3U ? "m3u" : "live";
  // What is stored is read from the facts beside each record: loading the catalogues
  // would keep all three in this page's memory, whichever it shows.
  const stored = await storedFacts(playlistId, context.isM3U);
  const facts: KindFacts = {
    isM3U: context.isM3U,
    force,
    allHot: false,
    liveCached: !!stored.live,
    liveInflight: hasInflightFetch(playlistId, liveKind),
    vodCached: !!stored.vod,
    vodInflight: hasInflightFetch(playlistId, "vod"),
    seriesCached: !!stored.series,
    seriesInflight: hasInflightFetch(playlistId, "series"),
  };
  facts.allHot = !force && facts.liveCached && facts.vodCached && facts.seriesCached;
  let plan = planKinds(facts, null);
  if (plan.nativeKinds.length === 0) {
    const status = await statusQuery();
    if (status && status.state === "running" && status.playlistId === playlistId) plan = planKinds(facts, status.kinds);
  }
  if (plan.nativeKinds.length === 0) return null;

  const { showWarming } = plan;
  if (showWarming) emit(CATALOG_WARMING_START_EVENT, { playlistId, kinds: [...KINDS] });
  const errors: Record<string, string> = {};
  const counts: Record<WarmupKind, number> = { live: 0, vod: 0, series: 0 };
  const account = ensureUserInfo(creds, playlistId, { force }).catch(() => null);
  const waits: Promise<unknown>[] = [account];

  const pagePath = async (kind: WarmupKind) => {
    try {
      const rows = await loaderFor(kind)(creds, playlistId, { force });
      counts[kind] = rows.length;
      if (showWarming) progress(playlistId, kind, { status: "done", count: rows.length });
      emit(CATALOG_WARMED_EVENT, { playlistId, kind, errors: { ...errors } });
    } catch (e) {
      const error = messageOf(e);
      errors[kind] = error;
      logger.warn(`[xt:warmup-native] ${kind} warmup failed:`, redact(error));
      if (showWarming) progress(playlistId, kind, { status: "error", error });
      emit(CATALOG_WARMED_EVENT, { playlistId, kind, errors: { ...errors } });
      counts[kind] = 0;
    }
  };
  // A kind already stored: its length, reported when the warming shows.
  const fromCache = async (kind: WarmupKind) => {
    counts[kind] = await storedCount(playlistId, cacheKindFor(kind, context.isM3U), stored[kind]);
    if (!showWarming) return;
    progress(playlistId, kind, { status: "done", count: counts[kind] });
    emit(CATALOG_WARMED_EVENT, { playlistId, kind, errors: {} });
  };

  for (const k of plan.pageKinds) waits.push(pagePath(k));
  for (const k of plan.cachedKinds) waits.push(fromCache(k));

  try {
    const spec = buildWarmupSpec(
      playlistId,
      force,
      getNetworkTimeoutSeconds(),
      settingsUserAgent(),
      plan.nativeKinds,
      buildSource(context.entry, creds, context.isM3U),
    );
    const { handle, covered } = await startOrJoinJob(playlistId, spec, plan.nativeKinds, context);
    for (const k of plan.nativeKinds) {
      if (covered.includes(k)) continue;
      if (stored[k]) waits.push(fromCache(k));
      else waits.push(pagePath(k));
    }
    await Promise.all(
      covered.map(async (k) => {
        const t = handle.trackers.get(k);
        if (!t) return;
        await t.settledPromise;
        if (t.error) errors[k] = t.error;
        else counts[k] = t.count;
        emit(CATALOG_WARMED_EVENT, { playlistId, kind: k, errors: { ...errors } });
      }),
    );
  } catch (e) {
    logger.warn("[xt:warmup-native] native job failed to start:", messageOf(e));
    await Promise.all(waits);
    return null;
  }
  await Promise.all(waits);
  if (force) await invalidateCustomDependents(playlistId);
  emit(CATALOG_WARMED_EVENT, { playlistId, errors });
  return { counts, errors };
}

/** What is stored of the three kinds of a playlist (the live kind by its cache kind). */
async function storedFacts(playlistId: string, isM3U: boolean): Promise<Record<WarmupKind, StoredFacts | null>> {
  const [live, vod, series] = await Promise.all(KINDS.map((k) => peekStored(playlistId, cacheKindFor(k, isM3U))));
  return { live: live ?? null, vod: vod ?? null, series: series ?? null };
}

/** A stored list's length: from the facts beside it, else (a record stored before them) read from the record. */
async function storedCount(playlistId: string, cacheKind: string, facts: StoredFacts | null): Promise<number> {
  if (facts && facts.count !== null) return facts.count;
  await hydrate(playlistId, cacheKind);
  return cachedRows(playlistId, cacheKind)?.length ?? 0;
}

/** Waits until a running native download of this kind of this playlist has ended for this page. */
export async function awaitNativeKind(playlistId: string, kind: string): Promise<void> {
  if (!isDesktopHost) return;
  const k: WarmupKind | null = kind === "m3u" ? "live" : isKind(kind) ? kind : null;
  if (!k) return;
  // The caller reads the kind next: the download, once stored, stays in this page's memory.
  keepInMemory(playlistId, kind);
  if (current && !current.ended && current.playlistId === playlistId) {
    const t = current.trackers.get(k);
    if (t) {
      if (!t.viaPage) await t.settledPromise;
      return;
    }
  }
  const status = await statusQuery();
  if (!status || status.state !== "running" || status.playlistId !== playlistId) return;
  const ks = status.kinds.find((s) => s.kind === k);
  if (!ks || ks.state === "ingested") return;
  if (current && !current.ended && current.jobId === status.jobId) {
    const t = current.addTracker(k);
    current.apply(status);
    if (!t.viaPage) await t.settledPromise;
    return;
  }
  const found = await contextFor(playlistId);
  if (!found) return;
  const handle = new WarmupJobHandle(status.jobId, playlistId, found.context, [k]);
  makeCurrent(handle);
  const t = handle.trackers.get(k)!;
  handle.apply(status);
  await t.settledPromise;
}

/** Repeats one kind through a forced native job; false when the page path must do it. */
export async function retryKindNative(playlistId: string, kind: WarmupKind): Promise<boolean> {
  if (!isDesktopHost) return false;
  try {
    const found = await contextFor(playlistId);
    if (!found) return false;
    const { context, creds } = found;
    if (context.isM3U && kind !== "live") return false;
    progress(playlistId, kind, { status: "pending" });
    const spec = buildWarmupSpec(
      playlistId,
      true,
      getNetworkTimeoutSeconds(),
      settingsUserAgent(),
      [kind],
      buildSource(context.entry, creds, context.isM3U),
    );
    const { handle, covered } = await startOrJoinJob(playlistId, spec, [kind], context);
    const t = handle.trackers.get(kind);
    if (!covered.includes(kind) || !t) return false;
    await t.settledPromise;
    if (t.error) progress(playlistId, kind, { status: "error", error: t.error });
    else {
      if (kind === "live") await invalidateCustomDependents(playlistId);
      progress(playlistId, kind, { status: "done", count: t.count });
    }
    return true;
  } catch (e) {
    logger.warn(`[xt:warmup-native] retry ${kind} failed:`, messageOf(e));
    return false;
  }
}

/** For tests: forget the followed job as a new page would. */
export function resetWarmupNativeForTests(): void {
  current?.end();
  current = null;
  sharedStatus = null;
}
