// Step-by-step check of one provider connection (an Xtream account or a
// playlist address) and its rendering. Every outcome is a step; neither run
// throws for network or provider failures. The last final result is kept for
// the diagnostics bundle.

import { buildApiUrl, safeHttpUrl, type LiveContainer, type PlaylistType } from "./creds";
import { getLocale, translate } from "../platform/i18n";
import { redact } from "../platform/log";
import { loadOptionalModule } from "../platform/optional-modules";
import { classifyError, type ProviderErrorKind } from "../provider/provider-error";
import { providerFetch } from "../provider/provider-fetch";
import { buildLiveStreamUrl } from "../provider/stream-urls";

export type DiagnosticStepStatus = "pass" | "warn" | "fail" | "skip";
export type DiagnosticVerdict = "ok" | "warn" | "fail" | "running";

export interface DiagnosticStep {
  labelKey: string;
  status: DiagnosticStepStatus;
  latencyMs?: number;
  count?: number;
  detail: string;
  reason?: ProviderErrorKind;
  httpStatus?: number;
}

export interface DiagnosticResult {
  steps: DiagnosticStep[];
  verdict: DiagnosticVerdict;
  verdictMessage: string;
}

export interface DiagnosticEntry {
  epgUrl?: string;
  additionalEpgUrls?: string[];
  disableProviderEpg?: boolean;
  liveContainer?: LiveContainer | string;
  type?: PlaylistType | string;
}

export interface DiagnosticOptions {
  onProgress?: (steps: DiagnosticStep[]) => void;
  entry?: DiagnosticEntry;
  sampleStreamUrl?: string;
}

export interface XtreamAccount {
  serverUrl: string;
  username: string;
  password: string;
}

const CORE = new Set([
  "diagnostic.step.auth",
  "diagnostic.step.live",
  "diagnostic.step.vod",
  "diagnostic.step.series",
  "diagnostic.step.fetch",
  "diagnostic.step.parse",
]);

const limits = { requestMs: 12_000, streamMs: 8_000 };

/** For tests: shorter time limits. */
export function setDiagnosticLimitsForTests(next: Partial<typeof limits>): void {
  Object.assign(limits, next);
}

let lastResult: DiagnosticResult | null = null;

export function getLastDiagnosticResult(): DiagnosticResult | null {
  return lastResult;
}

// ---- helpers ----

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function withLimit<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("timeout")), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

function count(n: number): string {
  try {
    return n.toLocaleString(getLocale());
  } catch {
    return String(n);
  }
}

function classifiedText(kind: ProviderErrorKind, status?: number): string {
  return translate(`providerError.classify.${kind}`, { status: status ?? "" });
}

function thrownStep(labelKey: string, status: DiagnosticStepStatus, error: unknown, started: number): DiagnosticStep {
  const c = classifyError({ error });
  return { labelKey, status, latencyMs: Date.now() - started, detail: classifiedText(c.kind), reason: c.kind };
}

function badStatusStep(labelKey: string, status: DiagnosticStepStatus, res: Response, started: number): DiagnosticStep {
  const c = classifyError({ response: res });
  return {
    labelKey,
    status,
    latencyMs: Date.now() - started,
    detail: classifiedText(c.kind, res.status),
    reason: c.kind,
    httpStatus: res.status,
  };
}

function verdictOf(steps: readonly DiagnosticStep[]): Pick<DiagnosticResult, "verdict" | "verdictMessage"> {
  const core = steps.filter((s) => CORE.has(s.labelKey));
  const aux = steps.filter((s) => !CORE.has(s.labelKey));
  if (core.some((s) => s.status === "fail")) return { verdict: "fail", verdictMessage: translate("diagnostic.verdict.partial") };
  if (core.some((s) => s.status === "warn")) return { verdict: "warn", verdictMessage: translate("diagnostic.verdict.partial") };
  if (aux.some((s) => s.status === "warn" || s.status === "fail")) {
    return { verdict: "warn", verdictMessage: translate("diagnostic.verdict.auxWarn") };
  }
  return { verdict: "ok", verdictMessage: translate("diagnostic.verdict.allGood") };
}

class StepList {
  readonly steps: DiagnosticStep[] = [];
  constructor(private readonly onProgress?: (steps: DiagnosticStep[]) => void) {}
  add(step: DiagnosticStep): void {
    this.steps.push(step);
    try {
      this.onProgress?.(this.steps.map((s) => ({ ...s })));
    } catch {
      // a caller's rendering failure does not stop the run
    }
  }
}

function finish(result: DiagnosticResult): DiagnosticResult {
  lastResult = result;
  return result;
}

// ---- probes ----

interface ProbeAnswer {
  ok: boolean;
  status: number | null;
}

type ProbeStreamHead = (url: string, signal?: AbortSignal, logKind?: string) => Promise<ProbeAnswer>;

/** HEAD, then a one-byte ranged GET when the HEAD fails; each bounded by its own time-out. Never throws. */
async function localProbe(url: string, signal?: AbortSignal, logKind = "media"): Promise<ProbeAnswer> {
  const attempt = async (init: RequestInit): Promise<ProbeAnswer> => {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), limits.streamMs);
    signal?.addEventListener("abort", () => ctl.abort(), { once: true });
    try {
      const res = await providerFetch(url, { ...init, signal: ctl.signal, logKind });
      try {
        await res.body?.cancel();
      } catch {
        // nothing to drop
      }
      return { ok: res.ok, status: res.status };
    } catch {
      return { ok: false, status: 0 };
    } finally {
      clearTimeout(timer);
    }
  };
  const head = await attempt({ method: "HEAD" });
  if (head.ok) return head;
  const ranged = await attempt({ method: "GET", headers: { Range: "bytes=0-0" } });
  return ranged.ok || ranged.status ? ranged : head;
}

/** The stream probe: the live TV page's when the build has it, else the local HEAD / one-byte GET. */
export async function loadStreamProbe(): Promise<ProbeStreamHead> {
  return loadProbe();
}

async function loadProbe(): Promise<ProbeStreamHead> {
  const mod = await loadOptionalModule<{ probeStreamHead?: ProbeStreamHead }>("stream-diagnostic");
  return mod?.probeStreamHead ?? localProbe;
}

async function guideStep(url: string | null): Promise<DiagnosticStep> {
  const labelKey = "diagnostic.step.epg";
  if (!url) return { labelKey, status: "skip", detail: translate("diagnostic.detail.epgNone") };
  let probe: ProbeStreamHead;
  try {
    probe = await loadProbe();
  } catch {
    return { labelKey, status: "skip", detail: translate("diagnostic.detail.epgNone") };
  }
  const started = Date.now();
  const answer = await probe(url, undefined, "epg").catch(() => ({ ok: false, status: 0 }));
  return {
    labelKey,
    status: answer.ok ? "pass" : "warn",
    latencyMs: Date.now() - started,
    detail: translate("diagnostic.detail.epgSource", { url: redact(url).slice(0, 80) }),
    ...(answer.status ? { httpStatus: answer.status } : {}),
  };
}

async function updaterStep(): Promise<DiagnosticStep> {
  const labelKey = "diagnostic.step.updater";
  const notApplicable: DiagnosticStep = { labelKey, status: "skip", detail: translate("diagnostic.detail.updaterNotApplicable") };
  let feed: string;
  try {
    const mod = await import("../platform/update-check");
    if (await mod.isStoreBuild()) return notApplicable;
    feed = await mod.resolveUpdateFeedUrl();
  } catch {
    return notApplicable;
  }
  if (!feed) return notApplicable;
  const started = Date.now();
  try {
    const res = await withLimit(providerFetch(feed, { headers: { Range: "bytes=0-0" }, logKind: "update" }), limits.requestMs);
    res.body?.cancel().catch(() => {});
    const latencyMs = Date.now() - started;
    if (res.status === 404) return { labelKey, status: "warn", latencyMs, detail: translate("diagnostic.detail.updaterMissing"), httpStatus: 404 };
    if (res.ok || res.status === 206 || (res.status >= 300 && res.status < 400)) {
      return { labelKey, status: "pass", latencyMs, detail: translate("diagnostic.detail.updaterOk"), httpStatus: res.status };
    }
    return { labelKey, status: "warn", latencyMs, detail: translate("diagnostic.detail.httpStatus", { status: res.status }), httpStatus: res.status };
  } catch (e) {
    return thrownStep(labelKey, "warn", e, started);
  }
}

async function streamStep(url: string | null, busy: boolean, entry: DiagnosticEntry | undefined): Promise<DiagnosticStep> {
  const labelKey = "diagnostic.step.stream";
  if (busy) return { labelKey, status: "skip", detail: translate("diagnostic.detail.streamBusy") };
  const none: DiagnosticStep = { labelKey, status: "skip", detail: translate("diagnostic.detail.streamNone") };
  if (!url || entry?.type === "local-m3u" || entry?.type === "custom") return none;
  let probe: ProbeStreamHead;
  try {
    probe = await loadProbe();
  } catch {
    return none;
  }
  const started = Date.now();
  try {
    const answer = await withLimit(probe(url, undefined, "media"), limits.streamMs);
    const latencyMs = Date.now() - started;
    if (answer.ok) return { labelKey, status: "pass", latencyMs, detail: translate("diagnostic.detail.fetchOk", { status: answer.status }), ...(answer.status ? { httpStatus: answer.status } : {}) };
    if (answer.status === 401 || answer.status === 403) {
      return { labelKey, status: "fail", latencyMs, detail: translate("diagnostic.detail.streamAuth"), httpStatus: answer.status };
    }
    return {
      labelKey,
      status: "warn",
      latencyMs,
      detail: translate("diagnostic.detail.httpStatus", { status: answer.status || 0 }),
      ...(answer.status ? { httpStatus: answer.status } : {}),
    };
  } catch (e) {
    return thrownStep(labelKey, "warn", e, started);
  }
}

// ---- guide address of an entry and of a playlist header ----

type BuildEpgUrls = (
  entry: DiagnosticEntry,
  creds: { host: string; port: string; user: string; pass: string },
  headerUrls: string,
  custom: unknown[],
) => { kind: string; url: string }[];

async function xtreamGuideUrl(account: XtreamAccount, entry: DiagnosticEntry): Promise<string | null> {
  const creds = { host: account.serverUrl, port: "", user: account.username, pass: account.password };
  const epg = await loadOptionalModule<{ buildEpgUrlsFromEntry?: BuildEpgUrls }>("epg-data");
  if (epg?.buildEpgUrlsFromEntry) {
    try {
      return epg.buildEpgUrlsFromEntry(entry, creds, "", []).find((s) => s.kind === "primary")?.url ?? null;
    } catch {
      // falls back to the provider's own address below
    }
  }
  if (typeof entry.epgUrl === "string" && entry.epgUrl.trim()) return entry.epgUrl.trim();
  if (entry.disableProviderEpg) return null;
  const base = buildApiUrl(creds, "", {});
  return base.replace("/player_api.php?", "/xmltv.php?");
}

/** Reads one attribute value of a header line: quoted (with backslash escapes) or up to a blank, tab or comma. */
function headerAttribute(line: string, name: string): string {
  const lower = line.toLowerCase();
  const needle = name.toLowerCase() + "=";
  for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + 1)) {
    const before = at > 0 ? line[at - 1]! : "";
    if (before && /[A-Za-z0-9_-]/.test(before)) continue;
    let i = at + needle.length;
    const q = line[i];
    if (q === '"' || q === "'") {
      let out = "";
      for (i++; i < line.length; i++) {
        const c = line[i]!;
        if (c === "\\" && (line[i + 1] === q || line[i + 1] === "\\")) {
          out += line[++i];
        } else if (c === q) {
          break;
        } else {
          out += c;
        }
      }
      return out;
    }
    let end = i;
    while (end < line.length && !/[ \t,]/.test(line[end]!)) end++;
    return line.slice(i, end);
  }
  return "";
}

/** The first guide address named by a playlist header (x-tvg-url, then tvg-url, then url-tvg). */
export function playlistHeaderGuideUrl(text: string): string | null {
  const head = text.replace(/^\uFEFF/, "").slice(0, 8192);
  const line = head.split(/\r?\n|\r/).find((l) => l.trim() !== "");
  if (!line || !/^#EXTM3U/i.test(line.trim())) return null;
  for (const name of ["x-tvg-url", "tvg-url", "url-tvg"]) {
    const value = headerAttribute(line, name);
    if (!value) continue;
    const first = value.split(/\s*,\s*(?=https?:|\/\/)/i)[0]!.trim();
    return /^(?:https?:)?\/\//i.test(first) ? first : null;
  }
  return null;
}

// ---- Xtream run ----

function listOf(body: unknown, keys: readonly string[]): unknown[] | null {
  if (Array.isArray(body)) return body;
  if (!isObject(body)) return null;
  for (const k of keys) if (Array.isArray(body[k])) return body[k] as unknown[];
  return null;
}

async function listStep(
  labelKey: string,
  account: XtreamAccount,
  action: string,
  keys: readonly string[],
): Promise<{ step: DiagnosticStep; list: unknown[] | null }> {
  const started = Date.now();
  try {
    const url = buildApiUrl({ host: account.serverUrl, port: "", user: account.username, pass: account.password }, action, {});
    const res = await withLimit(providerFetch(url, { logKind: "api" }), limits.requestMs);
    if (!res.ok) return { step: badStatusStep(labelKey, "warn", res, started), list: null };
    const text = await withLimit(res.text(), limits.requestMs);
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      body = undefined;
    }
    const list = listOf(body, keys);
    const latencyMs = Date.now() - started;
    if (!list) {
      return {
        step: { labelKey, status: "warn", latencyMs, detail: classifiedText("bad_response"), reason: "bad_response" },
        list: null,
      };
    }
    return {
      step: { labelKey, status: "pass", latencyMs, count: list.length, detail: translate("diagnostic.detail.count", { count: count(list.length) }) },
      list,
    };
  } catch (e) {
    return { step: thrownStep(labelKey, "warn", e, started), list: null };
  }
}

const STREAM_ID = /^-?\d+(?:\.\d+)?$/;

function firstStreamId(list: unknown[] | null): string | number | null {
  for (const item of list ?? []) {
    if (!isObject(item)) continue;
    const id = item.stream_id;
    if (typeof id === "number" && Number.isFinite(id)) return id;
    if (typeof id === "string" && STREAM_ID.test(id)) return id;
  }
  return null;
}

const dash = (v: unknown) => (v === undefined || v === null || v === "" ? "-" : String(v));

export async function runXtreamDiagnostic(account: XtreamAccount, options: DiagnosticOptions = {}): Promise<DiagnosticResult> {
  const steps = new StepList(options.onProgress);
  const auth = "diagnostic.step.auth";
  const failWith = (step: DiagnosticStep, key: string, vars?: Record<string, unknown>): DiagnosticResult => {
    steps.add(step);
    return finish({ steps: steps.steps, verdict: "fail", verdictMessage: translate(key, vars) });
  };
  const acct: XtreamAccount = {
    serverUrl: String(account?.serverUrl ?? ""),
    username: String(account?.username ?? ""),
    password: String(account?.password ?? ""),
  };
  if (!safeHttpUrl(acct.serverUrl)) {
    return failWith({ labelKey: auth, status: "fail", detail: translate("diagnostic.detail.invalidUrl") }, "diagnostic.verdict.invalidUrl");
  }

  // Account.
  const started = Date.now();
  let info: Record<string, unknown>;
  try {
    const url = buildApiUrl({ host: acct.serverUrl, port: "", user: acct.username, pass: acct.password }, "get_account_info", {});
    const res = await withLimit(providerFetch(url, { logKind: "api" }), limits.requestMs);
    if (!res.ok) return failWith(badStatusStep(auth, "fail", res, started), "diagnostic.verdict.authFailed");
    const text = await withLimit(res.text(), limits.requestMs);
    let doc: unknown;
    try {
      doc = JSON.parse(text);
    } catch {
      return failWith(
        { labelKey: auth, status: "fail", latencyMs: Date.now() - started, detail: classifiedText("bad_response"), reason: "bad_response" },
        "diagnostic.verdict.badResponse",
      );
    }
    const ui = isObject(doc) && isObject(doc.user_info) ? doc.user_info : null;
    if (ui && (ui.auth === 0 || ui.auth === "0")) {
      return failWith(
        { labelKey: auth, status: "fail", latencyMs: Date.now() - started, detail: classifiedText("auth_rejected"), reason: "auth_rejected" },
        "diagnostic.verdict.authRejected",
      );
    }
    if (!ui || ui.status === undefined || ui.status === null || ui.status === "") {
      return failWith(
        { labelKey: auth, status: "fail", latencyMs: Date.now() - started, detail: classifiedText("bad_response"), reason: "bad_response" },
        "diagnostic.verdict.badResponse",
      );
    }
    info = ui;
  } catch (e) {
    return failWith(thrownStep(auth, "fail", e, started), "diagnostic.verdict.authFailed");
  }
  const accountStatus = String(info.status);
  const max = info.max_connections;
  const active = info.active_cons;
  steps.add({
    labelKey: auth,
    status: accountStatus === "Active" ? "pass" : "warn",
    latencyMs: Date.now() - started,
    detail: translate("diagnostic.detail.accountInfo", { status: accountStatus, active: dash(active), max: dash(max) }),
  });
  if (accountStatus !== "Active") {
    return finish({ steps: steps.steps, verdict: "warn", verdictMessage: translate("diagnostic.verdict.accountInactive", { status: accountStatus }) });
  }
  const busy = typeof max === "number" && typeof active === "number" && max > 0 && active >= max;

  // Lists, guide and update service at once, each appended as it ends.
  const entry = options.entry ?? {};
  let live: unknown[] | null = null;
  await Promise.all([
    listStep("diagnostic.step.live", acct, "get_live_streams", ["streams", "results"]).then((r) => {
      live = r.list;
      steps.add(r.step);
    }),
    listStep("diagnostic.step.vod", acct, "get_vod_streams", ["movies", "results"]).then((r) => steps.add(r.step)),
    listStep("diagnostic.step.series", acct, "get_series", ["series", "results"]).then((r) => steps.add(r.step)),
    xtreamGuideUrl(acct, entry)
      .catch(() => null)
      .then(guideStep)
      .then((s) => steps.add(s)),
    updaterStep().then((s) => steps.add(s)),
  ]);

  // Sample stream.
  let sample: string | null = options.sampleStreamUrl || null;
  if (!sample) {
    const id = firstStreamId(live);
    if (id !== null) {
      sample = buildLiveStreamUrl({ host: acct.serverUrl, port: "", user: acct.username, pass: acct.password }, id, entry.liveContainer);
    }
  }
  steps.add(await streamStep(sample, busy, options.entry));
  return finish({ steps: steps.steps, ...verdictOf(steps.steps) });
}

// ---- playlist run ----

const EXTINF_ANY = /#EXTINF\s*:/gi;

function firstStreamLine(text: string): string | null {
  const head = text.replace(/^\uFEFF/, "").slice(0, 8192);
  for (const raw of head.split(/\r?\n|\r/)) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    return /^https?:\/\//i.test(line) ? line : null;
  }
  return null;
}

export async function runM3UDiagnostic(address: string, options: DiagnosticOptions = {}): Promise<DiagnosticResult> {
  const steps = new StepList(options.onProgress);
  const fetchKey = "diagnostic.step.fetch";
  const url = String(address ?? "").trim();
  const failWith = (step: DiagnosticStep, key: string): DiagnosticResult => {
    steps.add(step);
    return finish({ steps: steps.steps, verdict: "fail", verdictMessage: translate(key) });
  };
  if (!url || !/^https?:\/\//i.test(url)) {
    return failWith({ labelKey: fetchKey, status: "fail", detail: translate("diagnostic.detail.invalidUrl") }, "diagnostic.verdict.invalidUrl");
  }
  const started = Date.now();
  let text: string;
  try {
    const res = await withLimit(providerFetch(url, { logKind: "playlist" }), limits.requestMs);
    if (!res.ok) return failWith(badStatusStep(fetchKey, "fail", res, started), "diagnostic.verdict.fetchFailed");
    text = await withLimit(res.text(), limits.requestMs);
    steps.add({
      labelKey: fetchKey,
      status: "pass",
      latencyMs: Date.now() - started,
      detail: translate("diagnostic.detail.fetchOk", { status: res.status }),
      httpStatus: res.status,
    });
  } catch (e) {
    return failWith(thrownStep(fetchKey, "fail", e, started), "diagnostic.verdict.fetchFailed");
  }
  const head = text.slice(0, 4096);
  if (!head.includes("#EXTM3U") && !/#EXTINF\s*:/i.test(head)) {
    return failWith(
      { labelKey: "diagnostic.step.parse", status: "fail", detail: classifiedText("bad_response"), reason: "bad_response" },
      "diagnostic.verdict.badResponse",
    );
  }
  const entries = text.match(EXTINF_ANY)?.length ?? 0;
  steps.add({ labelKey: "diagnostic.step.parse", status: "pass", count: entries, detail: translate("diagnostic.detail.count", { count: count(entries) }) });

  await Promise.all([guideStep(playlistHeaderGuideUrl(text)).then((s) => steps.add(s)), updaterStep().then((s) => steps.add(s))]);

  const sample = options.sampleStreamUrl || firstStreamLine(text);
  steps.add(await streamStep(sample, false, options.entry));
  return finish({ steps: steps.steps, ...verdictOf(steps.steps) });
}

// ---- rendering ----

const VERDICT_SYMBOL: Record<DiagnosticVerdict, string> = { ok: "✓", warn: "!", running: "⋯", fail: "✗" };
const VERDICT_TONE: Record<DiagnosticVerdict, string> = { ok: "good", warn: "warning", running: "neutral", fail: "error" };
const STEP_SYMBOL: Record<DiagnosticStepStatus, string> = { pass: "✓", warn: "!", fail: "✗", skip: "○" };
const STEP_TONE: Record<DiagnosticStepStatus, string> = { pass: "good", warn: "warning", fail: "error", skip: "neutral" };

const STYLE_ID = "_xt_diagnostic_styles";
const STYLES = `
.xt-diag{display:flex;flex-direction:column;gap:0.625rem;padding:0.875rem 1rem;border:1px solid var(--color-line);border-radius:0.875rem;background:var(--color-bg);color:var(--color-fg);font-size:0.875rem}
.xt-diag__verdict{display:flex;align-items:center;gap:0.5rem;font-weight:600}
.xt-diag__symbol{display:inline-grid;place-items:center;flex:none;width:1.5rem;height:1.5rem;border-radius:9999px;font-size:0.8125rem;font-weight:700;line-height:1}
.xt-diag [data-tone="good"]>.xt-diag__symbol,.xt-diag__symbol[data-tone="good"]{background:color-mix(in oklch,var(--color-ok) 18%,transparent);color:var(--color-ok)}
.xt-diag [data-tone="warning"]>.xt-diag__symbol,.xt-diag__symbol[data-tone="warning"]{background:color-mix(in oklch,var(--color-warn) 18%,transparent);color:var(--color-warn)}
.xt-diag [data-tone="error"]>.xt-diag__symbol,.xt-diag__symbol[data-tone="error"]{background:color-mix(in oklch,var(--color-bad) 18%,transparent);color:var(--color-bad)}
.xt-diag [data-tone="neutral"]>.xt-diag__symbol,.xt-diag__symbol[data-tone="neutral"]{background:var(--color-surface-2);color:var(--color-fg-3)}
.xt-diag__verdict[data-tone="running"] .xt-diag__symbol,.xt-diag__symbol--spin{animation:xt-diag-spin 1.2s linear infinite}
.xt-diag__symbol--settle{animation:xt-diag-settle 0.35s ease-out}
.xt-diag__steps{list-style:none;margin:0;padding:0;display:flex;flex-direction:column;gap:0.375rem}
.xt-diag__step{display:grid;grid-template-columns:1.5rem minmax(0,1fr) auto;column-gap:0.5rem;align-items:start}
.xt-diag__step .xt-diag__symbol{width:1.25rem;height:1.25rem;font-size:0.6875rem;margin-top:0.0625rem}
.xt-diag__label{font-weight:500}
.xt-diag__latency{font-family:var(--font-mono);font-size:0.75rem;color:var(--color-fg-3)}
.xt-diag__detail{grid-column:2/4;font-size:0.75rem;color:var(--color-fg-2);overflow-wrap:anywhere;unicode-bidi:plaintext}
@keyframes xt-diag-spin{to{transform:rotate(360deg)}}
@keyframes xt-diag-settle{0%{transform:scale(0.6)}70%{transform:scale(1.15)}}
@media (prefers-reduced-motion:reduce){.xt-diag__symbol--spin,.xt-diag__symbol--settle{animation:none}}
`;

function ensureStyles(doc: Document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  doc.head.append(style);
}

function formatLatency(ms: number): string {
  return ms < 1000 ? `${Math.floor(ms)}ms` : `${(ms / 1000).toFixed(1)}s`;
}

export function renderDiagnosticInto(element: HTMLElement, result: DiagnosticResult): void {
  const doc = element.ownerDocument;
  ensureStyles(doc);
  const previous = element.dataset.diagnosticVerdict;
  for (const cls of (element.dataset.diagnosticManaged ?? "").split(" ").filter(Boolean)) element.classList.remove(cls);
  element.classList.add("xt-diag");
  element.dataset.diagnosticManaged = "xt-diag";
  element.dataset.diagnosticVerdict = result.verdict;

  const verdict = doc.createElement("div");
  verdict.className = "xt-diag__verdict";
  verdict.dataset.tone = VERDICT_TONE[result.verdict];
  const symbol = doc.createElement("span");
  symbol.className = "xt-diag__symbol";
  symbol.setAttribute("aria-hidden", "true");
  symbol.textContent = VERDICT_SYMBOL[result.verdict];
  if (result.verdict === "running") symbol.classList.add("xt-diag__symbol--spin");
  else if (previous === "running") symbol.classList.add("xt-diag__symbol--settle");
  const message = doc.createElement("span");
  message.textContent = result.verdictMessage;
  verdict.append(symbol, message);

  const list = doc.createElement("ul");
  list.className = "xt-diag__steps";
  for (const step of result.steps) {
    const row = doc.createElement("li");
    row.className = "xt-diag__step";
    row.dataset.status = step.status;
    row.dataset.tone = STEP_TONE[step.status];
    const s = doc.createElement("span");
    s.className = "xt-diag__symbol";
    s.setAttribute("aria-hidden", "true");
    s.textContent = STEP_SYMBOL[step.status];
    const label = doc.createElement("span");
    label.className = "xt-diag__label";
    label.textContent = translate(step.labelKey);
    const latency = doc.createElement("span");
    latency.className = "xt-diag__latency";
    if (typeof step.latencyMs === "number") latency.textContent = formatLatency(step.latencyMs);
    row.append(s, label, latency);
    if (step.detail) {
      const detail = doc.createElement("span");
      detail.className = "xt-diag__detail";
      detail.textContent = step.detail;
      row.append(detail);
    }
    list.append(row);
  }
  element.replaceChildren(verdict, list);
}
