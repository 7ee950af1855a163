// The programme guide page in the real program against the fake provider: the
// grid from an Xtream playlist (150-row cap and its note, the now line, cells),
// the guide worker served from the embedded assets, the programme dialog with
// its actions, keyboard moves between rows, day steps; screenshots in dark,
// light and Arabic.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startProvider } from "../tests/fixtures/provider/index.mjs";
import { inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules } from "./page-modules.mjs";

let session;
let provider;
let bundle;
let xtreamId;

const { page, shot } = sessionHelpers(() => session, { shots: "guide" });

/** Waits until the programme dialog is open and its opening animation has ended. */
async function dialogSettled() {
  await waitFor(async () => (await inPage(session.driver, `const d = document.getElementById("programme-dialog"); return !!d?.open && d.getAnimations({ subtree: true }).every((a) => a.playState !== "running")`)).ok, 5000, "the settled dialog");
}

async function openGuide() {
  await session.driver.get("tolva://localhost/epg/");
  return waitFor(
    async () => {
      const r = (await inPage(session.driver, "return { rows: document.querySelectorAll('#epg-body .epg-row').length, status: document.getElementById('epg-status')?.className, msg: document.querySelector('#epg-status')?.textContent?.slice(0, 200) }")).ok;
      return r && r.rows > 0 ? r : null;
    },
    90_000,
    "the guide grid",
  );
}

before(async () => {
  [bundle, provider, session] = await Promise.all([
    bundleModules(["creds", "i18n", "cache", "epg-pack"]),
    startProvider({ ports: 1, user: "guide-user", pass: "guide-Pa55", sizes: { live: 400, vod: 5, series: 2, epgChannels: 400 } }),
    startSession(),
  ]);
  await session.driver.manage().setTimeouts({ script: scaled(60_000) });
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, "the start page");
  await session.driver.executeScript(bundle);
  xtreamId = await page(
    `const m = window.__xtModules;
     const e = await m.creds.addEntry({ type: "xtream", serverUrl: args[0], username: args[1], password: args[2] });
     await m.creds.selectEntry(e._id);
     localStorage.setItem("xt_theme", "dark");
     await m.i18n.setLocale("en");
     return e._id;`,
    provider.urls[0],
    provider.user,
    provider.pass,
  );
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("guide page", () => {
  test("the grid: at most 150 rows with the note, 13 time labels, the now line, only rows near the viewport", async () => {
    await openGuide();
    const info = await page(`
      const body = document.getElementById("epg-body");
      return {
        title: document.title,
        labels: document.querySelectorAll("#epg-time-header-inner .epg-time").length,
        strong: document.querySelectorAll("#epg-time-header-inner .epg-time.strong").length,
        rows: body.querySelectorAll(".epg-row").length,
        height: parseFloat(body.style.height),
        note: body.querySelector(".epg-note")?.textContent ?? null,
        now: !!body.querySelector("[data-now-line]"),
        cells: body.querySelectorAll(".epg-cell").length,
        airing: body.querySelectorAll(".epg-cell-airing").length,
        workers: performance.getEntriesByType("resource").map((e) => e.name).filter((n) => /epg-worker/.test(n)),
      };`);
    assert.equal(info.title, "EPG | Tolva IPTV App");
    assert.equal(info.labels, 13);
    assert.equal(info.strong, 7);
    assert.equal(info.note, "Showing first 150 channels in this category. Filter to see others.");
    assert.ok(info.height >= 150 * 44 + 32, `body height ${info.height}`);
    assert.ok(info.rows > 0 && info.rows < 40, `rows in the document: ${info.rows}`);
    assert.ok(info.now, "the now line");
    assert.ok(info.airing > 0 && info.cells > info.airing, `cells ${info.cells}, airing ${info.airing}`);
    console.log(`# guide worker resources: ${JSON.stringify(info.workers)}`);
    await shot("grid-dark-en");
  });

  test("End on the first row's cell focuses the last row; Home goes back", async () => {
    await page(`document.querySelector('#epg-body .epg-row[data-row-idx="0"] .epg-cell-airing').focus();`);
    const send = (key) => page(`document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: args[0], bubbles: true, cancelable: true })); await new Promise((r) => setTimeout(r, 150));`, key);
    await send("End");
    assert.equal(await page(`return document.activeElement?.dataset.rowIdx`), "149");
    await send("ArrowDown");
    assert.equal(await page(`return document.activeElement?.dataset.rowIdx`), "149");
    await send("Home");
    assert.equal(await page(`return document.activeElement?.dataset.rowIdx`), "0");
    await send("ArrowDown");
    assert.equal(await page(`return document.activeElement?.dataset.rowIdx`), "1");
    // A re-filter redraws the grid; focus stays on that row's cell.
    await page(`document.dispatchEvent(new CustomEvent("xt:epg-sync-changed", { detail: {} }));`);
    await waitFor(async () => (await inPage(session.driver, `const a = document.activeElement; return a?.classList.contains("epg-cell") && a.dataset.rowIdx === "1" && a.isConnected`)).ok, 5000, "focus back on row 1 after the redraw");
  });

  test("a click on an airing cell opens the programme dialog with Watch now", async () => {
    await session.driver.executeScript(`document.getElementById("epg-grid").scrollTop = 0;`);
    const cell = await waitFor(async () => {
      const els = await session.driver.findElements({ css: '#epg-body .epg-row[data-row-idx="0"] .epg-cell-airing' });
      return els[0] ?? null;
    }, 5000, "an airing cell");
    await cell.click();
    const d = await waitFor(
      async () => (await inPage(session.driver, `const d = document.getElementById("programme-dialog"); return d && d.open ? { meta: d.querySelector('[data-role="meta"]').textContent, watch: !d.querySelector('[data-role="watch"]').hidden, focused: document.activeElement?.dataset.role ?? null } : null;`)).ok,
      5000,
      "the dialog",
    );
    assert.match(d.meta, /Live now/);
    assert.equal(d.watch, true);
    await dialogSettled();
    await shot("dialog-dark-en");
    await page(`document.getElementById("programme-dialog").close();`);
  });

  test("day steps clamp: three forward reach now + 12 h, the label names that day", async () => {
    for (let i = 0; i < 3; i++) await page(`document.getElementById("epg-next-day").click();`);
    // Before noon (page's zone) now + 12 h is still today.
    const { label, sameDay, start } = await page(
      `return { label: document.getElementById("epg-day-label").textContent, sameDay: new Date(Date.now() + 12 * 3600e3).toDateString() === new Date().toDateString(), start: document.querySelector("#epg-time-header-inner .epg-time")?.textContent ?? "" }`,
    );
    if (sameDay) assert.equal(label, "Today");
    else assert.ok(label && label !== "Today", label);
    // A fourth step stays at the limit.
    await page(`document.getElementById("epg-next-day").click();`);
    assert.equal(await page(`return document.querySelector("#epg-time-header-inner .epg-time")?.textContent ?? ""`), start);
    // "Now" starts the grid half an hour back, floored: from 00:00 to 00:30 that is yesterday.
    await page(`document.getElementById("epg-now").click();`);
    const now = await page(`return { label: document.getElementById("epg-day-label").textContent, startToday: new Date(Math.floor((Date.now() - 1800e3) / 1800e3) * 1800e3).toDateString() === new Date().toDateString() }`);
    if (now.startToday) assert.equal(now.label, "Today");
    else assert.ok(now.label && now.label !== "Today", now.label);
  });

  test("just after midnight, Now's grid starts yesterday and the label names that day; a step forward is today", async () => {
    // The page's clock is moved to 00:15 local time for this case only.
    const r = await page(`
      const R = Date;
      const at = new R(); at.setHours(0, 15, 0, 0);
      const shift = at.getTime() - R.now();
      class Shifted extends R { constructor(...a) { if (a.length) super(...a); else super(R.now() + shift); } static now() { return R.now() + shift; } }
      window.Date = Shifted;
      try {
        const label = () => document.getElementById("epg-day-label").textContent;
        document.getElementById("epg-now").click();
        const atNow = label();
        const first = document.querySelector("#epg-time-header-inner .epg-time")?.textContent ?? "";
        const yesterday = new Intl.DateTimeFormat("en", { weekday: "short", month: "short", day: "numeric" }).format(new R(at.getTime() - 86400e3));
        document.getElementById("epg-next-day").click();
        const stepped = label();
        return { atNow, first, yesterday, stepped };
      } finally {
        window.Date = R;
        document.getElementById("epg-now").click();
      }`);
    assert.equal(r.atNow, r.yesterday);
    assert.equal(r.first, "11:30 PM");
    assert.equal(r.stepped, "Today");
  });

  test("mapping: the list with status and filters, the picker, setting and clearing an override", async () => {
    await page(`document.getElementById("epg-map-open").click();`);
    const first = await waitFor(
      async () => (await inPage(session.driver, `return document.querySelectorAll("#epg-map-list [data-channel-id]").length ? { rows: document.querySelectorAll("#epg-map-list [data-channel-id]").length, status: document.getElementById("epg-map-status").textContent, focus: document.activeElement?.id } : null`)).ok,
      10_000,
      "the mapping list",
    );
    assert.match(first.status, /^(\d{3}) of \1 channels$/);
    assert.ok(first.rows < 60, `rows built: ${first.rows}`);
    assert.equal(first.focus, "epg-map-search");
    await shot("mapping-dark-en");
    await page(`document.querySelector('#epg-map-filter [data-filter="unmapped"]').click();`);
    const unmapped = await page(`return document.getElementById("epg-map-status").textContent`);
    await page(`document.querySelector('#epg-map-filter [data-filter="all"]').click();`);
    // Pick the fifth guide channel for the first channel.
    await page(`document.querySelector("#epg-map-list [data-channel-id]").click();`);
    const picker = await waitFor(
      async () => (await inPage(session.driver, `const d = document.getElementById("epg-pick-dialog"); return d.open && d.querySelectorAll("[data-tvg-id]").length ? { rows: d.querySelectorAll("[data-tvg-id]").length, status: document.getElementById("epg-pick-status").textContent, clear: document.getElementById("epg-pick-clear").disabled } : null`)).ok,
      10_000,
      "the picker",
    );
    assert.ok(picker.rows >= 1 && picker.rows <= 200, JSON.stringify(picker));
    assert.equal(picker.clear, true);
    await page(`const i = document.getElementById("epg-pick-search"); i.value = ""; i.dispatchEvent(new Event("input")); await new Promise((r) => setTimeout(r, 200));`);
    await shot("picker-dark-en");
    const chosen = await page(`const b = document.querySelectorAll("#epg-pick-list [data-tvg-id]")[4]; b.click(); return b.dataset.tvgId;`);
    const after = await waitFor(
      async () => (await inPage(session.driver, `const r = document.querySelector("#epg-map-list [data-channel-id]"); return r && r.querySelector(".epg-map__pill.accent") ? { sub: r.querySelector(".epg-map__sub").textContent, changed: r.dataset.justChanged ?? null } : null`)).ok,
      5000,
      "the override pill",
    );
    assert.ok(after.sub.includes("↪ " + chosen), after.sub);
    assert.equal(after.changed, "true");
    assert.match(unmapped, /^\d+ of \d{3} channels$/);
    // The grid follows: the channel's row names the override.
    await page(`document.getElementById("epg-map-dialog").close();`);
    await waitFor(async () => (await inPage(session.driver, `return [...document.querySelectorAll("#epg-body .epg-ch__id.override")].some((e) => e.textContent === "↪ " + args[0])`, chosen)).ok, 5000, "the grid's override");
    // Clearing it again.
    await page(`document.getElementById("epg-map-open").click();`);
    await waitFor(async () => (await inPage(session.driver, `return !!document.querySelector("#epg-map-list [data-channel-id] .epg-map__pill.accent")`)).ok, 10_000, "the mapping list with the override");
    await page(`document.querySelector("#epg-map-list [data-channel-id]").click();`);
    await waitFor(async () => (await inPage(session.driver, `return document.getElementById("epg-pick-dialog").open && !document.getElementById("epg-pick-clear").disabled`)).ok, 10_000, "the picker with Clear override");
    await page(`document.getElementById("epg-pick-clear").click();`);
    await waitFor(async () => (await inPage(session.driver, `const r = document.querySelector("#epg-map-list [data-channel-id]"); return !!r && !r.querySelector(".epg-map__pill.accent")`)).ok, 10_000, "the override cleared");
    await page(`document.getElementById("epg-map-dialog").close();`);
  });

  for (const [scheme, locale] of [
    ["light", "en"],
    ["dark", "ar"],
  ]) {
    test(`screenshot ${scheme}, ${locale}`, async () => {
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, scheme, locale);
      await session.driver.get("tolva://localhost/");
      await session.driver.executeScript(bundle);
      await page(`await window.__xtModules.i18n.setLocale(args[0]);`, locale);
      await openGuide();
      const dir = await page(`return { dir: document.documentElement.dir || "ltr", grid: getComputedStyle(document.getElementById("epg-grid")).direction }`);
      assert.equal(dir.dir, locale === "ar" ? "rtl" : "ltr");
      assert.equal(dir.grid, "ltr");
      // Rows can be in place while the guide's programmes still load behind the skeleton.
      await waitFor(async () => (await inPage(session.driver, "return document.getElementById('epg-status').hidden")).ok, 30_000, "the programmes drawn");
      await shot(`grid-${scheme}-${locale}`);
    });
  }

  test("a reload answered 304 draws the guide from the packed record in the web view's database", async () => {
    // The guide stored by the loads before: one packed buffer, written once the worker packed it.
    await session.driver.executeScript(bundle);
    const stored = await waitFor(
      async () =>
        (
          await inPage(
            session.driver,
            `const recs = await window.__xtModules.cache.getCachedByKindPrefix(args[0], "epg_parsed:");
             const r = recs.find((x) => x.data?.packed instanceof ArrayBuffer);
             return r ? { format: r.data.format, bytes: r.data.packed.byteLength, entries: Array.isArray(r.data.entries) } : null;`,
            xtreamId,
          )
        ).ok,
      30_000,
      "the packed guide record",
    );
    assert.equal(stored.format, 2);
    assert.equal(stored.entries, false);
    assert.ok(stored.bytes > 0);

    provider.clearRequests();
    await openGuide();
    await waitFor(async () => (await inPage(session.driver, "return document.getElementById('epg-status').hidden && !!document.querySelector('#epg-body .epg-row .epg-cell')")).ok, 60_000, "the programmes drawn");
    // The reload asked conditionally (the provider answers a matching ETag with 304, body empty).
    const asked = provider.requests({ path: "/xmltv.php" });
    assert.ok(asked.length > 0, "a guide request");
    assert.ok(asked.every((r) => typeof r.headers["if-none-match"] === "string" || typeof r.headers["if-modified-since"] === "string"), JSON.stringify(asked.map((r) => r.headers)));

    // Each cell of the first rows is the stored record's programme for that row's guide id.
    await session.driver.executeScript(bundle);
    const check = await page(
      `const recs = await window.__xtModules.cache.getCachedByKindPrefix(args[0], "epg_parsed:");
       const r = recs.find((x) => x.data?.packed instanceof ArrayBuffer);
       const entries = await window.__xtModules["epg-pack"].unpackEntries(r.data.packed);
       const byId = new Map(entries.map(([id, list]) => [id.toLowerCase(), list]));
       const rows = [...document.querySelectorAll("#epg-body .epg-row")].sort((a, b) => a.dataset.rowIdx - b.dataset.rowIdx).slice(0, 5);
       const out = [];
       for (const row of rows) {
         const id = row.querySelector(".epg-ch__id").textContent.trim().toLowerCase();
         const list = byId.get(id) ?? [];
         for (const c of row.querySelectorAll(".epg-cell")) out.push({ id, shown: c.querySelector(".epg-cell__title").textContent, stored: list[Number(c.dataset.prog)]?.title ?? null });
       }
       return out;`,
      xtreamId,
    );
    assert.ok(check.length > 0, "cells in the first rows");
    for (const c of check) assert.equal(c.shown, c.stored, `channel ${c.id}`);
  });
});

// An M3U playlist whose header names a guide around the current hour: catch-up
// channels, a tvg-shift channel on a playlist with a +60 minute guide offset,
// a channel joined by its name, ids the guide lacks, 400 channels in one
// category, and programmes with markup and very long texts.
describe("guide page on an M3U playlist with catch-up", () => {
  let pid;
  let ids;
  const selectCategory = (name) =>
    page(`document.dispatchEvent(new CustomEvent("xt:epg-cat-changed", { detail: args[0] })); await new Promise((r) => requestAnimationFrame(() => r()));`, name);
  const rowsInfo = () =>
    page(`return [...document.querySelectorAll("#epg-body .epg-row")].sort((a, b) => a.dataset.rowIdx - b.dataset.rowIdx).map((r) => ({
      idx: Number(r.dataset.rowIdx), name: r.querySelector(".epg-ch__name").textContent, id: r.querySelector(".epg-ch__id").textContent,
      cells: r.querySelectorAll(".epg-cell").length, replay: r.querySelectorAll(".epg-cell-replay .epg-cell-replay-dot").length }))`);
  const waitGrid = (what, pred) =>
    waitFor(async () => {
      const r = await inPage(session.driver, `return document.getElementById("epg-grid").hidden ? null : [...document.querySelectorAll("#epg-body .epg-row .epg-ch__name")].map((e) => e.textContent)`);
      return r.ok && pred(r.ok) ? r.ok : null;
    }, 60_000, what).catch(async (e) => {
      const seen = await inPage(session.driver, `return { status: document.getElementById("epg-status")?.textContent?.slice(0, 300), rows: [...document.querySelectorAll("#epg-body .epg-row .epg-ch__name")].map((e) => e.textContent).slice(0, 12) }`);
      throw new Error(`${e.message}: ${JSON.stringify(seen.ok ?? seen.err)}`);
    });
  // The live TV page strips its deep-link parameters from the address once
  // read, so the link is taken from the navigation that opened the page.
  const liveTvLink = (what) =>
    waitFor(async () => {
      if (!(await session.driver.getCurrentUrl()).includes("/livetv")) return null;
      const r = await inPage(session.driver, `return performance.getEntriesByType("navigation")[0]?.name ?? null`);
      return r.ok ? new URL(r.ok) : null;
    }, 15_000, what);
  const statusKey = () =>
    waitFor(async () => (await inPage(session.driver, `const s = document.getElementById("epg-status"); return !s.hidden && !s.classList.contains("epg-status-skeleton") ? (s.querySelector("[data-message-key]")?.dataset.messageKey ?? (s.querySelector("button") ? "error-panel" : null)) : null`)).ok, 60_000, "a status message").catch(async (e) => {
      const seen = await inPage(session.driver, `const s = document.getElementById("epg-status"); return { hidden: s.hidden, cls: s.className, text: s.textContent.slice(0, 200), grid: !document.getElementById("epg-grid").hidden }`);
      throw new Error(`${e.message}: ${JSON.stringify(seen.ok ?? seen.err)}`);
    });

  before(async () => {
    await session.driver.get("tolva://localhost/");
    bundle = await bundleModules(["creds", "i18n", "catalog", "epg-data", "cache"]);
    await session.driver.executeScript(bundle);
    pid = await page(
      `const m = window.__xtModules;
       localStorage.setItem("xt_theme", "dark");
       await m.i18n.setLocale("en");
       const e = await m.creds.addEntry({ type: "m3u", title: "Guide M3U", url: args[0] + "/playlists/guide.m3u" });
       await m.creds.selectEntry(e._id);
       return e._id;`,
      provider.urls[0],
    );
  });

  test("without cached channels the page asks to open Live TV first", async () => {
    await session.driver.get("tolva://localhost/epg/");
    assert.equal(await statusKey(), "epg.openLivetvFirst");
  });

  test("catch-up rows: replay dots, a tvg-shift channel drawn an hour later, its replay link in true UTC", async () => {
    await session.driver.executeScript(bundle);
    ids = await page(
      `const m = window.__xtModules;
       const creds = await m.creds.loadCreds();
       const list = await m.catalog.ensureLive(creds, args[0]);
       if (list.length < 400) throw new Error("channels: " + list.length);
       // The list reaches the database in the background; the guide page reads it from there.
       for (let i = 0; ; i++) {
         m.cache.resetCacheForTests();
         await m.cache.hydrate(args[0], "m3u");
         if (m.cache.getCached(args[0], "m3u")) break;
         if (i > 300) throw new Error("the channel list was not stored");
         await new Promise((r) => setTimeout(r, 100));
       }
       m["epg-data"].setOffsetSetting(args[0], 60);
       localStorage.setItem("xt_epg_active_cat", "EN | Replay");
       return Object.fromEntries(list.map((c) => [c.name, String(c.id)]));`,
      pid,
    );
    await session.driver.get("tolva://localhost/epg/");
    await waitGrid("the replay rows", (names) => names.includes("Shifted Replay"));
    const rows = await rowsInfo();
    assert.deepEqual(rows.map((r) => r.name), ["Replay Default", "Replay Append", "Replay Xtream", "Replay Shift", "Replay Flussonic", "Shifted Replay"]);
    assert.equal(await page(`return document.getElementById("epg-title").textContent`), "EPG · EN | Replay");

    // The shifted channel's airing cell starts two hours (offset + tvg-shift)
    // after the unshifted channel's: both schedules are whole hours in UTC.
    const cellTimes = await page(`
      const fmt = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
      const hour = Math.floor(Date.now() / 3600000) * 3600000;
      const airing = (i) => document.querySelector('#epg-body .epg-row[data-row-idx="' + i + '"] .epg-cell-airing .epg-cell__time')?.textContent;
      return { plain: airing(0), shifted: airing(5), expected: fmt.format(new Date(hour)) + "\u2013" + fmt.format(new Date(hour + 3600000)) };`);
    assert.equal(cellTimes.plain, cellTimes.expected);
    assert.equal(cellTimes.shifted, cellTimes.expected);

    // A day back every programme has ended: replay dots where the channel's window reaches.
    await page(`document.getElementById("epg-prev-day").click();`);
    const back = await rowsInfo();
    for (const r of back) assert.ok(r.replay >= 1, `${r.name}: replay dots ${r.replay}`);
    await shot("replay-dark-en");
    // Replay of the shifted channel's last ended programme.
    await page(`const cells = document.querySelectorAll('#epg-body .epg-row[data-row-idx="5"] .epg-cell-replay'); cells[cells.length - 1].click();`);
    const d = await waitFor(
      async () => (await inPage(session.driver, `const d = document.getElementById("programme-dialog"); return d?.open ? { meta: d.querySelector('[data-role="meta"]').textContent, replay: !d.querySelector('[data-role="catchup"]').hidden, watch: !d.querySelector('[data-role="watch"]').hidden, focused: document.activeElement?.dataset.role ?? null } : null`)).ok,
      5000,
      "the replay dialog",
    );
    assert.match(d.meta, /^Shifted Replay · Ended · /);
    assert.deepEqual([d.replay, d.watch], [true, false]);
    await waitFor(async () => (await inPage(session.driver, `return document.activeElement?.dataset.role === "catchup"`)).ok, 3000, "focus on the replay action");
    await dialogSettled();
    await shot("replay-dialog-dark-en");
    await page(`document.querySelector('#programme-dialog [data-role="catchup"]').click();`);
    const url = await liveTvLink("the catch-up deep link");
    const q = url.searchParams;
    assert.equal(q.get("channel"), ids["Shifted Replay"]);
    const cid = q.get("cid");
    assert.match(cid, /^tvgshift\.en-\d+$/);
    // The catch-up id carries the programme's start in the guide (true UTC).
    assert.equal(Number(q.get("cstart")), Number(cid.split("-")[1]) * 1000);
    assert.equal(Number(q.get("cstop")) - Number(q.get("cstart")), 3_600_000);
    assert.ok(Number(q.get("cstop")) <= Date.now() - 18 * 3_600_000, "a programme of the day before");
    assert.ok(q.get("ctitle"));
  });

  test("an airing programme of a catch-up channel offers Watch from start with its start in UTC", async () => {
    await session.driver.get("tolva://localhost/epg/");
    await waitGrid("the replay rows", (names) => names.includes("Replay Default"));
    await page(`document.querySelector('#epg-body .epg-row[data-row-idx="0"] .epg-cell-airing').click();`);
    await waitFor(async () => (await inPage(session.driver, `return document.getElementById("programme-dialog")?.open && !document.querySelector('#programme-dialog [data-role="watch-from-start"]').hidden`)).ok, 5000, "Watch from start");
    await page(`document.querySelector('#programme-dialog [data-role="watch-from-start"]').click();`);
    const url = await liveTvLink("the watch-from-start link");
    const hour = Math.floor(Date.now() / 3_600_000) * 3_600_000;
    // The display runs an hour ahead (offset +60): the cell airing now began an hour earlier in UTC.
    assert.equal(Number(url.searchParams.get("cstart")), hour - 3_600_000);
    assert.equal(url.searchParams.get("cid"), `rp-default.en-${(hour - 3_600_000) / 1000}`);
  });

  test("rows by guide id: a name match, an id the guide lacks; escaped markup, a dense channel bounded", async () => {
    await session.driver.get("tolva://localhost/epg/");
    await waitGrid("the grid", (names) => names.length > 0);
    await selectCategory("EN | Guide");
    await waitGrid("the guide rows", (names) => names.includes("Name Only Channel HD"));
    const rows = await rowsInfo();
    const by = Object.fromEntries(rows.map((r) => [r.name, r]));
    assert.deepEqual(Object.keys(by).sort(), ["Absent From Guide", "Dense Channel", "Markup <b>Channel</b>", "Name Only Channel HD", "📺🎬"].sort());
    assert.equal(by["Name Only Channel HD"].id, "nameonly.guide");
    assert.ok(by["Name Only Channel HD"].cells > 0);
    assert.equal(by["Absent From Guide"].cells, 0);
    assert.ok(by["Dense Channel"].cells > 300 && by["Dense Channel"].cells <= 700, `dense cells ${by["Dense Channel"].cells}`);
    const markup = await page(`
      const row = [...document.querySelectorAll("#epg-body .epg-row")].find((r) => r.querySelector(".epg-ch__name").textContent.startsWith("Markup"));
      const titles = [...row.querySelectorAll(".epg-cell__title")].map((t) => t.textContent);
      return { xss: window.__xss ?? null, titles, longest: Math.max(...titles.map((t) => t.length)) };`);
    assert.equal(markup.xss, null);
    assert.ok(markup.titles.some((t) => t.includes('<b>Bold</b> "quoted"')), JSON.stringify(markup.titles));
    assert.equal(markup.longest, 5000);
    await page(`[...document.querySelectorAll("#epg-body .epg-row")].find((r) => r.querySelector(".epg-ch__name").textContent.startsWith("Markup")).querySelector(".epg-cell-airing").click();`);
    const desc = await waitFor(async () => (await inPage(session.driver, `const d = document.getElementById("programme-dialog"); return d?.open ? [...d.querySelectorAll('[data-role="desc"] p')].map((p) => p.textContent.slice(0, 40)) : null`)).ok, 5000, "the dialog");
    assert.equal(desc.length, 2);
    assert.equal(desc[0], "<script>window.__xss=1</script> first paragraph".slice(0, 40));
    assert.equal(await page(`return window.__xss ?? null`), null);
    await dialogSettled();
    await shot("markup-dialog-dark-en");
    await page(`document.getElementById("programme-dialog").close();`);
  });

  test("400 channels in one category: 150 rows and the note", async () => {
    await selectCategory("EN | Big");
    await waitGrid("the big rows", (names) => names.includes("Big 1"));
    const note = await page(`return document.querySelector("#epg-body .epg-note")?.textContent ?? null`);
    assert.equal(note, "Showing first 150 channels in this category. Filter to see others.");
  });

  test("sync with Live TV: a category hidden on the live page is hidden here until the switch is off", async () => {
    await selectCategory("");
    await waitGrid("all rows", (names) => names[0] === "Replay Default");
    await page(`document.getElementById("epg-category-picker-trigger").click();`);
    await waitFor(async () => (await inPage(session.driver, `return document.getElementById("epg-category-picker-dialog").open && document.getElementById("epg-category-picker-sync-input").checked`)).ok, 5000, "the picker, synced");
    await page(`document.querySelector('#epg-category-picker-list [data-action="hide"][data-name="EN | Replay"]').click();`);
    await shot("category-picker-dark-en");
    await page(`document.getElementById("epg-category-picker-close").click();`);
    await waitGrid("Replay hidden", (names) => names.length > 0 && !names.includes("Replay Default"));
    await page(`document.getElementById("epg-category-picker-trigger").click(); const s = document.getElementById("epg-category-picker-sync-input"); s.click();`);
    await waitGrid("the guide's own set", (names) => names[0] === "Replay Default");
    // Back to synced, then show the category again.
    await page(`document.getElementById("epg-category-picker-sync-input").click();`);
    await waitGrid("Replay hidden again", (names) => names.length > 0 && !names.includes("Replay Default"));
    await page(`document.querySelector('#epg-category-picker-list [data-action="toggle-hidden"]').click(); await new Promise((r) => setTimeout(r, 50)); document.querySelector('#epg-category-picker-list [data-action="unhide"][data-name="EN | Replay"]').click(); document.getElementById("epg-category-picker-close").click();`);
    await waitGrid("Replay shown", (names) => names[0] === "Replay Default");
  });

  // The live TV pages opened by the catch-up cases above are left behind with
  // reads of the guide record; the refresh deletes that record.
  test("Refresh downloads the guide unconditionally; a failing guide shows the error panel and Retry recovers", async () => {
    provider.clearRequests();
    // The rows drawn before the refresh carry a mark; the refreshed grid is drawn anew.
    await page(`document.querySelectorAll("#epg-body .epg-row").forEach((r) => (r.dataset.before = "1")); document.getElementById("epg-refresh").click();`);
    await waitFor(async () => provider.requests({ path: "/epg/guide-page.xml" }).length > 0, 30_000, "the guide request");
    await waitFor(async () => (await inPage(session.driver, `return !document.getElementById("epg-grid").hidden && !!document.querySelector("#epg-body .epg-row") && !document.querySelector("#epg-body .epg-row[data-before]")`)).ok, 60_000, "the refreshed grid");
    const req = provider.requests({ path: "/epg/guide-page.xml" })[0];
    assert.equal(req.headers["if-none-match"], undefined);
    assert.equal(req.headers["if-modified-since"], undefined);

    const fault = provider.control({ path: "/epg/guide-page.xml", status: 503 });
    try {
      await page(`document.getElementById("epg-refresh").click();`);
      const key = await statusKey().catch((e) => {
        const seen = provider.requests({ path: "/epg/guide-page.xml" }).map((r) => `${r.status ?? r.outcome}`);
        throw new Error(`${e.message}; guide requests: ${JSON.stringify(seen)}`);
      });
      assert.equal(key, "error-panel");
      const panel = await page(`return document.getElementById("epg-status").textContent`);
      assert.match(panel, /Guide M3U/);
      await shot("guide-error-dark-en");
    } finally {
      provider.control({ clear: fault });
    }
    await page(`document.querySelector("#epg-status button").click();`);
    await waitGrid("the grid after retry", (names) => names.length > 0);
  });

  for (const [scheme, locale] of [
    ["light", "en"],
    ["dark", "ar"],
  ]) {
    test(`replay rows and the dialog, ${scheme}, ${locale}`, async () => {
      await session.driver.executeScript(bundle);
      await page(`localStorage.setItem("xt_theme", args[0]); await window.__xtModules.i18n.setLocale(args[1]);`, scheme, locale);
      await session.driver.get("tolva://localhost/epg/");
      await waitGrid("the replay rows", (names) => names.includes("Shifted Replay"));
      await page(`document.getElementById("epg-prev-day").click();`);
      await shot(`replay-${scheme}-${locale}`);
      await page(`const cells = document.querySelectorAll('#epg-body .epg-row[data-row-idx="0"] .epg-cell-replay'); cells[cells.length - 1].click();`);
      await waitFor(async () => (await inPage(session.driver, `return document.getElementById("programme-dialog")?.open`)).ok, 5000, "the dialog");
      await dialogSettled();
      await shot(`replay-dialog-${scheme}-${locale}`);
      await page(`document.getElementById("programme-dialog").close();`);
    });
  }

  test("an Xtream playlist whose channels cannot be fetched shows the channels error panel; Retry loads the grid", async () => {
    await session.driver.get("tolva://localhost/");
    await session.driver.executeScript(bundle);
    const fault = provider.control({ action: "get_live_streams", status: 503 });
    try {
      await page(
        `const m = window.__xtModules;
         await m.i18n.setLocale("en");
         const e = await m.creds.addEntry({ type: "xtream", title: "Fresh Xtream", serverUrl: args[0], username: args[1], password: args[2] });
         await m.creds.selectEntry(e._id);`,
        provider.urls[0],
        provider.user,
        provider.pass,
      );
      await session.driver.get("tolva://localhost/epg/");
      assert.equal(await statusKey(), "error-panel");
      assert.match(await page(`return document.getElementById("epg-status").textContent`), /Fresh Xtream/);
    } finally {
      provider.control({ clear: fault });
    }
    await page(`document.querySelector("#epg-status button").click();`);
    await waitGrid("the grid after the channel retry", (names) => names.length > 0);
  });

  test("without an active playlist the page says so", async () => {
    await session.driver.executeScript(bundle);
    await page(`const m = window.__xtModules; for (const e of await m.creds.getEntries()) await m.creds.removeEntry(e._id);`);
    await session.driver.get("tolva://localhost/epg/");
    assert.equal(await statusKey(), "epg.noPlaylistSelected");
  });

});
