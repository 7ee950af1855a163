// The playlist editor's rules that need no page: the undo history, the source
// browser's filter and selection, the sources made from picked channels, the
// add-by-URL and details forms, find and replace, and moves within a group.

import {
  moveCustomChannel,
  patchCustomChannelOverrides,
  setCustomChannelCatchup,
  type AddChannelItem,
  type CustomCatchup,
  type CustomChannel,
  type CustomChannelSource,
  type CustomPlaylistDoc,
} from "../data/custom-playlist";
import type { PlaylistEntry } from "../data/creds";
import { normalizeText } from "../platform/text";
import type { ChannelRecord } from "../data/tmdb-backfill";

export const UNDO_LIMIT = 20;

/** Earlier documents, newest last, at most `UNDO_LIMIT`. */
export class UndoHistory {
  private stack: CustomPlaylistDoc[] = [];

  get size(): number {
    return this.stack.length;
  }

  /** Records `current` before `next` replaces it; false (nothing recorded) when they are the same document. */
  push(current: CustomPlaylistDoc, next: CustomPlaylistDoc): boolean {
    if (next === current) return false;
    this.stack.push(current);
    if (this.stack.length > UNDO_LIMIT) this.stack.shift();
    return true;
  }

  pop(): CustomPlaylistDoc | null {
    return this.stack.pop() ?? null;
  }
}

/** Locale order ignoring case and accents. */
const categoryCollator = new Intl.Collator(undefined, { sensitivity: "base" });

export function sourceCategories(catalog: readonly ChannelRecord[]): string[] {
  const seen = new Set<string>();
  for (const c of catalog) if (typeof c.category === "string" && c.category) seen.add(c.category);
  return [...seen].sort(categoryCollator.compare);
}

/** The channels of the catalogue passing the category and every search token, in catalogue order. */
export function filterSourceChannels(catalog: readonly ChannelRecord[], search: string, category: string): ChannelRecord[] {
  const tokens = normalizeText(search).split(" ").filter(Boolean);
  if (!category && tokens.length === 0) return catalog.slice();
  return catalog.filter((c) => {
    if (category && c.category !== category) return false;
    if (tokens.length === 0) return true;
    const hay = typeof c.norm === "string" && c.norm ? c.norm : normalizeText(`${c.name ?? ""} ${c.category ?? ""}`);
    return tokens.every((t) => hay.includes(t));
  });
}

export interface SelectionState {
  selected: Set<number>;
  anchor: number;
}

/**
 * A click on the view's row `index`: with Shift and an anchor, every channel
 * between the anchor and the row joins the selection (the anchor stays);
 * otherwise the row's channel is toggled and becomes the anchor.
 */
export function applySelection(state: SelectionState, view: readonly ChannelRecord[], index: number, shift: boolean): void {
  const row = view[index];
  if (!row) return;
  if (shift && state.anchor >= 0 && state.anchor < view.length) {
    const [from, to] = state.anchor <= index ? [state.anchor, index] : [index, state.anchor];
    for (let i = from; i <= to; i++) state.selected.add(view[i]!.id);
    return;
  }
  if (state.selected.has(row.id)) state.selected.delete(row.id);
  else state.selected.add(row.id);
  state.anchor = index;
}

/** Where a picked channel of the source playlist comes from; null for an M3U channel without an address. */
export function sourceForChannel(entry: PlaylistEntry, channel: ChannelRecord): CustomChannelSource | null {
  if (entry.type === "xtream") return { kind: "xtream", entryId: entry._id, streamId: channel.id };
  const url = typeof channel.url === "string" ? channel.url : "";
  if (!url) return null;
  return { kind: "m3u", entryId: entry._id, url, name: channel.name ?? "" };
}

/** The selected channels of the whole catalogue (in its order) as additions to the document. */
export function additionsFor(
  entry: PlaylistEntry,
  catalog: readonly ChannelRecord[],
  selected: ReadonlySet<number>,
  targetGroup: string,
): AddChannelItem[] {
  const group = targetGroup.trim();
  const out: AddChannelItem[] = [];
  for (const c of catalog) {
    if (!selected.has(c.id)) continue;
    const source = sourceForChannel(entry, c);
    if (!source) continue;
    out.push({
      source,
      name: c.name || "",
      logo: c.logo || null,
      group: group || c.category || null,
      tvgId: c.tvgId || null,
      chno: typeof c.chno === "number" ? c.chno : null,
    });
  }
  return out;
}

/** An absolute http(s) address in normalised form, or null. */
export function parseStreamUrl(text: string): URL | null {
  const t = text.trim();
  if (!t) return null;
  try {
    const u = new URL(t);
    return u.protocol === "http:" || u.protocol === "https:" ? u : null;
  } catch {
    return null;
  }
}

export interface AddUrlForm {
  url: string;
  name: string;
  group: string;
  logo: string;
  userAgent: string;
  referer: string;
  manifest: string;
  license: string;
}

/** The channel the add-by-URL form describes, or null when the address is not a valid stream URL. */
export function directChannelFromForm(form: AddUrlForm): AddChannelItem | null {
  const url = parseStreamUrl(form.url);
  if (!url) return null;
  const opt = (v: string) => v.trim() || null;
  const license = opt(form.license);
  return {
    source: {
      kind: "direct",
      url: url.href,
      userAgent: opt(form.userAgent),
      referer: opt(form.referer),
      manifestType: form.manifest === "hls" || form.manifest === "mpd" ? form.manifest : null,
      drmScheme: license ? "clearkey" : null,
      licenseKey: license,
    },
    name: form.name.trim() || url.hostname,
    logo: opt(form.logo),
    group: opt(form.group),
  };
}

export interface DetailsForm {
  name: string;
  logo: string;
  chno: string;
  tvgId: string;
  catchupMode: string;
  catchupDays: string;
  catchupSource: string;
}

const CATCHUP_MODES = new Set(["default", "append", "shift", "flussonic", "xc"]);

const numberField = (text: string): number | null => {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? Math.max(0, n) : null;
};

/** The details dialog applied to one channel: overrides, then catch-up, as one new document. */
export function applyDetails(doc: CustomPlaylistDoc, key: string, form: DetailsForm): CustomPlaylistDoc {
  const opt = (v: string) => v.trim() || null;
  const patched = patchCustomChannelOverrides(doc, key, {
    name: opt(form.name),
    logo: opt(form.logo),
    chno: numberField(form.chno),
    tvgId: opt(form.tvgId),
  });
  const catchup: CustomCatchup | null = CATCHUP_MODES.has(form.catchupMode)
    ? { catchup: form.catchupMode, catchupDays: numberField(form.catchupDays), catchupSource: opt(form.catchupSource), catchupCorrection: null }
    : null;
  return setCustomChannelCatchup(patched, key, catchup);
}

/** The details form filled from a channel. */
export function detailsOf(channel: CustomChannel): DetailsForm {
  const o = channel.overrides ?? { name: null, logo: null, chno: null, tvgId: null };
  const c = channel.catchup;
  return {
    name: o.name ?? "",
    logo: o.logo ?? "",
    chno: o.chno === null || o.chno === undefined ? "" : String(o.chno),
    tvgId: o.tvgId ?? "",
    catchupMode: c?.catchup ?? "",
    catchupDays: c?.catchupDays === null || c?.catchupDays === undefined ? "" : String(c.catchupDays),
    catchupSource: c?.catchupSource ?? "",
  };
}

/** A channel's shown name: its own, else the resolved one, else empty. */
export function currentName(channel: CustomChannel, resolved: ReadonlyMap<string, ChannelRecord>): string {
  return channel.overrides?.name || resolved.get(channel.key)?.name || "";
}

export function countMatches(doc: CustomPlaylistDoc, resolved: ReadonlyMap<string, ChannelRecord>, find: string): number {
  if (!find) return 0;
  let n = 0;
  for (const c of doc.channels) if (currentName(c, resolved).includes(find)) n++;
  return n;
}

/** Every occurrence of `find` replaced literally in the matching names; an empty result clears the override. */
export function replaceInNames(
  doc: CustomPlaylistDoc,
  resolved: ReadonlyMap<string, ChannelRecord>,
  find: string,
  replacement: string,
): { doc: CustomPlaylistDoc; changed: number } {
  if (!find) return { doc, changed: 0 };
  let changed = 0;
  const channels = doc.channels.map((c) => {
    const name = currentName(c, resolved);
    if (!name.includes(find)) return c;
    const next = name.split(find).join(replacement);
    const override = next === "" ? null : next;
    if (override === (c.overrides?.name ?? null)) return c;
    changed++;
    return { ...c, overrides: { ...c.overrides, name: override } };
  });
  return changed ? { doc: { ...doc, channels }, changed } : { doc, changed: 0 };
}

/**
 * One place up or down within the channel's group: up goes before its
 * predecessor; down goes before the channel two places after it, or to the
 * group's end. At the edge the same document comes back.
 */
export function moveWithinGroup(doc: CustomPlaylistDoc, key: string, direction: -1 | 1): CustomPlaylistDoc {
  const channel = doc.channels.find((c) => c.key === key);
  if (!channel) return doc;
  const peers = doc.channels.filter((c) => c.group === channel.group);
  const at = peers.findIndex((c) => c.key === key);
  if (direction < 0) {
    if (at <= 0) return doc;
    return moveCustomChannel(doc, key, peers[at - 1]!.key, channel.group);
  }
  if (at >= peers.length - 1) return doc;
  const before = peers[at + 2];
  return moveCustomChannel(doc, key, before ? before.key : null, channel.group);
}

/** The groups shown and their channels in document order; see the page for the rule on unlisted groups. */
export function groupsToRender(doc: CustomPlaylistDoc): Array<{ name: string; channels: CustomChannel[] }> {
  if (doc.channels.length === 0) return [];
  const byGroup = new Map<string, CustomChannel[]>();
  for (const c of doc.channels) {
    const list = byGroup.get(c.group);
    if (list) list.push(c);
    else byGroup.set(c.group, [c]);
  }
  const names = doc.groups.length > 0 ? [...new Set(doc.groups)] : [...byGroup.keys()];
  return names.map((name) => ({ name, channels: byGroup.get(name) ?? [] }));
}

/** The group list with two neighbours swapped; the same list when `index` or its neighbour is out of range. */
export function swapGroups(groups: readonly string[], index: number, direction: -1 | 1): string[] {
  const other = index + direction;
  const out = groups.slice();
  if (index < 0 || index >= out.length || other < 0 || other >= out.length) return out;
  [out[index], out[other]] = [out[other]!, out[index]!];
  return out;
}
