// TV playback in the real program at 1920×1080, driven by a remote's keys
// against the fake provider: a film plays in the player layer from its detail
// view (time advances), the seek bar answers the arrows, OK pauses and writes
// progress, Back stops and gives focus back to Play, the end of the short film
// marks it completed, and a stream answering 404 shows the error panel, which
// closes by itself; the grid's hide-watched chip leaves the completed film out;
// autoplay=1 starts a film as its detail view opens; the download button runs a
// real download to the end. Screenshots dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { Key, startTv } from "./tv-support.mjs";

let tv;
let filmId;
let otherFilmId;

before(async () => {
  tv = await startTv({ sizes: { live: 40, vod: 60, series: 10, epgChannels: 0 } });
  const { provider } = tv;
  const res = await fetch(`${provider.urls[0]}/player_api.php?username=${provider.user}&password=${provider.pass}&action=get_vod_streams`);
  const films = await res.json();
  filmId = films[0].stream_id;
  otherFilmId = films[1].stream_id;
});

after(async () => {
  await tv?.close();
});

const player = () =>
  tv.page(`const h = document.getElementById("tv-player-host"); const v = document.querySelector("#tv-player-host video");
           const vis = (id) => { const e = document.getElementById(id); return !!e && !e.hidden; };
           const panel = (role) => { const e = h?.querySelector('[data-role="' + role + '"]'); return !!e && !e.hidden; };
           return { shown: !!h && !h.hidden, time: v ? v.currentTime : -1, paused: v ? v.paused : null,
             loading: vis("tv-player-loading"), error: vis("tv-player-error"), pausedBadge: vis("tv-player-paused"),
             scrub: panel("vod-scrub"), scrubText: h?.querySelector('[data-role="vod-scrub"]')?.textContent ?? "",
             retryFocused: document.activeElement?.id === "tv-player-error-retry" };`);

/** Waits until the film's time passes `seconds`; a timeout names the player's last state and the engine's log lines. */
async function filmAdvances(seconds) {
  let last = null;
  try {
    await waitFor(async () => (last = await player()).time > seconds, 40000, "film time advances");
  } catch (e) {
    const logs = path.join(tv.user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
    const lines = readdirSync(logs).flatMap((f) => readFileSync(path.join(logs, f), "utf8").split("\n")).filter((l) => l.includes("[xt:receiver]") || l.includes("[xt:tv-playback]"));
    throw new Error(`${e.message}: ${JSON.stringify(last)}\n${lines.slice(-12).join("\n")}`);
  }
}

const recordProgress = () =>
  tv.page(`window.__prog = []; document.addEventListener("xt:progress-changed", (e) => window.__prog.push(e.detail));`);

async function openFilm(extra = "") {
  await tv.open(`/tv/movies/detail?id=${filmId}&tv=1${extra}`);
  await tv.waitMounted("movies-detail");
  await waitFor(async () => (await tv.focused())?.key === "action:play", 30000, "Play focused");
  await recordProgress();
}

async function startFilm() {
  await openFilm();
  await tv.press(Key.ENTER);
  await waitFor(async () => (await player()).shown, 20000, "player shown");
  await filmAdvances(1.5);
}

describe("TV playback", () => {
  test("a film plays; OK pauses and writes progress; Left seeks with the bar; Back stops and Play has focus again", async () => {
    await startFilm();
    await tv.press(Key.ENTER);
    await waitFor(async () => (await player()).paused === true && (await player()).pausedBadge, 10000, "paused");
    await waitFor(async () => (await tv.page("return window.__prog.length")) > 0, 10000, "progress written on pause");
    const prog = await tv.page("return window.__prog.at(-1)");
    assert.equal(prog.kind, "vod");
    assert.equal(String(prog.id), String(filmId));
    assert.ok(prog.position >= 1);
    await tv.shot("player-paused");
    // The film is 10 s long: a seek back while paused shows the bar with the change.
    await tv.press(Key.ARROW_LEFT);
    await waitFor(async () => (await player()).scrub, 5000, "seek bar");
    assert.match((await player()).scrubText, /-10s/);
    await tv.shot("player-osd");
    await tv.press(Key.ESCAPE);
    await waitFor(async () => !(await player()).shown, 10000, "player hidden after Back");
    await waitFor(async () => (await tv.focused())?.key === "action:play", 10000, "Play focused again");
    assert.equal(await tv.page(`return document.getElementById("tv-main").getAttribute("data-tv-view")`), "movies-detail");
  });

  test("home: OK on a continue-watching film plays it from its saved place in the player, without opening its page", async () => {
    // The film's saved place: 6 s of its 10.
    const modules = await bundleModules(["creds", "preferences"]);
    await loadModules(tv.session.driver, modules);
    await tv.page(`const { creds, preferences } = window.__xtModules;
      await preferences.ensureLoaded();
      const pid = (await creds.getActiveEntry())._id;
      preferences.setProgress(pid, "vod", args[0], 6, 10, { name: "Resumed film" });
      await new Promise((r) => setTimeout(r, 300));`, filmId);
    const saved = 6;
    await tv.open("/tv?tv=1");
    await tv.waitMounted("home");
    const card = `[data-focus-key="continue-watching:vod:${filmId}"]`;
    await waitFor(() => tv.page(`return !!document.querySelector(args[0])`, card), 30000, "the continue-watching card");
    await tv.page(`document.querySelector(args[0]).focus()`, card);
    await waitFor(async () => (await tv.focused())?.key === `continue-watching:vod:${filmId}`, 10000, "the card focused");
    await tv.press(Key.ENTER);
    await waitFor(async () => (await player()).shown, 20000, "player shown");
    const first = await waitFor(async () => ((await player()).time > 0.2 ? (await player()).time : null), 40000, "playback started");
    assert.ok(first >= saved - 1.5, `started at ${first} s, saved at ${saved} s`);
    assert.match(await tv.page("return location.pathname"), /^\/tv\/?$/, "the home stays");
    await tv.press(Key.ESCAPE);
    await waitFor(async () => !(await player()).shown, 10000, "player hidden after Back");
  });

  test("the end of the short film marks it completed and closes the player", async () => {
    await startFilm();
    await waitFor(async () => !(await player()).shown, 40000, "player closed at the end");
    await waitFor(async () => (await tv.page("return window.__prog.some((p) => p.completed === true)")), 10000, "completed");
    await waitFor(async () => (await tv.focused())?.key === "action:play", 10000, "Play focused again");
  });

  test("the grid's hide-watched chip leaves the completed film out and the count line follows", async () => {
    await tv.open("/tv/movies?tv=1");
    await tv.waitMounted("movies");
    const count = async () => {
      const m = /^([\d,]+) of ([\d,]+) /.exec(await tv.page(`return document.querySelector(".tv-grid-count")?.textContent ?? ""`));
      return m ? { shown: Number(m[1].replace(/,/g, "")), total: Number(m[2].replace(/,/g, "")) } : null;
    };
    await waitFor(async () => (await count())?.total > 0, 60000, "count line");
    const before = await count();
    assert.equal(before.shown, before.total);
    await waitFor(async () => /^tv-vod-grid:/.test(String((await tv.focused())?.key)), 20000, "first card focused");
    for (let i = 0; i < 3 && !/^filter:/.test(String((await tv.focused())?.key)); i++) await tv.press(Key.ARROW_UP);
    for (let i = 0; i < 4 && (await tv.focused())?.key !== "filter:hideWatched"; i++) await tv.press(Key.ARROW_RIGHT);
    assert.equal((await tv.focused())?.key, "filter:hideWatched");
    await tv.press(Key.ENTER);
    await waitFor(async () => (await count())?.shown === before.total - 1, 20000, "one film fewer");
    assert.equal(await tv.page(`return document.activeElement.getAttribute("aria-pressed")`), "true");
    assert.equal(await tv.page(`return !!document.querySelector('[data-entry-key="vod:' + args[0] + '"]')`, String(filmId)), false, "the completed film is not drawn");
    await tv.press(Key.ENTER);
    await waitFor(async () => (await count())?.shown === before.total, 20000, "all films again");
  });

  test("autoplay=1 starts the film as the detail view opens; Back stops it and Play has focus", async () => {
    await tv.open(`/tv/movies/detail?id=${filmId}&tv=1&autoplay=1`);
    await tv.waitMounted("movies-detail");
    await waitFor(async () => (await player()).shown, 30000, "player shown without a key");
    await filmAdvances(1);
    await tv.press(Key.ESCAPE);
    await waitFor(async () => !(await player()).shown, 10000, "player hidden after Back");
    await waitFor(async () => (await tv.focused())?.key === "action:play", 10000, "Play focused");
  });

  test("the download button by keys: Download, the confirm dialog, then Downloaded with the file on disk", async () => {
    const dir = path.join(tv.user.env.HOME, "Downloads");
    await tv.page(`localStorage.setItem("xt_download_dir", args[0])`, dir);
    await tv.open(`/tv/movies/detail?id=${otherFilmId}&tv=1`);
    await tv.waitMounted("movies-detail");
    await waitFor(async () => (await tv.focused())?.key === "action:play", 30000, "Play focused");
    const label = () => tv.page(`return document.querySelector('[data-focus-key="action:download"]')?.textContent.trim() ?? null`);
    await waitFor(async () => (await label()) === "Download", 20000, "the Download button");
    // Every label the button shows, in order.
    await tv.page(`window.__dl = ["Download"]; const note = () => { const t = document.querySelector('[data-focus-key="action:download"]')?.textContent.trim();
      if (t && window.__dl.at(-1) !== t) window.__dl.push(t); };
      new MutationObserver(note).observe(document.getElementById("tv-detail-actions"), { subtree: true, childList: true, characterData: true });`);
    for (let i = 0; i < 5 && (await tv.focused())?.key !== "action:download"; i++) await tv.press(Key.ARROW_RIGHT);
    assert.equal((await tv.focused())?.key, "action:download");
    await tv.press(Key.ENTER);
    await waitFor(async () => (await tv.page(`return !!document.getElementById("xt-confirm-dialog")?.open`)), 15000, "the confirm dialog");
    const onConfirm = () => tv.page(`return document.activeElement?.getAttribute("data-role") === "confirm"`);
    for (let i = 0; i < 3 && !(await onConfirm()); i++) await tv.press(Key.ARROW_RIGHT);
    assert.ok(await onConfirm(), "the confirm button focused");
    await tv.shot("detail-download-confirm");
    await tv.press(Key.ENTER);
    await waitFor(async () => (await label()) === "Downloaded", 90000, "Downloaded");
    const seen = await tv.page("return window.__dl");
    console.log(`# download button labels: ${seen.join(" -> ")}`);
    // Download, then Queued / Downloading… / the percentage while it runs, then Downloaded.
    assert.equal(seen[0], "Download");
    assert.equal(seen.at(-1), "Downloaded");
    assert.ok(seen.slice(1, -1).every((t) => /^(Queued|Downloading…|\d{1,3}%)$/.test(t)), seen.join(", "));
    assert.equal(await tv.page(`return document.querySelector('[data-focus-key="action:download"]').getAttribute("aria-pressed")`), "true");
    const files = readdirSync(dir, { recursive: true }).map((f) => path.join(dir, String(f))).filter((f) => statSync(f).isFile());
    assert.ok(files.some((f) => statSync(f).size > 10000), `files in the download folder: ${files.join(", ")}`);
  });

  test("a stream answering 404 shows the error panel with Try again focused; it closes by itself", async () => {
    const id = tv.provider.control({ path: "/movie/", status: 404 });
    try {
      await openFilm();
      await tv.press(Key.ENTER);
      await waitFor(async () => (await player()).error, 40000, "error panel");
      assert.ok((await player()).retryFocused, "Try again has focus");
      await tv.shot("player-error");
      await waitFor(async () => !(await player()).shown, 30000, "closed by itself");
      await waitFor(async () => (await tv.focused())?.key === "action:play", 10000, "Play focused again");
    } finally {
      tv.provider.control({ clear: id });
    }
  });

  test("light and Arabic: the player's panels", async () => {
    for (const [setup, name] of [
      [`localStorage.setItem("xt_theme", "light")`, "light"],
      [`localStorage.removeItem("xt_theme"); localStorage.setItem("xt_locale", "ar")`, "ar"],
    ]) {
      await tv.page(setup);
      await startFilm();
      await tv.press(Key.ARROW_LEFT);
      await waitFor(async () => (await player()).scrub, 5000, "seek bar");
      await tv.shot(`player-osd-${name}`);
      await tv.press(Key.ESCAPE);
      await waitFor(async () => !(await player()).shown, 10000, "player hidden");
    }
    await tv.page(`localStorage.removeItem("xt_locale")`);
  });
});
