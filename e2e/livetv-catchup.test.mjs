// Catch-up playback on the live TV page in the real program against the fake
// provider's channels with 2-minute programmes: a replay started from the
// guide panel's programme dialog whose seek outside
// the buffer remounts from a new start and whose end chains the next
// programme; the guide panel collapsed on a narrow window; the remount budget ending in the failure panel; on an M3U
// channel with an open catch-up source, a long pause of live playback
// resuming from the paused moment, the live-edge follower going on into the
// next programme, a short pause resuming in place, and Back to live; on the
// Xtream playlist, pauses of live playback around the 60 s rule of a channel
// without archive and the Xtream live-edge margin; the
// timeshift chip and the stats overlay in light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { scaled } from "./harness.mjs";
import { By, liveTvFixture, sleep } from "./livetv-support.mjs";
import { SHORT_SLOT_MS } from "../tests/fixtures/provider/catchup-short.mjs";
import { providerPlaylists } from "../tests/fixtures/provider/index.mjs";
import { zoneOffsetMinutes } from "../tests/fixtures/provider/guide.mjs";

/** A dictionary text of `locale`, as web/locales/<locale>.ts has it. */
const dictText = (locale, key) =>
  JSON.parse(new RegExp(`"${key.replace(/\./g, "\\.")}":\\s*("(?:[^"\\\\]|\\\\.)*")`).exec(readFileSync(new URL(`../web/locales/${locale}.ts`, import.meta.url), "utf8"))[1]);

const SHORT_TITLE = "Short catch-up";
const t = liveTvFixture({
  live: 3000,
  provider: { shortCatchup: true },
  playlists: (p) => [...providerPlaylists(p), { type: "m3u", title: SHORT_TITLE, url: `${p.urls[0]}/catchup-short/playlist.m3u` }],
});
const { page, waitUntil, shot } = t;

before(() => t.start());
after(() => t.stop());

/** The playlist requests of the provider's /timeshift/ route: {minutes, stamp (ms, as if UTC), id, utc}. */
const timeshifts = () =>
  t.provider.requests({ path: "/timeshift/" }).flatMap((q) => {
    const m = /^\/timeshift\/[^/]+\/[^/]+\/(\d+)\/(\d{4})-(\d\d)-(\d\d):(\d\d)-(\d\d)\/(\d+)\.m3u8(?:\?|$)/.exec(q.path);
    return m ? [{ path: q.path, minutes: Number(m[1]), stamp: Date.UTC(+m[2], +m[3] - 1, +m[4], +m[5], +m[6]), id: Number(m[7]), utc: q.query.utc === undefined ? null : Number(q.query.utc) * 1000 }] : [];
  });
const session = () =>
  page(`const s = window.__xtLiveTv.catchupState.activeCatchup; const tune = window.__xtLiveTv.page.tune;
    return s && { kind: s.kind, ch: s.channelId, start: s.startUtcMs, stop: s.stopUtcMs, tlStart: s.timelineStartUtcMs, tlStop: s.timelineStopUtcMs,
                  title: s.title, seq: tune?.seq, live: tune?.isLive, remounts: window.__xtLiveTv.catchupState.seekRemounts };`);
/** The guide panel's now-playing row: its item's start and whether it is inside the panel's box. */
const nowPlayingRow = () =>
  page(`const b = document.querySelector('#epg-list .epg-entry[data-now-playing="true"]'); if (!b) return null;
    const p = document.getElementById("epg").getBoundingClientRect(); const r = b.getBoundingClientRect();
    return { start: window.__xtLiveTv.epgState.epgItems[Number(b.dataset.epgIdx)].start, inView: r.top >= p.top && r.bottom <= p.bottom };`);
const isLive = (id) => page(`const lt = window.__xtLiveTv; return !lt.catchupState.activeCatchup && lt.page.tune?.isLive === true && lt.page.tune.streamId === args[0];`, id);
const media = (body) => page(`const v = document.querySelector("#player-wrap video"); ${body}`);
/** Playback advanced by `by` seconds from now on (the element's own clock). */
async function advances(by, ms, what) {
  const from = await t.playingTime();
  await waitUntil(async () => (await t.playingTime()) > from + by, ms, what);
}

describe("live TV page: catch-up playback", () => {
  test("opens on the Xtream playlist", async () => {
    await t.openLiveTv();
    await t.waitPainted(t.named, 90000);
  });

  test("a replay of a 2-minute programme: a seek outside the buffer remounts from a new start, the end chains the next programme", async () => {
    const id = t.provider.shortCatchup.xtreamId;
    await page(`window.__xtLiveTv.refreshEpg(args[0]);`, id);
    await waitUntil(async () => page(`const e = window.__xtLiveTv.epgState; return e.epgChannelId === args[0] && e.epgItems.length > 0;`, id), 60000, "the channel's table");
    // A programme that ended at least 4 minutes ago: the next one began longer ago than the live-edge margin.
    const [prog, next] = await page(`const now = Date.now(); const items = window.__xtLiveTv.epgState.epgItems;
      const i = items.findLastIndex((x) => x.stop <= now - 240000);
      return [items[i], items[i + 1]].map((x) => ({ start: x.start, stop: x.stop, title: x.title }));`);
    assert.equal(prog.stop - prog.start, 120000, JSON.stringify(prog));
    assert.equal(next.start, prog.stop);
    t.provider.clearRequests();
    // As a user starts it: the programme's row in the guide panel, then the dialog's replay button.
    const idx = await page(`const b = [...document.querySelectorAll("#epg-list .epg-entry")].find((x) => window.__xtLiveTv.epgState.epgItems[Number(x.dataset.epgIdx)].start === args[0]);
      b.scrollIntoView({ block: "center" }); return b.dataset.epgIdx;`, prog.start);
    await t.driver.findElement(By.css(`#epg-list .epg-entry[data-epg-idx="${idx}"]`)).click();
    await waitUntil(async () => page(`const d = document.getElementById("programme-dialog"); return !!d && d.open && !d.querySelector('[data-role="catchup"]').hidden;`), 60000, "the programme dialog with its replay button");
    await t.driver.findElement(By.css('#programme-dialog [data-role="catchup"]')).click();
    await waitUntil(async () => (await session())?.start === prog.start, 60000, "the replay mounted");
    assert.equal(await page(`return document.getElementById("programme-dialog").open;`), false);
    await waitUntil(async () => (await t.playingTime()) > 1, 90000, "the replay playing");
    const [first] = timeshifts();
    assert.ok(first && first.id === id && first.minutes === 2, JSON.stringify(timeshifts()));
    // 8 s before the programme's end: not buffered yet, so a new segment from the minute before.
    await page(`window.__xtLiveTv.page.playerHandle.currentTime(112);`);
    await waitUntil(async () => timeshifts().some((x) => x.stamp === first.stamp + 60000), 60000, "a new start a minute later");
    const remount = timeshifts().find((x) => x.stamp === first.stamp + 60000);
    assert.equal(remount.minutes, 1);
    // It plays out, and the segment's end starts the next programme.
    await waitUntil(async () => (await session())?.start === next.start, 90000, "the next programme");
    const s = await session();
    assert.deepEqual({ kind: s.kind, stop: s.stop, title: s.title, live: s.live }, { kind: "programme", stop: next.stop, title: next.title, live: false });
    assert.ok(timeshifts().some((x) => x.stamp === first.stamp + 120000 && x.minutes === 2), JSON.stringify(timeshifts()));
    assert.match(await page(`return document.getElementById("current").textContent;`), new RegExp(next.title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
    await waitUntil(async () => (await t.playingTime()) > 0.5, 90000, "the next programme playing");
    // The guide panel marks the programme that plays, in view.
    await waitUntil(async () => (await nowPlayingRow())?.start === next.start, 30000, "the panel's now-playing row");
    assert.equal((await nowPlayingRow()).inView, true);
  });

  test("a narrow portrait window: the guide panel collapses to the programme playing, and its button expands it", async () => {
    const win = t.driver.manage().window();
    const rect = await win.getRect();
    try {
      // The window is at least 900 px wide: narrow means under 1024 px in portrait orientation.
      await win.setRect({ width: 900, height: 980 });
      await waitUntil(async () => page(`return matchMedia("(max-width: 63.99em) and (orientation: portrait)").matches;`), 10000, "a narrow layout");
      const rows = () => page(`const all = [...document.querySelectorAll("#epg-list .epg-entry")];
        return { all: all.length, shown: all.filter((b) => b.getClientRects().length > 0).map((b) => b.dataset.nowPlaying === "true"),
                 expanded: document.getElementById("epg-expand-toggle").getAttribute("aria-expanded"), button: document.getElementById("epg-expand-toggle").getClientRects().length > 0 };`);
      let r = await rows();
      assert.ok(r.all > 1 && r.button, JSON.stringify(r));
      assert.deepEqual([r.shown, r.expanded], [[true], "false"]);
      await shot("epg-collapsed-dark-en");
      await t.driver.findElement(By.id("epg-expand-toggle")).click();
      r = await rows();
      assert.deepEqual([r.shown.length, r.expanded, await page(`return localStorage.getItem("xt_epg_list_expanded");`)], [r.all, "true", "1"]);
      await t.driver.findElement(By.id("epg-expand-toggle")).click();
      assert.deepEqual((await rows()).shown, [true]);
    } finally {
      await win.setRect({ width: rect.width, height: rect.height });
    }
    await waitUntil(async () => page(`return innerWidth >= 1024 && document.getElementById("epg-expand-toggle").getClientRects().length === 0;`), 10000, "the wide layout back");
    assert.ok((await page(`return document.querySelectorAll("#epg-list .epg-entry").length;`)) > 1);
  });

  test("three seeks outside the buffer each remount a new start; the fourth shows the failure panel", async () => {
    // A long past programme of an archive channel: every seek lands two minutes past the buffer.
    const cands = await page(`return window.__xtLiveTv.page.channels.filter((c) => Number(c.tvArchive) === 1 && c.id !== args[0]).slice(0, 80).map((c) => c.id);`, t.provider.shortCatchup.xtreamId);
    const id = cands.find((x) => t.provider.catalogue.channelFacts(t.provider.catalogue.liveIndex(x)).epgId);
    await page(`window.__xtLiveTv.refreshEpg(args[0]);`, id);
    await waitUntil(async () => page(`const e = window.__xtLiveTv.epgState; return e.epgChannelId === args[0] && e.epgItems.length > 0;`, id), 60000, "the channel's table");
    const prog = await page(`const now = Date.now(); const it = window.__xtLiveTv.epgState.epgItems.filter((x) => x.stop < now - 120000 && x.stop - x.start >= 1800000 && x.hasArchive !== false).pop();
      return it && { start: it.start, stop: it.stop, title: it.title };`);
    assert.ok(prog, "a past programme of half an hour or more");
    t.provider.clearRequests();
    assert.equal(await page(`return window.__xtLiveTv.playCatchup(window.__xtLiveTv.page.channels.find((c) => c.id === args[0]), { startUtcMs: args[1], stopUtcMs: args[2], title: args[3] });`, id, prog.start, prog.stop, prog.title), true);
    // A new element that plays from its data, not seeking, past the seek interceptor's quiet time.
    const settled = () => media(`return !!v && !v.dataset.seeked && !v.paused && !v.seeking && v.readyState >= 3 && v.currentTime > 0.3 &&
      Date.now() > window.__xtLiveTv.catchupState.seekQuietUntil;`);
    await waitUntil(settled, 90000, "the replay playing");
    // Two minutes on from the position, on the element that plays (marked, so that a remount shows as a new one).
    const seek = () => media(`v.dataset.seeked = "1"; v.currentTime += 120;`);
    for (let n = 1; n <= 3; n++) {
      const before = new Set(timeshifts().map((x) => x.path));
      await seek();
      await waitUntil(async () => timeshifts().some((x) => !before.has(x.path)), 60000, `remount ${n}: a new start`);
      await waitUntil(async () => (await session())?.remounts === n, 30000, `remount ${n} counted`);
      await waitUntil(settled, 90000, `remount ${n} playing`);
    }
    const starts = () => new Set(timeshifts().map((x) => x.stamp)).size;
    assert.equal(starts(), 4, JSON.stringify(timeshifts()));
    await seek();
    await waitUntil(async () => page(`return !!document.querySelector("#player-wrap [data-playback-failure]");`), 30000, "the failure panel")
      .catch(async (e) => { throw new Error(`${e.message} ${JSON.stringify(await session())}`); });
    assert.equal(starts(), 4, "no fifth start");
    // It stays (the element's "playing" after the move back into the buffer took it away at once before).
    await sleep(2500);
    assert.equal(await page(`return !!document.querySelector("#player-wrap [data-playback-failure]");`), true);
  });

  test("an M3U channel with an open catch-up source: a long pause of live playback resumes from the paused moment, and the timeshift reaching the programme's end goes on into the next", async () => {
    const pid = t.seeded.doc.entries.find((e) => e.title === SHORT_TITLE)._id;
    await page(`await window.__xtLiveTv.selectEntry(args[0]);`, pid);
    await waitUntil(async () => page(`const p = window.__xtLiveTv.page; return p.activePlaylistId === args[0] && p.channels.length === 12;`, pid), 60000, "the M3U playlist");
    const sc = t.provider.shortCatchup;
    const running = (k) => sc.m3uProgrammes(k, Date.now(), Date.now() + 1)[0];
    const pick = (lo, hi) => [...Array(12).keys()].find((k) => { const r = running(k).stop - Date.now(); return r >= lo && r < hi; });
    // Its guide comes from the playlist's url-tvg.
    await waitUntil(async () => page(`const lt = window.__xtLiveTv; const c = lt.page.channels[0]; lt.refreshEpg(c.id);
      return lt.epgState.source === "xmltv" && document.querySelectorAll("#epg-list .epg-entry").length > 0;`), 60000, "the playlist's guide");
    // A channel whose running programme ends 26-36 s from now (tuned again when the start took so long that less than 18 s are left).
    let k;
    let ch;
    for (let attempt = 0; ; attempt++) {
      k = pick(26000, 36000);
      ch = await page(`const c = window.__xtLiveTv.page.channels.find((x) => x.name === args[0]); return { id: c.id, name: c.name };`, sc.m3uChannels()[k].name);
      await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, ch.id);
      await waitUntil(async () => (await isLive(ch.id)) && (await t.playingTime()) > 0.5, 90000, "live playing");
      if (running(k).stop - Date.now() >= 18000 || attempt === 2) break;
    }
    const prog = running(k);
    const seq = (await page(`return window.__xtLiveTv.page.tune.seq;`));
    t.provider.clearRequests();
    await media(`v.pause();`);
    const pausedAt = Date.now();
    // Longer than the open profile's live-edge margin (10 s).
    await sleep(10800);
    await media(`void v.play();`);
    await waitUntil(async () => (await session())?.kind === "timeshift", 60000, "a timeshift from the paused moment");
    const s = await session();
    assert.ok(s.seq > seq && s.ch === ch.id);
    assert.ok(Math.abs(s.start - pausedAt) < 2500, `${s.start - pausedAt} ms from the pause`);
    // An open source: the running programme's stop ends the timeline (it begins where the stream begins).
    assert.ok(s.tlStop === prog.stop && Math.abs(s.tlStart - s.start) < 1000, JSON.stringify({ s, prog }));
    await waitUntil(async () => page(`return document.getElementById("player-wrap").dataset.timeshiftFullSpan === "true";`), 30000, "the live-edge follower on");
    await waitUntil(async () => timeshifts().length > 0, 30000, "the timeshift's request");
    const [req] = timeshifts();
    assert.ok(req && Math.abs(req.utc - pausedAt) < 2500, JSON.stringify(timeshifts()));
    await waitUntil(async () => (await t.playingTime()) > 0.5, 90000, "the timeshift playing");
    // The position reaches the programme's end: a timeshift from there, on the next programme's timeline.
    const nextProg = sc.m3uProgrammes(k, prog.stop + 1000, prog.stop + 2000)[0];
    await waitUntil(async () => (await session())?.tlStart === nextProg.start, prog.stop - Date.now() + 60000, "the follower's next programme");
    const f = await session();
    assert.deepEqual({ kind: f.kind, tlStop: f.tlStop, ch: f.ch }, { kind: "timeshift", tlStop: nextProg.stop, ch: ch.id });
    // The follower looks once a second from 2 s before the end, so it starts within the last 2 s; a tick that a
    // busy machine delays starts it where the position is by then, a little past the end.
    const late = scaled(1000);
    assert.ok(f.start >= prog.stop - 4000 && f.start <= prog.stop + late, `${f.start - prog.stop} ms from the end`);
    // Its address, asked for once the new element is mounted, starts there too.
    await waitUntil(async () => timeshifts().some((x) => x.utc >= prog.stop - 4000 && x.utc <= prog.stop + late), 30000, "the follower's address");
    await waitUntil(async () => (await t.playingTime()) > 0.5, 90000, "the next programme playing");
  });

  test("a short pause of catch-up playback resumes in place; Back to live", async () => {
    const s = await session();
    assert.ok(s, "the follower's timeshift still runs");
    const count = timeshifts().length;
    await media(`v.pause();`);
    await sleep(2500);
    await media(`void v.play();`);
    await advances(1, 60000, "playing on");
    assert.equal((await session()).seq, s.seq, "the same start");
    assert.equal(timeshifts().length, count, "no new segment");
    await t.driver.findElement(By.id("catchup-back-to-live")).click();
    await waitUntil(async () => isLive(s.ch), 60000, "back to live");
    assert.equal(await page(`return document.getElementById("player-wrap").dataset.timeshiftFullSpan ?? null;`), null);
  });

  test("pauses of live playback on the Xtream playlist: without an archive in place up to 60 s, live after; with one in place under the 115 s live-edge margin, from the paused moment after it", async () => {
    await page(`await window.__xtLiveTv.selectEntry(args[0]);`, t.seeded.doc.entries[0]._id);
    await t.waitPainted(t.named, 90000);
    // A long pause is stood in for by moving the noted pause instant back: the resume reads only the time since it.
    const pauseFor = async (ms) => {
      await media(`v.pause();`);
      await waitUntil(async () => page(`return window.__xtLiveTv.catchupState.pausedAtUtcMs !== null;`), 10000, "the pause noted");
      const at = await page(`const c = window.__xtLiveTv.catchupState; c.pausedAtUtcMs -= args[0]; return c.pausedAtUtcMs;`, ms);
      await media(`void v.play();`);
      return at;
    };
    const seqOf = () => page(`return window.__xtLiveTv.page.tune?.seq ?? -1;`);
    const liveOn = async (id) => {
      await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
      await waitUntil(async () => (await isLive(id)) && (await t.playingTime()) > 0.5, 90000, "live playing");
      return seqOf();
    };

    const plain = await page(`return window.__xtLiveTv.page.channels.find((c) => !Number(c.tvArchive) && !c.url).id;`);
    let seq = await liveOn(plain);
    await pauseFor(55000);
    await advances(0.5, 60000, "playing on in place");
    assert.equal(await seqOf(), seq, "the same tune");
    await pauseFor(61000);
    await waitUntil(async () => (await seqOf()) > seq && (await isLive(plain)), 60000, "tuned live again");
    assert.equal(await session(), null);

    const id = t.provider.shortCatchup.xtreamId;
    seq = await liveOn(id);
    t.provider.clearRequests();
    await pauseFor(100000);
    await advances(0.5, 60000, "playing on in place");
    assert.deepEqual({ seq: await seqOf(), session: await session(), requests: timeshifts().length }, { seq, session: null, requests: 0 });
    const pausedAt = await pauseFor(116000);
    await waitUntil(async () => (await session())?.kind === "timeshift", 60000, "a timeshift from the paused moment");
    const s = await session();
    assert.ok(s.ch === id && Math.abs(s.start - pausedAt) < 2500, JSON.stringify({ s, pausedAt }));
    await waitUntil(async () => timeshifts().length > 0, 30000, "the timeshift's request");
    // The address names the start minute on the provider's clock.
    const [req] = timeshifts();
    const local = pausedAt + zoneOffsetMinutes(t.provider.timezone, pausedAt) * 60000;
    assert.ok(req.id === id && req.stamp <= local && local - req.stamp < 60000, JSON.stringify({ req, local }));
    await waitUntil(async () => (await t.playingTime()) > 0.5, 90000, "the timeshift playing");
  });

  for (const [scheme, locale] of [["light", "en"], ["dark", "ar"]]) {
    test(`screenshot of a replay with the timeshift chip and the stats overlay, ${scheme} ${locale}`, async () => {
      await page(`await window.__xtLiveTv.selectEntry(args[0]);`, t.seeded.doc.entries[0]._id);
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, scheme, locale);
      try {
        // Playback stats turned on while the Xtream channel plays live (the more-actions menu is in the live header).
        const id = t.provider.shortCatchup.xtreamId;
        await t.openLiveTv();
        assert.equal(await page(`return document.documentElement.dir;`), locale === "ar" ? "rtl" : "ltr");
        await t.waitPainted(t.named, 90000);
        await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
        await waitUntil(async () => (await isLive(id)) && (await t.playingTime()) > 0.5, 90000, "live playing");
        await t.driver.findElement(By.id("current-more-btn")).click();
        await waitUntil(async () => page(`return !!document.getElementById("current-more-menu");`), 10000, "the more-actions menu");
        // The choice is remembered: turned on here unless an earlier run of this case left it on.
        await page(`const b = [...document.querySelectorAll('#current-more-menu [role="menuitemcheckbox"]')].find((x) => x.textContent === args[0]);
          if (b.getAttribute("aria-checked") === "true") document.getElementById("current-more-btn").click(); else b.click();`, dictText(locale, "player.stats.title"));
        await waitUntil(async () => page(`return !document.getElementById("current-more-menu");`), 10000, "the menu closed");
        // Then the programme that ended 4 minutes ago: far enough behind live for the chip.
        const stop = Math.floor(Date.now() / SHORT_SLOT_MS) * SHORT_SLOT_MS - 2 * SHORT_SLOT_MS;
        assert.equal(await page(`return window.__xtLiveTv.playCatchup(window.__xtLiveTv.page.channels.find((c) => c.id === args[0]), { startUtcMs: args[1], stopUtcMs: args[2], title: "" });`, id, stop - SHORT_SLOT_MS, stop), true);
        await waitUntil(async () => (await session())?.stop === stop, 60000, "the replay mounted");
        await waitUntil(async () => (await t.playingTime()) > 1, 90000, "the replay playing");
        await waitUntil(async () => page(`const o = document.querySelector("#player-wrap .stats-overlay"); return !!o && !o.hidden && o.textContent.length > 0;`), 15000, "the stats overlay");
        await waitUntil(async () => page(`return document.querySelectorAll("#player-wrap [data-timeshift-chip] .timeshift-chip-line").length === 2;`), 30000, "the chip's two lines");
        await t.noToasts();
        // Shown for a while after the pointer moves over the player.
        // It hides 3 s after the last move, which a busy machine's round trips can outlast: each look moves first.
        const wrap = await t.driver.findElement(By.id("player-wrap"));
        let moves = 0;
        await waitUntil(async () => {
          await t.driver.actions().move({ origin: wrap, x: moves++ % 2 ? 8 : -8 }).perform();
          return page(`const c = document.querySelector("#player-wrap [data-timeshift-chip]"); return !!c && !c.classList.contains("is-hidden");`);
        }, 10000, "the chip shown");
        await shot(`timeshift-stats-${scheme}-${locale}`);
      } finally {
        await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale");`);
      }
    });
  }
});
