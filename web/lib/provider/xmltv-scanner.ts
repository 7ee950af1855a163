// A lenient XMLTV text scanner: finds `channel` and `programme` elements with
// regular expressions and string searches, never builds a document tree, and
// can be fed a document piece by piece with bounded memory. It runs in the
// guide parser worker; the rules it applies are those of xmltv-rules.

import {
  acceptTimes,
  timesAccepted,
  digits,
  checkDocument,
  cleanTitle,
  countZone,
  effectiveWindow,
  hasExplicitZones,
  newZoneCounter,
  NO_ROOT_ERROR,
  parseXmlTvDate,
  slotsToProgrammes,
  sortAndPruneAll,
  sortAndPrune,
  type EpgWindow,
  type NowNextSlot,
  type Programme,
  type XmltvParseResult,
  type ZoneCounter,
} from "./xmltv-rules";

export type Attributes = Record<string, string>;

/** Unconsumed text the streamed scanner keeps before it skips ahead. */
export const SCAN_CARRY_LIMIT = 524_288;

const ROOT_TAG = /<tv[\s>]/i;
const ATTRIBUTE = /([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;

/**
 * Decodes the five predefined entities and numeric references (decimal, or hex
 * after "#x"/"#X", each closed by ";"); a reference past U+10FFFF stays as written,
 * and so does any other "&". Written as a loop: a regular-expression replace with
 * a callback per match was the costliest step of a guide's parse.
 */
export function decodeXmlEntities(text: string): string {
  let amp = text.indexOf("&");
  if (amp < 0) return text;
  let out = "";
  let last = 0;
  while (amp >= 0) {
    const value = entityAt(text, amp);
    if (value === null) {
      amp = text.indexOf("&", amp + 1);
      continue;
    }
    out += text.slice(last, amp) + value;
    last = entityEnd;
    amp = text.indexOf("&", last);
  }
  return out + text.slice(last);
}

/** Where the entity entityAt last recognised ends (after its ";"). */
let entityEnd = 0;

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

function isHexDigit(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
}

/** The text the entity starting at `amp` stands for (setting entityEnd), or null when none starts there. */
function entityAt(s: string, amp: number): string | null {
  const c = s.charCodeAt(amp + 1);
  if (c === 35 /* # */) {
    let i = amp + 2;
    let code: number;
    const kind = s.charCodeAt(i);
    if (isDigit(kind)) {
      while (isDigit(s.charCodeAt(i))) i++;
      if (s.charCodeAt(i) !== 59 /* ; */) return null;
      code = Number(s.slice(amp + 2, i));
    } else if (kind === 120 || kind === 88 /* x X */) {
      const from = ++i;
      while (isHexDigit(s.charCodeAt(i))) i++;
      if (i === from || s.charCodeAt(i) !== 59) return null;
      code = parseInt(s.slice(from, i), 16);
    } else {
      return null;
    }
    entityEnd = i + 1;
    // Digit runs give whole numbers, so only the range can make fromCodePoint refuse.
    return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : s.slice(amp, i + 1);
  }
  if (c === 97 /* a */) {
    if (s.startsWith("amp;", amp + 1)) return predefined(amp, 4, "&");
    return s.startsWith("apos;", amp + 1) ? predefined(amp, 5, "'") : null;
  }
  if (c === 108 /* l */) return s.startsWith("lt;", amp + 1) ? predefined(amp, 3, "<") : null;
  if (c === 103 /* g */) return s.startsWith("gt;", amp + 1) ? predefined(amp, 3, ">") : null;
  if (c === 113 /* q */) return s.startsWith("quot;", amp + 1) ? predefined(amp, 5, '"') : null;
  return null;
}

function predefined(amp: number, length: number, value: string): string {
  entityEnd = amp + 1 + length;
  return value;
}

export function parseAttributes(tag: string): Attributes {
  const out: Attributes = {};
  ATTRIBUTE.lastIndex = 0;
  for (let m = ATTRIBUTE.exec(tag); m; m = ATTRIBUTE.exec(tag)) {
    out[m[1]] = decodeXmlEntities(m[2] ?? m[3] ?? "");
  }
  return out;
}

/** Text of inner markup: CDATA raw, comments skipped, tags dropped, text entity-decoded. */
export function elementText(inner: string): string {
  if (!inner.includes("<")) return decodeXmlEntities(inner);
  let out = "";
  let i = 0;
  while (i < inner.length) {
    const lt = inner.indexOf("<", i);
    if (lt < 0) {
      out += decodeXmlEntities(inner.slice(i));
      break;
    }
    if (lt > i) out += decodeXmlEntities(inner.slice(i, lt));
    if (inner.startsWith("<![CDATA[", lt)) {
      const end = inner.indexOf("]]>", lt + 9);
      if (end < 0) {
        out += inner.slice(lt + 9);
        break;
      }
      out += inner.slice(lt + 9, end);
      i = end + 3;
    } else if (inner.startsWith("<!--", lt)) {
      const end = inner.indexOf("-->", lt + 4);
      if (end < 0) break;
      i = end + 3;
    } else {
      const end = inner.indexOf(">", lt + 1);
      if (end < 0) break;
      i = end + 1;
    }
  }
  return out;
}

function isNameEnd(c: number): boolean {
  // white space, "/" or ">"
  return c === 32 || c === 9 || c === 10 || c === 13 || c === 47 || c === 62;
}

/** Where an end tag `</name` followed by white space or ">" starts, at or after `from`. */
function findEndTag(text: string, name: string, from: number): number {
  const needle = "</" + name;
  for (let at = text.indexOf(needle, from); at >= 0; at = text.indexOf(needle, at + 1)) {
    const c = text.charCodeAt(at + needle.length);
    if (c === 62 || c === 32 || c === 9 || c === 10 || c === 13) return at;
    if (Number.isNaN(c)) return -1; // the tag may still be arriving
  }
  return -1;
}

/** Calls back for each element of `name`: its attribute text and inner text. Elements of one name do not nest. */
export function scanElements(text: string, name: string, callback: (attrs: Attributes, inner: string) => void): void {
  const open = "<" + name;
  let pos = 0;
  for (;;) {
    let at = text.indexOf(open, pos);
    while (at >= 0 && !isNameEnd(text.charCodeAt(at + open.length))) at = text.indexOf(open, at + 1);
    if (at < 0) return;
    const gt = text.indexOf(">", at + open.length);
    if (gt < 0) return;
    const tag = text.slice(at + open.length, gt);
    if (tag.endsWith("/")) {
      callback(parseAttributes(tag.slice(0, -1)), "");
      pos = gt + 1;
      continue;
    }
    const end = findEndTag(text, name, gt + 1);
    if (end < 0) {
      callback(parseAttributes(tag), text.slice(gt + 1));
      return;
    }
    callback(parseAttributes(tag), text.slice(gt + 1, end));
    const close = text.indexOf(">", end);
    pos = close < 0 ? text.length : close + 1;
  }
}

/** elementText of the first child element of that name, or null when there is none. */
export function childText(inner: string, name: string): string | null {
  let found: string | null = null;
  const open = "<" + name;
  let at = inner.indexOf(open);
  while (at >= 0 && !isNameEnd(inner.charCodeAt(at + open.length))) at = inner.indexOf(open, at + 1);
  if (at < 0) return null;
  scanElements(inner.slice(at), name, (_a, text) => {
    if (found === null) found = elementText(text);
  });
  return found;
}

/**
 * Removes comments outside CDATA sections; an unterminated comment cuts the text
 * at its start, and after an unterminated CDATA section the text is kept as it is.
 */
function stripComments(text: string): string {
  if (!text.includes("<!--")) return text;
  const parts: string[] = [];
  let i = 0;
  for (;;) {
    const comment = text.indexOf("<!--", i);
    if (comment < 0) break;
    const cdata = text.indexOf("<![CDATA[", i);
    if (cdata >= 0 && cdata < comment) {
      const end = text.indexOf("]]>", cdata + 9);
      // The section runs to the end: what follows is its content, comments too.
      if (end < 0) break;
      parts.push(text.slice(i, end + 3));
      i = end + 3;
      continue;
    }
    parts.push(text.slice(i, comment));
    const end = text.indexOf("-->", comment + 4);
    if (end < 0) return parts.join("");
    i = end + 3;
  }
  parts.push(text.slice(i));
  return parts.join("");
}

/** The text ready for scanning; throws on a forbidden declaration or without a `tv` start tag. */
export function sanitizeXmltv(text: string): string {
  const out = stripComments(checkDocument(text));
  if (!ROOT_TAG.test(out)) throw new Error(NO_ROOT_ERROR);
  return out;
}

function buildProgramme(start: number, stop: number, attrs: Attributes, inner: string): Programme {
  const p: Programme = { start, stop, title: cleanTitle(childText(inner, "title")), desc: (childText(inner, "desc") ?? "").trim() };
  const cid = attrs["catchup-id"];
  if (cid) p.catchupId = cid;
  return p;
}

/** Channel names and programmes of a whole (sanitised) text; programme times accepted inside the window. */
export function parseXmltvText(text: string, window?: EpgWindow | null, now: number = Date.now()): XmltvParseResult {
  const win = effectiveWindow(now, window);
  const programmes = new Map<string, Programme[]>();
  const channelNames = new Map<string, string>();
  const zones = newZoneCounter();
  // Channels come in runs: the last channel attribute's text and its list skip the lower-casing and the map.
  let lastChannel = "";
  let lastList: Programme[] | null = null;

  /** The general path for a programme whose start tag is not of the plain shape readProgrammeTag reads. */
  const general = (attrs: Attributes, inner: string): void => {
    const channel = attrs.channel;
    if (!channel) return;
    countZone(zones, attrs.start);
    countZone(zones, attrs.stop);
    const times = acceptTimes(attrs.start, attrs.stop, win);
    if (!times) return;
    const id = channel.toLowerCase();
    const p = buildProgramme(times[0], times[1], attrs, inner);
    const list = programmes.get(id);
    if (list) list.push(p);
    else programmes.set(id, [p]);
  };

  scanWholeText(
    text,
    (tagFrom, tagTo, innerFrom, innerTo) => collectChannelName(channelNames, parseAttributes(text.slice(tagFrom, tagTo)), text.slice(innerFrom, innerTo)),
    (tagFrom, tagTo, innerFrom, innerTo) => {
      const v = tagValues;
      if (!readProgrammeTag(text, tagFrom, tagTo, v)) {
        general(parseAttributes(text.slice(tagFrom, tagTo)), text.slice(innerFrom, innerTo));
        return;
      }
      if (v.channelTo <= v.channelFrom) return;
      const start = stampValue(text, v.startFrom, v.startTo, v.startMs, zones);
      const stop = stampValue(text, v.stopFrom, v.stopTo, v.stopMs, zones);
      if (!timesAccepted(start, stop, win)) return;
      const p = programmeIn(text, start, stop, v, innerFrom, innerTo);
      let list = lastList;
      const length = v.channelTo - v.channelFrom;
      if (list === null || length !== lastChannel.length || !text.startsWith(lastChannel, v.channelFrom)) {
        lastChannel = text.slice(v.channelFrom, v.channelTo);
        const id = lastChannel.toLowerCase();
        list = programmes.get(id) ?? null;
        if (list === null) programmes.set(id, (list = []));
        lastList = list;
      }
      list.push(p);
    },
  );
  return { programmes: sortAndPruneAll(programmes), channelNames, hasExplicitTimezones: hasExplicitZones(zones) };
}

type RangeHandler = (tagFrom: number, tagTo: number, innerFrom: number, innerTo: number) => void;

const WHOLE_ELEMENT_OPEN = /<(channel|programme)[\s/>]/g;

/**
 * ElementScanner.scanWhole for `channel` and `programme`, handing over where the
 * attribute text and the inner text lie in `text` instead of cutting them out.
 */
function scanWholeText(text: string, channel: RangeHandler, programme: RangeHandler): void {
  const open = WHOLE_ELEMENT_OPEN;
  let pos = 0;
  for (;;) {
    open.lastIndex = pos;
    const m = open.exec(text);
    if (!m) return;
    const name = m[1];
    const handler = name === "programme" ? programme : channel;
    const tagFrom = m.index + name.length + 1;
    const gt = text.indexOf(">", tagFrom);
    if (gt < 0) return;
    if (gt > tagFrom && text.charCodeAt(gt - 1) === 47 /* / */) {
      handler(tagFrom, gt - 1, gt + 1, gt + 1);
      pos = gt + 1;
      continue;
    }
    const end = findEndTag(text, name, gt + 1);
    const close = end < 0 ? -1 : text.indexOf(">", end);
    if (close < 0) {
      // The last element runs to the end of the text.
      handler(tagFrom, gt, gt + 1, text.length);
      return;
    }
    handler(tagFrom, gt, gt + 1, end);
    pos = close + 1;
  }
}

/** Where the values readProgrammeTag found lie (-1 for an absent attribute), and plain stamps' times (else NaN). */
interface ProgrammeTagValues {
  channelFrom: number;
  channelTo: number;
  startFrom: number;
  startTo: number;
  startMs: number;
  stopFrom: number;
  stopTo: number;
  stopMs: number;
  catchupFrom: number;
  catchupTo: number;
}

const tagValues: ProgrammeTagValues = { channelFrom: -1, channelTo: -1, startFrom: -1, startTo: -1, startMs: NaN, stopFrom: -1, stopTo: -1, stopMs: NaN, catchupFrom: -1, catchupTo: -1 };

function isTagSpace(c: number): boolean {
  return c === 32 || c === 9 || c === 10 || c === 13;
}

function isNameStart(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95 || c === 58;
}

function isNameChar(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95 || c === 58 || c === 45 || c === 46;
}

/**
 * Reads the attributes of a programme start tag, text[from, to), when it is a
 * plain run of `name="value"` or `name='value'` separated by ASCII white space,
 * and none of channel, start, stop and catchup-id holds a "&": on that shape
 * parseAttributes finds exactly these attributes (the last of a repeated name
 * wins). Answers false for any other shape, which then takes the general path.
 */
function readProgrammeTag(text: string, from: number, to: number, v: ProgrammeTagValues): boolean {
  v.channelFrom = v.channelTo = v.startFrom = v.startTo = v.stopFrom = v.stopTo = v.catchupFrom = v.catchupTo = -1;
  v.startMs = v.stopMs = NaN;
  let i = from;
  for (;;) {
    while (i < to && isTagSpace(text.charCodeAt(i))) i++;
    if (i >= to) return true;
    if (!isNameStart(text.charCodeAt(i))) return false;
    const nameFrom = i++;
    while (i < to && isNameChar(text.charCodeAt(i))) i++;
    const nameLength = i - nameFrom;
    while (i < to && isTagSpace(text.charCodeAt(i))) i++;
    if (i >= to || text.charCodeAt(i) !== 61 /* = */) return false;
    i++;
    while (i < to && isTagSpace(text.charCodeAt(i))) i++;
    const quote = i < to ? text.charCodeAt(i) : 0;
    if (quote !== 34 && quote !== 39) return false;
    const valueFrom = ++i;
    // Which of the attributes read here the name is: 1 channel, 2 start, 3 stop, 4 catchup-id, 0 another.
    const which = attributeKind(text, nameFrom, nameLength);
    if (which === 0) {
      while (i < to && text.charCodeAt(i) !== quote) i++;
      if (i++ >= to) return false;
      continue;
    }
    if (which === 2 || which === 3) {
      // A plain stamp holds only digits, a space and a sign, so it ends at the quote after it.
      const n = text.charCodeAt(i + 14) === quote ? 14 : text.charCodeAt(i + 19) === quote ? 19 : text.charCodeAt(i + 20) === quote ? 20 : 0;
      const ms = n > 0 && i + n < to ? plainStamp(text, i, n) : NaN;
      if (ms === ms) {
        if (which === 2) {
          v.startFrom = i;
          v.startTo = i + n;
          v.startMs = ms;
        } else {
          v.stopFrom = i;
          v.stopTo = i + n;
          v.stopMs = ms;
        }
        i += n + 1;
        continue;
      }
    }
    let c = 0;
    while (i < to && (c = text.charCodeAt(i)) !== quote) {
      if (c === 38) return false;
      i++;
    }
    if (i >= to) return false;
    const valueTo = i++;
    if (which === 1) {
      v.channelFrom = valueFrom;
      v.channelTo = valueTo;
    } else if (which === 2) {
      v.startFrom = valueFrom;
      v.startTo = valueTo;
      v.startMs = NaN;
    } else if (which === 3) {
      v.stopFrom = valueFrom;
      v.stopTo = valueTo;
      v.stopMs = NaN;
    } else {
      v.catchupFrom = valueFrom;
      v.catchupTo = valueTo;
    }
  }
}

function attributeKind(text: string, at: number, length: number): number {
  const first = text.charCodeAt(at);
  if (first === 115 /* s */) {
    if (length === 5) return text.charCodeAt(at + 1) === 116 && text.charCodeAt(at + 2) === 97 && text.charCodeAt(at + 3) === 114 && text.charCodeAt(at + 4) === 116 ? 2 : 0;
    if (length === 4) return text.charCodeAt(at + 1) === 116 && text.charCodeAt(at + 2) === 111 && text.charCodeAt(at + 3) === 112 ? 3 : 0;
    return 0;
  }
  if (first === 99 /* c */) {
    if (length === 7) return text.startsWith("hannel", at + 1) ? 1 : 0;
    if (length === 10) return text.startsWith("atchup-id", at + 1) ? 4 : 0;
  }
  return 0;
}

// The day of the last plain stamp and its UTC milliseconds.
let stampDay = -1;
let stampDayMs = 0;

/**
 * countZone and parseXmlTvDate of the start or stop value in text[from, to)
 * (from < 0: absent): `ms` when readProgrammeTag read it as a plain stamp, 14
 * digits optionally followed by an offset "+hhmm" or " +hhmm"; otherwise the rules'.
 */
function stampValue(text: string, from: number, to: number, ms: number, zones: ZoneCounter): number {
  if (ms === ms) {
    zones.timestamps++;
    if (to - from !== 14) zones.suffixed++;
    return ms;
  }
  const value = from < 0 ? undefined : text.slice(from, to);
  countZone(zones, value);
  return parseXmlTvDate(value);
}

/** buildProgramme of a programme read in place by readProgrammeTag. */
function programmeIn(text: string, start: number, stop: number, v: ProgrammeTagValues, innerFrom: number, innerTo: number): Programme {
  const p: Programme = {
    start,
    stop,
    title: cleanTitle(childTextIn(text, innerFrom, innerTo, "title")),
    desc: (childTextIn(text, innerFrom, innerTo, "desc") ?? "").trim(),
  };
  if (v.catchupTo > v.catchupFrom) p.catchupId = text.slice(v.catchupFrom, v.catchupTo);
  return p;
}

/** UTC milliseconds of a plain stamp of `n` characters at `from`, as parseXmlTvDate gives; NaN for another shape. */
function plainStamp(text: string, from: number, n: number): number {
  const year = digits(text, from, 4);
  const month = digits(text, from + 4, 2);
  const day = digits(text, from + 6, 2);
  const hour = digits(text, from + 8, 2);
  const minute = digits(text, from + 10, 2);
  const second = digits(text, from + 12, 2);
  // Years below 100 take the rules' own path (Date.UTC would read them as 19xx).
  if (year < 100 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return NaN;
  let offset = 0;
  if (n !== 14) {
    let i = from + 14;
    if (n === 20 && text.charCodeAt(i++) !== 32) return NaN;
    const sign = text.charCodeAt(i);
    const oh = digits(text, i + 1, 2);
    const om = digits(text, i + 3, 2);
    if ((sign !== 43 && sign !== 45) || oh < 0 || om < 0) return NaN;
    offset = (oh * 60 + om) * 60_000;
    if (sign === 43) offset = -offset;
  }
  const key = year * 10_000 + month * 100 + day;
  if (key !== stampDay) {
    // Date.UTC rolls fields over linearly, so the day's start plus the time of day is the same sum.
    stampDayMs = Date.UTC(year, month - 1, day);
    stampDay = key;
  }
  return stampDayMs + hour * 3_600_000 + minute * 60_000 + second * 1000 + offset;
}

/**
 * childText of the inner text text[from, to) without cutting it out: the text
 * of its first `name` child, or null when there is none. Only the child's own
 * text is cut, for elementText.
 */
function childTextIn(text: string, from: number, to: number, name: string): string | null {
  const n = name.length;
  let at = -1;
  for (let p = text.indexOf("<", from); p >= 0 && p < to; p = text.indexOf("<", p + 1)) {
    if (p + 1 + n < to && text.startsWith(name, p + 1) && isNameEnd(text.charCodeAt(p + 1 + n))) {
      at = p;
      break;
    }
  }
  if (at < 0) return null;
  const gt = text.indexOf(">", at + 1 + n);
  if (gt < 0 || gt >= to) return null;
  if (gt > at + 1 + n && text.charCodeAt(gt - 1) === 47 /* / */) return "";
  // findEndTag inside the inner text: a "</name" cut by its end counts as none.
  let end = to;
  for (let p = text.indexOf("<", gt + 1); p >= 0 && p < to; p = text.indexOf("<", p + 1)) {
    if (text.charCodeAt(p + 1) !== 47 || !text.startsWith(name, p + 2)) continue;
    const after = p + 2 + n;
    if (after >= to) break;
    const c = text.charCodeAt(after);
    if (c === 62 || c === 32 || c === 9 || c === 10 || c === 13) {
      end = p;
      break;
    }
  }
  return elementText(text.slice(gt + 1, end));
}

export function collectChannelName(names: Map<string, string>, attrs: Attributes, inner: string): void {
  const id = attrs.id;
  if (!id) return;
  const name = (childText(inner, "display-name") ?? "").trim();
  if (name) names.set(detach(id.toLowerCase()), detach(name));
}

/**
 * A copy of `s` that does not keep alive the text it was cut from: engines let a
 * substring share its parent, so a kept title would pin a whole streamed chunk.
 */
function detach(s: string): string {
  return s === "" ? s : (JSON.parse(JSON.stringify(s)) as string);
}

function detachProgramme(p: Programme): Programme {
  p.title = detach(p.title);
  p.desc = detach(p.desc);
  if (p.catchupId !== undefined) p.catchupId = detach(p.catchupId);
  return p;
}

/** Folds one `programme` element into the current/next slots at `now`. */
export function selectNowNext(slots: Map<string, NowNextSlot>, attrs: Attributes, inner: string, now: number, zones: ZoneCounter): void {
  const channel = attrs.channel;
  if (!channel) return;
  countZone(zones, attrs.start);
  countZone(zones, attrs.stop);
  const start = parseXmlTvDate(attrs.start);
  const stop = parseXmlTvDate(attrs.stop);
  if (!start || !stop || stop <= start || stop <= now) return;
  keepNowNext(slots, channel.toLowerCase(), start, now, () => buildProgramme(start, stop, attrs, inner));
}

/**
 * Puts a programme starting at `start` (and still running or to come at `now`) in its
 * channel's slot when it is the later-starting current one or the earliest next one.
 * What is kept is copied, keys too, so the slots do not pin the streamed chunks
 * their texts came from.
 */
function keepNowNext(slots: Map<string, NowNextSlot>, id: string, start: number, now: number, make: () => Programme): void {
  let slot = slots.get(id);
  if (start <= now) {
    if (slot?.current && slot.current.start >= start) return;
    if (!slot) slots.set(detach(id), (slot = {}));
    slot.current = detachProgramme(make());
  } else {
    if (slot?.next && slot.next.start <= start) return;
    if (!slot) slots.set(detach(id), (slot = {}));
    slot.next = detachProgramme(make());
  }
}

/**
 * selectNowNext for programme elements read in place (ElementHandlers.programmeAt):
 * a plain start tag is read without cutting out its attributes, and a programme
 * that is neither current nor next costs no string; another shape takes
 * selectNowNext's own path. The slots and zones are the same as selectNowNext's.
 */
export function nowNextSelector(slots: Map<string, NowNextSlot>, now: number, zones: ZoneCounter): ProgrammeAtHandler {
  // Channels come in runs: the last channel text and its lower-cased id.
  let lastChannel = "";
  let lastId = "";
  return (text, tagFrom, tagTo, innerFrom, innerTo) => {
    const v = tagValues;
    if (!readProgrammeTag(text, tagFrom, tagTo, v)) {
      selectNowNext(slots, parseAttributes(text.slice(tagFrom, tagTo)), text.slice(innerFrom, innerTo), now, zones);
      return;
    }
    if (v.channelTo <= v.channelFrom) return;
    const start = stampValue(text, v.startFrom, v.startTo, v.startMs, zones);
    const stop = stampValue(text, v.stopFrom, v.stopTo, v.stopMs, zones);
    if (!start || !stop || stop <= start || stop <= now) return;
    if (v.channelTo - v.channelFrom !== lastChannel.length || !text.startsWith(lastChannel, v.channelFrom)) {
      lastChannel = text.slice(v.channelFrom, v.channelTo);
      lastId = lastChannel.toLowerCase();
    }
    keepNowNext(slots, lastId, start, now, () => programmeIn(text, start, stop, v, innerFrom, innerTo));
  };
}

/** One channel's programmes of a text, accepted in the guide window narrowed by `window`, sorted and pruned. */
export function collectChannelProgrammes(text: string, channelId: string, window?: EpgWindow | null, now: number = Date.now()): Programme[] {
  const collector = new ChannelCollector(channelId, window, now);
  new ElementScanner({ programmeAt: collector.takeAt }).scanWhole(text);
  return collector.result();
}

/** Keeps one channel's accepted programmes as elements pass. */
export class ChannelCollector {
  readonly #id: string;
  readonly #win: EpgWindow;
  readonly #list: Programme[] = [];
  constructor(channelId: string, window: EpgWindow | null | undefined, now: number) {
    this.#id = channelId.toLowerCase();
    this.#win = effectiveWindow(now, window);
  }
  take = (attrs: Attributes, inner: string): void => {
    const channel = attrs.channel;
    if (!channel || channel.toLowerCase() !== this.#id) return;
    const times = acceptTimes(attrs.start, attrs.stop, this.#win);
    if (times) this.#list.push(buildProgramme(times[0], times[1], attrs, inner));
  };
  // The last channel text read in place and whether it is this channel (channels come in runs).
  #lastChannel = "";
  #lastMatch = false;
  /** `take` for elements read in place: a programme of another channel costs no string. */
  takeAt: ProgrammeAtHandler = (text, tagFrom, tagTo, innerFrom, innerTo) => {
    const v = tagValues;
    if (!readProgrammeTag(text, tagFrom, tagTo, v)) {
      this.take(parseAttributes(text.slice(tagFrom, tagTo)), text.slice(innerFrom, innerTo));
      return;
    }
    if (v.channelTo <= v.channelFrom) return;
    if (v.channelTo - v.channelFrom !== this.#lastChannel.length || !text.startsWith(this.#lastChannel, v.channelFrom)) {
      this.#lastChannel = text.slice(v.channelFrom, v.channelTo);
      this.#lastMatch = this.#lastChannel.toLowerCase() === this.#id;
    }
    if (!this.#lastMatch) return;
    const start = stampValue(text, v.startFrom, v.startTo, v.startMs, uncounted);
    const stop = stampValue(text, v.stopFrom, v.stopTo, v.stopMs, uncounted);
    const win = this.#win;
    if (!timesAccepted(start, stop, win)) return;
    this.#list.push(programmeIn(text, start, stop, v, innerFrom, innerTo));
  };
  result(): Programme[] {
    return sortAndPrune(this.#list);
  }
}

/** A programme element by where its start tag's attribute text and its inner text lie in `text`. */
export type ProgrammeAtHandler = (text: string, tagFrom: number, tagTo: number, innerFrom: number, innerTo: number) => void;

export interface ElementHandlers {
  channel?: (attrs: Attributes, inner: string) => void;
  programme?: (attrs: Attributes, inner: string) => void;
  /** Takes the place of `programme`: the element is not cut out of the text. */
  programmeAt?: ProgrammeAtHandler;
}

// Zones of stamps read where nobody counts them.
const uncounted = newZoneCounter();

export interface ElementScannerOptions {
  /** Check the document and wait for the `tv` start tag before consuming elements (streams). */
  checkRoot?: boolean;
}

/**
 * Consumes complete `channel` and `programme` elements from text that arrives
 * in pieces. Keeps at most SCAN_CARRY_LIMIT characters of unconsumed text.
 */
export class ElementScanner {
  #carry = "";
  #insideComment = false;
  #commentTail = "";
  #rootConfirmed: boolean;
  readonly #handlers: ElementHandlers;
  readonly #open: RegExp;
  readonly #checkRoot: boolean;
  /** Where the end-tag search of the pending element resumes in `carry`. */
  #pendingEndFrom = -1;

  constructor(handlers: ElementHandlers, options: ElementScannerOptions = {}) {
    this.#handlers = handlers;
    this.#checkRoot = !!options.checkRoot;
    this.#rootConfirmed = !this.#checkRoot;
    const names = [handlers.channel ? "channel" : "", handlers.programme || handlers.programmeAt ? "programme" : ""].filter(Boolean);
    this.#open = new RegExp(`<(${names.join("|")})[\\s/>]`, "g");
  }

  get rootConfirmed(): boolean {
    return this.#rootConfirmed;
  }

  /** Scans a whole sanitised text in one go. */
  scanWhole(text: string): void {
    this.#consume(text, true);
  }

  /** Feeds one decoded piece; throws on a forbidden declaration or a missing root. */
  push(piece: string): void {
    if (!this.#rootConfirmed) {
      this.#carry += piece;
      const doctype = this.#carry.search(/<!doctype/i);
      if (doctype >= 0 && this.#carry.indexOf(">", doctype) < 0) {
        // The declaration is still arriving; judge it whole.
        if (this.#carry.length > SCAN_CARRY_LIMIT) throw new Error(NO_ROOT_ERROR);
        return;
      }
      const checked = checkDocument(this.#carry);
      if (!ROOT_TAG.test(checked)) {
        if (this.#carry.length > SCAN_CARRY_LIMIT) throw new Error(NO_ROOT_ERROR);
        return;
      }
      this.#carry = checked;
      this.#rootConfirmed = true;
    } else {
      if (this.#insideComment) {
        const text = this.#commentTail + piece;
        const end = text.indexOf("-->");
        if (end < 0) {
          this.#commentTail = text.slice(-2); // "--" may close with the next piece's ">"
          return;
        }
        this.#insideComment = false;
        this.#commentTail = "";
        piece = text.slice(end + 3);
      }
      this.#carry += piece;
    }
    this.#stripComments();
    this.#carry = this.#consume(this.#carry, false);
    if (this.#carry.length > SCAN_CARRY_LIMIT) this.#skipAhead();
  }

  /** Removes whole comments from the carry; an open one is dropped and its end awaited in later pieces. */
  #stripComments(): void {
    const text = this.#carry;
    if (!text.includes("<!--")) return;
    const parts: string[] = [];
    let i = 0;
    for (;;) {
      const at = text.indexOf("<!--", i);
      if (at < 0) {
        parts.push(text.slice(i));
        break;
      }
      parts.push(text.slice(i, at));
      const end = text.indexOf("-->", at + 4);
      if (end < 0) {
        this.#insideComment = true;
        this.#commentTail = text.slice(Math.max(at + 4, text.length - 2));
        break;
      }
      i = end + 3;
    }
    this.#carry = parts.join("");
    this.#pendingEndFrom = -1;
  }

  /** Hands every complete element to its handler; answers the text to keep. */
  #consume(text: string, whole: boolean): string {
    const open = this.#open;
    open.lastIndex = 0;
    let pos = 0;
    for (;;) {
      open.lastIndex = pos;
      const m = open.exec(text);
      if (!m) break;
      const name = m[1] as "channel" | "programme";
      const at = m.index;
      const tagFrom = at + name.length + 1;
      const gt = text.indexOf(">", tagFrom);
      if (gt < 0) {
        if (whole) return "";
        this.#pendingEndFrom = -1;
        return text.slice(at);
      }
      if (gt > tagFrom && text.charCodeAt(gt - 1) === 47 /* / */) {
        this.#element(name, text, tagFrom, gt - 1, gt + 1, gt + 1);
        pos = gt + 1;
        continue;
      }
      const from = !whole && at === 0 && this.#pendingEndFrom > gt ? this.#pendingEndFrom : gt + 1;
      const end = findEndTag(text, name, from);
      const close = end < 0 ? -1 : text.indexOf(">", end);
      if (close < 0) {
        if (whole) {
          // The last element runs to the end of the text.
          this.#element(name, text, tagFrom, gt, gt + 1, text.length);
          return "";
        }
        const kept = text.slice(at);
        this.#pendingEndFrom = Math.max(0, kept.length - name.length - 3);
        return kept;
      }
      // A streamed element longer than the carry limit is skipped, wherever the pieces were cut.
      if (whole || close - at <= SCAN_CARRY_LIMIT) this.#element(name, text, tagFrom, gt, gt + 1, end);
      pos = close + 1;
    }
    this.#pendingEndFrom = -1;
    if (whole) return "";
    const lt = text.lastIndexOf("<");
    return lt >= pos ? text.slice(lt) : "";
  }

  /** Hands one element to its handler. */
  #element(name: "channel" | "programme", text: string, tagFrom: number, tagTo: number, innerFrom: number, innerTo: number): void {
    const at = name === "programme" ? this.#handlers.programmeAt : undefined;
    if (at) at(text, tagFrom, tagTo, innerFrom, innerTo);
    else this.#handlers[name]!(parseAttributes(text.slice(tagFrom, tagTo)), text.slice(innerFrom, innerTo));
  }

  /** Drops unconsumed text up to the next element start after its first character. */
  #skipAhead(): void {
    const open = this.#open;
    open.lastIndex = 1;
    const m = open.exec(this.#carry);
    this.#carry = m ? this.#carry.slice(m.index) : "";
    this.#pendingEndFrom = -1;
    if (m) this.#carry = this.#consume(this.#carry, false);
    if (this.#carry.length > SCAN_CARRY_LIMIT) this.#carry = "";
  }
}

/** Whole-text now-next: channel names and the current/next slots at `now`. */
export function parseXmltvNowNext(text: string, now: number): XmltvParseResult {
  const slots = new Map<string, NowNextSlot>();
  const channelNames = new Map<string, string>();
  const zones = newZoneCounter();
  new ElementScanner({
    channel: (attrs, inner) => collectChannelName(channelNames, attrs, inner),
    programmeAt: nowNextSelector(slots, now, zones),
  }).scanWhole(text);
  return { programmes: slotsToProgrammes(slots), channelNames, hasExplicitTimezones: hasExplicitZones(zones) };
}
