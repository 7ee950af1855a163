// Logic of the settings page's library editors: hub strip labels, the drag
// reorder rule shared by the strip and favourites lists, the settle timer of a
// moved row, hidden category lists and the channel-edit rows.

import { HUB_STRIP_CATALOG, type HubStripRecord } from "../platform/app-settings";
import { translate } from "../platform/i18n";
import { channelOverrideKey, type ChannelOverride } from "../data/preferences";

export const SETTLE_MS = 320;

/** Editor label of a strip id; an id outside the catalogue is its own label. */
export function hubStripLabel(id: string): string {
  const rec = HUB_STRIP_CATALOG.find((s) => s.id === id);
  if (!rec) return id;
  return translate(hubStripLabelKey(rec));
}

export function hubStripLabelKey(rec: HubStripRecord): string {
  if (rec.type === "continue-watching") return "hub.strip.continueWatching";
  if (rec.type === "because-watched") return "hub.strip.becauseYouWatched.label";
  const base = rec.type === "recently-added" ? "recentlyAdded" : rec.type;
  return `hub.strip.${base}.${rec.kind}`;
}

/** The list with the item at `from` taken out and put in at `to`; null when nothing moves. */
export function reorderByDrop<T>(list: readonly T[], from: number, to: number): T[] | null {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return null;
  const copy = list.slice();
  const [moved] = copy.splice(from, 1);
  copy.splice(to, 0, moved as T);
  return copy;
}

/** A value that clears itself `ms` after it was set; a new set cancels the previous timer. */
export function settleTimer<T>(onChange: (value: T | null) => void, ms = SETTLE_MS): { set(value: T): void; cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    set(value: T) {
      if (timer !== null) clearTimeout(timer);
      onChange(value);
      timer = setTimeout(() => {
        timer = null;
        onChange(null);
      }, ms);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

/** True when a drag carries no data of ours (a file, a link from elsewhere). */
export function isForeignDrag(sourceIndex: number | null): boolean {
  return sourceIndex === null;
}

const englishCollator = new Intl.Collator("en", { sensitivity: "base" });

export function sortHiddenCategories(values: Iterable<string>): string[] {
  return [...values].map(String).sort((a, b) => englishCollator.compare(a, b));
}

export interface OverrideRow {
  key: string;
  label: string;
  wasNamed: string;
  logo: string;
  chno: number | null;
  hidden: boolean;
  stale: boolean;
}

/** The channel-edit rows, sorted by label in the locale (case and accents ignored). */
export function overrideRows(
  overrides: Record<string, ChannelOverride>,
  channels: ReadonlyArray<Record<string, unknown>> | null,
  isM3U: boolean,
  locale?: string,
): OverrideRow[] {
  let keys: Set<string> | null = null;
  if (channels) {
    keys = new Set();
    for (const c of channels) {
      const k = channelOverrideKey(c, isM3U);
      if (k) keys.add(k);
    }
  }
  const rows: OverrideRow[] = [];
  for (const [key, o] of Object.entries(overrides ?? {})) {
    if (!o || typeof o !== "object") continue;
    const name = typeof o.name === "string" ? o.name : "";
    const src = typeof o.srcName === "string" ? o.srcName : "";
    rows.push({
      key,
      label: name || src || key.replace(/^[a-z]:/, ""),
      wasNamed: name && src && name !== src ? src : "",
      logo: typeof o.logo === "string" ? o.logo : "",
      chno: typeof o.chno === "number" && Number.isFinite(o.chno) ? o.chno : null,
      hidden: !!o.hidden,
      stale: keys !== null && !keys.has(key),
    });
  }
  let collator: Intl.Collator;
  try {
    collator = new Intl.Collator(locale, { sensitivity: "base" });
  } catch {
    collator = new Intl.Collator(undefined, { sensitivity: "base" });
  }
  return rows.sort((a, b) => collator.compare(a.label, b.label));
}
