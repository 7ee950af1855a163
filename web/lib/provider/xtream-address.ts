// The Xtream account's address pieces: the credentials' shape, a server's base
// address and the player_api.php address. Shared by the playlist store and the
// provider modules (connection test, stream addresses), which keep no user state.

export const LIVE_CONTAINER_DEFAULT = "m3u8";
export const LIVE_CONTAINER_VALUES = Object.freeze(["m3u8", "ts"] as const);
export type LiveContainer = (typeof LIVE_CONTAINER_VALUES)[number];

export interface XtreamCreds {
  host: string;
  port: string;
  user: string;
  pass: string;
  liveContainer: LiveContainer;
}

/** The base address of a server: scheme added when missing, trailing "/" cut, port appended when it has none. */
export function fmtBase(host: string, port: string | number = ""): string {
  let h = String(host ?? "");
  if (!h) return "";
  if (!/^https?:\/\//i.test(h)) h = "http://" + h;
  h = h.replace(/\/+$/, "");
  const p = String(port ?? "");
  if (p) {
    const rest = h.replace(/^https?:\/\//i, "");
    const slash = rest.indexOf("/");
    const authority = slash < 0 ? rest : rest.slice(0, slash);
    if (!/:\d+$/.test(authority)) h += ":" + p;
  }
  return h;
}

/** The player_api.php address with username, password, action (when not empty) and the parameters in order. */
export function buildApiUrl(
  creds: Pick<XtreamCreds, "host" | "port" | "user" | "pass">,
  action = "",
  params: Record<string, string | number | boolean | null | undefined> = {},
): string {
  const q = new URLSearchParams();
  q.set("username", creds.user ?? "");
  q.set("password", creds.pass ?? "");
  if (action) q.set("action", action);
  for (const [k, v] of Object.entries(params ?? {})) q.set(k, v === null || v === undefined ? "" : String(v));
  return `${fmtBase(creds.host, creds.port)}/player_api.php?${q.toString()}`;
}

function pageAddress(): string | undefined {
  try {
    return typeof location !== "undefined" ? location.href : undefined;
  } catch {
    return undefined;
  }
}

/** The absolute http or https address the text denotes (relative to the page), else the empty text. */
export function safeHttpUrl(text: string): string {
  if (!text) return "";
  try {
    const u = new URL(String(text), pageAddress());
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : "";
  } catch {
    return "";
  }
}
