// Neighbour casting and series next-up: the rules as tables, next-up against
// stored progress, and previous/next/auto-advance against the real receiver of
// tolva-bridge in its own network namespace (the sources are built on the
// namespace's address; the receiver is told to play them, nothing fetches them).
import "fake-indexeddb/auto";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import {
  createAutoAdvanceTracker,
  flattenSeriesEpisodes,
  neighborAvailability,
  neighborChannelIndex,
  neighborEpisode,
  shouldAutoAdvance,
  type FlatEpisode,
} from "../../lib/cast/tv-cast-next";
import { liveContextForChannel } from "../../lib/cast/tv-cast-live";
import type { CastSession } from "../../lib/cast/tv-cast";
import { RECEIVER, sleep, until, invoke } from "../support/receiver-support";

const session = (extra: Partial<CastSession> = {}): CastSession => ({
  deviceId: "d",
  deviceName: "TV",
  host: "10.0.0.2",
  port: 47815,
  key: "",
  title: "T",
  isLive: false,
  startedAt: 1,
  ...extra,
});
const ep = (season: number, episodeNum: number, title: string | null = null): FlatEpisode => ({
  season,
  episodeNum,
  id: String(season * 100 + episodeNum),
  containerExt: "mp4",
  title,
});
const live = (n: number, index: number) => ({ playlistId: "p", channelIds: Array.from({ length: n }, (_, i) => String(i + 1)), index });
const series = { playlistId: "p", seriesId: "9", season: 1, episodeNum: 2 };

describe("neighbour rules", () => {
  it.each([
    ["one channel", 1, 0, 1, null],
    ["next in the middle", 5, 2, 1, 3],
    ["next after the last wraps to the first", 5, 4, 1, 0],
    ["previous before the first wraps to the last", 5, 0, -1, 4],
    ["two channels", 2, 1, 1, 0],
  ])("channel index: %s", (_n, n, index, direction, expected) => {
    expect(neighborChannelIndex(live(n, index), direction)).toBe(expected);
  });

  const episodes = [ep(2, 1), ep(1, 10), ep(1, 2), ep(1, 1), ep(1, 4)];
  it.each([
    ["next in a season", { season: 1, episodeNum: 1 }, 1, { season: 1, episodeNum: 2 }],
    ["a missing number is skipped", { season: 1, episodeNum: 2 }, 1, { season: 1, episodeNum: 4 }],
    ["the end of season 1 goes on with S2E1", { season: 1, episodeNum: 10 }, 1, { season: 2, episodeNum: 1 }],
    ["previous across seasons", { season: 2, episodeNum: 1 }, -1, { season: 1, episodeNum: 10 }],
    ["no wrap after the last", { season: 2, episodeNum: 1 }, 1, null],
    ["no wrap before the first", { season: 1, episodeNum: 1 }, -1, null],
    ["an unknown episode", { season: 3, episodeNum: 1 }, 1, null],
  ])("episode: %s", (_n, current, direction, expected) => {
    expect(neighborEpisode(episodes, current, direction)).toEqual(expected);
  });

  it.each([
    ["no cast", null, false],
    ["a window of one channel", session({ isLive: true, liveContext: live(1, 0) }), false],
    ["a window of two channels", session({ isLive: true, liveContext: live(2, 0) }), true],
    ["a series, before its list is known", session({ seriesContext: series }), true],
    ["a film", session({ vodContext: { playlistId: "p", vodId: "1" } }), false],
    ["connect-only", session({ title: "", connectedOnly: true }), false],
  ])("availability at once: %s", (_n, cast, both) => {
    expect(neighborAvailability(cast)).toEqual({ previous: both, next: both });
  });

  it("flattens both forms of the provider's episodes, skipping unusable entries", () => {
    expect(
      flattenSeriesEpisodes({
        episodes: {
          "2": [{ id: 21, episode_num: "1", title: "Two-one", container_extension: "mkv" }, { id: 22, episode_num: "x" }],
          "1": [{ id: 11, episode_num: 1, season: "1" }, null, "junk", { id: 12, episode_num: 2, season: "s" }],
        },
      }),
    ).toEqual([
      { season: 1, episodeNum: 1, id: 11, containerExt: null, title: null },
      { season: 2, episodeNum: 1, id: 21, containerExt: "mkv", title: "Two-one" },
    ]);
    expect(flattenSeriesEpisodes({ episodes: [{ id: "a", episode_num: 3 }, { id: "b", episode_num: 1, season: 2 }] })).toEqual([
      { season: 1, episodeNum: 3, id: "a", containerExt: null, title: null },
      { season: 2, episodeNum: 1, id: "b", containerExt: null, title: null },
    ]);
    for (const none of [null, undefined, "x", {}, { episodes: "many" }]) expect(flattenSeriesEpisodes(none)).toEqual([]);
  });

  it("a channel in the current window moves its index; one outside starts a window from its group", () => {
    const current = { playlistId: "p", channelIds: ["1", "2", "3"], index: 0 };
    expect(liveContextForChannel(current, "p", 3, ["7", "3"])).toEqual({ ...current, index: 2 });
    expect(liveContextForChannel(current, "p", "7", ["6", "7", "8"])).toEqual({ playlistId: "p", channelIds: ["6", "7", "8"], index: 1 });
    expect(liveContextForChannel(current, "other", "2", ["2"])).toEqual({ playlistId: "other", channelIds: ["2"], index: 0 });
    expect(liveContextForChannel(undefined, "p", "5", ["1"])).toBeUndefined();
  });
});

describe("automatic advance", () => {
  const episode = session({ seriesContext: series });
  it.each([
    ["an episode that ended after playback", episode, "ended", true, true],
    ["ended without playback seen", episode, "ended", false, false],
    ["an episode still playing", episode, "playing", true, false],
    ["a film", session({ vodContext: { playlistId: "p", vodId: "1" } }), "ended", true, false],
    ["a live cast with a series context", session({ isLive: true, seriesContext: series }), "ended", true, false],
    ["no cast", null, "ended", true, false],
  ])("shouldAutoAdvance: %s", (_n, cast, state, seen, expected) => {
    expect(shouldAutoAdvance(cast, { state }, seen)).toBe(expected);
  });

  it.each([
    ["ended alone never fires", ["ended", "ended"], [false, false]],
    ["playing then ended fires once", ["loading", "playing", "ended", "ended", "idle"], [false, false, true, false, false]],
    ["a new playing arms it again", ["paused", "ended", "playing", "ended"], [false, true, false, true]],
    ["buffering does not count as playback", ["buffering", "ended"], [false, false]],
  ])("tracker: %s", (_n, states, fired) => {
    const tracker = createAutoAdvanceTracker();
    expect(states.map((state) => tracker.observe(episode, { state }))).toEqual(fired);
  });

  it("the tracker never fires for a film", () => {
    const tracker = createAutoAdvanceTracker();
    const film = session({ vodContext: { playlistId: "p", vodId: "1" } });
    expect(["playing", "ended"].map((state) => tracker.observe(film, { state }))).toEqual([false, false]);
  });
});

type Mods = {
  cache: typeof import("../../lib/data/cache");
  creds: typeof import("../../lib/data/creds");
  prefs: typeof import("../../lib/data/preferences");
  next: typeof import("../../lib/cast/tv-cast-next");
};
async function loadMods(): Promise<Mods> {
  return {
    cache: await import("../../lib/data/cache"),
    creds: await import("../../lib/data/creds"),
    prefs: await import("../../lib/data/preferences"),
    next: await import("../../lib/cast/tv-cast-next"),
  };
}

const SERIES_ID = "5001";
const seriesInfo = (seasons: Record<string, Array<[number, string | null]>>) => ({
  info: { name: "The Show", cover: "http://10.200.0.1:9/cover.jpg" },
  episodes: Object.fromEntries(
    Object.entries(seasons).map(([season, list]) => [
      season,
      list.map(([n, title]) => ({ id: String(Number(season) * 1000 + n), episode_num: n, title, container_extension: "mkv" })),
    ]),
  ),
});

describe("series next-up from stored progress", () => {
  let m: Mods;
  let pid = "";
  beforeEach(async () => {
    localStorage.clear();
    vi.resetModules();
    m = await loadMods();
    await m.prefs.ensureLoaded();
    const e = await m.creds.addEntry({ type: "xtream", serverUrl: "http://10.200.0.1:8080", username: "u", password: "p" });
    pid = e._id;
    m.cache.setCached(pid, `series_info_${SERIES_ID}`, seriesInfo({ "2": [[1, "S2 one"], [3, null], [4, "Four"]], "1": [[1, "Pilot"], [2, "Two"]] }), 600_000);
  });
  const watched = (season: number, episodeNum: number, position: number, duration: number, completed = false) => {
    const id = season * 1000 + episodeNum;
    m.prefs.setProgress(pid, "episode", id, position, duration, { seriesId: Number(SERIES_ID), season, episodeNum });
    if (completed) m.prefs.markCompleted(pid, "episode", id);
  };

  it.each([
    ["no progress: the first episode from 0", () => {}, { season: 1, episodeNum: 1, resumeSeconds: 0, title: "Pilot" }],
    ["S2E3 stopped at 600 s: S2E3 from 600", () => watched(2, 3, 600, 2400), { season: 2, episodeNum: 3, resumeSeconds: 600, title: null }],
    ["S2E3 finished: S2E4 from 0", () => watched(2, 3, 2400, 2400, true), { season: 2, episodeNum: 4, resumeSeconds: 0, title: "Four" }],
    ["S2E4 (the last) finished: S2E4 again from 0", () => watched(2, 4, 2400, 2400, true), { season: 2, episodeNum: 4, resumeSeconds: 0 }],
    ["the last watched is gone from the list: the first from 0", () => watched(7, 1, 300, 2400), { season: 1, episodeNum: 1, resumeSeconds: 0 }],
  ])("%s", async (_n, seed, expected) => {
    seed();
    expect(await m.next.resolveSeriesNextUp(pid, SERIES_ID)).toMatchObject(expected);
  });

  it("the most recently updated record decides; a series without episodes has no next-up", async () => {
    watched(1, 1, 2400, 2400, true);
    await new Promise((r) => setTimeout(r, 5));
    watched(1, 2, 90, 2400);
    expect(await m.next.resolveSeriesNextUp(pid, SERIES_ID)).toEqual({
      episodeId: "1002",
      containerExt: "mkv",
      season: 1,
      episodeNum: 2,
      title: "Two",
      resumeSeconds: 90,
    });
    m.cache.setCached(pid, "series_info_77", { episodes: {} }, 600_000);
    expect(await m.next.resolveSeriesNextUp(pid, "77")).toBeNull();
  });
});

describe.skipIf(!bridgeAvailable)("previous, next and auto-advance on the real receiver", () => {
  let host: BridgeHost;
  let cast: typeof import("../../lib/cast/tv-cast");
  let desc: typeof import("../../lib/player/tv-cast-descriptor");
  let m: Mods;
  let device: import("../../lib/cast/tv-cast").TvDevice;
  let pid = "";
  const plays: Array<{ descriptor: { src: string; title: string; logo?: string; isLive: boolean; resumeSeconds?: number } }> = [];
    // The receiver's play event may land just after the HTTP answer: wait for the n-th play (the test's own first cast is play 1).
  const play = (n: number) => until(() => plays[n - 1]?.descriptor, `play ${n}`);
  const report = (payload: Record<string, unknown>) => invoke("receiver_report_state", { payload });

  beforeAll(async () => {
    host = installBridgeHost({ netnsAddresses: [`${RECEIVER}/24`] });
    await window.__XT_HOST__!.listen("xt:receiver-play", (e) => plays.push(e.payload as (typeof plays)[number]));
    vi.stubGlobal("WebSocket", undefined);
    vi.resetModules();
    m = await loadMods();
    cast = await import("../../lib/cast/tv-cast");
    desc = await import("../../lib/player/tv-cast-descriptor");
    await cast.tvKeysReady();
    await m.prefs.ensureLoaded();
    const port = (await invoke<{ port: number }>("receiver_start", { name: "Hall TV" })).port;
    const code = (await invoke<{ pairCode: string }>("receiver_regenerate_code")).pairCode;
    await sleep(800);
    device = await cast.pairTvDevice({ host: RECEIVER, port, code });
    const e = await m.creds.addEntry({ type: "xtream", serverUrl: `http://${RECEIVER}:8080`, username: "u", password: "p" });
    await m.creds.selectEntry(e._id);
    pid = e._id;
    const channel = (id: number, name: string, extra: Record<string, unknown> = {}) => ({ id, name, category: "News", logo: null, norm: name.toLowerCase(), ...extra });
    m.cache.setCached(
      pid,
      "live",
      [channel(1001, "One"), channel(1002, "Two", { userAgent: "Box/1" }), channel(1003, "Three"), channel(1004, "Local", { url: "http://127.0.0.1/x.ts" })],
      600_000,
    );
    m.cache.setCached(pid, `series_info_${SERIES_ID}`, seriesInfo({ "1": [[1, "Pilot"], [2, null]], "2": [[1, "Again"]] }), 600_000);
  }, 30_000);

  afterAll(async () => {
    vi.unstubAllGlobals();
    await invoke("receiver_stop").catch(() => {});
    await host?.close();
  }, 30_000);

  beforeEach(async () => {
    if (cast.getCastSession()) await cast.castStop(cast.sessionAsDevice(cast.getCastSession()!)).catch(() => {});
    plays.length = 0;
  });

  const liveCast = async (channelIds: string[], index: number) => {
    await cast.castPlay(device, desc.buildLiveCastDescriptor({ src: `http://${RECEIVER}:8080/live/u/p/${channelIds[index]}.m3u8`, title: "start" }), {
      liveContext: { playlistId: pid, channelIds, index },
    });
  };

  it("next and previous walk the channel window around its ends and set the channel's link", async () => {
    await liveCast(["1001", "1002", "1003"], 2);
    expect(await m.next.castNeighbor(1)).toBe(true);
    expect(await play(2)).toMatchObject({ src: `http://${RECEIVER}:8080/live/u/p/1001.m3u8`, title: "One", isLive: true });
    expect(cast.getCastSession()).toMatchObject({ liveContext: { index: 0 }, contentHref: "/livetv?channel=1001", isLive: true });
    expect(await m.next.castNeighbor(-1)).toBe(true);
    expect(await play(3)).toMatchObject({ title: "Three" });
    expect(await m.next.castNeighbor(-1)).toBe(true);
    expect(await play(4)).toMatchObject({ title: "Two", headers: { userAgent: "Box/1", referer: null } });
  });

  it("a window of one channel, a loopback source and a channel that does not exist cast nothing", async () => {
    await liveCast(["1001"], 0);
    expect(m.next.neighborAvailability(cast.getCastSession())).toEqual({ previous: false, next: false });
    expect(await m.next.castNeighbor(1)).toBe(false);
    expect(await m.next.castLiveChannel(pid, "1004")).toBe(false);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await m.next.castLiveChannel("no-such-playlist", "1001")).toBe(false);
    await play(1);
    await sleep(300);
    expect(plays).toHaveLength(1);
  });

  it("a channel picked from another group starts a new window from that group", async () => {
    await liveCast(["1001", "1002"], 0);
    expect(await m.next.castLiveChannel(pid, 1003, { groupChannelIds: ["1003", "1001"] })).toBe(true);
    expect(cast.getCastSession()!.liveContext).toEqual({ playlistId: pid, channelIds: ["1003", "1001"], index: 0 });
    expect(await m.next.castLiveChannel(pid, "1001", { groupChannelIds: ["1001"] })).toBe(true);
    expect(cast.getCastSession()!.liveContext).toEqual({ playlistId: pid, channelIds: ["1003", "1001"], index: 1 });
  });

  it("episodes: next keeps the series page and artwork, an untitled episode is S1E2, the last one has no next", async () => {
    await cast.castPlay(device, desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:8080/series/u/p/1001.mkv`, title: "Pilot", logo: "http://10.200.0.1:9/poster.jpg" }), {
      seriesContext: { playlistId: pid, seriesId: SERIES_ID, season: 1, episodeNum: 1 },
    });
    cast.updateCastSession({ contentHref: "/series/detail?id=5001" });
    expect(await m.next.castNeighbor(1)).toBe(true);
    expect(await play(2)).toMatchObject({ src: `http://${RECEIVER}:8080/series/u/p/1002.mkv`, title: "S1E2", logo: "http://10.200.0.1:9/poster.jpg" });
    expect(cast.getCastSession()).toMatchObject({ contentHref: "/series/detail?id=5001", seriesContext: { season: 1, episodeNum: 2 } });
    expect(await m.next.castNeighbor(1)).toBe(true);
    expect(await play(3)).toMatchObject({ title: "Again" });
    expect(m.next.neighborAvailability(cast.getCastSession())).toEqual({ previous: true, next: true });
    expect(await m.next.resolveNeighborAvailability(cast.getCastSession())).toEqual({ previous: true, next: false });
    expect(await m.next.castNeighbor(1)).toBe(false);
    await sleep(300);
    expect(plays).toHaveLength(3);
  });

  it("the pill advances to the next episode once when one ends after playing, and records its progress", async () => {
    sessionStorage.setItem("xt_cast_reattach_done", "1");
    (await import("../../lib/cast/cast-pill")).initCastControls();
    await cast.castPlay(device, desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:8080/series/u/p/1001.mkv`, title: "Pilot" }), {
      seriesContext: { playlistId: pid, seriesId: SERIES_ID, season: 1, episodeNum: 1 },
    });
    await report({ state: "ended", positionSeconds: 0, title: "Pilot" });
    await sleep(2500);
    expect(plays).toHaveLength(1);
    await report({ state: "playing", positionSeconds: 1190, durationSeconds: 1200, title: "Pilot" });
    await until(() => m.prefs.getProgress(pid, "episode", 1001)?.position === 1190, "the episode's progress", 20_000);
    expect(m.prefs.getProgress(pid, "episode", 1001)).toMatchObject({ seriesId: 5001, season: 1, episodeNum: 1, episodeTitle: "Pilot", seriesName: "The Show" });
    await report({ state: "ended", positionSeconds: 1200, durationSeconds: 1200, title: "Pilot" });
    expect(await until(() => plays[1]?.descriptor, "the next episode's play", 20_000)).toMatchObject({ title: "S1E2" });
    expect(m.prefs.getProgress(pid, "episode", 1001)?.completed).toBe(true);
    await until(() => cast.getCastSession()?.seriesContext?.episodeNum === 2, "the advanced cast");
    await report({ state: "ended", positionSeconds: 1200, durationSeconds: 1200, title: "Pilot" });
    await sleep(2500);
    expect(plays).toHaveLength(2);
  }, 60_000);
});
