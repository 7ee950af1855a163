// Extended-M3U channel playlists: entries in file order plus the guide
// addresses of the header. Pure and synchronous; large texts are parsed in a
// worker by the callers with the same function.

export interface M3UEntry {
  name: string;
  logo: string | null;
  category: string | null;
  categories: string[];
  tvgId: string | null;
  tvgName: string | null;
  chno: number | null;
  catchup: string | null;
  catchupDays: number | null;
  catchupSource: string | null;
  catchupCorrection: number | null;
  tvgShift: number | null;
  userAgent: string | null;
  referer: string | null;
  tvgType: string | null;
  isRadio: boolean;
  manifestType: string | null;
  drmScheme: string | null;
  licenseKey: string | null;
  url: string;
}

export interface M3UParseResult {
  entries: M3UEntry[];
  epgUrl: string;
  epgUrls: string[];
}

const BOM = "\uFEFF";
const NON_ASCII_WORD = /[\p{L}\p{N}]/u;

function isNameChar(code: number, ch: string): boolean {
  if (code < 128) {
    return (
      (code >= 97 && code <= 122) ||
      (code >= 65 && code <= 90) ||
      (code >= 48 && code <= 57) ||
      code === 95 ||
      code === 45
    );
  }
  return NON_ASCII_WORD.test(ch);
}

/** True when the text holds an ASCII capital or any non-ASCII character (which may lower-case). */
function hasUpperAscii(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if ((c >= 65 && c <= 90) || c >= 128) return true;
  }
  return false;
}

/**
 * The attributes of one line: for every name, the position just after the
 * "=" of its first valid hit. A hit is a name directly followed by "=" and
 * not preceded by a letter, digit, "_" or "-", so the longest run of such
 * characters before an "=" is the only name that "=" can belong to.
 */
class AttributeLine {
  // A line carries a handful of names: parallel arrays searched in order are
  // cheaper than a map built per line.
  private readonly names: string[] = [];
  private readonly starts: number[] = [];

  constructor(readonly text: string) {
    let eq = text.indexOf("=");
    while (eq > 0) {
      let start = eq;
      while (start > 0) {
        const code = text.charCodeAt(start - 1);
        if (!isNameChar(code, code < 128 ? "" : text[start - 1]!)) break;
        start--;
      }
      if (start < eq) {
        const raw = text.slice(start, eq);
        const name = hasUpperAscii(raw) ? raw.toLowerCase() : raw;
        if (!this.names.includes(name)) {
          this.names.push(name);
          this.starts.push(eq + 1);
        }
      }
      eq = text.indexOf("=", eq + 1);
    }
  }

  /** The value, or "" when the attribute is absent. */
  get(name: string): string {
    const i = this.names.indexOf(name);
    return i < 0 ? "" : readValueAt(this.text, this.starts[i]!);
  }

  num(name: string): number | null {
    return toNumber(this.get(name));
  }
}

function readValueAt(line: string, at: number): string {
  if (line.charCodeAt(at) === 34 /* " */) {
    const close = line.indexOf('"', at + 1);
    if (close >= 0) {
      const slash = line.indexOf("\\", at + 1);
      if (slash < 0 || slash > close) return line.slice(at + 1, close);
    }
    let out = "";
    let from = at + 1;
    for (let i = from; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 92 /* \ */) {
        const next = line.charCodeAt(i + 1);
        if (next === 34 || next === 92) {
          out += line.slice(from, i);
          from = i + 1;
          i++;
        }
      } else if (c === 34) {
        return out + line.slice(from, i);
      }
    }
    return out + line.slice(from);
  }
  let end = at;
  while (end < line.length) {
    const c = line.charCodeAt(end);
    if (c === 32 || c === 9 || c === 44) break;
    end++;
  }
  return line.slice(at, end);
}

/** An attribute's value in `line` (name matched in any letter case), "" when absent. */
export function readM3UAttribute(line: string, name: string): string {
  return new AttributeLine(line).get(name.toLowerCase());
}

function toNumber(value: string): number | null {
  const text = value.trim();
  if (text === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

function orNull(value: string): string | null {
  return value === "" ? null : value;
}

/** True when two white-space characters follow each other (what the collapse would change). */
function hasSpaceRun(text: string): boolean {
  let prev = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const space = c === 32 || (c >= 9 && c <= 13) || (c >= 128 && /\s/.test(text[i]!));
    if (space && prev) return true;
    prev = space;
  }
  return false;
}

const QUOTED_PAIR = /[A-Za-z][A-Za-z0-9_-]*="(?:[^"\\]|\\.)*"/g;
const UNQUOTED_PAIR = /[A-Za-z][A-Za-z0-9_-]*=[^\s,]*/g;

/** The text without name=value pairs, white space collapsed and trimmed. */
export function stripM3UAttributes(text: string): string {
  if (text.indexOf("=") < 0) return hasSpaceRun(text) ? text.replace(/\s{2,}/g, " ").trim() : text.trim();
  return text.replace(QUOTED_PAIR, "").replace(UNQUOTED_PAIR, "").replace(/\s{2,}/g, " ").trim();
}

/** Index of the first (or last) comma outside double quotes; -1 when none. */
function commaOutsideQuotes(text: string, last: boolean): number {
  let inQuote = false;
  let found = -1;
  let i = 0;
  for (;;) {
    // Jump to the next quote (inside quotes) or the next quote or comma (outside).
    const q = text.indexOf('"', i);
    if (inQuote) {
      if (q < 0) return found;
      if (q === 0 || text.charCodeAt(q - 1) !== 92) inQuote = false;
      i = q + 1;
      continue;
    }
    const c = text.indexOf(",", i);
    if (c >= 0 && (q < 0 || c < q)) {
      if (!last) return c;
      found = c;
      i = c + 1;
      continue;
    }
    if (q < 0) return found;
    if (q === 0 || text.charCodeAt(q - 1) !== 92) inQuote = true;
    i = q + 1;
  }
}

const ATTRIBUTE_START = /^\s*[A-Za-z][A-Za-z0-9_-]*\s*=/;

/** Catch-up hints shared by an entry and the header defaults. */
interface CatchupHints {
  catchup: string;
  catchupDays: number | null;
  catchupSource: string;
  catchupCorrection: number | null;
  tvgShift: number | null;
  shiftDepth: number;
}

interface PendingEntry extends CatchupHints {
  entry: M3UEntry;
  groupTitle: string;
}

function shiftDepthOf(attrs: AttributeLine): number {
  const timeshift = attrs.num("timeshift");
  if (timeshift !== null && timeshift > 0) return timeshift;
  const rec = attrs.num("tvg-rec");
  if (rec !== null && rec > 0) return rec;
  return 0;
}

function parseExtinf(line: string): PendingEntry {
  let at = 7; // after "#EXTINF"
  while (at < line.length && (line.charCodeAt(at) === 32 || line.charCodeAt(at) === 9)) at++;
  if (line.charCodeAt(at) === 58 /* : */) at++;
  const rest = line.slice(at);
  let comma = commaOutsideQuotes(rest, false);
  if (comma < 0) comma = rest.indexOf(",");
  let attrText: string;
  let title: string;
  if (comma < 0) {
    attrText = "";
    title = rest.trim();
  } else {
    const head = rest.slice(0, comma);
    const tail = rest.slice(comma + 1);
    if (ATTRIBUTE_START.test(tail)) {
      const last = commaOutsideQuotes(tail, true);
      if (last < 0) {
        attrText = head + " " + tail;
        title = "";
      } else {
        attrText = head + " " + tail.slice(0, last);
        title = tail.slice(last + 1).trim();
      }
    } else {
      attrText = head;
      title = stripM3UAttributes(tail);
    }
  }
  const attrs = new AttributeLine(attrText);
  const tvgName = attrs.get("tvg-name");
  const tvgType = attrs.get("tvg-type");
  const entry: M3UEntry = {
    name: title || tvgName,
    logo: orNull(attrs.get("tvg-logo")),
    category: null,
    categories: [],
    tvgId: orNull(attrs.get("tvg-id") || attrs.get("channel-id")),
    tvgName: orNull(tvgName),
    chno: attrs.num("tvg-chno") ?? attrs.num("channel-number"),
    catchup: null,
    catchupDays: null,
    catchupSource: null,
    catchupCorrection: null,
    tvgShift: null,
    userAgent: null,
    referer: null,
    tvgType: orNull(tvgType),
    isRadio:
      tvgType.trim().toLowerCase() === "radio" || attrs.get("radio").trim().toLowerCase() === "true",
    manifestType: null,
    drmScheme: null,
    licenseKey: null,
    url: "",
  };
  return {
    entry,
    groupTitle: attrs.get("group-title"),
    catchup: attrs.get("catchup") || attrs.get("catchup-type"),
    catchupDays: attrs.num("catchup-days"),
    catchupSource: attrs.get("catchup-source"),
    catchupCorrection: attrs.num("catchup-correction"),
    tvgShift: attrs.num("tvg-shift"),
    shiftDepth: shiftDepthOf(attrs),
  };
}

const EPG_SPLIT = /\s*(?:,\s*)+(?=(?:https?:)?\/\/)/i;
const EPG_START = /^(?:https?:)?\/\//i;

/** The absolute guide addresses of a header value, in order, each once. */
export function splitEpgUrls(value: string): string[] {
  const out: string[] = [];
  for (const part of value.split(EPG_SPLIT)) {
    const url = part.trim();
    if (EPG_START.test(url) && !out.includes(url)) out.push(url);
  }
  return out;
}

/** ";"-separated groups: trimmed, empty and repeated parts dropped, first order kept. */
function splitCategories(text: string): string[] {
  // The caller passes trimmed, non-empty text.
  if (text.indexOf(";") < 0) return [text];
  const out: string[] = [];
  for (const part of text.split(";")) {
    const name = part.trim();
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

function bareEntry(url: string): PendingEntry {
  let name = url;
  try {
    name = new URL(url).hostname || url;
  } catch {
    name = url;
  }
  return {
    entry: {
      name,
      logo: null,
      category: null,
      categories: [],
      tvgId: null,
      tvgName: null,
      chno: null,
      catchup: null,
      catchupDays: null,
      catchupSource: null,
      catchupCorrection: null,
      tvgShift: null,
      userAgent: null,
      referer: null,
      tvgType: null,
      isRadio: false,
      manifestType: null,
      drmScheme: null,
      licenseKey: null,
      url: "",
    },
    groupTitle: "",
    catchup: "",
    catchupDays: null,
    catchupSource: "",
    catchupCorrection: null,
    tvgShift: null,
    shiftDepth: 0,
  };
}

/** "key=value" after a directive prefix; null when there is no key. */
function splitOption(rest: string): [string, string] | null {
  const eq = rest.indexOf("=");
  if (eq <= 0) return null;
  const value = rest.slice(eq + 1).trim();
  if (value === "") return null;
  return [rest.slice(0, eq).trim().toLowerCase(), value];
}

/** A value without one pair of surrounding double or single quotes (players send the value, not the quotes). */
function unquote(value: string): string {
  if (value.length >= 2) {
    const q = value[0];
    if ((q === '"' || q === "'") && value.endsWith(q)) return value.slice(1, -1).trim();
  }
  return value;
}

// Published playlists append request headers to an address after a "|":
// "http://h/s.ts|User-Agent=VLC%2F3.0&Referer=http%3A%2F%2Fr%2F".
const HEADER_SUFFIX = /^[A-Za-z][A-Za-z0-9_-]*=/;

function decodeHeaderValue(value: string): string {
  try {
    return decodeURIComponent(value).trim();
  } catch {
    return value.trim();
  }
}

/** The address without its "|name=value&…" header suffix, and the user agent and referrer it names. */
export function splitAddressHeaders(line: string): { url: string; userAgent: string; referer: string } {
  const bar = line.indexOf("|");
  if (bar <= 0 || !HEADER_SUFFIX.test(line.slice(bar + 1))) return { url: line, userAgent: "", referer: "" };
  let userAgent = "";
  let referer = "";
  for (const pair of line.slice(bar + 1).split("&")) {
    const eq = pair.indexOf("=");
    if (eq <= 0) continue;
    const key = pair.slice(0, eq).trim().toLowerCase();
    const value = decodeHeaderValue(pair.slice(eq + 1));
    if (key === "user-agent") userAgent = value;
    else if (key === "referer" || key === "referrer") referer = value;
  }
  return { url: line.slice(0, bar).trim(), userAgent, referer };
}

/** True when the line leaves a double quote open (a quote after a backslash does not count). */
function quoteLeftOpen(line: string): boolean {
  let open = false;
  for (let i = line.indexOf('"'); i >= 0; i = line.indexOf('"', i + 1)) {
    if (i === 0 || line.charCodeAt(i - 1) !== 92) open = !open;
  }
  return open;
}

// A line that cannot continue a quoted attribute value: a directive or an address.
const NOT_A_CONTINUATION = /^(?:#|[A-Za-z][A-Za-z0-9+.-]*:\/\/)/;
// A value is never broken over more lines than this.
const MAX_CONTINUATION_LINES = 4;

const HTTP_START = /^https?:\/\//i;

export function parseM3U(text: string): M3UParseResult {
  const source = text.startsWith(BOM) ? text.slice(1) : text;
  const entries: M3UEntry[] = [];
  let epgUrl = "";
  let epgUrls: string[] = [];
  const header: CatchupHints = {
    catchup: "",
    catchupDays: null,
    catchupSource: "",
    catchupCorrection: null,
    tvgShift: null,
    shiftDepth: 0,
  };
  let pending: PendingEntry | null = null;
  let pendingGroup: string | null = null;

  let from = 0;
  while (from <= source.length) {
    let end = source.indexOf("\n", from);
    if (end < 0) end = source.length;
    const line = source.slice(from, end).trim();
    from = end + 1;
    if (line === "") continue;

    if (line.charCodeAt(0) === 35 /* # */) {
      if (line.startsWith("#EXTM3U")) {
        const attrs = new AttributeLine(line);
        const guide = attrs.get("x-tvg-url") || attrs.get("tvg-url") || attrs.get("url-tvg");
        if (guide) {
          const urls = splitEpgUrls(guide);
          if (urls.length > 0) {
            epgUrls = urls;
            epgUrl = urls[0]!;
          }
        }
        const catchup = attrs.get("catchup") || attrs.get("catchup-type");
        if (catchup) header.catchup = catchup;
        const days = attrs.num("catchup-days");
        if (days !== null) header.catchupDays = days;
        const catchupSource = attrs.get("catchup-source");
        if (catchupSource) header.catchupSource = catchupSource;
        const correction = attrs.num("catchup-correction");
        if (correction !== null) header.catchupCorrection = correction;
        const shift = attrs.num("tvg-shift");
        if (shift !== null) header.tvgShift = shift;
        const depth = shiftDepthOf(attrs);
        if (depth > 0) header.shiftDepth = depth;
      } else if (line.startsWith("#EXTINF")) {
        // A quoted value broken by a line break: join the continuation lines while the quote is open.
        let joined = line;
        for (let n = 0; n < MAX_CONTINUATION_LINES && quoteLeftOpen(joined); n++) {
          let next = source.indexOf("\n", from);
          if (next < 0) next = source.length;
          const more = source.slice(from, next).trim();
          if (more === "" || NOT_A_CONTINUATION.test(more)) break;
          joined += " " + more;
          from = next + 1;
        }
        pending = parseExtinf(joined);
      } else if (line.startsWith("#EXTGRP:")) {
        pendingGroup = line.slice(8).trim() || null;
      } else if (line.startsWith("#EXTVLCOPT:")) {
        if (!pending) continue;
        const option = splitOption(line.slice(11));
        if (!option) continue;
        const value = unquote(option[1]);
        if (value === "") continue;
        if (option[0] === "http-user-agent") pending.entry.userAgent = value;
        else if (option[0] === "http-referrer" || option[0] === "http-referer") pending.entry.referer = value;
      } else if (line.startsWith("#KODIPROP:")) {
        if (!pending) continue;
        const option = splitOption(line.slice(10));
        if (!option) continue;
        if (option[0] === "inputstream.adaptive.manifest_type") pending.entry.manifestType = option[1];
        else if (option[0] === "inputstream.adaptive.license_type") pending.entry.drmScheme = option[1];
        else if (option[0] === "inputstream.adaptive.license_key") pending.entry.licenseKey = option[1];
      }
      continue;
    }

    if (!pending) {
      if (!HTTP_START.test(line)) continue;
      pending = bareEntry(line);
    }
    const { entry } = pending;
    const groupText = pending.groupTitle || pendingGroup || "";
    const category = groupText.trim();
    entry.category = category === "" ? null : category;
    entry.categories = category === "" ? [] : splitCategories(category);
    let catchup = pending.catchup || header.catchup;
    let catchupDays = pending.catchupDays ?? header.catchupDays;
    const depth = pending.shiftDepth > 0 ? pending.shiftDepth : header.shiftDepth;
    if (!catchup && depth > 0) {
      catchup = "shift";
      if (catchupDays === null) catchupDays = depth;
    }
    entry.catchup = orNull(catchup);
    entry.catchupDays = catchupDays;
    entry.catchupSource = orNull(pending.catchupSource || header.catchupSource);
    entry.catchupCorrection = pending.catchupCorrection ?? header.catchupCorrection;
    entry.tvgShift = pending.tvgShift ?? header.tvgShift;
    const address = splitAddressHeaders(line);
    entry.url = address.url;
    if (address.userAgent && entry.userAgent === null) entry.userAgent = address.userAgent;
    if (address.referer && entry.referer === null) entry.referer = address.referer;
    entries.push(entry);
    pending = null;
    pendingGroup = null;
  }
  return { entries, epgUrl, epgUrls };
}

// A line (after leading white space, the byte-order mark among it) opening
// with one of the tags only HLS media or master playlists carry.
const HLS_TAG_LINE = /^\s*#EXT-X-(?:STREAM-INF|TARGETDURATION|MEDIA-SEQUENCE)/im;

/** True for an HLS media or master playlist (a single stream, not a channel list). */
export function looksLikeHlsPlaylist(text: string): boolean {
  return HLS_TAG_LINE.test(text);
}
