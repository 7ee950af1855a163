// Set-up shared by the live TV page's e2e files: a fake provider with a
// 50,000-channel Xtream playlist (and its M3U twin) seeded into a fresh
// profile, one program session, and the page helpers the cases use.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, inPage, makeUser, scaled, startSession, waitFor } from "./harness.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "web", "package.json"));
export const { By, Key } = require("selenium-webdriver");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const LIVE = 50_000;

/**
 * Starts the provider and the session; the returned object is filled by
 * `start()` (call it from `before`) and emptied by `stop()` (from `after`).
 */
export function liveTvFixture(options = {}) {
  const live = options.live ?? LIVE;
  const t = {
    provider: null,
    session: null,
    seeded: null,
    /** Channels with a name (the provider leaves some empty; the page skips those). */
    named: 0,
    async start() {
      t.provider = await startProvider({ ports: 1, user: "lt-user", pass: "lt-Pa55/#", sizes: { live, vod: 10, series: 2, epgChannels: 50 }, warm: true, ...(options.provider ?? {}) });
      t.named = 0;
      for (let i = 0; i < live; i++) if (t.provider.catalogue.liveItem(i, "").name.trim() !== "") t.named++;
      const user = makeUser();
      t.seeded = await seedPlaylists({
        bridge: path.join(buildDir, "tolva-bridge"),
        env: { PATH: process.env.PATH, ...user.env },
        playlists: options.playlists ? options.playlists(t.provider) : providerPlaylists(t.provider),
      });
      t.session = await startSession({ user, ...(options.session ?? {}) });
      await t.session.driver.manage().setTimeouts({ script: scaled(90000), pageLoad: scaled(30000) });
    },
    async stop() {
      await t.session?.close();
      await t.provider?.close();
    },
    get driver() {
      return t.session.driver;
    },
    /** Runs `body` in the page; a rejection becomes an exception here. */
    page: (body, ...args) =>
      inPage(t.session.driver, body, ...args).then((r) => {
        if (r.err) throw new Error(r.err);
        return r.ok;
      }),
    async openLiveTv(query = "") {
      await t.driver.get(`tolva://localhost/livetv${query}`);
      await waitFor(async () => (await inPage(t.driver, "return !!window.__xtLiveTv")).ok === true, 15000, "the live TV page");
      // No sound device under Xvfb: every element plays muted.
      await inPage(t.driver, `const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function () { this.muted = true; return play.call(this); };`);
    },
    state: () =>
      t.page(`const p = window.__xtLiveTv.page; const isM3U = p.isM3U;
        const rows = [...document.querySelectorAll("#viewport .channel-row:not([data-skeleton])")];
        return { pid: p.activePlaylistId, total: p.channels.length, visible: p.visibleChannels.length,
                 rows: rows.length, firstIds: p.visibleChannels.slice(0, 3).map((c) => c.id),
                 status: document.getElementById("list-status").textContent,
                 current: p.currentChannelId, isM3U, tune: p.tune && { id: p.tune.streamId, src: p.tune.src, seq: p.tune.seq } };`),
    videoState: () =>
      t.page(`const v = document.querySelector("#player-wrap video");
        return v && { t: v.currentTime, paused: v.paused, rs: v.readyState, err: v.error && v.error.message,
                      buffered: [...Array(v.buffered.length).keys()].map((i) => [v.buffered.start(i), v.buffered.end(i)]) };`),
    /** The playing element's time, 0 while paused or absent. */
    // The position of an element that plays; one that cannot play yet reads back a held start seek's target.
    playingTime: () => t.page(`const v = document.querySelector("#player-wrap video"); return v && !v.paused && v.readyState >= 3 ? v.currentTime : 0;`),
    /** waitFor, with the page's state and the video's in the time-out message. */
    async waitUntil(fn, ms, what) {
      try {
        return await waitFor(fn, ms, what);
      } catch (e) {
        const s = await t.state().catch(() => null);
        const v = await t.videoState().catch(() => null);
        throw new Error(`${e.message}: ${JSON.stringify({ ...s, video: v })}`);
      }
    },
    async waitPainted(total = t.named, ms = 60000) {
      await waitFor(async () => {
        const s = await t.state();
        return s.total === total && s.rows > 0;
      }, ms, `${total} channels painted`);
    },
    /** A rendered row of the visible list: the list scrolls to the top first. */
    async rowAt(idx) {
      await t.page(`document.getElementById("list").scrollTop = 0;`);
      await waitFor(async () => (await inPage(t.driver, `return !!document.querySelector('#viewport .channel-row[data-idx="${idx}"]');`)).ok === true, 10000, `row ${idx} rendered`);
      return t.driver.findElement(By.css(`#viewport .channel-row[data-idx="${idx}"]`));
    },
    async openChannelMenu(idx) {
      await t.driver.actions().contextClick(await t.rowAt(idx)).perform();
      await t.waitUntil(async () => t.page(`return !!document.getElementById("xt-channel-menu");`), 10000, "the channel menu");
    },
    /** Clicks the Undo button of the latest toast. */
    async undoToast() {
      // Found and clicked in one page call: on a busy machine the toast can go between two.
      await t.waitUntil(async () => t.page(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Undo");
        if (!b) return false;
        b.click();
        return true;`), 10000, "the Undo toast");
    },
    /** Waits until no toast is shown (they sit over the player's header). */
    noToasts: () => t.waitUntil(async () => t.page(`return !document.querySelector(".xt-toast:not(.is-leaving)");`), 20000, "the toasts gone"),
    /** An Xtream channel with an archive and a guide (catch-up days at least `days`). */
    async archiveChannel(days = 1) {
      const cands = await t.page(`return window.__xtLiveTv.page.channels.filter((c) => Number(c.tvArchive) === 1 && !c.url).slice(0, 80).map((c) => c.id);`);
      return cands.find((x) => {
        const f = t.provider.catalogue.channelFacts(t.provider.catalogue.liveIndex(x));
        return f.epgId && f.archiveDays >= days;
      });
    },
    /** The lines of the program's log files so far. */
    programLog() {
      const dir = path.join(t.session.user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
      if (!existsSync(dir)) return [];
      return readdirSync(dir).map((f) => readFileSync(path.join(dir, f), "utf8")).join("\n").split("\n");
    },
    /** waitUntil, with the page's and the player's last log lines in the time-out message. */
    async waitLogged(fn, ms, what) {
      try {
        return await t.waitUntil(fn, ms, what);
      } catch (e) {
        const tail = t.programLog().filter((l) => /\[xt:(livetv|player)\]/.test(l)).slice(-30).join("\n");
        throw new Error(`${e.message}\n--- log ---\n${tail}`);
      }
    },
    /** Makes the `index`-th seeded playlist the active one and waits for its list; gives its id. */
    async selectPlaylist(index) {
      const entry = t.seeded.doc.entries[index];
      await t.page(`await window.__xtLiveTv.selectEntry(args[0]);`, entry._id);
      await t.waitUntil(async () => {
        const s = await t.state();
        return s.pid === entry._id && s.total > live / 2 && s.rows > 0;
      }, 120000, `playlist ${entry.title} painted`);
      return entry._id;
    },
    /** From now on the page's elements play with sound (`openLiveTv` mutes them). */
    listen: () =>
      t.page(`const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function () { const r = play.call(this); this.muted = false; this.volume = 1; return r; };`),
    /**
     * Listens to the playing element for up to 30 s: { heard: true } once the
     * fake provider's 440 Hz tone stands 20 dB above the spectrum at 3 kHz.
     */
    heardTone: () =>
      t.page(`const v = document.querySelector("#player-wrap video");
        const ctx = new AudioContext();
        const source = ctx.createMediaElementSource(v);
        const analyser = ctx.createAnalyser();
        analyser.fftSize = 4096;
        source.connect(analyser);
        analyser.connect(ctx.destination);
        await ctx.resume().catch(() => {});
        const bins = new Float32Array(analyser.frequencyBinCount);
        const binOf = (hz) => Math.round(hz / (ctx.sampleRate / analyser.fftSize));
        const t0 = performance.now();
        let best = null;
        while (performance.now() - t0 < 30000) {
          await new Promise((d) => setTimeout(d, 200));
          analyser.getFloatFrequencyData(bins);
          const tone = bins[binOf(440)], floor = bins[binOf(3000)];
          if (Number.isFinite(tone) && (!best || tone - floor > best.gap)) best = { tone, floor, gap: tone - floor };
          if (Number.isFinite(tone) && tone > -60 && tone - floor > 20) return { heard: true, tone, floor };
        }
        return { heard: false, best, muted: v.muted, paused: v.paused };`),
    async shot(name) {
      // Two frames drawn after the last change: a capture can otherwise show the frame before it.
      await t.page(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
      await sleep(300);
      const png = Buffer.from(await t.driver.takeScreenshot(), "base64");
      const dir = path.join(buildDir, "e2e");
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, `livetv-${name}.png`), png);
      assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
    },
  };
  return t;
}
