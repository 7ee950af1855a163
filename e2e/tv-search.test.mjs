// The TV search view in the real program at 1920×1080, driven by a remote's
// keys against the fake provider: the help text and the one-letter rule,
// results per kind in three rails with the query mirrored in `q` (replacing
// the history entry), a film opened from the results becoming a recent
// search (one entry per text whatever its capitals, newest first), the recent
// chips, the no-results text, and `q` filling the field at open. Screenshots
// dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { Key, startTv } from "./tv-support.mjs";

let tv, films, channels;
before(async () => {
  tv = await startTv({ sizes: { live: 300, vod: 600, series: 40 }, artworkOnIpv6: true });
  const { provider } = tv;
  const list = async (action) => (await fetch(`${provider.urls[0]}/player_api.php?username=${provider.user}&password=${provider.pass}&action=${action}`)).json();
  films = (await list("get_vod_streams")).filter((f) => f.name);
  channels = (await list("get_live_streams")).filter((c) => c.name);
});
after(async () => {
  await tv?.close();
});

/** The longest plain word of a name (letters only, at least 4), for a query that finds it. */
const wordOf = (name) => name.split(/[^\p{L}]+/u).filter((w) => w.length >= 4).sort((a, b) => b.length - a.length)[0];
const status = () => tv.page(`const s = document.querySelector(".tv-search-status"); return s.hidden ? "" : s.textContent`);
const rail = (kind) =>
  tv.page(`const r = document.querySelector('[data-search-kind="${kind}"]');
           return r && !r.hidden ? [...r.querySelectorAll("[data-entry-key]")].map((c) => ({ key: c.getAttribute("data-entry-key"), title: c.querySelector("[data-card-title]")?.textContent ?? "" })) : [];`);
const chips = () => tv.page(`const b = document.querySelector(".tv-search-recent"); return b.hidden ? [] : [...b.querySelectorAll(".tv-search-chip")].map((c) => c.textContent)`);
const field = () => tv.page(`return document.querySelector('[data-focus-key="search:input"]').value`);
const type = (text) => tv.session.driver.actions({ async: true }).sendKeys(text).perform();
const q = () => tv.page("return new URL(location.href).searchParams.get('q')");
/** Types a query and waits until the field holds all of it and its search ran (it is mirrored in q then). */
async function typeQuery(text) {
  await type(text);
  await waitFor(async () => (await field()) === text, 10000, `"${text}" typed`);
  await waitFor(async () => (await q()) === text, 10000, `"${text}" searched`);
}

/** A picture once the rails' entrance animations have ended. */
async function shot(name) {
  await waitFor(async () => await tv.page(`return !document.querySelector(".tv-search-rails")?.getAnimations({ subtree: true }).some((a) => a.playState === "running")`), 10000, "rails at rest");
  await tv.shot(name);
}

async function clearField() {
  await tv.page(`const i = document.querySelector('[data-focus-key="search:input"]'); i.focus(); i.select();`);
  await tv.press(Key.BACK_SPACE);
  await waitFor(async () => (await field()) === "", 5000, "field empty");
}

async function openSearch(query = "") {
  await tv.open(`/tv/search?tv=1${query}`);
  await tv.waitMounted("search");
  await waitFor(async () => (await tv.focused())?.key === "search:input", 30000, "the field focused");
}

describe("TV search view", () => {
  test("help text, the one-letter rule, results per kind and the query mirrored in q", async () => {
    await openSearch();
    await waitFor(async () => (await status()) === "Search the active playlist.", 30000, "help text");
    await type("x");
    await waitFor(async () => (await field()) === "x", 5000, "typed");
    assert.equal(await status(), "Search the active playlist.");
    assert.deepEqual(await rail("vod"), []);
    await clearField();
    const film = films.find((f) => wordOf(f.name));
    const word = wordOf(film.name);
    const depth = await tv.page("return history.length");
    await typeQuery(word);
    await waitFor(async () => (await rail("vod")).some((c) => c.key === `vod:${film.stream_id}`), 60000, `the film found by "${word}"`);
    assert.ok((await rail("vod")).length <= 30);
    assert.equal(await status(), "");
    assert.equal(await tv.page("return history.length"), depth);
    await shot("search");
  });

  test("a film opened from the results is a recent search, one entry per text, newest first; a chip searches again", async () => {
    const word = wordOf(films.find((f) => wordOf(f.name)).name).toLowerCase();
    for (const text of [word, word.toUpperCase()]) {
      await openSearch();
      await typeQuery(text);
      await waitFor(async () => (await rail("vod")).length > 0, 60000, `films for "${text}"`);
      for (let i = 0; i < 4 && !(await tv.focused())?.key?.startsWith("tv-search-movies:vod:"); i++) await tv.press(Key.ARROW_DOWN);
      assert.match((await tv.focused())?.key ?? "", /^tv-search-movies:vod:/);
      await tv.press(Key.ENTER);
      await tv.waitMounted("movies-detail");
    }
    await openSearch();
    await waitFor(async () => (await chips()).length > 0, 10000, "recent chips shown");
    const shown = await chips();
    assert.equal(shown[0], word.toUpperCase());
    assert.equal(shown.filter((t) => t.toLowerCase() === word).length, 1);
    assert.equal(await status(), "");
    await shot("search-recent");
    const chipKey = `search:recent:${word.toUpperCase()}`;
    for (let i = 0; i < 3 && (await tv.focused())?.key !== chipKey; i++) await tv.press(Key.ARROW_DOWN);
    assert.equal((await tv.focused())?.key, chipKey);
    await tv.press(Key.ENTER);
    await waitFor(async () => (await field()) === word.toUpperCase(), 5000, "the chip's text in the field");
    await waitFor(async () => (await rail("vod")).length > 0, 30000, "the chip searched");
  });

  test("a query that matches nothing says so; q fills the field at open and searches", async () => {
    await openSearch();
    await typeQuery("zqxwv");
    await waitFor(async () => (await status()) === 'No results for "zqxwv".', 30000, "no-results text");
    const film = films.find((f) => wordOf(f.name));
    const word = wordOf(film.name);
    await openSearch(`&q=${encodeURIComponent(word)}`);
    assert.equal(await field(), word);
    await waitFor(async () => (await rail("vod")).some((c) => c.key === `vod:${film.stream_id}`), 60000, "q searched at open");
  });

  test("light and Arabic", async () => {
    const word = wordOf(films.find((f) => wordOf(f.name)).name);
    await tv.page(`localStorage.setItem("xt_theme", "light")`);
    await openSearch(`&q=${encodeURIComponent(word)}`);
    await waitFor(async () => (await rail("vod")).length > 0, 60000, "results");
    await shot("search-light");
    await tv.page(`localStorage.removeItem("xt_theme"); localStorage.setItem("xt_locale", "ar")`);
    await openSearch(`&q=${encodeURIComponent(word)}`);
    await waitFor(async () => (await rail("vod")).length > 0, 60000, "results");
    assert.equal(await tv.page(`return document.documentElement.dir`), "rtl");
    await shot("search-ar");
    await tv.page(`localStorage.removeItem("xt_locale")`);
  });
});
