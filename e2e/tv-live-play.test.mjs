// The TV live view's playback in the real program against the fake provider:
// OK plays a channel in the TV player (live time advancing, Up shows the
// banner) and Back gives the focus back to its row; an ended programme the
// channel keeps shows Replay in the guide and OK plays it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { Key, startTv } from "./tv-support.mjs";

let tv;
before(async () => {
  tv = await startTv({ sizes: { live: 500, vod: 20, series: 5, epgChannels: 50 }, artworkOnIpv6: true });
});
after(async () => {
  await tv?.close();
});

const focusedRow = () => tv.page(`return Number(document.activeElement?.closest("[data-vrow-index]")?.dataset.vrowIndex ?? -1)`);

async function openLive(query = "") {
  await tv.open(`/tv/live?tv=1${query}`);
  await tv.waitMounted("live");
  await waitFor(async () => (await focusedRow()) >= 0, 60000, "a channel row focused");
}

describe("TV live view playback", () => {
  test("OK plays the channel in the player; Back stops and the row has focus again", async () => {
    await openLive();
    const id = await tv.page(`return document.activeElement?.dataset.channelId`);
    await tv.press(Key.ENTER);
    await waitFor(async () => await tv.page(`return !document.getElementById("tv-player-host").hidden`), 20000, "player shown");
    await waitFor(async () => (await tv.page(`return document.querySelector("#tv-player-host video")?.currentTime ?? 0`)) > 1, 60000, "live time advances");
    await tv.press(Key.ARROW_UP);
    await waitFor(async () => await tv.page(`return !document.querySelector('[data-role="live-banner"]').hidden`), 5000, "Up shows the banner");
    await tv.shot("player-live-banner");
    await tv.press(Key.ESCAPE);
    await waitFor(async () => await tv.page(`return document.getElementById("tv-player-host").hidden`), 20000, "player hidden");
    await waitFor(async () => (await tv.page(`return document.activeElement?.dataset.channelId`)) === id, 10000, "row focused again");
  });

  test("an ended programme the channel keeps shows Replay in the guide and OK plays it", async () => {
    const { provider } = tv;
    const api = (action) => fetch(`${provider.urls[0]}/player_api.php?username=${provider.user}&password=${provider.pass}&action=${action}`).then((r) => r.json());
    const xml = await (await fetch(`${provider.urls[0]}/xmltv.php?username=${provider.user}&password=${provider.pass}`)).text();
    const stamp = (t) => {
      const m = /^(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d) ([+-])(\d\d)(\d\d)$/.exec(t);
      return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) - (m[7] === "-" ? -1 : 1) * (+m[8] * 60 + +m[9]) * 60000;
    };
    const ends = new Map();
    for (const m of xml.matchAll(/<programme start="([^"]+)" stop="([^"]+)" channel="([^"]+)"/g)) {
      const list = ends.get(m[3]) ?? [];
      list.push([stamp(m[1]), stamp(m[2])]);
      ends.set(m[3], list);
    }
    const midnight = new Date().setHours(0, 0, 0, 0);
    const now = Date.now();
    // A channel with an archive and a programme of today that ended at least a minute ago.
    const channel = (await api("get_live_streams")).find(
      (c) => c.name && Number(c.tv_archive) === 1 && (ends.get(c.epg_channel_id) ?? []).some(([start, stop]) => stop > midnight && stop < now - 60000 && start > now - 86400000),
    );
    if (!channel) {
      // Just after midnight no programme of the day has ended yet: the guide still lists today's programmes.
      console.log("# no programme of today has ended yet; replay not tried");
      return;
    }
    await openLive(`&channel=${channel.stream_id}`);
    await waitFor(async () => await tv.page(`return !!document.querySelector('[data-role="guide-track"] [data-replay="true"]')`), 30000, "a Replay row in the guide");
    await tv.press(Key.ARROW_RIGHT);
    await waitFor(async () => await tv.page(`return !!document.activeElement?.closest('[data-role="guide-col"]')`), 5000, "focus in the guide");
    for (let i = 0; i < 40 && !(await tv.page(`return document.activeElement?.dataset.replay === "true"`)); i++) await tv.press(Key.ARROW_DOWN);
    assert.equal(await tv.page(`return document.activeElement?.dataset.replay`), "true");
    await tv.shot("live-guide-replay");
    await tv.press(Key.ENTER);
    await waitFor(async () => await tv.page(`return !document.getElementById("tv-player-host").hidden`), 20000, "player shown");
    await waitFor(async () => (await tv.page(`return document.querySelector("#tv-player-host video")?.currentTime ?? 0`)) > 1, 60000, "catch-up time advances");
    await tv.press(Key.ESCAPE);
    await waitFor(async () => await tv.page(`return document.getElementById("tv-player-host").hidden`), 20000, "player hidden");
  });

});
