// The long-press actions of a TV card: open, favourite, and (for titles, when
// asked) watch later. Labels reflect the state at the moment the list is built.

import { navigate } from "../kit/tv-navigate";
import { translate } from "../platform/i18n";
import { isFavorite, isOnWatchlist, toggleFavorite, toggleWatchlist, type Id } from "../data/preferences";

export interface RailCardMenuInput {
  playlistId: string;
  kind: string;
  id: Id;
  name: string;
  logo?: string | null;
  href: string;
  includeWatchlist?: boolean;
}

export interface RailCardAction {
  label: string;
  onSelect: () => void;
}

export function buildRailCardMenu(o: RailCardMenuInput): RailCardAction[] {
  const meta = { name: o.name, logo: o.logo ?? null };
  const list: RailCardAction[] = [
    { label: translate("list.menu.open"), onSelect: () => void navigate(o.href) },
    {
      label: translate(isFavorite(o.playlistId, o.kind, o.id) ? "list.menu.favoriteRemove" : "list.menu.favoriteAdd"),
      onSelect: () => void toggleFavorite(o.playlistId, o.kind, o.id, meta),
    },
  ];
  if (o.includeWatchlist && o.kind !== "live") {
    list.push({
      label: translate(isOnWatchlist(o.playlistId, o.kind, o.id) ? "list.menu.watchlistRemove" : "list.menu.watchlistAdd"),
      onSelect: () => void toggleWatchlist(o.playlistId, o.kind, o.id, meta),
    });
  }
  return list;
}
