// The settings page in the real program against the fake provider: the nine
// groups and their navigation, Linux's conditional elements, empty island
// slots kept out, scroll-spy to the page end, deep links (also to a hidden
// card), the search (all words, the "/" rule, the no-match line), controls
// writing their keys and showing them after a reload, the concurrency cap
// from the provider's max_connections, the diagnostics archive saved
// through the GTK dialog, backup export, import and restore, and the offers
// card against a local feed.
// Screenshots of every group in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";
import { promisify } from "node:util";
import { inPage, makeUser, privateKeyring, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules, offersSettings } from "./page-modules.mjs";
import { acceptSaveDialog, answerOpenDialog, answerSaveDialog } from "./save-dialog.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const run = promisify(execFile);

const { Key } = createRequire(path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "web", "package.json"))(
  "selenium-webdriver",
);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const USER = "carol";
const PASS = "Pw-Settings-77q";
const GROUPS = [
  "settings-playlists",
  "settings-appearance",
  "settings-watching",
  "settings-network",
  "settings-library",
  "settings-data",
  "settings-about",
  "settings-help",
  "settings-danger",
];

describe("settings page", () => {
  let provider, keyring, s, user;
  const { page, shot: screenshot } = sessionHelpers(() => s, { shots: "settings" });
  let loads = 0;
  // A fresh document each time (the query differs), so the start-up path with its deep link runs.
  const open = async (hash = "") => {
    await s.driver.get(`tolva://localhost/settings?v=${++loads}${hash}`);
    await waitFor(async () => (await inPage(s.driver, "return document.querySelector('.settings-nav-rail') ? 'yes' : ''")).ok === "yes", 20000, "the settings page");
  };
  // A flash message shows for a few seconds only: every text the element takes is recorded
  // from before the click, so a busy machine's slow checks in between cannot miss it.
  const recordTexts = (id) =>
    page(`const el = document.getElementById(args[0]); const seen = (window.__texts ??= {})[args[0]] = [];
      new MutationObserver(() => seen.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });`, id);
  const textShown = (id, text) => waitFor(async () => (await page(`return (window.__texts?.[args[0]] ?? []).includes(args[1])`, id, text)) === true, 10000, text);
  const current = () =>
    page(`return { group: document.querySelector('.settings-nav-link[aria-current="true"]')?.getAttribute('href') ?? null,
      sub: document.querySelector('.settings-subnav-link[aria-current="true"]')?.getAttribute('href') ?? null }`);
  before(async () => {
    provider = await startProvider({ user: USER, pass: PASS, sizes: { live: 8, vod: 3, series: 2, epgChannels: 2 } });
    provider.setAccount({ status: "Active", max_connections: "1", active_cons: "0", exp_date: String(Math.floor(Date.now() / 1000) + 30 * 86400) });
    user = makeUser();
    keyring = await privateKeyring(user);
    s = await startSession({ user, keepUser: true, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await s.driver.manage().setTimeouts({ script: scaled(90000), pageLoad: scaled(20000) });
    await s.driver.manage().window().setRect({ width: 1400, height: 900 });
    await s.driver.get("tolva://localhost/");
    await loadModules(s.driver, await bundleModules(["creds"]));
    await page(
      `const { creds } = window.__xtModules; const [server, user, pass] = args;
       const xt = await creds.addEntry({ type: "xtream", title: "Main provider", serverUrl: server, username: user, password: pass });
       await creds.selectEntry(xt._id); await new Promise((r) => setTimeout(r, 800));`,
      provider.urls[0],
      USER,
      PASS,
    );
  });
  after(async () => {
    await s?.close();
    await keyring?.stop();
    await provider?.close();
    if (user) rmSync(user.dir, { recursive: true, force: true });
  });

  test("nine groups in order with their navigation; Linux shows its notice; empty slots stay out", async () => {
    await open();
    const ids = await page("return [...document.querySelectorAll('.settings-stack > .settings-group')].map((g) => g.id)");
    assert.deepEqual(ids, GROUPS);
    const links = await page("return [...document.querySelectorAll('.settings-nav-link')].map((a) => a.getAttribute('href'))");
    assert.deepEqual(links, GROUPS.map((g) => `#${g}`));
    assert.equal(await page("return document.title"), "Settings | Tolva IPTV App");
    assert.equal(await page("return document.querySelector('.settings-nav-link[data-danger]').getAttribute('href')"), "#settings-danger");
    const shown = await page(`return Object.fromEntries(["linux-appimage-notice", "card-write-nfo", "settings-open-downloads",
      "settings-open-logs", "settings-open-appdata", "settings-share-logs", "audio-transcode-section", "card-hevc", "card-rendering",
      "discord-rpc-section", "card-haptics", "card-net-log", "settings-refresh-active"].map((id) => [id, !document.getElementById(id).classList.contains("hidden")]))`);
    assert.deepEqual(shown, {
      "linux-appimage-notice": true,
      "card-write-nfo": true,
      "settings-open-downloads": true,
      "settings-open-logs": true,
      "settings-open-appdata": true,
      "settings-share-logs": false,
      "audio-transcode-section": true,
      "card-hevc": false,
      "card-rendering": false,
      "discord-rpc-section": false,
      "card-haptics": false,
      "card-net-log": false,
      "settings-refresh-active": true,
    });
    // Slots whose island has not filled them stay hidden, and so do their conditional sub-entries.
    const slots = await page(`return [...document.querySelectorAll('[data-island-slot]')].map((el) => [el.id,
      el.classList.contains('hidden') === !el.querySelector('[data-island-body]').textContent.trim()])`);
    for (const [id, consistent] of slots) assert.ok(consistent, `${id} is shown exactly when it has content`);
    const hubEmpty = await page("return !document.querySelector('#card-hub-strips [data-island-body]').textContent.trim()");
    if (hubEmpty) {
      assert.equal(await page(`return document.querySelector('a[href="#card-hub-strips"]').closest('li').classList.contains('hidden')`), true);
    }
    // The active playlist's row and the provider's cap.
    await waitFor(async () => (await page("return document.querySelectorAll('#settings-playlists-list > *').length")) >= 1, 15000, "the playlist row");
    await waitFor(async () => (await page("return document.getElementById('settings-download-concurrency-cap').textContent")) === "Provider allows 1 connection.", 20000, "the cap line");
    const disabled = await page("return [...document.querySelectorAll('.dl-concurrency-btn')].map((b) => b.disabled)");
    assert.deepEqual(disabled, [false, true, true, true]);
    // The Data card's labels.
    const labels = await page(`const t = (css) => document.querySelector(css)?.closest('.settings-row')?.querySelector('.settings-row__title')?.textContent.trim();
      return { save: t('#download-dir-input'), concurrency: t('#settings-download-concurrency'), choose: document.getElementById('download-dir-pick').textContent.trim(),
        scan: document.getElementById('downloads-scan').textContent.trim(), exp: document.getElementById('settings-export').textContent.trim(),
        imp: document.getElementById('settings-import').textContent.trim() }`);
    assert.deepEqual(labels, { save: "Save to", concurrency: "Concurrent downloads", choose: "Choose…", scan: "Scan folder", exp: "Export to file", imp: "Import from file" });
  });

  test("scroll-spy follows the scroll and makes the danger zone current at the very end", async () => {
    await open();
    assert.deepEqual(await current(), { group: "#settings-playlists", sub: null });
    await page("const m = document.querySelector('main'); m.scrollTop = document.getElementById('settings-data').offsetTop - 40;");
    await waitFor(async () => (await current()).group === "#settings-data", 5000, "Data current");
    // Cards below may still grow while their lists fill in: scroll to the end again until it stays there.
    await waitFor(async () => {
      await page("const m = document.querySelector('main'); m.scrollTop = m.scrollHeight;");
      await sleep(150);
      return (await current()).group === "#settings-danger";
    }, 10000, "the danger zone current");
    // A keyboard activation of a group link moves the focus into the group; a mouse click does not.
    await (await s.driver.findElement({ css: '.settings-nav-link[href="#settings-network"]' })).click();
    await waitFor(async () => (await current()).group === "#settings-network", 5000, "Network current");
    assert.equal(await page("return location.hash"), "#settings-network");
    assert.equal(await page("return !!document.activeElement?.closest('#settings-network')"), false);
    const link = await s.driver.findElement({ css: '.settings-nav-link[href="#settings-watching"]' });
    await s.driver.executeScript("arguments[0].focus()", link);
    await link.sendKeys(Key.ENTER);
    await waitFor(async () => (await page("return !!document.activeElement?.closest('#settings-watching')")) === true, 5000, "focus in Watching");
    assert.equal((await current()).sub, "#card-livetv");
  });

  test("deep links pin their target, also a hidden one, and open details", async () => {
    await open("#update-section");
    await waitFor(async () => (await current()).sub === "#update-section", 5000, "the update sub-entry");
    assert.equal((await current()).group, "#settings-about");
    // Pinned to the top of the scroller (content that grows after the pin has settled may move it later).
    const top = () =>
      page("const m = document.querySelector('main'); return document.getElementById('update-section').getBoundingClientRect().top - m.getBoundingClientRect().top");
    let t = null;
    await waitFor(async () => {
      t = await top();
      return t >= 0 && t < 140;
    }, 10000, "the target at the top").catch((e) => {
      throw new Error(`${e.message}: ${t}`);
    });
    await open("#card-net-log");
    assert.deepEqual(await current(), { group: "#settings-network", sub: "#card-net-log" });
    assert.equal(await page("return document.getElementById('card-net-log').open"), true);
    assert.equal(await page(`return document.querySelector('a[href="#card-net-log"]').closest('li').classList.contains('hidden')`), true);
  });

  test("search needs every word, keeps the group title, and reports no match", async () => {
    await open();
    const input = await s.driver.findElement({ css: "#settings-search-input" });
    await input.sendKeys("clear cache");
    const matched = () => page("return [...document.querySelectorAll('[data-search=\"match\"]')].map((e) => e.id).filter(Boolean)");
    await waitFor(async () => (await matched()).includes("card-storage"), 5000, "the storage card");
    const visibleGroups = () => page("return [...document.querySelectorAll('.settings-group')].filter((g) => g.offsetParent).map((g) => g.id)");
    assert.deepEqual(await visibleGroups(), ["settings-data"]);
    assert.equal(await page("return document.getElementById('settings-search-clear').classList.contains('hidden')"), false);
    await screenshot("search-dark");
    // The title of the Data group matches each of its cards.
    await page("const i = document.getElementById('settings-search-input'); i.value = ''; i.dispatchEvent(new Event('input'))");
    await input.sendKeys("data");
    await waitFor(async () => (await visibleGroups()).includes("settings-data"), 5000, "Data shown");
    for (const id of ["downloads-folder-section", "card-backup", "card-storage"]) {
      assert.equal(await page(`return document.getElementById(${JSON.stringify(id)}).dataset.search`), "match", id);
    }
    await input.sendKeys(Key.ESCAPE);
    await waitFor(async () => (await page("return document.getElementById('settings-search-input').value")) === "", 5000, "Escape clears");
    await input.sendKeys("zzqx nothing");
    await waitFor(async () => (await page("return !document.getElementById('settings-search-empty').classList.contains('hidden')")) === true, 5000, "the no-match line");
    assert.deepEqual(await visibleGroups(), []);
    assert.equal(await page("return [...document.querySelectorAll('.settings-nav-link')].filter((a) => a.offsetParent).length"), 0);
    await screenshot("search-empty-dark");
    await (await s.driver.findElement({ css: "#settings-search-clear" })).click();
    assert.equal(await page("return document.activeElement?.id"), "settings-search-input");
    assert.equal(await page("return document.querySelector('.settings-stack').hasAttribute('data-search-active')"), false);
    // "/" on a button focuses the search; inside a text field it is typed.
    const btn = await s.driver.findElement({ css: "#update-check" });
    await s.driver.executeScript("arguments[0].focus()", btn);
    await btn.sendKeys("/");
    await waitFor(async () => (await page("return document.activeElement?.id")) === "settings-search-input", 5000, "the search focused");
    assert.equal(await page("return document.getElementById('settings-search-input').value"), "");
    const ua = await s.driver.findElement({ css: "#ua-custom" });
    await s.driver.executeScript("arguments[0].focus()", ua);
    await ua.sendKeys("a/b");
    assert.equal(await page("return document.getElementById('ua-custom').value"), "a/b");
  });

  test("controls write their keys and show them again after a reload", async () => {
    await open();
    const cases = [
      ["#settings-theme .theme-btn[data-theme='light']", "xt_theme", "light", "aria-checked"],
      ["#settings-font-scale .font-scale-btn[data-scale='1.25']", "xt_font_scale", "1.25", "aria-pressed"],
      ["#settings-density .density-btn[data-density='compact']", "xt_density", "compact", "aria-pressed"],
      ["#settings-perf-mode .perf-mode-btn[data-perf='on']", "xt_perf_mode", "1", "aria-pressed"],
      ["#settings-ui-sounds .ui-sounds-btn[data-sounds='off']", "xt_ui_sounds", "0", "aria-pressed"],
      ["#settings-mono-audio .mono-audio-btn[data-mono='on']", "xt_mono_audio", "1", "aria-pressed"],
      ["#settings-captions-auto .captions-auto-btn[data-captions='on']", "xt_captions_auto", "1", "aria-pressed"],
      ["#settings-tmdb-enabled .tmdb-enabled-btn[data-tmdb='off']", "xt_tmdb_enabled", "0", "aria-pressed"],
      ["#settings-tvdb-enabled .tvdb-enabled-btn[data-tvdb='off']", "xt_tvdb_enabled", "0", "aria-pressed"],
      ["#settings-accent .accent-btn[data-accent-value='emerald']", "xt_accent", "emerald", "aria-checked"],
      ["#settings-epg-default .epg-default-btn[data-epg='off']", "xt_epg_open_default", "false", "aria-pressed"],
      ["#settings-channel-width .channel-width-btn[data-width='34']", "xt_channels_w", "34", "aria-pressed"],
      ["#settings-progress-retention .retention-btn[data-retention='30']", "xt_progress_retention_days", "30", "aria-pressed"],
      ["#settings-network-timeout .net-timeout-btn[data-timeout='90']", "xt_network_timeout_s", "90", "aria-checked"],
      ["#settings-write-nfo .write-nfo-btn[data-nfo='on']", "xt_write_nfo", "1", "aria-pressed"],
      ["#settings-audio-transcode-auto .audio-transcode-btn[data-audio-transcode='on']", "xt_audio_transcode_auto", "1", "aria-pressed"],
    ];
    await page("document.getElementById('audio-transcode-section').open = true");
    await waitFor(async () => (await page("return !document.querySelector('.audio-transcode-btn').disabled")) === true, 15000, "ffmpeg found");
    for (const [sel, key, want] of cases) {
      await page(`document.querySelector(${JSON.stringify(sel)}).click()`);
      // The theme is applied inside a view transition, so its key may land a frame later.
      await waitFor(async () => (await page(`return localStorage.getItem(${JSON.stringify(key)})`)) === want, 5000, `${sel} to store ${key}=${want}`);
    }
    // Default values remove their keys.
    await page("document.querySelector(\"#settings-font-scale .font-scale-btn[data-scale='1']\").click()");
    assert.equal(await page("return localStorage.getItem('xt_font_scale')"), null);
    await page("document.querySelector(\"#settings-font-scale .font-scale-btn[data-scale='1.25']\").click()");
    // Selects.
    await page(`const sel = document.getElementById('lang-grouping-select'); sel.value = 'off'; sel.dispatchEvent(new Event('change', { bubbles: true }));`);
    assert.equal(await page("return localStorage.getItem('xt_lang_grouping')"), "0");
    // After a reload every button shows the stored choice; the pre-paint ones before any module ran.
    await s.driver.navigate().refresh();
    await waitFor(async () => (await inPage(s.driver, "return document.readyState")).ok === "complete", 15000, "reload");
    for (const [sel, , , mark] of cases) {
      assert.equal(await page(`return document.querySelector(${JSON.stringify(sel)}).getAttribute(${JSON.stringify(mark)})`), "true", sel);
    }
    assert.equal(await page("return document.getElementById('lang-grouping-select').value"), "off");
    assert.equal(await page("return getComputedStyle(document.documentElement).colorScheme"), "light");
    await page("localStorage.removeItem('xt_perf_mode'); localStorage.removeItem('xt_font_scale'); localStorage.removeItem('xt_density'); localStorage.setItem('xt_theme', 'dark'); localStorage.removeItem('xt_accent');");
  });

  test("the diagnostics archive is saved through the GTK dialog and holds no credential", async () => {
    await open("#card-feedback");
    const target = path.join(user.env.HOME, "diag.zip");
    await recordTexts("settings-export-diagnostics-msg");
    await page("document.getElementById('settings-export-diagnostics').click()");
    await answerSaveDialog(s.display, target);
    await waitFor(() => existsSync(target), 20000, "the archive");
    await sleep(300);
    await run("unzip", ["-t", target]);
    const { stdout: list } = await run("zipinfo", ["-1", target]);
    const names = list.trim().split("\n");
    assert.deepEqual(names.slice(0, 4), ["README.txt", "snapshot.json", "network-log.json", "playlist-summary.json"]);
    assert.ok(names.some((n) => n.startsWith("logs/") && n.endsWith(".log")), "a log tail");
    assert.ok(names.includes("logs/INVENTORY.txt"));
    const { stdout: verbose } = await run("zipinfo", ["-v", target]);
    assert.match(verbose, /compression method:\s+none \(stored\)/);
    const { stdout: all } = await run("unzip", ["-p", target]);
    for (const secret of [PASS, USER]) assert.equal(all.includes(secret), false, `${secret} in the archive`);
    const snapshot = JSON.parse((await run("unzip", ["-p", target, "snapshot.json"])).stdout);
    assert.equal(snapshot.platform, "linux");
    assert.equal(snapshot.playlistCount, 1);
    await textShown("settings-export-diagnostics-msg", "Saved.");
  });

  test("the first backup export, confirmed as the dialog opens, is saved in the home folder under the suggested name", async () => {
    await open("#card-backup");
    await recordTexts("settings-backup-msg");
    await page("document.getElementById('settings-export').click()");
    await acceptSaveDialog(s.display);
    const saved = () => readdirSync(user.env.HOME).filter((n) => /^tolva-iptv-backup-\d{4}-\d{2}-\d{2}\.json$/.test(n));
    await waitFor(() => saved().length === 1, 20000, "the backup file in the home folder");
    await textShown("settings-backup-msg", "Saved.");
    rmSync(path.join(user.env.HOME, saved()[0]));
  });

  test("backup export through the GTK dialog, clearing the cache, reset everything and restore the last backup", async () => {
    await open("#card-backup");
    const target = path.join(user.env.HOME, "backup.json");
    await recordTexts("settings-backup-msg");
    await page("document.getElementById('settings-export').click()");
    await answerSaveDialog(s.display, target);
    await waitFor(() => existsSync(target), 20000, "the backup file");
    await textShown("settings-backup-msg", "Saved.");
    const doc = JSON.parse(readFileSync(target, "utf8"));
    assert.equal(doc.creds.entries.length, 1);
    assert.equal(readFileSync(target, "utf8").includes(PASS), false, "no password in the backup file");
    await waitFor(async () => (await page("return !document.getElementById('settings-restore-last').classList.contains('hidden')")) === true, 10000, "the restore-last button");
    // Clearing the cache empties the storage card.
    await page("document.getElementById('settings-clear-cache').click()");
    await waitFor(async () => (await page("return document.getElementById('settings-cache-size').textContent")) === "Empty", 10000, "an empty cache");
    // Reset: the question, then everything goes and the program starts over at /.
    await page("document.getElementById('settings-reset-all').click()");
    await waitFor(async () => (await page("return document.getElementById('settings-reset-dialog').open")) === true, 5000, "the reset question");
    assert.equal(await page("return document.activeElement?.id"), "settings-reset-cancel");
    await page("document.getElementById('settings-reset-confirm').click()");
    await waitFor(async () => /tolva:\/\/localhost\/?$/.test(await s.driver.getCurrentUrl()), 15000, "the start page");
    assert.equal(await page("return localStorage.getItem('xt_playlists')"), null);
    // The snapshot taken first brings the playlist back, password included.
    await open("#settings-danger");
    await waitFor(async () => (await page("return !document.getElementById('settings-restore-last').classList.contains('hidden')")) === true, 10000, "restore-last after the reset");
    await page("document.getElementById('settings-restore-last').click()");
    await waitFor(async () => (await page("return document.getElementById('settings-import-dialog').open")) === true, 5000, "the replace question");
    await page("document.getElementById('settings-import-confirm').click()");
    await waitFor(async () => (await page("return JSON.parse(localStorage.getItem('xt_playlists') || '{}').entries?.length ?? 0")) === 1, 15000, "the playlist back");
    await waitFor(async () => (await page("return document.querySelectorAll('#settings-playlists-list > *').length")) >= 1, 10000, "its row");
  });

  test("a backup file imported through the GTK open dialog replaces the playlists", async () => {
    const backup = path.join(user.env.HOME, "backup.json");
    assert.ok(existsSync(backup), "the exported backup of the case before");
    // A second playlist the backup does not hold.
    await open("#card-backup");
    await loadModules(s.driver, await bundleModules(["creds"]));
    await page(`const { creds } = window.__xtModules;
      await creds.addEntry({ type: "m3u", title: "Extra list", url: args[0] + "/playlists/live.m3u" });`, provider.urls[0]);
    await open("#card-backup");
    await waitFor(async () => (await page("return document.querySelectorAll('#settings-playlists-list > *').length")) >= 2, 10000, "two rows");
    await page("document.getElementById('settings-import').click()");
    await answerOpenDialog(s.display, backup);
    await waitFor(async () => (await page("return document.getElementById('settings-import-dialog').open")) === true, 10000, "the replace question");
    await page("document.getElementById('settings-import-confirm').click()");
    await waitFor(async () => (await page("return document.getElementById('settings-backup-msg').textContent")) === "Imported.", 15000, "Imported.");
    const titles = await page("return JSON.parse(localStorage.getItem('xt_playlists') || '{}').entries.map((e) => e.title)");
    assert.deepEqual(titles, ["Main provider"]);
    await waitFor(async () => (await page("return document.querySelectorAll('#settings-playlists-list > *').length")) === 1, 10000, "one row");
  });

  test("the environment record is logged once per browser session", async () => {
    const logs = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
    const lines = () =>
      readdirSync(logs)
        .map((f) => readFileSync(path.join(logs, f), "utf8"))
        .join("")
        .split("\n")
        .filter((l) => l.includes("[xt:session] environment"));
    await open();
    await waitFor(() => lines().length >= 1, 15000, "the snapshot line");
    const before = lines().length;
    await s.driver.get("tolva://localhost/downloads");
    await open();
    await s.driver.navigate().refresh();
    await sleep(2000);
    assert.equal(lines().length, before, "no second line in the same session");
    for (const l of lines()) {
      assert.match(l, /"platform":"linux"/);
      assert.equal(l.includes(PASS) || l.includes(USER) || l.includes("127.0.0.1"), false, l);
    }
  });

  // The offers card as a build with an offers feed has it: the card's modules bundled with their build
  // settings pointing at a feed on 127.0.0.1 (the shipped build has none and keeps the card's buttons hidden).
  test("the offers card fills from a local feed, keeps it six hours, refuses a hostile one, and opens its links", async () => {
    const feedHits = [];
    let answer = null;
    const server = http.createServer((req, res) => {
      feedHits.push(req.url);
      res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "application/json" });
      res.end(JSON.stringify(answer));
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const env = {
        PUBLIC_XT_OFFERS_FEED_URL: `http://127.0.0.1:${server.address().port}/offers.json`,
        PUBLIC_XT_OFFERS_SITE_HOSTS: "plans.test",
        PUBLIC_XT_OFFERS_WHATSAPP_HOSTS: "chat.test",
        PUBLIC_XT_OFFERS_TELEGRAM_HOSTS: "tg.test",
      };
      const bundle = await bundleModules(["offers-card"], { plugins: [offersSettings(env)] });
      const links = { plans: "https://plans.test/plans", whatsapp: "https://chat.test/sales?text=hi", telegram: "https://tg.test/tolva", trial: "https://plans.test/trial" };
      // The card as the page drew it, refilled by the bundled modules (a copy without the page's own listeners).
      const hydrate = async () => {
        await loadModules(s.driver, bundle);
        await page(`const old = document.querySelector("#card-subscription [data-tolva-offers]"); const card = old.cloneNode(true);
          card.removeAttribute("data-offers-hydrated"); old.replaceWith(card); window.__xtModules["offers-card"].hydrateOffersCards();`);
      };
      const card = () =>
        page(`const c = document.querySelector("#card-subscription [data-tolva-offers]");
          const shown = (k) => { const b = c.querySelector('[data-offer-link="' + k + '"]'); return !b.classList.contains("hidden") && !b.classList.contains("invisible") && !b.disabled; };
          return { subtitle: c.querySelector("[data-offer-subtitle]").textContent, plans: shown("plans"), whatsapp: shown("whatsapp"), telegram: shown("telegram"), trial: shown("trial") };`);
      answer = { schema: 1, title: "Tolva plans", subtitle: "Test offers from the local feed.", links, plans: [{ id: "m1", name: "1 month", price: "9 EUR" }] };
      await open("#card-subscription");
      await page("localStorage.removeItem('tolva.offers.v1')");
      await hydrate();
      await waitFor(async () => (await card()).subtitle === "Test offers from the local feed.", 10000, "the feed's offers");
      assert.deepEqual(await card(), { subtitle: "Test offers from the local feed.", plans: true, whatsapp: true, telegram: true, trial: true });
      assert.equal(feedHits.length, 1);
      // A click as a user makes it hands the link to the system browser.
      await page(`document.getElementById("card-subscription").scrollIntoView({ block: "center" })`);
      await (await s.driver.findElement({ css: '#card-subscription [data-offer-link="whatsapp"]' })).click();
      await waitFor(() => existsSync(user.opened) && readFileSync(user.opened, "utf8").includes("https://chat.test/sales?text=hi"), 10000, "the link opened");
      for (const [theme, locale, name] of [["dark", "en", "dark"], ["light", "en", "light"], ["dark", "ar", "arabic"]]) {
        await page(`localStorage.setItem('xt_theme', ${JSON.stringify(theme)}); localStorage.setItem('xt_locale', ${JSON.stringify(locale)});`);
        await open("#card-subscription");
        await hydrate();
        await waitFor(async () => (await card()).subtitle === "Test offers from the local feed.", 10000, "the cached offers");
        await page(`const m = document.querySelector('main'); m.scrollTop = document.getElementById('card-subscription').offsetTop - 70;`);
        await screenshot(`offers-${name}`);
      }
      await page("localStorage.setItem('xt_theme', 'dark'); localStorage.removeItem('xt_locale');");
      assert.equal(feedHits.length, 1, "the cached offers are used for six hours");
      // Once the cache is older than six hours, a hostile answer (a link off https) keeps the cached offers.
      answer = { ...answer, subtitle: "Hostile", links: { ...links, whatsapp: "http://chat.test/sales" } };
      await page(`const c = JSON.parse(localStorage.getItem('tolva.offers.v1')); c.at -= 6 * 3600 * 1000 + 1000; localStorage.setItem('tolva.offers.v1', JSON.stringify(c));`);
      await open("#card-subscription");
      await hydrate();
      await waitFor(() => feedHits.length === 2, 10000, "the feed asked again");
      await page("await new Promise((r) => setTimeout(r, 300))");
      assert.equal((await card()).subtitle, "Test offers from the local feed.");
      // Without a cache, a hostile feed falls back to the built-in offers: a build without default links shows no buttons.
      await page("localStorage.removeItem('tolva.offers.v1')");
      await open("#card-subscription");
      await hydrate();
      await waitFor(() => feedHits.length === 3, 10000, "the feed asked once more");
      await page("await new Promise((r) => setTimeout(r, 300))");
      assert.deepEqual(await card(), { subtitle: "Free 24-hour trial. Plans for every budget.", plans: false, whatsapp: false, telegram: false, trial: false });
    } finally {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
    }
  });

  test("a playlist address with sign-in details shows them masked until its button reveals them", async () => {
    await loadModules(s.driver, await bundleModules(["creds"]));
    const url = `${provider.urls[0]}/get.php?username=${USER}&password=${PASS}&type=m3u_plus`;
    const id = await page(`const e = await window.__xtModules.creds.addEntry({ type: "m3u", title: "Address with sign-in", url: args[0] }); return e._id;`, url);
    try {
      await open();
      const row = `[...document.querySelectorAll(".pl-row")].find((r) => r.querySelector(".pl-row__title")?.textContent === "Address with sign-in")`;
      const line = () => page(`return ${row}?.querySelector(".pl-row__sub")?.textContent ?? null`);
      await waitFor(async () => (await line()) !== null, 20000, "the playlist's row");
      const masked = await line();
      assert.ok(!masked.includes(PASS) && !masked.includes(USER) && masked.includes("password=***"), masked);
      // The list may be drawn again meanwhile (its playlists' facts come in): each step finds the row afresh.
      const button = async () => {
        await page(`${row}.scrollIntoView({ block: "center" })`);
        return s.driver.executeScript(`return ${row}.querySelector(".pl-row__reveal")`);
      };
      // A click on a row drawn again between the lookup and the click is made again on the new one.
      const click = () => waitFor(async () => {
        try {
          await (await button()).click();
          return true;
        } catch (e) {
          if (e.name === "StaleElementReferenceError") return false;
          throw e;
        }
      }, 10000, "a click on the reveal button");
      await screenshot("playlist-address-masked-dark");
      await click();
      await waitFor(async () => (await line()) === url, 5000, "the full address").catch(async (e) => {
        const seen = await page(`const b = ${row}?.querySelector(".pl-row__reveal"); const r = b?.getBoundingClientRect(); const top = r ? document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) : null; return { pressed: b?.getAttribute("aria-pressed"), rect: r && [r.x, r.y, r.width, r.height], top: top?.className ?? null, line: ${row}?.querySelector(".pl-row__sub")?.textContent }`);
        throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
      });
      assert.equal(await page(`return ${row}.querySelector(".pl-row__reveal").getAttribute("aria-pressed")`), "true");
      await screenshot("playlist-address-revealed-dark");
      await click();
      await waitFor(async () => (await line()) === masked, 5000, "the masked address again");
    } finally {
      await loadModules(s.driver, await bundleModules(["creds"]));
      await page(`await window.__xtModules.creds.removeEntry(args[0]);`, id);
    }
  });

  test("screenshots of every group in dark, light and Arabic", async () => {
    for (const [theme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
      await page(`localStorage.setItem('xt_theme', ${JSON.stringify(theme)}); localStorage.setItem('xt_locale', ${JSON.stringify(locale)});`);
      await open();
      if (locale === "ar") await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 10000, "right to left");
      for (const g of GROUPS) {
        await page(`const m = document.querySelector('main'); const el = document.getElementById(${JSON.stringify(g)});
          m.scrollTop = el.offsetTop - 70;`);
        await screenshot(`${g.replace("settings-", "")}-${locale === "ar" ? "arabic" : theme}`);
      }
    }
    await page("localStorage.setItem('xt_theme', 'dark'); localStorage.removeItem('xt_locale');");
  });
});
