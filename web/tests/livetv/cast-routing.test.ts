// With a cast session on, the page's own playback steps stand aside: the pause
// key, the stall re-tune and the timeshift nudge do nothing here, and a replay
// is sent to the TV instead of mounting the local player.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PlayerHandle } from "../../lib/player/player-runtime";
import { clearCastSession, setCastSession } from "../../lib/cast/tv-cast";
import { castModule, castRoutingActive } from "../../lib/livetv/cast-routing";
import { onDocumentKey } from "../../lib/livetv/keys";
import { retuneAfterStall, stallRetunes } from "../../lib/livetv/recovery";
import { catchupHooks, nudgeTimeshift, playCatchup } from "../../lib/livetv/catchup";
import { page, type TuneContext } from "../../lib/livetv/state";
import type { ChannelRecord } from "../../lib/livetv/data-adapters";

// An M3U channel whose archive is the live URL with a time query: no probe is sent for it.
const channel = {
  id: 7,
  name: "News",
  category: "News",
  categories: ["News"],
  url: "http://127.0.0.1:9/news.ts",
  catchup: "shift",
  catchupDays: 3,
} as unknown as ChannelRecord;

function castOn(on: boolean): void {
  if (!on) return clearCastSession();
  // A receiver on a closed loopback port: whatever is sent to it fails.
  setCastSession({ deviceId: "tv-1", deviceName: "Bedroom TV", host: "127.0.0.1", port: 9, key: "k".repeat(32), title: "", isLive: true, startedAt: Date.now() });
}

function pausedHandle() {
  const calls: string[] = [];
  const handle = {
    paused: () => true,
    play: () => (calls.push("play"), Promise.resolve()),
    pause: () => calls.push("pause"),
    reset: () => calls.push("reset"),
    currentTime: () => 0,
    getMediaElement: () => null,
  } as unknown as PlayerHandle;
  return { handle, calls };
}

const tune = (): TuneContext => ({
  streamId: channel.id, name: channel.name, src: channel.url as string, seq: 1, retried: false, started: true,
  audioClockWedge: false, mime: "video/mp2t", isLive: true, audioProxied: false, audioProxySessionId: null,
});

beforeAll(async () => {
  await castModule();
});

beforeEach(() => {
  document.body.innerHTML = `<div id="current"></div><div id="player-wrap"><video id="player"></video></div>`;
  page.activePlaylistId = "p1";
  page.channels = [channel];
  page.visibleChannels = [channel];
  page.currentChannelId = channel.id;
  page.handedOff = false;
});

afterEach(() => {
  clearCastSession();
  page.playerHandle = null;
  page.tune = null;
  stallRetunes.clear();
  document.body.innerHTML = "";
});

describe("cast routing on the live TV page", () => {
  it.each([
    [false, ["play"]],
    [true, []],
  ])("cast on: %s — the pause key plays a paused local player: %j", (on, want) => {
    castOn(on);
    expect(castRoutingActive()).toBe(on);
    const h = pausedHandle();
    page.playerHandle = h.handle;
    onDocumentKey(new KeyboardEvent("keydown", { key: " " }));
    expect(h.calls).toEqual(want);
  });

  it("a stall re-tune does nothing while casting", () => {
    castOn(true);
    const h = pausedHandle();
    page.playerHandle = h.handle;
    page.tune = tune();
    retuneAfterStall("stall-sentinel");
    expect(stallRetunes.size).toBe(0);
    expect(h.calls).toEqual([]);
  });

  it.each([
    [false, 1],
    [true, 0],
  ])("cast on: %s — a nudge back shows the seek chip (%i)", (on, chips) => {
    castOn(on);
    page.playerHandle = pausedHandle().handle;
    nudgeTimeshift(-10_000);
    expect(document.querySelectorAll("[data-timeshift-chip]").length).toBe(chips);
  });

  it.each([
    [false, { mounted: 1, released: 0 }],
    [true, { mounted: 0, released: 1 }],
  ])("cast on: %s — a replay start mounts here or goes to the TV: %j", async (on, want) => {
    castOn(on);
    const seen = { mounted: 0, released: 0 };
    catchupHooks.mount = async () => (seen.mounted++, null);
    catchupHooks.releaseLocal = () => (seen.released++, false);
    const now = Date.now();
    const played = await playCatchup(channel, { startUtcMs: now - 3_600_000, stopUtcMs: now - 1_800_000, title: "Morning" });
    // The receiver is unreachable and the local mount gives no player: neither start succeeds.
    expect(played).toBe(false);
    expect(seen).toEqual(want);
  });
});
