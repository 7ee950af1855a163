// The previous straightforward XMLTV scanner (regular expressions, an attribute
// object and nested child scans per element), kept unchanged as the reference
// the differential test compares the fast scanner against. Test-only.

import {
  acceptTimes,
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
} from "../../lib/provider/xmltv-rules";

export type Attributes = Record<string, string>;

/** Unconsumed text the streamed scanner keeps before it skips ahead. */
export const SCAN_CARRY_LIMIT = 524_288;

const ROOT_TAG = /<tv[\s>]/i;
const ATTRIBUTE = /([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
const ENTITY = /&(?:#(\d+)|#[xX]([0-9A-Fa-f]+)|(amp|lt|gt|quot|apos));/g;
const PREDEFINED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

export function decodeXmlEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(ENTITY, (whole, dec: string | undefined, hex: string | undefined, named: string | undefined) => {
    if (named) return PREDEFINED[named];
    const code = dec !== undefined ? Number(dec) : parseInt(hex!, 16);
    if (!Number.isFinite(code) || code < 0 || code > 0x10ffff) return whole;
    try {
      return String.fromCodePoint(code);
    } catch {
      return whole;
    }
  });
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

/** Removes comments outside CDATA sections; an unterminated comment cuts the text at its start. */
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
      if (end < 0) {
        i = text.length;
        break;
      }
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
  const scanner = new ElementScanner({
    channel: (attrs, inner) => collectChannelName(channelNames, attrs, inner),
    programme: (attrs, inner) => {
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
    },
  });
  scanner.scanWhole(text);
  return { programmes: sortAndPruneAll(programmes), channelNames, hasExplicitTimezones: hasExplicitZones(zones) };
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
  const id = channel.toLowerCase();
  let slot = slots.get(id);
  // What is kept is copied, so the slots do not pin the streamed chunks their texts came from.
  if (start <= now) {
    if (slot?.current && slot.current.start >= start) return;
    if (!slot) slots.set(detach(id), (slot = {}));
    slot.current = detachProgramme(buildProgramme(start, stop, attrs, inner));
  } else {
    if (slot?.next && slot.next.start <= start) return;
    if (!slot) slots.set(detach(id), (slot = {}));
    slot.next = detachProgramme(buildProgramme(start, stop, attrs, inner));
  }
}

/** One channel's programmes of a text, accepted in the guide window narrowed by `window`, sorted and pruned. */
export function collectChannelProgrammes(text: string, channelId: string, window?: EpgWindow | null, now: number = Date.now()): Programme[] {
  const collector = new ChannelCollector(channelId, window, now);
  new ElementScanner({ programme: collector.take }).scanWhole(text);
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
  result(): Programme[] {
    return sortAndPrune(this.#list);
  }
}

export type ElementHandlers = Partial<Record<"channel" | "programme", (attrs: Attributes, inner: string) => void>>;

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
    const names = Object.keys(handlers).filter((k) => handlers[k as keyof ElementHandlers]);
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
      const gt = text.indexOf(">", at + name.length + 1);
      if (gt < 0) {
        if (whole) return "";
        this.#pendingEndFrom = -1;
        return text.slice(at);
      }
      const tag = text.slice(at + name.length + 1, gt);
      const handler = this.#handlers[name]!;
      if (tag.endsWith("/")) {
        handler(parseAttributes(tag.slice(0, -1)), "");
        pos = gt + 1;
        continue;
      }
      const from = !whole && at === 0 && this.#pendingEndFrom > gt ? this.#pendingEndFrom : gt + 1;
      const end = findEndTag(text, name, from);
      const close = end < 0 ? -1 : text.indexOf(">", end);
      if (close < 0) {
        if (whole) {
          // The last element runs to the end of the text.
          handler(parseAttributes(tag), text.slice(gt + 1));
          return "";
        }
        const kept = text.slice(at);
        this.#pendingEndFrom = Math.max(0, kept.length - name.length - 3);
        return kept;
      }
      // A streamed element longer than the carry limit is skipped, wherever the pieces were cut.
      if (whole || close - at <= SCAN_CARRY_LIMIT) handler(parseAttributes(tag), text.slice(gt + 1, end));
      pos = close + 1;
    }
    this.#pendingEndFrom = -1;
    if (whole) return "";
    const lt = text.lastIndexOf("<");
    return lt >= pos ? text.slice(lt) : "";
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
    programme: (attrs, inner) => selectNowNext(slots, attrs, inner, now, zones),
  }).scanWhole(text);
  return { programmes: slotsToProgrammes(slots), channelNames, hasExplicitTimezones: hasExplicitZones(zones) };
}
