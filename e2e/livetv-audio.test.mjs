// The live TV page's audio fall-backs for a start that fails on its audio, in
// the real program whose media framework has no AC-3 decoder (the decoders'
// ranks set to none, as on a system without them): this web view then refuses
// the AC-3 track of the fake provider's "AC-3 Audio Channel", so a raw-TS start
// fails. On the Xtream "ts" playlist the page retunes in the HLS container; on
// the M3U playlist it fixes the audio through the live transcode at once; once
// the fix was tried, the failure panel offers Fix audio first. The tone the
// provider sends is listened for through an analyser.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { liveTvFixture } from "./livetv-support.mjs";
import { providerPlaylists } from "../tests/fixtures/provider/index.mjs";
import { EXTRA_IDS } from "../tests/fixtures/provider/live-extras.mjs";

const LIVE = 60;
const NAME = "AC-3 Audio Channel";
const t = liveTvFixture({
  live: LIVE,
  provider: { liveExtras: true },
  playlists: (p) => providerPlaylists(p).map((e) => (e.type === "xtream" ? { ...e, liveContainer: "ts" } : e)),
  session: { env: { GST_PLUGIN_FEATURE_RANK: "avdec_ac3:NONE,avdec_ac3_fixed:NONE,avdec_eac3:NONE,a52dec:NONE" } },
});
const { page, state, waitUntil, waitLogged, programLog, selectPlaylist, shot } = t;

before(() => t.start());
after(() => t.stop());

const tunes = (id) => programLog().filter((l) => l.includes("[xt:livetv] tune {") && l.includes(`"streamId":${id},`));

const channelId = () => page(`return window.__xtLiveTv.page.channels.find((c) => c.name === args[0])?.id ?? null;`, NAME);
const tune = (id) => page(`void window.__xtLiveTv.tuneChannel(args[0], args[1]);`, id, NAME);
const toastWith = (text) =>
  page(`const x = [...document.querySelectorAll(".xt-toast")].find((e) => e.textContent.includes(args[0]));
    return x ? { text: x.textContent, action: !!x.querySelector(".xt-toast__action") } : null;`, text);
const panel = () =>
  page(`const p = document.querySelector("#player-wrap [data-playback-failure]");
    return p && { reason: p.querySelector("[data-failure-reason]").textContent,
      buttons: [...p.querySelectorAll(".failure-panel__actions button")].filter((b) => !b.hidden)
        .map((b) => ({ action: b.dataset.action, text: b.textContent.trim(), primary: b.classList.contains("btn-primary") })) };`);
/** Drops the remembered transcode of the channel; every playing of a proxied tune remembers it, so another channel plays first. */
async function forgetFix(pid) {
  const other = await page(`return window.__xtLiveTv.page.visibleChannels[0].id;`);
  await page(`void window.__xtLiveTv.tuneChannel(args[0], null);`, other);
  await waitLogged(async () => (await state()).tune?.id === other, 30000, "another channel tuned");
  await page(`localStorage.removeItem("xt_audio_transcode:" + args[0]);`, pid);
}
const proxied = () => page(`const tn = window.__xtLiveTv.page.tune; return !!tn && tn.audioProxied === true && /^http:\\/\\/127\\.0\\.0\\.1:\\d+\\//.test(tn.src);`);

describe("live TV page: a start that fails on audio this web view cannot decode", () => {
  test("the Xtream \"ts\" playlist: the raw TS fails on its AC-3 track, the page retunes in the HLS container; that plays the picture, and the toast names AC-3 without a fix for a playlist address", async () => {
    await t.openLiveTv();
    const pid = await selectPlaylist(0);
    await t.listen();
    assert.equal(await page(`return MediaSource.isTypeSupported('audio/mp4; codecs="ac-3"');`), false, "the web view refuses AC-3");
    await tune(EXTRA_IDS.ac3);
    await waitLogged(async () => (await state()).tune?.src.endsWith(`/${EXTRA_IDS.ac3}.m3u8`), 90000, "the retune in the HLS container");
    const verdict = programLog().find((l) => l.includes("start-failure verdict") && l.includes(`"streamId":${EXTRA_IDS.ac3}`));
    assert.match(verdict, /"kind":"audio","codec":"ac-3"/);
    assert.deepEqual(tunes(EXTRA_IDS.ac3).map((l) => /"reason":"([^"]+)"/.exec(l)[1]), ["user", "auto:m3u8-container-fallback"]);
    assert.deepEqual(await page(`return JSON.parse(localStorage.getItem("xt_m3u8_container_fallback:" + args[0]) || "[]");`, pid), [String(EXTRA_IDS.ac3)]);
    await waitLogged(async () => (await t.playingTime()) > 1, 60000, "the picture playing");
    await waitLogged(() => toastWith("AC-3"), 60000, "the toast naming AC-3");
    const toast = await toastWith("AC-3");
    assert.match(toast.text, /This channel uses Dolby Digital \(AC-3\) audio, which the built-in player can't decode on this device\. Open it in an external player/);
    assert.equal(toast.action, false, "no Fix audio for a playlist address");
    assert.equal(await page(`return window.__xtLiveTv.page.tune.audioProxied;`), false);
    assert.equal(await panel(), null);
  });

  test("the M3U playlist: the failed start fixes the audio through the live transcode at once, and the tone is heard; the channel is remembered", async () => {
    await t.openLiveTv();
    const pid = await selectPlaylist(1);
    await t.listen();
    const id = await channelId();
    assert.ok(id !== null, "the M3U lists the channel");
    await tune(id);
    await waitLogged(() => toastWith("Fixing audio"), 90000, "the Fixing audio toast");
    await waitLogged(proxied, 60000, "the tune through the live transcode");
    await waitLogged(async () => (await t.playingTime()) > 1, 90000, "the fixed stream playing");
    const heard = await t.heardTone();
    assert.equal(heard.heard, true, JSON.stringify(heard));
    assert.deepEqual(tunes(id).map((l) => /"reason":"([^"]+)"/.exec(l)[1]), ["user", "auto:audio-fix"]);
    assert.deepEqual(await page(`return JSON.parse(localStorage.getItem("xt_audio_transcode:" + args[0]) || "[]");`, pid), [String(id)]);
  });

  test("once the fix was tried, a failed start shows the panel: the AC-3 reason, Fix audio first, then the external player and Retry; Fix audio plays through the transcode", async () => {
    const pid = (await state()).pid;
    const id = await channelId();
    // The remembered transcode dropped: the next tune goes to the provider directly again.
    await forgetFix(pid);
    await page(`localStorage.setItem("xt_player_path_mpv", "/usr/bin/mpv");`);
    try {
      await tune(id);
      await waitLogged(panel, 90000, "the failure panel");
      const p = await panel();
      assert.match(p.reason, /This channel uses Dolby Digital \(AC-3\) audio, which the built-in player can't decode on this device/);
      assert.deepEqual(p.buttons, [
        { action: "fix-audio", text: "Fix audio", primary: true },
        { action: "external", text: "Open in MPV", primary: false },
        { action: "retry", text: "Retry", primary: false },
      ]);
      assert.equal(await page(`return document.activeElement.dataset.action;`), "fix-audio");
      await shot("audio-panel-dark-en");
      await t.driver.executeScript(`document.querySelector('[data-playback-failure] [data-action="fix-audio"]').click();`);
      await waitLogged(proxied, 60000, "the tune through the live transcode");
      assert.equal(await panel(), null);
      await waitLogged(async () => (await t.playingTime()) > 1, 90000, "the fixed stream playing");
    } finally {
      await page(`localStorage.removeItem("xt_player_path_mpv");`);
    }
  });

  for (const [scheme, locale] of [["light", "en"], ["dark", "ar"]]) {
    test(`screenshot of the audio failure panel, ${scheme} ${locale}`, async () => {
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, scheme, locale);
      try {
        await t.openLiveTv();
        const pid = await selectPlaylist(1);
        await page(`localStorage.removeItem("xt_audio_transcode:" + args[0]); localStorage.setItem("xt_player_path_mpv", "/usr/bin/mpv");`, pid);
        // A new page has tried no fix yet: this one fixes at once, the next start shows the panel.
        await tune(await channelId());
        await waitLogged(proxied, 90000, "the first fix");
        await waitLogged(async () => (await t.playingTime()) > 0.5, 90000, "the first fix playing");
        await forgetFix(pid);
        await tune(await channelId());
        await waitLogged(async () => (await panel())?.buttons.length === 3, 90000, "the failure panel");
        assert.equal(await page(`return document.documentElement.dir;`), locale === "ar" ? "rtl" : "ltr");
        await shot(`audio-panel-${scheme}-${locale}`);
      } finally {
        await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale"); localStorage.removeItem("xt_player_path_mpv");`);
      }
    });
  }
});
