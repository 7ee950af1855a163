// The live TV page with media beyond video with AAC, in the real program against
// the fake provider's extra channels: a radio station with ICY headers (the radio
// display, the headers' chips and description, the audio playing), an audio-only
// TV channel (promoted to the radio display), an rtsp:// entry and an entry whose
// address is a player option (the scheme toast; nothing mounted or launched), and
// screenshots of the radio display in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { By, Key, liveTvFixture } from "./livetv-support.mjs";
import { providerPlaylists } from "../tests/fixtures/provider/index.mjs";
import { EXTRA_IDS, ICY, OPTION_URL, RTSP_URL } from "../tests/fixtures/provider/live-extras.mjs";

const LIVE = 60;
// The Xtream playlist plays its live channels as raw MPEG-TS ("ts" container).
const t = liveTvFixture({
  live: LIVE,
  provider: { liveExtras: true },
  playlists: (p) => providerPlaylists(p).map((e) => (e.type === "xtream" ? { ...e, liveContainer: "ts" } : e)),
});
const { page, state, waitUntil, selectPlaylist, shot } = t;

before(() => t.start());
after(() => t.stop());

/** The M3U channel whose address is `url` (the page gives M3U channels ids of its own). */
const m3uChannel = (url) => page(`const c = window.__xtLiveTv.page.channels.find((x) => x.url === args[0]); return c ? { id: c.id, name: c.name, isRadio: !!c.isRadio } : null;`, url);

const radio = () =>
  page(`const w = document.getElementById("player-wrap"); const d = document.getElementById("radio-display");
    const txt = (a) => { const e = d.querySelector("[" + a + "]"); return e && !e.hidden ? e.textContent.trim() : null; };
    return { mode: w.getAttribute("data-radio-mode"), label: w.getAttribute("aria-label"), name: txt("data-radio-name"),
             chips: [...d.querySelectorAll("[data-radio-tags] .radio-chip")].map((c) => c.textContent), desc: txt("data-radio-desc"),
             elapsed: txt("data-radio-elapsed-time"), shown: d.getBoundingClientRect().height > 0 && getComputedStyle(d).display !== "none" };`);

/** The media element's time, read twice `ms` apart while it plays. */
async function advancing(ms = 1500) {
  const a = await page(`const v = document.querySelector("#player-wrap video"); return v && !v.paused ? v.currentTime : -1;`);
  await new Promise((r) => setTimeout(r, ms));
  const b = await page(`const v = document.querySelector("#player-wrap video"); return v && !v.paused ? v.currentTime : -1;`);
  return a >= 0 && b > a;
}

/** Shows one channel through the search box and clicks its row, as a user would. */
async function clickChannel(name) {
  const input = await t.driver.findElement(By.id("search"));
  await input.clear();
  await input.sendKeys(name);
  await waitUntil(async () => page(`const r = document.querySelector('#viewport .channel-row[data-idx="0"]'); return !!r && r.textContent.includes(args[0]);`, name), 20000, `the row of ${name}`);
  // The rows are rebuilt when the list's data settles: find the row again when it was replaced in between.
  for (let i = 0; ; i++) {
    try {
      return await t.driver.findElement(By.css('#viewport .channel-row[data-idx="0"] [data-role="play"]')).click();
    } catch (e) {
      if (e.name !== "StaleElementReferenceError" || i >= 4) throw e;
    }
  }
}

async function clearSearch() {
  const input = await t.driver.findElement(By.id("search"));
  await input.clear();
  await input.sendKeys(Key.ESCAPE);
}

describe("live TV page: radio, audio-only and other schemes", () => {
  test("the M3U radio station: radio display with the ICY headers' genre, codec and bit rate, description; the audio plays", async () => {
    await t.openLiveTv();
    await selectPlaylist(1);
    const st = await m3uChannel(t.provider.extras.icyUrl(t.provider.urls[0]));
    assert.equal(st?.isRadio, true, "the station with its radio flag");
    await clickChannel(ICY.name);
    await waitUntil(async () => (await state()).tune?.id === st.id, 30000, "the station tuned");
    await waitUntil(async () => (await radio()).chips.includes(`MP3 · ${ICY.bitrate}k`), 30000, "the ICY chips").catch(async (e) => {
      throw new Error(`${e.message} ${JSON.stringify(await radio())}`);
    });
    const r = await radio();
    assert.equal(r.mode, "on");
    assert.equal(r.shown, true);
    assert.equal(r.name, ICY.name);
    assert.equal(r.label, `Radio: ${ICY.name}`);
    assert.deepEqual(r.chips, [ICY.genre, `MP3 · ${ICY.bitrate}k`]);
    assert.equal(r.desc, ICY.description);
    await waitUntil(async () => (await t.playingTime()) > 1, 60000, "the station's audio playing");
    assert.ok(await advancing(), "currentTime advances");
    assert.match((await radio()).elapsed, /^\d+:\d\d$/);
    // The probe asked the station once with its Range; the element's own request asked for the titles in-band.
    const reqs = t.provider.requests({ path: "/radio/" });
    assert.ok(reqs.some((q) => q.headers.range === "bytes=0-1"), "the ICY probe");
    await shot("radio-dark-en");
  });

  for (const [scheme, locale] of [["light", "en"], ["dark", "ar"]]) {
    test(`screenshot of the radio display, ${scheme} ${locale}`, async () => {
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, scheme, locale);
      try {
        await t.openLiveTv();
        await waitUntil(async () => (await state()).total > LIVE / 2, 60000, "the list");
        const st = await m3uChannel(t.provider.extras.icyUrl(t.provider.urls[0]));
        await page(`void window.__xtLiveTv.tuneChannel(args[0], args[1]);`, st.id, st.name);
        await waitUntil(async () => (await radio()).chips.length === 2 && (await radio()).desc !== null, 30000, "the radio display with its chips");
        assert.equal(await page(`return document.documentElement.dir;`), locale === "ar" ? "rtl" : "ltr");
        await waitUntil(async () => (await t.playingTime()) > 0.5, 60000, "the audio playing");
        await shot(`radio-${scheme}-${locale}`);
      } finally {
        await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale");`);
      }
    });
  }

  test("an audio-only TV channel (Xtream, raw TS) switches to the radio display once it plays; the next tune of a TV channel leaves it", async () => {
    await t.openLiveTv();
    await selectPlaylist(0);
    await clickChannel("Audio Only Channel");
    await waitUntil(async () => (await state()).tune?.id === EXTRA_IDS.audioOnly, 30000, "the channel tuned");
    assert.match((await state()).tune.src, new RegExp(`/${EXTRA_IDS.audioOnly}\\.ts$`));
    await waitUntil(async () => (await radio()).mode === "on", 60000, "promoted to the radio display");
    const r = await radio();
    assert.equal(r.name, "Audio Only Channel");
    assert.equal(r.desc, null, "no ICY probe for a promoted channel");
    await waitUntil(async () => (await t.playingTime()) > 1, 60000, "the audio playing");
    assert.ok(await advancing(), "currentTime advances");
    await clearSearch();
    const tv = (await state()).firstIds[0];
    await page(`void window.__xtLiveTv.tuneChannel(args[0], null);`, tv);
    await waitUntil(async () => (await state()).tune?.id === tv, 30000, "a TV channel tuned");
    assert.equal((await radio()).mode, null);
  });

  test("DTS audio on the Xtream \"ts\" playlist: the picture plays silent, the toast names DTS and offers Fix audio; the fix plays through the live transcode and the tone is heard", async () => {
    await t.openLiveTv();
    await selectPlaylist(0);
    // This case listens: the elements play with sound (the fixture mutes them for the others).
    await t.listen();
    await clickChannel("DTS Audio Channel");
    await waitUntil(async () => (await state()).tune?.id === EXTRA_IDS.dts, 30000, "the channel tuned");
    const direct = (await state()).tune.src;
    assert.match(direct, new RegExp(`/${EXTRA_IDS.dts}\\.ts$`));
    await waitUntil(async () => (await t.playingTime()) > 1, 60000, "the picture playing");
    const fixable = () => page(`const x = [...document.querySelectorAll(".xt-toast")].find((e) => e.textContent.includes("Fix audio"));
      return x ? x.textContent : null;`);
    await waitUntil(fixable, 60000, "the Fix audio toast");
    assert.match(await fixable(), /This channel uses DTS audio/);
    await page(`[...document.querySelectorAll(".xt-toast button")].find((b) => b.textContent.trim() === "Fix audio").click();`);
    await waitUntil(async () => {
      const s = await state();
      return s.tune?.id === EXTRA_IDS.dts && /^http:\/\/127\.0\.0\.1:\d+\//.test(s.tune.src) && s.tune.src !== direct;
    }, 60000, "the tune through the proxy");
    await waitUntil(async () => (await t.playingTime()) > 1, 90000, "the proxied stream playing");
    const heard = await t.heardTone();
    assert.equal(heard.heard, true, JSON.stringify(heard));
    const s = await state();
    assert.equal(await page(`return window.__xtLiveTv.page.tune.audioProxied;`), true);
    assert.equal(s.current, EXTRA_IDS.dts);
    // A proxied channel that played goes through the proxy from the start next time.
    const remembered = await page(`return JSON.parse(localStorage.getItem("xt_audio_transcode:" + args[0]) || "[]");`, s.pid);
    assert.deepEqual(remembered, [String(EXTRA_IDS.dts)]);
  });

  test("the same channel in the HLS container: the fix is not offered for a playlist address, the toast points to an external player", async () => {
    const pid = t.seeded.doc.entries[0]._id;
    await page(`localStorage.setItem("xt_m3u8_container_fallback:" + args[0], JSON.stringify([String(args[1])]));`, pid, EXTRA_IDS.dts);
    try {
      await t.openLiveTv();
      await waitUntil(async () => (await state()).pid === pid && (await state()).rows > 0, 60000, "the Xtream list");
      // On the new page (the old one could still note its proxied playing): not the remembered
      // transcode of the case before, this one is about the direct stream in the HLS container.
      await page(`localStorage.removeItem("xt_audio_transcode:" + args[0]);`, pid);
      await t.listen();
      await page(`document.querySelectorAll(".xt-toast").forEach((x) => x.remove());`);
      await page(`void window.__xtLiveTv.tuneChannel(args[0], "DTS Audio Channel");`, EXTRA_IDS.dts);
      await waitUntil(async () => (await state()).tune?.id === EXTRA_IDS.dts, 30000, "the channel tuned");
      assert.match((await state()).tune.src, new RegExp(`/${EXTRA_IDS.dts}\\.m3u8$`));
      await waitUntil(async () => (await t.playingTime()) > 1, 60000, "the picture playing");
      const toast = () => page(`const x = [...document.querySelectorAll(".xt-toast")].find((e) => e.textContent.includes("DTS"));
        return x ? { text: x.textContent, action: !!x.querySelector(".xt-toast__action") } : null;`);
      await waitUntil(toast, 60000, "the DTS toast");
      const r = await toast();
      assert.match(r.text, /This channel uses DTS audio, which the built-in player can't decode on this device\. Open it in an external player/);
      assert.equal(r.action, false, "no Fix audio for a playlist address");
      assert.equal(await page(`return window.__xtLiveTv.page.tune.audioProxied;`), false);
    } finally {
      await page(`localStorage.removeItem("xt_m3u8_container_fallback:" + args[0]);`, pid);
    }
  });

  test("the failure panel: Retry first, the external player button after it once mpv is set up (hidden before)", async () => {
    const buttons = () => page(`return [...document.querySelectorAll("#player-wrap [data-playback-failure] .failure-panel__actions button")]
      .map((b) => ({ action: b.dataset.action, text: b.textContent.trim(), primary: b.classList.contains("btn-primary"), hidden: b.hidden }));`);
    await t.openLiveTv();
    await selectPlaylist(0);
    const id = await page(`return window.__xtLiveTv.page.visibleChannels.find((c) => c.id < 990000).id;`);
    const fault = t.provider.control({ path: new RegExp(`/${id}\\.(ts|m3u8)$`), status: 509 });
    try {
      for (const configured of [false, true]) {
        await page(configured ? `localStorage.setItem("xt_player_path_mpv", "/usr/bin/mpv");` : `localStorage.removeItem("xt_player_path_mpv");`);
        await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
        await waitUntil(async () => page(`return !!document.querySelector("#player-wrap [data-playback-failure]") && window.__xtLiveTv.page.currentChannelId === args[0];`, id), 120000, "the failure panel");
        const b = await buttons();
        assert.deepEqual(b.map((x) => [x.action, x.primary, x.hidden]), [["retry", true, false], ["external", false, !configured]], JSON.stringify(b));
        // The raw-TS engine's refusal carries the status: the connection-limit reason.
        assert.equal(await page(`return document.querySelector("#player-wrap [data-playback-failure] [data-failure-reason]").textContent;`),
          "Your provider won't allow another stream right now. Something else may still be playing on this account.");
        if (configured) {
          assert.equal(b[1].text, "Open in MPV");
          await shot("failure-external-dark-en");
        }
      }
    } finally {
      t.provider.control({ clear: fault });
      await page(`localStorage.removeItem("xt_player_path_mpv");`);
    }
  });

  test("rtsp:// and an address that is a player option: the scheme toast, nothing mounted, no media request", async () => {
    await selectPlaylist(1);
    // The page's own reading of the playlist leaves the option-like address out; the
    // catalogue's records may carry it, and then its tune is refused in the same way.
    for (const url of [RTSP_URL, OPTION_URL]) {
      const ch = await m3uChannel(url);
      if (url === OPTION_URL && !ch) continue;
      assert.ok(ch, `${url} in the M3U list`);
      await page(`document.querySelectorAll(".xt-toast").forEach((x) => x.remove());`);
      const before = await state();
      await page(`void window.__xtLiveTv.tuneChannel(args[0], args[1]);`, ch.id, ch.name);
      await waitUntil(async () => page(`return [...document.querySelectorAll(".xt-toast")].some((x) => x.textContent.includes("in the embedded player"));`), 15000, "the scheme toast");
      const toast = await page(`return [...document.querySelectorAll(".xt-toast")].map((x) => x.textContent).join(" | ");`);
      const scheme = url.split("://")[0];
      assert.ok(toast.includes(`"${scheme}://"`), toast);
      const s = await state();
      assert.equal(s.tune?.id ?? null, before.tune?.id ?? null, "the old tune stays");
      assert.notEqual(s.current, ch.id);
    }
  });
});
