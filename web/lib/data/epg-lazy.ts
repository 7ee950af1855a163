// A parsed guide as handed from the parser worker: each channel's programmes
// as one JSON text, turned into objects the first time the channel is read.
// Cloning some hundreds of thousands of programme objects across the worker
// boundary cost seconds and a main-thread stall; a few thousand strings cross
// in milliseconds, and a page reads only the channels it shows.

import type { Programme } from "../provider/xmltv-rules";
import { logger } from "../platform/log";

/** One channel of a worker's answer: its id, its programmes as a JSON array text, and their number. */
export type RawChannel = [id: string, json: string, count: number];

type Slot = string | Programme[];

function parseList(id: string, json: string): Programme[] {
  try {
    const list = JSON.parse(json) as unknown;
    if (Array.isArray(list)) return list as Programme[];
  } catch {
    // reported below
  }
  logger.warn("[xt:epg-data] unreadable programmes of guide channel", id);
  return [];
}

/**
 * A Map of channel id to programmes whose values are parsed on first read.
 * Every read (get, iteration, forEach) answers parsed lists, in insertion order;
 * iteration parses only as far as it goes.
 */
export class LazyProgrammeMap extends Map<string, Programme[]> {
  #counts = new Map<string, number>();
  #total = 0;
  /** Milliseconds added to start and stop of every list still held as text, when it is parsed. */
  #shift = 0;

  constructor(channels?: Iterable<RawChannel> | null) {
    super();
    if (channels) for (const [id, json, count] of channels) this.setRaw(id, json, count);
  }

  /** Adds a channel whose programmes are still JSON text (given the map's shift when parsed). */
  setRaw(id: string, json: string, count: number): this {
    this.#forget(id);
    super.set(id, json as unknown as Programme[]);
    const n = Number.isFinite(count) && count >= 0 ? count : 0;
    this.#counts.set(id, n);
    this.#total += n;
    return this;
  }

  #forget(id: string): void {
    const n = this.#counts.get(id);
    if (n !== undefined) {
      this.#total -= n;
      this.#counts.delete(id);
    }
  }

  #resolve(id: string, slot: Slot | undefined): Programme[] | undefined {
    if (typeof slot !== "string") return slot;
    const list = parseList(id, slot);
    if (this.#shift) {
      for (const p of list) {
        p.start += this.#shift;
        p.stop += this.#shift;
      }
    }
    super.set(id, list);
    this.#counts.set(id, list.length);
    return list;
  }

  /** The shift lists still held as text get when they are parsed. */
  get shift(): number {
    return this.#shift;
  }

  /** Adds `ms` to start and stop of every programme: parsed lists now, the others when parsed. */
  shiftBy(ms: number): void {
    if (!ms) return;
    for (const slot of super.values() as Iterable<Slot>) {
      if (typeof slot === "string") continue;
      for (const p of slot) {
        p.start += ms;
        p.stop += ms;
      }
    }
    this.#shift += ms;
  }

  /** Programmes of a channel without parsing them. */
  countOf(id: string): number {
    return this.#counts.get(id) ?? 0;
  }

  /** Programmes of every channel, without parsing them. */
  get total(): number {
    return this.#total;
  }

  /** A channel's stored value: its list when parsed, else its JSON text (for copies that stay lazy). */
  rawSlot(id: string): Slot | undefined {
    return super.get(id) as Slot | undefined;
  }

  override get(id: string): Programme[] | undefined {
    return this.#resolve(id, super.get(id) as Slot | undefined);
  }

  override set(id: string, list: Programme[]): this {
    this.#forget(id);
    super.set(id, list);
    const n = Array.isArray(list) ? list.length : 0;
    this.#counts.set(id, n);
    this.#total += n;
    return this;
  }

  override delete(id: string): boolean {
    this.#forget(id);
    return super.delete(id);
  }

  override clear(): void {
    this.#counts.clear();
    this.#total = 0;
    super.clear();
  }

  *#walk(): Generator<[string, Programme[]]> {
    for (const [id, slot] of super.entries() as Iterable<[string, Slot]>) yield [id, this.#resolve(id, slot)!];
  }

  *#lists(): Generator<Programme[]> {
    for (const [id, slot] of super.entries() as Iterable<[string, Slot]>) yield this.#resolve(id, slot)!;
  }

  override entries(): MapIterator<[string, Programme[]]> {
    return this.#walk() as unknown as MapIterator<[string, Programme[]]>;
  }

  override values(): MapIterator<Programme[]> {
    return this.#lists() as unknown as MapIterator<Programme[]>;
  }

  override [Symbol.iterator](): MapIterator<[string, Programme[]]> {
    return this.entries();
  }

  override forEach(callback: (value: Programme[], key: string, map: Map<string, Programme[]>) => void, thisArg?: unknown): void {
    for (const [id, list] of this.entries()) callback.call(thisArg, list, id, this);
  }
}

/** Programmes of every channel of a map, parsing nothing a lazy map still holds as text. */
export function programmeTotal(map: Map<string, Programme[]>): number {
  if (map instanceof LazyProgrammeMap) return map.total;
  let n = 0;
  for (const list of map.values()) n += list.length;
  return n;
}

/** Programmes of one channel, parsing nothing a lazy map still holds as text. */
export function programmeCount(map: Map<string, Programme[]>, id: string): number {
  if (map instanceof LazyProgrammeMap) return map.countOf(id);
  return map.get(id)?.length ?? 0;
}

/** A copy whose lists are the caller's own: texts are shared (they never change), parsed lists copied. */
export function forkProgrammes(map: Map<string, Programme[]>): Map<string, Programme[]> {
  const copyList = (list: Programme[]) => list.map((p) => ({ ...p }));
  if (!(map instanceof LazyProgrammeMap)) {
    const out = new Map<string, Programme[]>();
    for (const [id, list] of map) out.set(id, copyList(list));
    return out;
  }
  const out = new LazyProgrammeMap();
  // The shift first: the copied lists are shifted already, the texts get it when parsed.
  out.shiftBy(map.shift);
  for (const id of map.keys()) {
    const slot = map.rawSlot(id)!;
    if (typeof slot === "string") out.setRaw(id, slot, map.countOf(id));
    else out.set(id, copyList(slot));
  }
  return out;
}

/** The channels of a worker's answer, or null when it has none in this form. */
export function readRawChannels(value: unknown): RawChannel[] | null {
  if (!Array.isArray(value)) return null;
  for (const c of value) {
    if (!Array.isArray(c) || typeof c[0] !== "string" || typeof c[1] !== "string" || typeof c[2] !== "number") return null;
  }
  return value as RawChannel[];
}
