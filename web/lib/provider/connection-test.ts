// Checks made before a playlist is saved: one account request for an Xtream
// server, one download for an M3U address, the scheme the server really
// answers on, and provider addresses pasted with the credentials in them.
// Direct requests, no mirror fail-over; none of these functions throws.

import { buildApiUrl, safeHttpUrl } from "./xtream-address";
import { classifyError, type ProviderErrorKind } from "./provider-error";
import { providerFetch } from "./provider-fetch";

export type ConnectionStatus = "active" | "expired" | "inactive" | "unavailable";

export interface ConnectionTestResult {
  status: ConnectionStatus;
  reason?: ProviderErrorKind;
  httpStatus?: number;
  raw?: string;
  /** The same text as `raw` for missing input, as the scheme resolution reports it. */
  message?: string;
  latencyMs?: number;
  expDate?: number | null;
  allowedOutputFormats?: string[] | null;
  count?: number;
}

export interface XtreamServerInput {
  serverUrl?: string | null;
  username?: string | null;
  password?: string | null;
}

export interface SchemeResolution {
  serverUrl?: string;
  url?: string;
  scheme: "http" | "https";
  swapped: boolean;
  originalScheme: "http" | "https" | null;
  test: ConnectionTestResult;
}

const M3U_HEAD_CHARS = 4096;
const EXTINF = /#EXTINF\s*:/gi;
const M3U_MARK = /#EXTM3U|#EXTINF\s*:/i;
const TYPED_SCHEME = /^(https?):\/\//i;
const TLS_PORT = /:(443|8443)(?=\/|\?|$)/;

const str = (v: unknown) => (typeof v === "string" ? v : "");
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function unavailable(reason: ProviderErrorKind, extra: Partial<ConnectionTestResult> = {}): ConnectionTestResult {
  return { status: "unavailable", reason, ...extra };
}

function missing(raw: string): ConnectionTestResult {
  return unavailable("unknown", { raw, message: raw });
}

function failure(error: unknown, started: number): ConnectionTestResult {
  const c = classifyError({ error });
  return unavailable(c.kind, { ...(c.raw !== undefined ? { raw: c.raw } : {}), latencyMs: Date.now() - started });
}

function badAnswer(res: Response, started: number): ConnectionTestResult {
  const c = classifyError({ response: res });
  return unavailable(c.kind, {
    ...(c.httpStatus !== undefined ? { httpStatus: c.httpStatus } : {}),
    latencyMs: Date.now() - started,
  });
}

/** One account request ("get_account_info") to the server as typed. */
export async function testXtreamConnection(input: XtreamServerInput): Promise<ConnectionTestResult> {
  const serverUrl = str(input?.serverUrl).trim();
  const user = str(input?.username);
  const pass = str(input?.password);
  if (!serverUrl || !user || !pass) return missing("Missing fields");
  if (!safeHttpUrl(serverUrl)) return missing("Bad URL");
  const started = Date.now();
  try {
    const url = buildApiUrl({ host: serverUrl, port: "", user, pass }, "get_account_info", {});
    const res = await providerFetch(url, { logKind: "api" });
    if (!res.ok) return badAnswer(res, started);
    const text = await res.text();
    let doc: unknown;
    try {
      doc = JSON.parse(text);
    } catch (e) {
      return unavailable("bad_response", { raw: e instanceof Error ? e.message : String(e), latencyMs: Date.now() - started });
    }
    const latencyMs = Date.now() - started;
    const info = isObject(doc) && isObject(doc.user_info) ? doc.user_info : null;
    if (info && (info.auth === 0 || info.auth === "0")) return unavailable("auth_rejected", { latencyMs });
    if (!info || info.status === undefined || info.status === null) return unavailable("bad_response", { latencyMs });
    const exp = parseInt(String(info.exp_date), 10);
    const expDate = Number.isNaN(exp) ? null : exp * 1000;
    const formats = info.allowed_output_formats;
    const allowedOutputFormats = Array.isArray(formats) ? formats.map((f) => String(f).toLowerCase()) : null;
    const status: ConnectionStatus =
      info.status === "Active" ? (expDate !== null && expDate < Date.now() ? "expired" : "active") : "inactive";
    return { status, expDate, allowedOutputFormats, latencyMs };
  } catch (e) {
    return failure(e, started);
  }
}

/** One download of an M3U address; the text must look like a playlist. */
export async function testM3UUrl(address: string): Promise<ConnectionTestResult> {
  const url = str(address).trim();
  if (!url) return missing("Missing URL");
  if (!TYPED_SCHEME.test(url)) return missing("Missing scheme");
  const started = Date.now();
  try {
    const res = await providerFetch(url, { logKind: "api" });
    if (!res.ok) return badAnswer(res, started);
    const text = await res.text();
    const latencyMs = Date.now() - started;
    if (!M3U_MARK.test(text.slice(0, M3U_HEAD_CHARS))) return unavailable("bad_response", { latencyMs });
    return { status: "active", count: text.match(EXTINF)?.length ?? 0, latencyMs };
  } catch (e) {
    return failure(e, started);
  }
}

type Scheme = "http" | "https";

// Failures in which no answer came from the server.
const NO_ANSWER = new Set(["unreachable", "timeout", "cors", "unknown"]);

async function resolveScheme(
  address: string,
  test: (candidate: string) => Promise<ConnectionTestResult>,
  accept: (r: ConnectionTestResult) => boolean,
): Promise<{ address: string; scheme: Scheme; swapped: boolean; originalScheme: Scheme | null; test: ConnectionTestResult }> {
  const typed = TYPED_SCHEME.exec(address);
  const originalScheme = typed ? (typed[1]!.toLowerCase() as Scheme) : null;
  const rest = typed ? address.slice(typed[0].length) : address;
  const order: Scheme[] = originalScheme
    ? [originalScheme, originalScheme === "http" ? "https" : "http"]
    : TLS_PORT.test(rest)
      ? ["https", "http"]
      : ["http", "https"];
  const tried: ConnectionTestResult[] = [];
  for (const scheme of order) {
    const candidate = `${scheme}://${rest}`;
    const result = await test(candidate);
    if (accept(result)) {
      return { address: candidate, scheme, swapped: !!originalScheme && originalScheme !== scheme, originalScheme, test: result };
    }
    tried.push(result);
  }
  // Neither was accepted: an answer of the server itself (a rejected password, an
  // HTTP error, a reply that is no playlist) tells more than the other scheme's
  // failed connection, so it is the one reported.
  const answered = tried.find((t) => !!t.reason && !NO_ANSWER.has(t.reason));
  const scheme = originalScheme ?? "http";
  return { address: `${scheme}://${rest}`, scheme, swapped: false, originalScheme, test: answered ?? tried[tried.length - 1]! };
}

/** The server address with the scheme that answers (an expired or inactive account still counts). */
export async function resolveServerScheme(input: XtreamServerInput): Promise<SchemeResolution> {
  const serverUrl = str(input?.serverUrl).trim().replace(/\/+$/, "");
  const username = str(input?.username);
  const password = str(input?.password);
  if (!serverUrl || !username || !password) {
    return { serverUrl, scheme: "http", swapped: false, originalScheme: null, test: missing("Missing fields") };
  }
  const r = await resolveScheme(
    serverUrl,
    (candidate) => testXtreamConnection({ serverUrl: candidate, username, password }),
    (t) => t.status !== "unavailable",
  );
  return { serverUrl: r.address, scheme: r.scheme, swapped: r.swapped, originalScheme: r.originalScheme, test: r.test };
}

/** The playlist address with the scheme on which it downloads as a playlist. */
export async function resolveM3UScheme(address: string): Promise<SchemeResolution> {
  const url = str(address).trim();
  if (!url) return { url, scheme: "http", swapped: false, originalScheme: null, test: missing("Missing URL") };
  const r = await resolveScheme(url, testM3UUrl, (t) => t.status === "active");
  return { url: r.address, scheme: r.scheme, swapped: r.swapped, originalScheme: r.originalScheme, test: r.test };
}

const FAILURE_KEYS: Readonly<Record<string, string>> = {
  unreachable: "login.status.unreachable",
  timeout: "login.status.timeout",
  cors: "login.status.corsBlocked",
  not_found: "login.status.notFound",
  rate_limited: "login.status.rateLimited",
  server_error: "login.status.httpError",
  http_error: "login.status.httpError",
};

/**
 * The sign-in dictionary key of a failed test's reason, for an Xtream account
 * or an M3U address ("{status}" in the text is the HTTP status).
 */
export function connectionFailureKey(method: "xtream" | "m3u", reason: string): string {
  const shared = FAILURE_KEYS[reason];
  if (shared) return shared;
  if (reason === "auth_rejected" && method === "xtream") return "login.status.badCredentials";
  if (reason === "bad_response") return method === "xtream" ? "login.status.badResponseXtream" : "login.status.badResponseM3U";
  return method === "xtream" ? "login.status.serverUnreachable" : "login.status.playlistFetchFailed";
}

/** A pasted provider address with `username` and `password` in its query → the server origin and both values. */
export function parseXtreamUrl(text: string): { serverUrl: string; username: string; password: string } | null {
  const trimmed = str(text).trim();
  if (!trimmed) return null;
  const withScheme = TYPED_SCHEME.test(trimmed) ? trimmed : `http://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  const username = (url.searchParams.get("username") ?? "").trim();
  const password = (url.searchParams.get("password") ?? "").trim();
  if (!username || !password) return null;
  return { serverUrl: url.origin, username, password };
}
