// Credentials written into an address ("http://user:pass@host/…") become an
// Authorization header: providers accept Basic auth, and an address with
// user-info must never reach a request line or a log.

export interface SplitUrlAuth {
  url: string;
  authorization: string | null;
}

const SCHEME = /^(https?):\/\//i;

function decodeLoose(value: string): string {
  try {
    return decodeURIComponent(value);
  } catch {
    return value;
  }
}

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/**
 * The URL parser refuses user-info holding an unescaped "#", "/" or "?" in a
 * password. This reads such an address by taking everything up to the last "@"
 * as user-info, unless the authority looks like a host and port already.
 */
function parseLenient(address: string): URL | null {
  const scheme = SCHEME.exec(address);
  const at = address.lastIndexOf("@");
  if (!scheme || at < 0) return null;
  const start = scheme[0].length;
  if (at < start) return null;
  const tail = address.slice(start);
  const stop = tail.search(/[/?#]/);
  const segment = stop < 0 ? tail : tail.slice(0, stop);
  const colon = segment.indexOf(":");
  if (colon >= 0 && colon < segment.length - 1) {
    const before = segment.slice(0, colon);
    const rest = segment.slice(colon + 1);
    const digits = /^\d+$/.test(rest);
    if ((digits && Number(rest) > 65535) || (!digits && before.includes("."))) return null;
  }
  const userInfo = address.slice(start, at);
  const sep = userInfo.indexOf(":");
  const user = sep < 0 ? userInfo : userInfo.slice(0, sep);
  const pass = sep < 0 ? "" : userInfo.slice(sep + 1);
  const rebuilt =
    scheme[0] + encodeURIComponent(user) + (sep < 0 ? "" : ":" + encodeURIComponent(pass)) + "@" + address.slice(at + 1);
  try {
    return new URL(rebuilt);
  } catch {
    return null;
  }
}

/** The address without user-info and the Basic value made from it, or the address unchanged and null. */
export function splitUrlAuth(address: string): SplitUrlAuth {
  const text = String(address ?? "");
  let parsed: URL | null;
  try {
    parsed = new URL(text);
  } catch {
    parsed = parseLenient(text);
  }
  if (!parsed) return { url: text, authorization: null };
  if ((parsed.protocol !== "http:" && parsed.protocol !== "https:") || (!parsed.username && !parsed.password)) {
    return { url: text, authorization: null };
  }
  const user = decodeLoose(parsed.username);
  const pass = decodeLoose(parsed.password);
  parsed.username = "";
  parsed.password = "";
  return { url: parsed.href, authorization: "Basic " + base64Utf8(user + ":" + pass) };
}
