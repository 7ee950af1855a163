// A grid card from a catalogue entry (its long press opens the card menu) and
// the view's column with its title and count line.
import { getProgress } from "../../data/preferences";
import { translate } from "../../platform/i18n";
import { buildRailCardMenu } from "../rail-card-menu";
import { tvCardMeta, type TvCardItem } from "../tv-card";
import type { Entry } from "./model";
import type { ActionSheet, GridViewMemo } from "./state";

export function cardOf(f: GridViewMemo, e: Entry, pid: string, sheet: ActionSheet | null, withProgress: boolean): TvCardItem {
  const { kind, cfg, railId } = f;
  const name = (typeof e.name === "string" && e.name.trim()) || translate(cfg.fallbackKey, { id: String(e.id) });
  const href = cfg.detail(e.id);
  let progressPercent: number | undefined;
  if (withProgress && kind === "vod") {
    const p = getProgress(pid, "vod", e.id);
    if (p && !p.completed && Number(p.duration) > 0) progressPercent = Math.min(100, Math.max(0, (Number(p.position) / Number(p.duration)) * 100));
  }
  return {
    railId,
    kind,
    id: e.id,
    name,
    href,
    posterUrl: e.logo || null,
    meta: tvCardMeta(e.year, e.rating),
    ariaLabel: translate("tv.aria.open", { name }),
    progressPercent,
    onLongPress: sheet
      ? () => sheet.open(name, buildRailCardMenu({ playlistId: pid, kind, id: e.id, name, logo: e.logo ?? null, href, includeWatchlist: true }))
      : undefined,
  };
}

export function buildColumn(): { column: HTMLDivElement; head: HTMLDivElement; title: HTMLHeadingElement; count: HTMLSpanElement } {
  const column = document.createElement("div");
  column.className = "tv-grid-view";
  const head = document.createElement("div");
  head.className = "tv-grid-head";
  const title = document.createElement("h1");
  title.className = "tv-grid-title";
  const count = document.createElement("span");
  count.className = "tv-grid-count";
  head.append(title, count);
  column.append(head);
  return { column, head, title, count };
}
