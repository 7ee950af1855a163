// Play on TV from the live TV channel menu, the shell's cast pill and the cast
// remote with its channel picker, in the real program. The whole file runs
// inside its own network namespace (10.200.0.1/24 on lo): the fake provider
// listens on 10.200.0.1 (loopback sources are not castable) and the TV is the
// receiver of a separate tolva-bridge process there, which reports states as
// a playing TV would.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, localStorageOnDisk, makeUser, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { inOwnNetns, startBridgeReceiver } from "./cast-support.mjs";

const self = fileURLToPath(import.meta.url);
const ADDRESS = "10.200.0.1";

if (inOwnNetns(self, ADDRESS)) {
  const require = createRequire(path.join(path.dirname(self), "..", "web", "package.json"));
  const { By } = require("selenium-webdriver");
  const { providerPlaylists, seedPlaylists, startProvider } = await import("../tests/fixtures/provider/index.mjs");
  let session;
  let provider;
  let tv;
  let tvPort = 0;
  let user;
  const { page, shot } = sessionHelpers(() => session, { shots: "cast" });
  const remoteText = (role) => page(`return document.querySelector('#tv-cast-remote [data-role="${role}"]')?.textContent ?? ""`);
  const remoteOpen = () => page(`return !!document.getElementById("tv-cast-remote")?.open`);
  // A real click; an element still sliding or fading in is tried again until it takes the click.
  const click = async (css) => {
    let last = "";
    try {
      await waitFor(
        async () => {
          try {
            await (await session.driver.findElement(By.css(css))).click();
            return true;
          } catch (e) {
            if (!/NotInteractable|ClickIntercepted|StaleElement/.test(e?.name ?? "")) throw e;
            last = `${e.name}: ${String(e.message).split("\n")[0]}`;
            return false;
          }
        },
        10_000,
        `a click on ${css}`,
      );
    } catch (e) {
      // What covers the element's centre, for the report.
      const over = await page(
        `const el = document.querySelector(args[0]); if (!el) return "no element";
         const r = el.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
         const top = document.elementFromPoint(x, y);
         return JSON.stringify({ rect: [r.left, r.top, r.width, r.height].map(Math.round), at: top ? top.outerHTML.slice(0, 160) : null,
           dialogs: [...document.querySelectorAll("dialog[open]")].map((d) => d.id) });`,
        css,
      ).catch((err) => String(err));
      throw new Error(`${e.message} (last: ${last}; ${over})`);
    }
  };
  // Real typing into a field; one still sliding or fading in with its dialog is tried again until it takes the keys.
  const typeInto = (css, value) =>
    waitFor(
      async () => {
        try {
          const input = await session.driver.findElement(By.css(css));
          await input.clear();
          await input.sendKeys(value);
          return true;
        } catch (e) {
          if (!/NotInteractable|StaleElement/.test(e?.name ?? "")) throw e;
          return false;
        }
      },
      10_000,
      `typing into ${css}`,
    );

  async function openLiveTv() {
    await session.driver.get("tolva://localhost/livetv");
    await waitFor(() => page(`return window.__xtLiveTv?.page?.visibleChannels?.length > 2 && !!document.querySelector('#viewport .channel-row[data-idx="1"]:not([data-skeleton])')`), 60_000, "the channel rows");
  }
  // Any page shows the pill; a calm one (no local player) for the later pictures.
  async function openSettled() {
    await session.driver.get("tolva://localhost/favorites");
    await waitFor(() => page(`return document.readyState === "complete"`), 30_000, "the page");
  }
  // A grid poster's context menu (the card takes it once its module has loaded: tried again until then), then Play on TV.
  async function posterPlayOnTv(grid) {
    const card = `#${grid} .movie-card[data-idx="0"] [data-role=play]`;
    await waitFor(() => page(`return !!document.querySelector(${JSON.stringify(card)})`), 60_000, "the cards");
    await waitFor(
      () =>
        page(`const c = document.querySelector(${JSON.stringify(card)}); const r = c.getBoundingClientRect();
          c.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
          await new Promise((res) => setTimeout(res, 200));
          return !!document.getElementById("xt-poster-menu");`),
      15_000,
      "the poster menu",
    );
    await page(`[...document.querySelectorAll("#xt-poster-menu [role=menuitem]")].find((b) => b.textContent === "Play on TV").click()`);
  }
  // The saved TV's row in the device picker, pressed in the page (the dialog may still be sliding in).
  async function pickSavedTv() {
    await waitFor(() => page(`return !!document.querySelector('#tv-device-picker [data-role="saved"]')`), 15_000, "the saved TV");
    await page(`document.querySelector('#tv-device-picker [data-role="saved"]').click()`);
  }
  async function shotsInSchemes(name, ready) {
    for (const [scheme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"], ["light", "ar"]]) {
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, scheme, locale);
      await openSettled();
      await openRemoteFromPill();
      await ready();
      assert.equal(await page(`return document.documentElement.dir`), locale === "ar" ? "rtl" : "ltr");
      await shot(`${name}-${scheme}-${locale}`);
      await page(`document.getElementById("tv-cast-remote").close()`);
    }
    await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale");`);
  }
  async function openRemoteFromPill() {
    await waitFor(() => page(`const b = document.querySelector('#xt-cast-pill [data-role="content"]'); return !!b && !b.disabled`), 20_000, "the pill");
    await click('#xt-cast-pill [data-role="content"]');
    await waitFor(remoteOpen, 15_000, "the remote");
  }

  before(async () => {
    provider = await startProvider({ host: ADDRESS, user: "u", pass: "p", sizes: { live: 12, vod: 3, series: 1, liveCategories: 3 } });
    // The TV is told the addresses; nothing here plays them (no media pipeline in this page's web process).
    provider.control({ path: "/live/", status: 404 });
    user = makeUser();
    await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider, { m3u: false }) });
    tv = startBridgeReceiver();
    tvPort = (await tv.invoke("receiver_start", { name: "Den TV" })).port;
    // The profile outlives this first start: the last case starts the program again on it.
    session = await startSession({ user, keepUser: true });
    await session.driver.manage().setTimeouts({ script: scaled(60_000), pageLoad: scaled(30_000) });
  });
  after(async () => {
    await session?.close();
    if (user) rmSync(user.dir, { recursive: true, force: true });
    await tv?.close();
    await provider?.close?.();
  });

  describe("casting from live TV to a TV", () => {
    test("the channel menu's Play on TV pairs with the code and casts the channel; the pill opens the remote", async () => {
      await openLiveTv();
      const target = await page(`return window.__xtLiveTv.page.visibleChannels[1].name`);
      await session.driver.actions().contextClick(await session.driver.findElement(By.css('#viewport .channel-row[data-idx="1"]'))).perform();
      await waitFor(() => page(`return !!document.getElementById("xt-channel-menu")`), 10_000, "the channel menu");
      await page(`[...document.querySelectorAll('#xt-channel-menu [role="menuitem"]')].find((b) => b.textContent === "Play on TV").click()`);
      await waitFor(() => page(`return !!document.getElementById("tv-device-picker")?.open && !document.querySelector("#tv-device-picker form").hidden`), 15_000, "the pairing form");
      const code = (await tv.invoke("receiver_regenerate_code")).pairCode;
      await new Promise((r) => setTimeout(r, 800));
      for (const [name, value] of [["host", ADDRESS], ["port", String(tvPort)], ["code", code]]) {
        await typeInto(`#tv-device-picker-${name}`, value);
      }
      await page(`document.querySelector("#tv-device-picker form").requestSubmit()`);
      const played = await waitFor(() => tv.plays()[0], 30_000, "the play on the TV");
      assert.equal(played.title, target);
      assert.equal(played.isLive, true);
      assert.ok(played.src.startsWith(`http://${ADDRESS}:`), played.src);
      await tv.report({ state: "playing", positionSeconds: 4, title: target, volume: 0.7, muted: false });
      await openRemoteFromPill();
      assert.equal(await remoteText("title"), target);
      assert.equal(await remoteText("device-name"), "Den TV");
      await waitFor(async () => (await remoteText("state")) === "Playing", 10_000, "the playing state");
      assert.equal(await page(`return document.querySelector('#tv-cast-remote [data-role="scrubber"]').hidden`), true);
      assert.equal(await remoteText("picker-entry-label"), "Channels");
      await shot("remote-live-dark");
    });

    test("next channel and the picker tune the TV; Escape steps back from the picker", async () => {
      await click('#tv-cast-remote [data-role="next"]');
      await waitFor(() => tv.plays()[1], 20_000, "the next channel");
      const window = await page(`return window.__xtLiveTv.page.visibleChannels.slice(0, 3).map((c) => c.name)`);
      assert.equal(tv.plays()[1].title, window[2]);
      await session.driver.actions().sendKeys("c").perform();
      await waitFor(() => page(`return document.querySelectorAll('#tv-cast-remote [data-group-key]').length > 1`), 20_000, "the channel groups");
      await shot("picker-groups-dark");
      const group = await page(`return document.querySelector('#tv-cast-remote [data-group-key]:not([data-group-key^="__"])').dataset.groupKey`);
      await click(`#tv-cast-remote [data-group-key="${group}"]`);
      await waitFor(() => page(`return document.querySelectorAll('#tv-cast-remote .channel-row').length > 0`), 10_000, "the group's channels");
      await shot("picker-channels-dark");
      const pick = await page(`const rows = [...document.querySelectorAll('#tv-cast-remote .channel-row')]; const r = rows.at(-1); return { id: r.dataset.itemId, title: r.textContent }`);
      await click(`#tv-cast-remote .channel-row[data-item-id="${pick.id}"]`);
      await waitFor(() => tv.plays()[2], 20_000, "the picked channel");
      assert.ok(pick.title.startsWith(tv.plays()[2].title), `${pick.title} / ${tv.plays()[2].title}`);
      await waitFor(() => page(`return document.querySelector('#tv-cast-remote [data-role="page-channels"]').hidden`), 10_000, "back on the controls");
      await session.driver.actions().sendKeys("c").perform();
      await waitFor(() => page(`return !document.querySelector('#tv-cast-remote [data-role="page-channels"]').hidden`), 10_000, "the picker again");
      const search = await session.driver.findElement(By.css('#tv-cast-remote [data-role="panel-search"]'));
      await search.sendKeys(String(window[0]).split(" ")[0]);
      await waitFor(async () => (await remoteText("panel-heading")) === "Results", 10_000, "the results");
      await shot("picker-search-dark");
      await page(`document.getElementById("tv-cast-remote").dispatchEvent(new Event("cancel", { cancelable: true }))`);
      await waitFor(async () => (await remoteText("panel-heading")) !== "Results", 10_000, "the query cleared");
      assert.equal(await remoteOpen(), true);
    });

    test("with the cast on, a click on a channel row tunes the TV and mounts nothing here", async () => {
      if (await remoteOpen()) await page(`document.getElementById("tv-cast-remote").close()`);
      const before = tv.plays().length;
      const target = await page(`return window.__xtLiveTv.page.visibleChannels[4].name`);
      await click('#viewport .channel-row[data-idx="4"] [data-role="play"]');
      await waitFor(() => tv.plays()[before], 20_000, "the row's channel on the TV");
      assert.equal(tv.plays()[before].title, target);
      assert.equal(tv.plays()[before].isLive, true);
      assert.equal(await page(`return window.__xtLiveTv.page.tune`), null, "no local tune");
      assert.equal(await page(`return window.__xtLiveTv.page.currentChannelId`), await page(`return window.__xtLiveTv.page.visibleChannels[4].id`));
    });

    test("an error on the TV shows in the remote; light and Arabic", async () => {
      await page(`document.getElementById("tv-cast-remote").close()`);
      await tv.report({ state: "error", positionSeconds: 0, error: "The stream stopped" });
      await openRemoteFromPill();
      await waitFor(async () => (await remoteText("error-line")) === "The TV couldn't play this: The stream stopped", 15_000, "the error");
      await shot("remote-error-dark");
      for (const [scheme, locale] of [["light", "en"], ["dark", "ar"], ["light", "ar"]]) {
        await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, scheme, locale);
        await tv.report({ state: "playing", positionSeconds: 9, volume: 0.7, muted: false });
        await openSettled();
        await openRemoteFromPill();
        await waitFor(async () => (await remoteText("state")) !== "", 15_000, "a state");
        assert.equal(await page(`return document.documentElement.dir`), locale === "ar" ? "rtl" : "ltr");
        await shot(`remote-live-${scheme}-${locale}`);
        await session.driver.actions().sendKeys("c").perform();
        await waitFor(() => page(`return document.querySelectorAll('#tv-cast-remote [data-group-key]').length > 1`), 20_000, "the channel groups");
        await shot(`picker-groups-${scheme}-${locale}`);
        await page(`document.getElementById("tv-cast-remote").close()`);
      }
      await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale");`);
    });

    test("a series poster's Play on TV casts its first episode to the saved TV; the remote offers the episodes", async () => {
      await session.driver.get("tolva://localhost/series");
      const before = tv.plays().length;
      await posterPlayOnTv("series-grid");
      await pickSavedTv();
      const played = await waitFor(() => tv.plays()[before], 30_000, "the episode on the TV");
      assert.equal(played.isLive, false);
      assert.match(played.src, /\/series\/u\/p\/\d+\.\w+$/);
      // The TV reports the play before its answer reaches the page, which then records the cast.
      const saved = await waitFor(
        () => page(`const s = JSON.parse(sessionStorage.getItem("xt_cast_session") ?? "null"); return s && s.seriesContext ? s : null`),
        15_000,
        "the episode's cast",
      );
      assert.deepEqual([saved.seriesContext.season, saved.seriesContext.episodeNum], [1, 1]);
      assert.match(saved.contentHref, /^\/series\/detail\?id=/);
      await tv.report({ state: "playing", positionSeconds: 3, durationSeconds: 10, volume: 1, muted: false });
      await openRemoteFromPill();
      assert.equal(await remoteText("picker-entry-label"), "Episodes");
      assert.equal(await page(`return document.querySelector('#tv-cast-remote [data-role="next"]').getAttribute("aria-label")`), "Next episode (N)");
      await waitFor(async () => (await remoteText("position-time")) === "00:03", 10_000, "the position");
      await shot("remote-episode-dark");
      await session.driver.actions().sendKeys("c").perform();
      await waitFor(() => page(`return document.querySelectorAll('#tv-cast-remote [data-group-key], #tv-cast-remote .channel-row').length > 0`), 20_000, "the episodes");
      await shot("picker-episodes-dark");
      await page(`document.getElementById("tv-cast-remote").close()`);
    });

    test("a film's Play on TV casts it to the saved TV; the remote shows its scrubber (dark, light, Arabic)", async () => {
      await session.driver.get("tolva://localhost/movies");
      const before = tv.plays().length;
      await posterPlayOnTv("movie-grid");
      await pickSavedTv();
      const played = await waitFor(() => tv.plays()[before], 30_000, "the film on the TV");
      assert.equal(played.isLive, false);
      assert.match(played.src, /\/movie\/u\/p\/\d+\.\w+$/);
      await waitFor(() => page(`const s = JSON.parse(sessionStorage.getItem("xt_cast_session") ?? "null"); return s?.title === args[0] && !s.seriesContext`, played.title), 15_000, "the film's cast");
      await tv.report({ state: "playing", positionSeconds: 754, durationSeconds: 5400, title: played.title, volume: 0.4, muted: false });
      await shotsInSchemes("remote-film", async () => {
        await waitFor(async () => (await remoteText("position-time")).endsWith("12:34"), 15_000, "the position");
        assert.equal(await page(`return document.querySelector('#tv-cast-remote [data-role="scrubber"]').hidden`), false);
        assert.equal(await remoteText("title"), played.title);
      });
    });

    test("a connect-only cast shows the prompt and the channel picker (dark, light, Arabic)", async () => {
      // Nothing playing on the TV yet: the cast holds the device only.
      await page(`const s = JSON.parse(sessionStorage.getItem("xt_cast_session"));
        for (const k of ["liveContext", "seriesContext", "vodContext", "contentHref", "logo"]) delete s[k];
        sessionStorage.setItem("xt_cast_session", JSON.stringify({ ...s, title: "", isLive: false, connectedOnly: true }));`);
      await tv.report({ state: "idle", positionSeconds: 0, volume: 0.4, muted: false });
      await shotsInSchemes("remote-connect", async () => {
        await waitFor(() => page(`return document.querySelector('#tv-cast-remote [data-role="playpause"]')?.hidden === true`), 15_000, "the connect-only form");
        // The channel picker is offered from the active playlist.
        await waitFor(() => page(`return !document.querySelector('#tv-cast-remote [data-role="picker-entry"]').hidden`), 20_000, "the picker entry");
        assert.deepEqual(
          await page(`return ["scrubber", "prev", "next", "state-sep"].map((r) => document.querySelector('#tv-cast-remote [data-role="' + r + '"]').hidden)`),
          [true, true, true, true],
        );
      });
    });

    test("Stop casting needs a second press; it stops the TV and the pill goes", async () => {
      await openSettled();
      await openRemoteFromPill();
      await click('#tv-cast-remote [data-role="footer-stop"]');
      assert.equal(await remoteText("footer-stop"), "Press again to stop casting");
      await click('#tv-cast-remote [data-role="footer-stop"]');
      await waitFor(() => tv.controls().some((c) => c.action === "stop"), 10_000, "the stop on the TV");
      await waitFor(async () => !(await remoteOpen()) && !(await page(`return !!document.querySelector('#xt-cast-pill[data-shown="true"]')`)), 10_000, "remote and pill gone");
    });

    test("a TV that removed this sender answers Play on TV with Pair again; pairing anew casts", async () => {
      const { pairedDevices } = await tv.invoke("receiver_status");
      assert.equal(pairedDevices.length, 1);
      await tv.invoke("receiver_revoke_device", { key: pairedDevices[0].key });
      await session.driver.get("tolva://localhost/movies");
      const before = tv.plays().length;
      await posterPlayOnTv("movie-grid");
      await pickSavedTv();
      await waitFor(() => page(`return [...document.querySelectorAll(".xt-toast__action")].some((b) => b.textContent === "Pair again")`), 20_000, "Pair again");
      await page(`[...document.querySelectorAll(".xt-toast__action")].find((b) => b.textContent === "Pair again").click()`);
      await waitFor(() => page(`return !!document.getElementById("tv-device-picker")?.open && !document.querySelector("#tv-device-picker form").hidden`), 15_000, "the pairing form");
      assert.deepEqual(await page(`return ["host", "port"].map((n) => document.getElementById("tv-device-picker-" + n).value)`), [ADDRESS, String(tvPort)]);
      const code = (await tv.invoke("receiver_regenerate_code")).pairCode;
      await typeInto("#tv-device-picker-code", code);
      await page(`document.querySelector("#tv-device-picker form").requestSubmit()`);
      const played = await waitFor(() => tv.plays()[before], 30_000, "the film on the TV");
      assert.equal(played.isLive, false);
      assert.equal((await tv.invoke("receiver_status")).pairedDevices.length, 1);
      await waitFor(() => page(`return !!JSON.parse(localStorage.getItem("xt_cast_session_backup_v1") ?? "null")?.session`), 15_000, "the cast's backup");
    });

    test("after the program restarts, the pill re-attaches to the cast still playing on the TV", async () => {
      const title = tv.plays().at(-1).title;
      await tv.report({ state: "playing", positionSeconds: 61, durationSeconds: 5400, title, volume: 1, muted: false });
      // The pairing and the cast of the case before were stored a moment ago:
      // the program is closed once the web view has them on disk.
      const keys = ["xt_tv_devices", "xt_cast_session_backup_v1"];
      const pairedKey = (await tv.invoke("receiver_status")).pairedDevices.at(-1).key;
      const credentials = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", ".credentials.json");
      await waitFor(async () => {
        if (!(existsSync(credentials) && readFileSync(credentials, "utf8").includes(pairedKey))) return false;
        const live = await page(`return args[0].map((k) => localStorage.getItem(k))`, keys);
        const disk = await localStorageOnDisk(user, keys);
        return keys.every((k, i) => live[i] !== null && disk[k] === live[i]);
      }, 15_000, "the cast's records on disk");
      await session.close();
      session = await startSession({ user });
      await session.driver.manage().setTimeouts({ script: scaled(60_000), pageLoad: scaled(30_000) });
      await openSettled();
      await waitFor(() => page(`return document.querySelector('#xt-cast-pill[data-shown="true"]')?.textContent.includes(args[0])`, title), 45_000, "the re-attached pill");
      assert.equal(await page(`return JSON.parse(sessionStorage.getItem("xt_cast_session") ?? "null")?.title`), title);
    });
  });
}
