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
    while (eq >= 0) {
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
    return i < 0 ? "" : readValueAt(this.text, this.starts[i]!, this.text.length);
  }

  num(name: string): number | null {
    return toNumber(this.get(name));
  }
}

/**
 * The value starting at `at` in line[…, hi): quoted (with \" and \\ escapes)
 * or up to white space or a comma. `slashFrom` is the first backslash at or
 * after some position not past at + 1 (-1: none in the rest of the line), or
 * -2 when unknown.
 */
function readValueAt(line: string, at: number, hi: number, slashFrom = -2): string {
  if (at < hi && line.charCodeAt(at) === 34 /* " */) {
    const close = line.indexOf('"', at + 1);
    if (close >= 0 && close < hi) {
      const slash = slashFrom === -1 ? -1 : slashFrom > at ? slashFrom : line.indexOf("\\", at + 1);
      if (slash < 0 || slash > close) return line.slice(at + 1, close);
    }
    let out = "";
    let from = at + 1;
    for (let i = from; i < hi; i++) {
      const c = line.charCodeAt(i);
      if (c === 92 /* \ */) {
        const next = i + 1 < hi ? line.charCodeAt(i + 1) : -1;
        if (next === 34 || next === 92) {
          out += line.slice(from, i);
          from = i + 1;
          i++;
        }
      } else if (c === 34) {
        return out + line.slice(from, i);
      }
    }
    return out + line.slice(from, hi);
  }
  let end = at;
  while (end < hi) {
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

/** Index of the first (or last) comma outside double quotes in text[lo, hi); -1 when none. */
function commaOutsideQuotes(text: string, lo: number, hi: number, last: boolean): number {
  let inQuote = false;
  let found = -1;
  let i = lo;
  // The next comma at or after i, kept while it lies ahead (-1: none before hi).
  let c = -2;
  for (;;) {
    // Jump to the next quote (inside quotes) or the next quote or comma (outside).
    let q = text.indexOf('"', i);
    if (q >= hi) q = -1;
    if (inQuote) {
      if (q < 0) return found;
      if (q === lo || text.charCodeAt(q - 1) !== 92) inQuote = false;
      i = q + 1;
      continue;
    }
    if (c !== -1 && c < i) {
      c = text.indexOf(",", i);
      if (c >= hi) c = -1;
    }
    if (c >= 0 && (q < 0 || c < q)) {
      if (!last) return c;
      found = c;
      i = c + 1;
      continue;
    }
    if (q < 0) return found;
    if (q === lo || text.charCodeAt(q - 1) !== 92) inQuote = true;
    i = q + 1;
  }
}

/** Catch-up hints shared by an entry and the header defaults. */
interface CatchupHints {
  catchup: string;
  catchupDays: number | null;
  catchupSource: string;
  catchupCorrection: number | null;
  tvgShift: number | null;
  shiftDepth: number;
}

function shiftDepthOf(attrs: AttributeLine): number {
  const timeshift = attrs.num("timeshift");
  if (timeshift !== null && timeshift > 0) return timeshift;
  const rec = attrs.num("tvg-rec");
  if (rec !== null && rec > 0) return rec;
  return 0;
}

// The attribute names an #EXTINF line is read for, each with a slot index.
const EXTINF_NAMES = [
  "tvg-name",
  "tvg-type",
  "tvg-logo",
  "tvg-id",
  "channel-id",
  "tvg-chno",
  "channel-number",
  "radio",
  "group-title",
  "catchup",
  "catchup-type",
  "catchup-days",
  "catchup-source",
  "catchup-correction",
  "tvg-shift",
  "timeshift",
  "tvg-rec",
] as const;
const S_TVG_NAME = 0;
const S_TVG_TYPE = 1;
const S_TVG_LOGO = 2;
const S_TVG_ID = 3;
const S_CHANNEL_ID = 4;
const S_TVG_CHNO = 5;
const S_CHANNEL_NUMBER = 6;
const S_RADIO = 7;
const S_GROUP_TITLE = 8;
const S_CATCHUP = 9;
const S_CATCHUP_TYPE = 10;
const S_CATCHUP_DAYS = 11;
const S_CATCHUP_SOURCE = 12;
const S_CATCHUP_CORRECTION = 13;
const S_TVG_SHIFT = 14;
const S_TIMESHIFT = 15;
const S_TVG_REC = 16;

// Slot indices by name length, so a name is compared only with the names of its length.
const NAMES_BY_LENGTH: number[][] = [];
EXTINF_NAMES.forEach((name, slot) => (NAMES_BY_LENGTH[name.length] ??= []).push(slot));

/**
 * The slot of the name text[start, start+length) in any ASCII letter case, or
 * -1. A name with a non-ASCII character never matches: no character outside
 * ASCII lower-cases to a letter these names use.
 */
function slotOf(text: string, start: number, length: number): number {
  const slots = NAMES_BY_LENGTH[length];
  if (slots === undefined) return -1;
  for (let k = 0; k < slots.length; k++) {
    const slot = slots[k]!;
    const name = EXTINF_NAMES[slot];
    let i = 0;
    for (; i < length; i++) {
      let c = text.charCodeAt(start + i);
      if (c >= 65 && c <= 90) c += 32;
      if (c !== name.charCodeAt(i)) break;
    }
    if (i === length) return slot;
  }
  return -1;
}

/**
 * The #EXTINF attributes of text[lo, hi): the same first-valid-hit rule as
 * AttributeLine, kept as value positions per slot in one reused array and read
 * only for the names an entry needs, without building strings for the rest.
 */
const valueAt = new Int32Array(EXTINF_NAMES.length);
// The first backslash of the scanned attribute text, as readValueAt's slashFrom.
let scannedSlash = -1;

/** Records the "=" at `eq` for the name before it: the whole run of name characters back to `lo`, if one the slots know. */
function recordName(text: string, lo: number, eq: number): void {
  let start = eq;
  while (start > lo) {
    const code = text.charCodeAt(start - 1);
    if (!isNameChar(code, code < 128 ? "" : text[start - 1]!)) break;
    start--;
  }
  if (start < eq) {
    const slot = slotOf(text, start, eq - start);
    if (slot >= 0 && valueAt[slot]! < 0) valueAt[slot] = eq + 1;
  }
}

function scanExtinfAttributes(text: string, lo: number, hi: number): void {
  valueAt.fill(-1);
  scannedSlash = text.indexOf("\\", lo);
  for (let eq = text.indexOf("=", lo); eq >= 0 && eq < hi; eq = text.indexOf("=", eq + 1)) recordName(text, lo, eq);
}

function slotValue(text: string, slot: number, hi: number): string {
  const at = valueAt[slot]!;
  return at < 0 ? "" : readValueAt(text, at, hi, scannedSlash);
}

function slotNumber(text: string, slot: number, hi: number): number | null {
  return valueAt[slot]! < 0 ? null : toNumber(slotValue(text, slot, hi));
}

function slotShiftDepth(text: string, hi: number): number {
  const timeshift = slotNumber(text, S_TIMESHIFT, hi);
  if (timeshift !== null && timeshift > 0) return timeshift;
  const rec = slotNumber(text, S_TVG_REC, hi);
  if (rec !== null && rec > 0) return rec;
  return 0;
}

/** What an #EXTINF line (or a bare address) says about the entry its address line completes. */
interface PendingEntry extends CatchupHints {
  name: string;
  logo: string | null;
  tvgId: string | null;
  tvgName: string | null;
  chno: number | null;
  tvgType: string | null;
  isRadio: boolean;
  groupTitle: string;
  userAgent: string | null;
  referer: string | null;
  manifestType: string | null;
  drmScheme: string | null;
  licenseKey: string | null;
}

function emptyPending(): PendingEntry {
  return {
    name: "",
    logo: null,
    tvgId: null,
    tvgName: null,
    chno: null,
    tvgType: null,
    isRadio: false,
    groupTitle: "",
    userAgent: null,
    referer: null,
    manifestType: null,
    drmScheme: null,
    licenseKey: null,
    catchup: "",
    catchupDays: null,
    catchupSource: "",
    catchupCorrection: null,
    tvgShift: null,
    shiftDepth: 0,
  };
}

const ATTRIBUTE_AFTER_COMMA = /\s*[A-Za-z][A-Za-z0-9_-]*\s*=/y;

/** True when the attribute pattern matches text at `at` and ends by `hi`. */
function attributeStartsAt(text: string, at: number, hi: number): boolean {
  ATTRIBUTE_AFTER_COMMA.lastIndex = at;
  return ATTRIBUTE_AFTER_COMMA.test(text) && ATTRIBUTE_AFTER_COMMA.lastIndex <= hi;
}

// The characters the pass over an #EXTINF line stops at: '"', ",", "=" and "\\".
const LINE_MARK = new Uint8Array(93);
for (const c of '",=\\') LINE_MARK[c.charCodeAt(0)] = 1;

/**
 * The ordinary #EXTINF line source[lo, hi) (trimmed) in one pass over the
 * source itself: the attributes before the first comma outside quotes, the
 * title after it. Gives what parseExtinf gives; returns false, having filled
 * nothing, for the lines parseExtinf must read: a quote left open (the value
 * may go on in the next line) or attributes after the comma.
 */
function parseOrdinaryExtinf(source: string, lo: number, hi: number, out: PendingEntry): boolean {
  let at = lo + 7; // after "#EXTINF"
  while (at < hi && (source.charCodeAt(at) === 32 || source.charCodeAt(at) === 9)) at++;
  if (at < hi && source.charCodeAt(at) === 58 /* : */) at++;
  valueAt.fill(-1);
  let inQuote = false;
  let comma = -1; // first comma outside quotes
  let firstComma = -1;
  let slash = false;
  for (let i = at; i < hi; i++) {
    const c = source.charCodeAt(i);
    if (c > 92 || LINE_MARK[c] === 0) continue;
    if (c === 61 /* = */) {
      if (comma < 0) recordName(source, at, i);
    } else if (c === 34 /* " */) {
      // The character before `at` is never a backslash ("F", a blank or ":").
      if (source.charCodeAt(i - 1) !== 92) inQuote = !inQuote;
    } else if (c === 44 /* , */) {
      if (firstComma < 0) firstComma = i;
      if (!inQuote && comma < 0) comma = i;
    } else {
      slash = true; // a backslash
    }
  }
  if (inQuote) return false;
  if (comma < 0) comma = firstComma;
  let title: string;
  let attrHi: number;
  if (comma < 0) {
    valueAt.fill(-1);
    title = source.slice(at, hi).trim();
    attrHi = at;
  } else {
    if (attributeStartsAt(source, comma + 1, hi)) return false;
    // Without a comma outside quotes the attributes end at the first comma.
    for (let k = 0; k < valueAt.length; k++) if (valueAt[k]! > comma) valueAt[k] = -1;
    title = stripM3UAttributes(source.slice(comma + 1, hi));
    attrHi = comma;
  }
  scannedSlash = slash ? -2 : -1;
  fillFromSlots(source, attrHi, title, out);
  return true;
}

/** Fills `out` from the #EXTINF line text[lo, hi) (trimmed), joined and attribute-after-title lines included. */
function parseExtinf(text: string, lo: number, hi: number, out: PendingEntry): void {
  let at = lo + 7; // after "#EXTINF"
  while (at < hi && (text.charCodeAt(at) === 32 || text.charCodeAt(at) === 9)) at++;
  if (at < hi && text.charCodeAt(at) === 58 /* : */) at++;
  let comma = commaOutsideQuotes(text, at, hi, false);
  if (comma < 0) {
    comma = text.indexOf(",", at);
    if (comma >= hi) comma = -1;
  }
  // The attributes are text[attrLo, attrHi) of attrSource.
  let attrSource = text;
  let attrLo = at;
  let attrHi = at;
  let title: string;
  if (comma < 0) {
    title = text.slice(at, hi).trim();
  } else if (attributeStartsAt(text, comma + 1, hi)) {
    // Attributes after the comma too: both runs joined by a space, as one attribute text.
    const last = commaOutsideQuotes(text, comma + 1, hi, true);
    const head = text.slice(at, comma);
    if (last < 0) {
      attrSource = head + " " + text.slice(comma + 1, hi);
      title = "";
    } else {
      attrSource = head + " " + text.slice(comma + 1, last);
      title = text.slice(last + 1, hi).trim();
    }
    attrLo = 0;
    attrHi = attrSource.length;
  } else {
    attrHi = comma;
    title = stripM3UAttributes(text.slice(comma + 1, hi));
  }
  scanExtinfAttributes(attrSource, attrLo, attrHi);
  fillFromSlots(attrSource, attrHi, title, out);
}

/** Fills `out` from the attribute positions in `valueAt` (values end by `h` in `s`) and the title. */
function fillFromSlots(s: string, h: number, title: string, out: PendingEntry): void {
  const tvgName = slotValue(s, S_TVG_NAME, h);
  const tvgType = slotValue(s, S_TVG_TYPE, h);
  // The same text in both (common): one string kept for the two fields.
  out.name = title === "" ? tvgName : title === tvgName ? tvgName : title;
  out.logo = orNull(slotValue(s, S_TVG_LOGO, h));
  out.tvgId = orNull(slotValue(s, S_TVG_ID, h) || slotValue(s, S_CHANNEL_ID, h));
  out.tvgName = orNull(tvgName);
  out.chno = slotNumber(s, S_TVG_CHNO, h) ?? slotNumber(s, S_CHANNEL_NUMBER, h);
  out.tvgType = orNull(tvgType);
  out.isRadio =
    (tvgType !== "" && tvgType.trim().toLowerCase() === "radio") ||
    (valueAt[S_RADIO]! >= 0 && slotValue(s, S_RADIO, h).trim().toLowerCase() === "true");
  out.groupTitle = slotValue(s, S_GROUP_TITLE, h);
  out.userAgent = null;
  out.referer = null;
  out.manifestType = null;
  out.drmScheme = null;
  out.licenseKey = null;
  out.catchup = slotValue(s, S_CATCHUP, h) || slotValue(s, S_CATCHUP_TYPE, h);
  out.catchupDays = slotNumber(s, S_CATCHUP_DAYS, h);
  out.catchupSource = slotValue(s, S_CATCHUP_SOURCE, h);
  out.catchupCorrection = slotNumber(s, S_CATCHUP_CORRECTION, h);
  out.tvgShift = slotNumber(s, S_TVG_SHIFT, h);
  out.shiftDepth = slotShiftDepth(s, h);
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

/** Fills `out` for an address line with no #EXTINF before it: named after its host. */
function setBareEntry(url: string, out: PendingEntry): void {
  let name = url;
  try {
    name = new URL(url).hostname || url;
  } catch {
    name = url;
  }
  out.name = name;
  out.logo = null;
  out.tvgId = null;
  out.tvgName = null;
  out.chno = null;
  out.tvgType = null;
  out.isRadio = false;
  out.groupTitle = "";
  out.userAgent = null;
  out.referer = null;
  out.manifestType = null;
  out.drmScheme = null;
  out.licenseKey = null;
  out.catchup = "";
  out.catchupDays = null;
  out.catchupSource = "";
  out.catchupCorrection = null;
  out.tvgShift = null;
  out.shiftDepth = 0;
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

/** True for the characters String.prototype.trim removes. */
function isTrimSpace(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 160) return false;
  return (
    c === 160 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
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
  // One record reused for every entry: what its #EXTINF (and the directives after it) said.
  const pending = emptyPending();
  let hasPending = false;
  let pendingGroup: string | null = null;
  // Entries of one group share its category text and list: a catalogue has a
  // few hundred groups over many thousand entries, and every object the parse
  // keeps is work for the collector.
  const groups = new Map<string, { category: string | null; categories: string[] }>();

  let from = 0;
  while (from <= source.length) {
    let end = source.indexOf("\n", from);
    if (end < 0) end = source.length;
    // The line is source[lo, hi), trimmed as String.prototype.trim would.
    let lo = from;
    let hi = end;
    from = end + 1;
    while (lo < hi && isTrimSpace(source.charCodeAt(lo))) lo++;
    while (hi > lo && isTrimSpace(source.charCodeAt(hi - 1))) hi--;
    if (lo === hi) continue;

    if (source.charCodeAt(lo) === 35 /* # */) {
      if (source.startsWith("#EXTINF", lo)) {
        hasPending = true;
        if (parseOrdinaryExtinf(source, lo, hi, pending)) continue;
        // The line as its own string, so every search in it stops at its end.
        let joined = source.slice(lo, hi);
        // A quoted value broken by a line break: join the continuation lines while the quote is open.
        for (let n = 0; n < MAX_CONTINUATION_LINES && quoteLeftOpen(joined); n++) {
          let next = source.indexOf("\n", from);
          if (next < 0) next = source.length;
          const more = source.slice(from, next).trim();
          if (more === "" || NOT_A_CONTINUATION.test(more)) break;
          joined += " " + more;
          from = next + 1;
        }
        parseExtinf(joined, 0, joined.length, pending);
        continue;
      }
      const line = source.slice(lo, hi);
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
      } else if (line.startsWith("#EXTGRP:")) {
        pendingGroup = line.slice(8).trim() || null;
      } else if (line.startsWith("#EXTVLCOPT:")) {
        if (!hasPending) continue;
        const option = splitOption(line.slice(11));
        if (!option) continue;
        const value = unquote(option[1]);
        if (value === "") continue;
        if (option[0] === "http-user-agent") pending.userAgent = value;
        else if (option[0] === "http-referrer" || option[0] === "http-referer") pending.referer = value;
      } else if (line.startsWith("#KODIPROP:")) {
        if (!hasPending) continue;
        const option = splitOption(line.slice(10));
        if (!option) continue;
        if (option[0] === "inputstream.adaptive.manifest_type") pending.manifestType = option[1];
        else if (option[0] === "inputstream.adaptive.license_type") pending.drmScheme = option[1];
        else if (option[0] === "inputstream.adaptive.license_key") pending.licenseKey = option[1];
      }
      continue;
    }

    const line = source.slice(lo, hi);
    if (!hasPending) {
      if (!HTTP_START.test(line)) continue;
      setBareEntry(line, pending);
    }
    const groupText = pending.groupTitle || pendingGroup || "";
    let group = groups.get(groupText);
    if (group === undefined) {
      const category = groupText.trim();
      group = category === "" ? { category: null, categories: [] } : { category, categories: splitCategories(category) };
      groups.set(groupText, group);
    }
    let catchup = pending.catchup || header.catchup;
    let catchupDays = pending.catchupDays ?? header.catchupDays;
    const depth = pending.shiftDepth > 0 ? pending.shiftDepth : header.shiftDepth;
    if (!catchup && depth > 0) {
      catchup = "shift";
      if (catchupDays === null) catchupDays = depth;
    }
    let url = line;
    let userAgent = pending.userAgent;
    let referer = pending.referer;
    if (line.indexOf("|") > 0) {
      const address = splitAddressHeaders(line);
      url = address.url;
      if (address.userAgent && userAgent === null) userAgent = address.userAgent;
      if (address.referer && referer === null) referer = address.referer;
    }
    entries.push({
      name: pending.name,
      logo: pending.logo,
      category: group.category,
      categories: group.categories,
      tvgId: pending.tvgId,
      tvgName: pending.tvgName,
      chno: pending.chno,
      catchup: orNull(catchup),
      catchupDays,
      catchupSource: orNull(pending.catchupSource || header.catchupSource),
      catchupCorrection: pending.catchupCorrection ?? header.catchupCorrection,
      tvgShift: pending.tvgShift ?? header.tvgShift,
      userAgent,
      referer,
      tvgType: pending.tvgType,
      isRadio: pending.isRadio,
      manifestType: pending.manifestType,
      drmScheme: pending.drmScheme,
      licenseKey: pending.licenseKey,
      url,
    });
    hasPending = false;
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
