// Words every provider failure the same way: an exception, an HTTP answer or a
// parsed Xtream account answer becomes one of ten kinds, and pages whose
// catalogue could not load show one panel with a retry button.

export { renderProviderError, type ProviderErrorPanelOptions } from "./provider-error-panel";

export type ProviderErrorKind =
  | "auth_rejected"
  | "not_found"
  | "rate_limited"
  | "server_error"
  | "http_error"
  | "timeout"
  | "cors"
  | "unreachable"
  | "bad_response"
  | "unknown";

export const PROVIDER_ERROR_KINDS: readonly ProviderErrorKind[] = Object.freeze([
  "unreachable",
  "timeout",
  "cors",
  "auth_rejected",
  "not_found",
  "rate_limited",
  "server_error",
  "http_error",
  "bad_response",
  "unknown",
]);

export interface ClassifyInput {
  error?: unknown;
  response?: { status?: unknown } | null;
  httpStatus?: number;
  payload?: unknown;
}

export interface ProviderErrorClass {
  kind: ProviderErrorKind;
  httpStatus?: number;
  raw?: string;
}

const RAW_MAX = 200;

function statusOf(input: ClassifyInput): number | null {
  if (typeof input.httpStatus === "number" && Number.isFinite(input.httpStatus)) return input.httpStatus;
  const s = input.response?.status;
  return typeof s === "number" && Number.isFinite(s) ? s : null;
}

function authRejected(payload: unknown): boolean {
  if (!payload || typeof payload !== "object") return false;
  const info = (payload as { user_info?: unknown }).user_info;
  if (!info || typeof info !== "object") return false;
  const auth = (info as { auth?: unknown }).auth;
  return auth === 0 || auth === "0";
}

// The error's name and message; an error without a text message keeps its
// name and is described by its own text.
function describe(error: unknown): { name: string; message: string } {
  let name = "";
  if (error && typeof error === "object") {
    const e = error as { name?: unknown; message?: unknown };
    if (typeof e.name === "string") name = e.name;
    if (typeof e.message === "string") return { name, message: e.message };
  }
  let message: string;
  try {
    message = String(error);
  } catch {
    message = "";
  }
  return { name, message };
}

/** The kind of a provider failure; the first rule that matches wins. */
export function classifyError(input: ClassifyInput = {}): ProviderErrorClass {
  const status = statusOf(input ?? {});
  if (authRejected(input?.payload)) return { kind: "auth_rejected" };
  if (status !== null) {
    if (status === 401 || status === 403) return { kind: "auth_rejected", httpStatus: status };
    if (status === 404) return { kind: "not_found", httpStatus: status };
    if (status === 429) return { kind: "rate_limited", httpStatus: status };
    if (status >= 500 && status <= 599) return { kind: "server_error", httpStatus: status };
    if (status >= 400 && status <= 599) return { kind: "http_error", httpStatus: status };
  }
  if (input?.error !== undefined && input.error !== null) {
    const { name, message } = describe(input.error);
    const m = message.toLowerCase();
    if (name === "AbortError" || m.includes("timeout") || m.includes("timed out")) return { kind: "timeout", raw: message };
    if (/cors|access-control|cross-origin|crossorigin/.test(m)) return { kind: "cors", raw: message };
    if (name === "TypeError" || /failed to fetch|load failed|networkerror|fetch failed/.test(m)) {
      return { kind: "unreachable", raw: message };
    }
    if (/json|parse|unexpected (token|end)/.test(m)) return { kind: "bad_response", raw: message };
    return { kind: "unknown", raw: message.slice(0, RAW_MAX) };
  }
  return { kind: "unknown" };
}
