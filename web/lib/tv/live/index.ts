// live/: the TV live view, one module per concern around one state per mount
// (state.ts). This index is the view's run: the playlist, the layout, the
// channels, then each module's part in the order the view is built.
import { getActiveEntry } from "../../data/creds";
import { ensureLoaded } from "../../data/preferences";
import { ALL_GROUP_KEY } from "../../cast/tv-cast-channel-list";
import { translate } from "../../platform/i18n";
import { tvEpgMode } from "../../platform/motion";
import { credsForPlaylist, pickTvEpgSource, tvEpgCreds, type ShortEpgCreds } from "../tv-playback";
import { installRowActions } from "./actions";
import { loadLiveChannels, makeGroups } from "./channels";
import { drawGroups, installSearch, show } from "./groups";
import { installGuideFollow, installGuidePanel } from "./guide";
import { buildLayout } from "./layout";
import { installRefresh } from "./refresh";
import { createChannelList } from "./rows";
import { el, LAST_CHANNEL_PREFIX, type LiveMount, type LiveState } from "./state";

function showNoPlaylist(m: LiveMount): void {
  const empty = el("div", "tv-live-empty");
  const p = el("p", "tv-live-empty-text");
  p.textContent = translate("list.noPlaylistSelected");
  const a = el("a", "tv-button tv-focus-inset");
  a.href = "/tv/login";
  a.textContent = translate("playlist.addCta");
  a.setAttribute("data-tv-autofocus", "");
  a.setAttribute("data-focus-key", "live:add");
  empty.append(p, a);
  m.box.replaceChildren(empty);
  a.focus();
}

function showNoChannels(m: LiveMount): void {
  const none = el("div", "tv-live-empty tv-focus-inset");
  none.tabIndex = 0;
  none.textContent = translate("cast.remote.channelsEmpty");
  none.setAttribute("data-tv-autofocus", "");
  m.box.replaceChildren(none);
  none.focus();
}

export async function runLive(m: LiveMount): Promise<void> {
  const entry = await getActiveEntry();
  if (m.destroyed) return;
  if (!entry) return showNoPlaylist(m);
  const pid = entry._id;
  let playing: string | null = null;
  try {
    playing = sessionStorage.getItem(LAST_CHANNEL_PREFIX + pid);
  } catch {
    playing = null;
  }
  const creds = await credsForPlaylist(pid);
  const sc: ShortEpgCreds | null = creds && creds.host ? tvEpgCreds(pid, creds) : null;
  const source = pickTvEpgSource(sc);
  const mode = tvEpgMode();
  if (m.destroyed) return;

  const ui = buildLayout(m);
  const channels = await loadLiveChannels(pid, creds);
  if (m.destroyed) return;
  ui.channelsTrack.replaceChildren();
  if (!channels.length) return showNoChannels(m);
  await ensureLoaded().catch(() => {});
  const channelById = new Map(channels.map((c) => [String(c.id), c]));
  let groups = makeGroups(pid, channels);
  if (!groups.length) groups = [{ key: ALL_GROUP_KEY, label: translate("cast.remote.channelsAll"), channels: [] }];
  const wanted = m.ctx.url.searchParams.get("channel");
  const activeGroup = (wanted && groups.find((g) => g.channels.some((c) => String(c.id) === wanted))) || groups[0]!;

  // The list, the guide card and its heading are filled in by their modules below.
  const s: LiveState = {
    m,
    pid,
    playing,
    creds,
    sc,
    source,
    mode,
    ui,
    channels,
    channelById,
    groups,
    activeGroup,
    displayed: activeGroup.channels,
    query: "",
    shortAnswers: new Map(),
    list: null as never,
    guideCache: new Map(),
    dayCache: new Map(),
    fetching: new Set(),
    guideFor: null,
    guideResolved: false,
    card: null as never,
    backdrop: null as never,
    upHeading: null as never,
    rowsByStart: new Map(),
    rowAction: new WeakMap(),
    rowsFor: null,
    bodyToken: 0,
    shownFraction: null,
    guideTimer: null,
    searchTimer: null,
    reload: null,
  };
  s.list = createChannelList(s);
  installRowActions(s);
  installGuidePanel(s);
  installGuideFollow(s);

  drawGroups(s);
  const startIndex = wanted ? Math.max(0, s.displayed.findIndex((c) => String(c.id) === wanted)) : 0;
  show(s, s.displayed, startIndex);
  s.list.focusIndex(startIndex);

  installSearch(s);
  installRefresh(s);
}
