// The "Add from website" dialog's address helpers: the page-side check that a
// probe goes to a public host, the names shown in rows and a row's saved source.
import type { CustomChannelSource } from "../../data/custom-playlist";
import type { SniffedCandidate } from "../../data/stream-sniffer";


function parseIpv4Number(part: string): number | null {
  if (part === "") return null;
  if (/^0[xX][0-9a-fA-F]*$/.test(part)) return part.length === 2 ? 0 : parseInt(part.slice(2), 16);
  if (/^0[0-7]+$/.test(part)) return parseInt(part.slice(1), 8);
  if (/^(0|[1-9][0-9]*)$/.test(part)) return parseInt(part, 10);
  return null;
}

/** The IPv4 address of one to four dot-separated numbers; null when it is no valid address; undefined when it is no number form. */
function ipv4Of(host: string): number | null | undefined {
  const parts = host.endsWith(".") ? host.slice(0, -1).split(".") : host.split(".");
  if (parts.length < 1 || parts.length > 4) return undefined;
  const nums = parts.map(parseIpv4Number);
  if (nums.some((n) => n === null)) return /^[0-9.xX]+$/.test(host) && /^[0-9]/.test(host) ? null : undefined;
  const n = nums as number[];
  const last = n[n.length - 1];
  const lastMax = 256 ** (5 - n.length);
  if (n.slice(0, -1).some((x) => x > 255) || last >= lastMax) return null;
  let value = last;
  for (let i = 0; i < n.length - 1; i++) value += n[i] * 256 ** (3 - i);
  return value;
}

const NON_PUBLIC_V4: Array<[number, number]> = [
  [0x00000000, 8],
  [0x0a000000, 8],
  [0x64400000, 10],
  [0x7f000000, 8],
  [0xa9fe0000, 16],
  [0xac100000, 12],
  [0xc0a80000, 16],
  [0xc6120000, 15],
  [0xe0000000, 4],
  [0xf0000000, 4],
];

function isPublicIpv4(value: number): boolean {
  return !NON_PUBLIC_V4.some(([base, bits]) => Math.floor(value / 2 ** (32 - bits)) === Math.floor(base / 2 ** (32 - bits)));
}

/** The eight 16-bit groups of an IPv6 literal, or null. */
function ipv6Groups(text: string): number[] | null {
  let s = text;
  let tail: number[] = [];
  const dotted = /(\d+\.\d+\.\d+\.\d+)$/.exec(s);
  if (dotted) {
    const v4 = dotted[1].split(".").map(Number);
    if (v4.some((x) => x > 255)) return null;
    tail = [v4[0] * 256 + v4[1], v4[2] * 256 + v4[3]];
    s = s.slice(0, -dotted[1].length);
    if (s.endsWith(":") && !s.endsWith("::")) s = s.slice(0, -1);
  }
  const halves = s.split("::");
  if (halves.length > 2) return null;
  const read = (h: string) => (h === "" ? [] : h.split(":"));
  const head = read(halves[0]);
  const rest = halves.length === 2 ? read(halves[1]) : [];
  if ([...head, ...rest].some((g) => !/^[0-9a-fA-F]{1,4}$/.test(g))) return null;
  const total = head.length + rest.length + tail.length;
  if (halves.length === 1 ? total !== 8 : total > 7) return null;
  const zeros = new Array(8 - total).fill(0);
  return [...head.map((g) => parseInt(g, 16)), ...zeros, ...rest.map((g) => parseInt(g, 16)), ...tail];
}

function isPublicIpv6(groups: number[]): boolean {
  const zero = (from: number, to: number) => groups.slice(from, to).every((g) => g === 0);
  const v4 = groups[6] * 65536 + groups[7];
  if (zero(0, 7) && (groups[7] === 0 || groups[7] === 1)) return false;
  if (zero(0, 5) && groups[5] === 0xffff) return isPublicIpv4(v4);
  if (groups[0] === 0x64 && groups[1] === 0xff9b && zero(2, 6)) return isPublicIpv4(v4);
  if (zero(0, 6) && v4 > 1) return isPublicIpv4(v4);
  if ((groups[0] & 0xfe00) === 0xfc00) return false;
  if ((groups[0] & 0xffc0) === 0xfe80) return false;
  if ((groups[0] & 0xff00) === 0xff00) return false;
  return true;
}

/** Whether the dialog may probe a URL: http or https on a host that is not plainly local or private. */
export function isPublicProbeUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return false;
  let host = parsed.hostname.toLowerCase();
  if (host.startsWith("[") && host.endsWith("]")) {
    const groups = ipv6Groups(host.slice(1, -1));
    return groups !== null && isPublicIpv6(groups);
  }
  const bare = host.endsWith(".") ? host.slice(0, -1) : host;
  if (bare === "localhost" || bare.endsWith(".localhost") || bare.endsWith(".local")) return false;
  host = bare;
  const v4 = ipv4Of(host);
  if (v4 === null) return false;
  if (v4 !== undefined) return isPublicIpv4(v4);
  return true;
}

// ---- names shown in rows -----------------------------------------------------

/** Keeps the first ceil((L-1)/2) and the last floor((L-1)/2) characters around "…". */
export function shortenMiddle(text: string, limit: number): string {
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  const head = Math.ceil((limit - 1) / 2);
  const tail = Math.floor((limit - 1) / 2);
  return `${chars.slice(0, head).join("")}…${tail > 0 ? chars.slice(-tail).join("") : ""}`;
}

/** The last two path segments, or the only one, or the host; the URL itself when it does not parse. */
export function candidateShortName(url: string): string {
  try {
    const u = new URL(url);
    const segments = u.pathname.split("/").filter(Boolean).map((s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        return s;
      }
    });
    if (segments.length === 0) return u.host;
    return segments.slice(-2).join("/");
  } catch {
    return url;
  }
}

export function candidateWhere(url: string): string {
  try {
    const u = new URL(url);
    return u.host + shortenMiddle(u.pathname + u.search, 44);
  } catch {
    return shortenMiddle(url, 44);
  }
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export function directSource(c: SniffedCandidate): CustomChannelSource {
  return {
    kind: "direct",
    url: c.url,
    userAgent: c.userAgent ?? null,
    referer: c.referer ?? null,
    manifestType: c.kind === "dash" ? "mpd" : null,
    drmScheme: null,
    licenseKey: null,
  };
}

export function withoutQuery(url: string): string {
  try {
    const u = new URL(url);
    u.search = "";
    u.hash = "";
    return u.href;
  } catch {
    return url.replace(/[?#].*$/, "");
  }
}
