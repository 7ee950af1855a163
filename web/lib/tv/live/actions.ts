// What a channel row does: OK plays it full screen (a key's Enter clicks the
// button), a long press opens its action sheet, and the now-playing mark follows the player.
import { isFavorite, toggleFavorite } from "../../data/preferences";
import { createActionSheet } from "../../kit/action-sheet";
import { attachLongPress } from "../../kit/long-press";
import { translate } from "../../platform/i18n";
import { playTvLiveChannel } from "../tv-playback";
import { LAST_CHANNEL_PREFIX, type Channel, type LiveState } from "./state";

export function onLiveChannelChanged(s: LiveState, id: string): void {
  s.playing = id;
  try {
    sessionStorage.setItem(LAST_CHANNEL_PREFIX + s.pid, id);
  } catch {
    // the mark lasts for this mount only
  }
  s.list.forEachMountedRow((row, ch) => {
    if (String(ch.id) === id) row.dataset.nowPlaying = "true";
    else delete row.dataset.nowPlaying;
  });
}

function play(s: LiveState, c: Channel): void {
  void playTvLiveChannel({ playlistId: s.pid, channel: c, siblings: s.displayed }, { onLiveChannelChanged: (id) => onLiveChannelChanged(s, id) });
}

export function toggleFav(s: LiveState, c: Channel): void {
  toggleFavorite(s.pid, "live", c.id as never, { name: String(c.name ?? ""), logo: c.logo ?? null });
}

export function installRowActions(s: LiveState): void {
  const { pid } = s;
  const { cleanups } = s.m;
  const sheet = createActionSheet("tv-live-channel-actions-dialog");
  cleanups.push(() => sheet.destroy());
  const press = attachLongPress<Channel>({
    container: s.ui.channelsTrack,
    targetSelector: "[data-channel-id]",
    resolveTarget: (row) => s.channelById.get((row as HTMLElement).dataset.channelId ?? ""),
    onActivate: (c) => play(s, c),
    onLongPress: (c) =>
      sheet.open(String(c.name ?? ""), [
        { label: translate("stream.menu.play"), onSelect: () => play(s, c) },
        {
          label: translate(isFavorite(pid, "live", c.id as never) ? "list.menu.favoriteRemove" : "list.menu.favoriteAdd"),
          onSelect: () => toggleFav(s, c),
        },
      ]),
  });
  cleanups.push(() => press.destroy());
}
