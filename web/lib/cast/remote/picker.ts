// The remote sheet's channel or episode picker: which one the cast offers, its
// entry button, and switching between the controls and the picker page.

import { activePlaylistId, playingChannelOf, t, type PickerKind, type RemoteState } from "./state";
import { disarmStop } from "./commands";
import { busy } from "./view";

const computePickerKind = (s: RemoteState): PickerKind => {
  const cast = s.cast;
  if (cast.seriesContext) return "episodes";
  if (cast.vodContext && !cast.isLive) return null;
  if (cast.liveContext) return "channels";
  return s.activeHasChannels ? "channels" : null;
};
export const refreshPickerEntry = (s: RemoteState) => {
  const kind = computePickerKind(s);
  if (kind !== s.pickerKind) {
    s.picker?.destroy();
    s.picker = null;
    if (s.pickerShown) showControls(s);
  }
  s.pickerKind = kind;
  const entry = s.q("picker-entry");
  entry.hidden = !kind;
  const text = t(kind === "episodes" ? "detail.section.episodes" : "cast.remote.channels");
  s.q("picker-entry-label").textContent = text;
  entry.title = `${text} (C)`;
};
export const checkActiveChannels = async (s: RemoteState) => {
  try {
    const pid = await activePlaylistId();
    const { readCachedLiveChannels } = await import("../../data/live-catalog");
    let has = !!pid && readCachedLiveChannels(pid).length > 0;
    if (pid && !has) {
      // Not in this page's memory yet: the catalog read the picker would make (kept for it).
      const { credsForPlaylist } = await import("../tv-cast-live");
      const creds = await credsForPlaylist(pid);
      if (creds) has = (await (await import("../../data/catalog")).ensureLive(creds, pid)).length > 0;
    }
    s.activeHasChannels = has;
  } catch {
    s.activeHasChannels = false;
  }
  if (!s.closed) refreshPickerEntry(s);
};
export const showControls = (s: RemoteState) => {
  s.pickerShown = false;
  s.q("page-channels").hidden = true;
  s.q("page-now").hidden = false;
  s.picker?.reset();
  s.picker?.refreshNowPlaying();
  (s.playpause.hidden ? s.q("picker-entry") : s.playpause).focus();
};
export const openPicker = async (s: RemoteState) => {
  disarmStop(s);
  if (!s.pickerKind) return;
  if (!s.picker) {
    const sources = await import("../tv-cast-picker-sources");
    const { mountCastPickerPanel } = await import("../tv-cast-picker-panel");
    if (s.closed) return;
    let source;
    if (s.pickerKind === "episodes" && s.cast.seriesContext) {
      const ctx = s.cast.seriesContext;
      source = sources.createEpisodePickerSource({
        playlistId: ctx.playlistId,
        seriesId: ctx.seriesId,
        getPlayingEpisodeId: () => (s.cast.seriesContext ? `${s.cast.seriesContext.season}:${s.cast.seriesContext.episodeNum}` : null),
      });
    } else {
      let playlistId = s.cast.liveContext?.playlistId ?? "";
      if (!playlistId) playlistId = await activePlaylistId();
      if (!playlistId || s.closed) return;
      source = sources.createChannelPickerSource({ playlistId, getPlayingChannelId: () => playingChannelOf(s.cast) });
    }
    s.picker = mountCastPickerPanel(s.q("page-channels"), {
      source,
      onBack: () => showControls(s),
      onTuneStart: () => busy(s, true),
      onTuneEnd: (ok) => {
        busy(s, false);
        if (ok && !s.closed) showControls(s);
      },
    });
  }
  s.pickerShown = true;
  s.q("page-now").hidden = true;
  s.q("page-channels").hidden = false;
  s.picker.focusFirst();
};
