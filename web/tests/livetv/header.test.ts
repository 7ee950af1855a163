// The header above the player is drawn anew for every live tune and replay;
// a more-actions menu opened from the header it replaces closes with it.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PlayerHandle } from "../../lib/player/player-runtime";
import { openMoreActionsMenu } from "../../lib/livetv/menus";
import { catchupHooks, playCatchup } from "../../lib/livetv/catchup";
import { tuneChannel } from "../../lib/livetv/tune";
import { page } from "../../lib/livetv/state";
import type { ChannelRecord } from "../../lib/livetv/data-adapters";

const channel = { id: 7, name: "News", category: "News", url: "http://127.0.0.1:9/news.m3u8", catchup: "shift", catchupDays: 3 } as unknown as ChannelRecord;

beforeEach(() => {
  document.body.innerHTML = `<div id="current"><button id="current-more-btn"></button></div><div id="player-wrap"><video id="player"></video></div>`;
  page.activePlaylistId = "p1";
  page.channels = [channel];
  page.visibleChannels = [channel];
  page.currentChannelId = null;
});

const openMenu = () => {
  openMoreActionsMenu(document.getElementById("current-more-btn")!, channel.id, channel, channel.url as string, channel.name);
  expect(document.getElementById("current-more-menu")).not.toBeNull();
};

describe("header redraw", () => {
  it("a live tune closes the more-actions menu of the old header", async () => {
    openMenu();
    void tuneChannel(channel.id, channel.name);
    await vi.waitFor(() => expect(document.querySelector("#current .status-badge--live")).not.toBeNull());
    expect(document.getElementById("current-more-menu")).toBeNull();
  });

  it("a replay start closes it too", async () => {
    openMenu();
    catchupHooks.mount = async () => ({ on() {}, one() {}, off() {}, getMediaElement: () => null }) as unknown as PlayerHandle;
    const now = Date.now();
    void playCatchup(channel, { startUtcMs: now - 3_600_000, stopUtcMs: now - 1_800_000, title: "Morning" });
    await vi.waitFor(() => expect(document.querySelector("#current .status-badge--catchup")).not.toBeNull());
    expect(document.getElementById("current-more-menu")).toBeNull();
  });
});
