// The sign-in page in the real program against the fake provider: a pasted
// get.php link, the scheme written back, backup domains with blank
// credentials, the live container switch, the guide source test, saving to
// /livetv with the new playlist selected, a local file through the real GTK
// file dialog on both sides of 25 MiB, edit and demo modes; no password in a
// log line, the store file or page storage. Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import http from "node:http";
import { rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { filesUnder, inPage, makeUser, privateKeyring, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const USER = "alice";
const PASS = "Pw-Login-77q";

describe("sign-in page", () => {
  let provider, keyring, s, user;
  const { page, shot: screenshot } = sessionHelpers(() => s, { shots: "login" });
  const open = async (route) => {
    await s.driver.get(`tolva://localhost${route}`);
    await waitFor(async () => (await inPage(s.driver, "return document.documentElement.dataset.loginReady || ''")).ok === "true", 10000, "the sign-in page");
  };
  const text = (id) => page(`return document.getElementById(${JSON.stringify(id)}).textContent`);
  const value = (id) => page(`return document.getElementById(${JSON.stringify(id)}).value`);
  const click = (id) => page(`document.getElementById(${JSON.stringify(id)}).click()`);
  const statusText = async () => (await text("status")).trim();
  const waitStatus = (pattern, ms = 15000) => waitFor(async () => pattern.test(await statusText()), ms, `status ${pattern}`);
  /** One input event with the whole text, as a paste gives. */
  const paste = (selector, t) =>
    page(`const el = document.querySelector(${JSON.stringify(selector)}); el.focus(); el.select(); document.execCommand("insertText", false, ${JSON.stringify(t)});`);
  const typeInto = async (selector, t) => {
    const el = await s.driver.findElement({ css: selector });
    await el.clear();
    await el.sendKeys(t);
  };
  // The browser copy of the playlists document (secrets blanked, as stored).
  const stored = () => page(`return JSON.parse(localStorage.getItem("xt_playlists") || "{}")`);
  before(async () => {
    provider = await startProvider({ ports: 2, user: USER, pass: PASS, sizes: { live: 30, vod: 10, series: 3, epgChannels: 10 } });
    user = makeUser();
    keyring = await privateKeyring(user);
    s = await startSession({ user, keepUser: true, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await s.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(20000) });
  });
  after(async () => {
    await s?.close();
    await keyring?.stop();
    await provider?.close();
    if (user) rmSync(user.dir, { recursive: true, force: true });
  });

  test("a pasted get.php link fills the form; test with a backup, the ts switch and the guide source test; save lands on /livetv", async () => {
    provider.setAccount({ allowed_output_formats: ["ts"] });
    await open("/login");
    assert.equal(await text("page-title"), "Add a playlist");
    await page("document.getElementById('username').value = 'typed-user'");
    const port = new URL(provider.urls[0]).port;
    await paste("#serverUrl", `127.0.0.1:${port}/get.php?username=${USER}&password=${encodeURIComponent(PASS)}&type=m3u_plus&output=ts`);
    assert.equal(await value("serverUrl"), `http://127.0.0.1:${port}`);
    assert.equal(await value("username"), "typed-user", "a typed user name is kept");
    assert.equal(await value("password"), PASS);
    assert.equal(await statusText(), "Credentials extracted from URL.");
    await typeInto("#username", USER);

    // No scheme and a port other than 443/8443: http first, written back after the test.
    await page(`document.getElementById('serverUrl').value = ${JSON.stringify(`127.0.0.1:${port}`)}`);
    await page("document.getElementById('mirrors-section').open = true");
    await click("mirrorsAddBtn");
    await typeInto(".mirror-row .mirror-server", provider.urls[1]);
    await click("testBtn");
    await waitStatus(/^Primary: /);
    assert.equal(await value("serverUrl"), `http://127.0.0.1:${port}`);
    const lines = (await statusText()).split("\n");
    assert.match(lines[0], /^Primary: Connected\. Account is active\./);
    assert.match(lines[1], /^Backup #1: Connected\. Account is active\./);
    assert.equal(lines[2], "Live stream format set to MPEG-TS (.ts): this provider doesn't serve HLS for live TV.");
    assert.equal(await value("liveContainer"), "ts");
    assert.equal(await page("return document.getElementById('status').dataset.tone"), "good");
    assert.equal(await page("return document.getElementById('diagnostic-affordance').hidden"), false);
    assert.ok(provider.requests({ portIndex: 1, action: "get_account_info" }).length >= 1, "the backup was tried with the primary's credentials");

    // The guide source test on the provider's xmltv.php.
    await page("document.getElementById('epg-sources').open = true");
    const xmltv = `${provider.urls[0]}/xmltv.php?username=${USER}&password=${encodeURIComponent(PASS)}`;
    await typeInto("#epgPrimary", xmltv);
    await click("epgTestBtn");
    await waitFor(async () => /^Tested /.test(await text("epgTestStatus")), 15000, "the guide test");
    assert.equal(await text("epgTestStatus"), "Tested 1 of 1 sources.");
    assert.match(await text("epgPrimaryStatus"), /^Loaded [\d,]+ programmes\.$/);
    assert.equal(await page("return document.getElementById('epgTestStatus').dataset.celebrate"), "true");
    await screenshot("xtream-dark");

    // The diagnostic from the page.
    await click("diagnostic-run-btn");
    await waitFor(async () => (await page("return document.getElementById('diagnostic-result').dataset.diagnosticVerdict || ''")) !== "running" &&
      (await page("return document.getElementById('diagnostic-result').dataset.diagnosticVerdict || ''")) !== "", 30000, "the diagnostic");
    const diag = await text("diagnostic-result");
    assert.match(diag, /Authenticate/);
    assert.ok(!diag.includes(PASS), "no password in the diagnostic");
    await screenshot("diagnostic-dark");

    await typeInto("#title", "My provider");
    await click("saveBtn");
    await waitFor(async () => /\/livetv\/?/.test(await s.driver.getCurrentUrl()), 20000, "/livetv");
    const doc = await stored();
    const added = doc.entries.find((e) => e.title === "My provider");
    assert.ok(added, "the new playlist is stored");
    assert.equal(doc.selectedId, added._id, "and selected");
    assert.equal(added.serverUrl, provider.urls[0]);
    assert.equal(added.liveContainer, "ts");
    assert.deepEqual(added.mirrors.map((m) => [m.serverUrl, m.username]), [[provider.urls[1], USER]]);
    assert.ok(!JSON.stringify(added).includes(PASS), "the browser copy holds no secret");
  });

  test("edit mode fills the form, locks the other tabs and goes home after saving", async () => {
    const doc = await stored();
    const id = doc.entries[0]._id;
    await open(`/login?edit=${encodeURIComponent(id)}`);
    assert.equal(await text("page-title"), "Edit playlist");
    assert.equal(await text("page-subtitle"), 'Update "My provider".');
    assert.equal(await text("saveBtn"), "Save changes");
    assert.deepEqual(await page("return ['tab-xtream','tab-m3u','tab-local'].map((i) => document.getElementById(i).disabled)"), [false, true, true]);
    assert.equal(await value("password"), PASS, "the password is read back from the credential store");
    assert.equal(await value("epgPrimary"), `${provider.urls[0]}/xmltv.php?username=${USER}&password=${encodeURIComponent(PASS)}`);
    assert.equal(await page("return document.querySelectorAll('#mirrorsList .mirror-row').length"), 1);
    assert.equal(await page("return document.getElementById('mirrors-section').open && document.getElementById('xtream-advanced').open && document.getElementById('epg-sources').open"), true);
    await click("tab-m3u");
    assert.equal(await page("return document.getElementById('section-m3u').hidden"), true);
    await typeInto("#title", "Renamed");
    await click("saveBtn");
    await waitFor(async () => /localhost\/?$/.test(await s.driver.getCurrentUrl()), 20000, "/");
    const after = await stored();
    assert.equal(after.entries.find((e) => e._id === id).title, "Renamed");
    assert.equal(after.entries.length, 1);
  });

  test("demo mode and an unknown edit id", async () => {
    await open("/login?demo=1&edit=nope");
    assert.equal(await text("page-title"), "Try a demo playlist");
    assert.equal(await page("return document.getElementById('tab-m3u').getAttribute('aria-selected')"), "true");
    assert.equal(await value("title"), "Demo (iptv-org)");
    assert.match(await value("m3uUrl"), /^https:\/\/.+\/iptv\/index\.m3u$/);
    assert.equal(await statusText(), "Demo URL prefilled. Hit Save and continue.");
    await screenshot("demo-dark");
  });

  test("a local file through the GTK dialog: 25 MiB + 1 byte is refused, exactly 25 MiB is taken and saved", async () => {
    const home = user.env.HOME;
    const head = "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\",Café\nhttp://127.0.0.1:1/a.ts\n#EXTINF:-1,Two\nhttp://127.0.0.1:1/b.ts\n";
    const fill = (size) => head + "#".repeat(size - Buffer.byteLength(head) - 1) + "\n";
    writeFileSync(path.join(home, "big.m3u"), fill(26_214_401));
    writeFileSync(path.join(home, "news.M3U8"), fill(26_214_400));
    writeFileSync(path.join(home, "empty.m3u"), "");
    writeFileSync(path.join(home, "stream.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg0.ts\n");
    writeFileSync(path.join(home, "wide.m3u"), Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from("#EXTM3U\n#EXTINF:-1,Wide\nhttp://127.0.0.1:1/w.ts\n", "utf16le")]));
    writeFileSync(path.join(home, "logo.m3u"), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]));
    writeFileSync(path.join(home, "latin1.m3u"), Buffer.concat([Buffer.from("#EXTM3U\n#EXTINF:-1,Caf"), Buffer.from([0xe9]), Buffer.from("\nhttp://127.0.0.1:1/c.ts\n")]));
    const env = { DISPLAY: s.display };
    const dialogWindow = async () => {
      try {
        const { stdout } = await run("xdotool", ["search", "--name", "^Open$"], { env, timeout: scaled(2000) });
        return stdout.trim().split("\n")[0] || null;
      } catch {
        return null;
      }
    };
    const pickThroughDialog = async (file) => {
      await click("localPickBtn");
      const win = await waitFor(dialogWindow, 10000, "the file dialog");
      for (let attempt = 0; attempt < 3 && (await dialogWindow()); attempt++) {
        await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
        await run("xdotool", ["windowfocus", "--sync", win], { env }).catch(() => {});
        await sleep(500);
        // The chooser's location field, then the path.
        await run("xdotool", ["key", "ctrl+l"], { env });
        await sleep(300);
        await run("xdotool", ["type", "--delay", "10", path.join(home, file)], { env });
        await sleep(300);
        await run("xdotool", ["key", "Return"], { env });
        await waitFor(async () => !(await dialogWindow()), 3000, "the dialog to close").catch(() => {});
      }
    };
    await open("/login");
    await click("tab-local");
    assert.equal(await page("return document.getElementById('testBtn').hidden"), true);
    await pickThroughDialog("big.m3u");
    await waitStatus(/too large/, 20000);
    assert.equal(await statusText(), "File is too large (26,214,401 bytes). Pick a playlist under 25 MB.");
    assert.equal(await text("localFileName"), "No file selected.");

    // Files that are no playlist: their message, and no file taken.
    for (const [file, message] of [
      ["empty.m3u", "The picked file is empty."],
      ["stream.m3u8", "That file doesn't look like an M3U playlist."],
      ["logo.m3u", "That file doesn't look like an M3U playlist."],
    ]) {
      await page("document.getElementById('status').hidden = true; document.getElementById('status').textContent = ''");
      await pickThroughDialog(file);
      await waitStatus(/./, 20000);
      assert.equal(await statusText(), message, file);
      assert.equal(await text("localFileName"), "No file selected.", `${file} is not taken`);
    }

    // UTF-16 with its byte-order mark is read by the mark.
    await page("document.getElementById('status').hidden = true; document.getElementById('status').textContent = ''");
    await pickThroughDialog("wide.m3u");
    await waitStatus(/^Playlist looks good/, 20000);
    assert.equal(await statusText(), "Playlist looks good - 1 entries.");
    assert.equal(await text("localFileName"), "wide.m3u");

    await page("document.getElementById('status').hidden = true; document.getElementById('status').textContent = ''");
    await pickThroughDialog("latin1.m3u");
    await waitStatus(/^Playlist looks good/, 20000);
    assert.equal(await statusText(), "Playlist looks good - 1 entries.");
    assert.equal(await text("localFileName"), "latin1.m3u");
    await page("document.getElementById('title').value = ''");

    await pickThroughDialog("news.M3U8");
    await waitStatus(/^Playlist looks good - 2 entries\.$/, 60000);
    assert.equal(await text("localFileName"), "news.M3U8");
    assert.equal(await value("title"), "news");
    await screenshot("local-dark");
    await click("saveBtn");
    await waitFor(async () => /\/livetv\/?/.test(await s.driver.getCurrentUrl()), 60000, "/livetv");
    const doc = await stored();
    const local = doc.entries.find((e) => e.type === "local-m3u");
    assert.equal(local.title, "news");
    assert.equal(local.sourceName, "news.M3U8");
    assert.equal(doc.selectedId, local._id);
  });

  test("errors are shown: empty fields, a rejected password, an unreachable server, a reply that is no playlist; an M3U address is tested and saved", async () => {
    const tone = () => page("return document.getElementById('status').dataset.tone");
    const settled = (busyText) => waitFor(async () => { const t = await statusText(); return t && t !== busyText; }, 30000, "the test answer");
    await open("/login");
    await click("testBtn");
    assert.equal(await statusText(), "Please fill server URL, username and password.");
    assert.equal(await tone(), "error");

    await paste("#serverUrl", provider.urls[0]);
    await paste("#username", USER);
    await paste("#password", "not-the-password");
    await click("testBtn");
    await settled("Testing connection…");
    assert.equal(await statusText(), "The server is reachable, but the username or password was rejected.");
    assert.equal(await tone(), "error");
    await page("document.getElementById('status').scrollIntoView({ block: 'center' })");
    await screenshot("rejected-dark");

    await paste("#serverUrl", "http://127.0.0.1:1");
    await click("testBtn");
    await settled("Testing connection…");
    assert.equal(await statusText(), "Server unreachable. Check the URL or your network.");
    assert.equal(await tone(), "error");

    await click("tab-m3u");
    assert.equal(await statusText(), "", "switching tabs clears the status");
    await paste("#m3uUrl", `${provider.urls[0]}/player_api.php?username=${USER}&password=${encodeURIComponent(PASS)}`);
    await click("testBtn");
    await settled("Fetching playlist…");
    assert.equal(await statusText(), "The server replied, but the response doesn't look like an M3U playlist.");
    assert.equal(await tone(), "error");

    const m3uUrl = `${provider.urls[0]}/get.php?username=${USER}&password=${encodeURIComponent(PASS)}&type=m3u_plus&output=ts`;
    await paste("#m3uUrl", m3uUrl);
    await click("testBtn");
    await settled("Fetching playlist…");
    assert.match(await statusText(), /^Playlist looks good - [\d,]+ entries\.$/);
    assert.equal(await tone(), "good");
    await click("diagnostic-run-btn");
    const verdict = () => page("return document.getElementById('diagnostic-result').dataset.diagnosticVerdict || ''");
    await waitFor(async () => !["", "running"].includes(await verdict()), 30000, "the playlist diagnostic");
    assert.match(await text("diagnostic-result"), /Fetch/);
    assert.ok(!(await text("diagnostic-result")).includes(PASS));
    assert.notEqual(await page("return getComputedStyle(document.getElementById('addFromWebsiteBtn')).display"), "none", "the page sniffer is offered");
    await page("document.getElementById('diagnostic-result').scrollIntoView({ block: 'center' })");
    await screenshot("m3u-dark");
    await paste("#title", "Address list");
    await click("saveBtn");
    await waitFor(async () => /\/livetv\/?/.test(await s.driver.getCurrentUrl()), 30000, "/livetv");
    const doc = await stored();
    const added = doc.entries.find((e) => e.title === "Address list");
    assert.equal(added.type, "m3u");
    assert.equal(doc.selectedId, added._id);
    assert.ok(!JSON.stringify(doc).includes(PASS), "the browser copy holds no credential-bearing address");
  });

  test("editing the M3U address loads the new list on live TV without a Refresh", async () => {
    // The first list is large, as a provider's is: its cached copy takes a while to delete.
    const big = ["#EXTM3U"];
    for (let i = 1; i <= 50_000; i++) big.push(`#EXTINF:-1 group-title="G${i % 40}",Old ${i}`, `http://127.0.0.1:9/old/${i}.ts`);
    const lists = {
      "/old.m3u": big.join("\n") + "\n",
      "/edited.m3u": "#EXTM3U\n#EXTINF:-1,Edited One\nhttp://127.0.0.1:9/one.ts\n#EXTINF:-1,Edited Two\nhttp://127.0.0.1:9/two.ts\n",
    };
    const served = http.createServer((req, res) => {
      const body = lists[req.url];
      res.writeHead(body ? 200 : 404, { "content-type": "audio/x-mpegurl" });
      res.end(body ?? "");
    });
    await new Promise((r) => served.listen(0, "127.0.0.1", r));
    const base = `http://127.0.0.1:${served.address().port}`;
    try {
      const listStatus = () => page(`return document.getElementById("list-status")?.textContent ?? ""`);
      await open("/login");
      await click("tab-m3u");
      await paste("#m3uUrl", `${base}/old.m3u`);
      await paste("#title", "Edited list");
      await click("saveBtn");
      await waitFor(async () => /\/livetv\/?/.test(await s.driver.getCurrentUrl()), 30000, "/livetv");
      // The old list is cached by the page that shows it.
      await waitFor(async () => /^50,000 channels/.test(await listStatus()), 90000, "the old list");
      const id = (await stored()).entries.find((e) => e.title === "Edited list")._id;
      await open(`/login?edit=${encodeURIComponent(id)}`);
      await paste("#m3uUrl", `${base}/edited.m3u`);
      await click("saveBtn");
      await waitFor(async () => /localhost\/?$/.test(await s.driver.getCurrentUrl()), 20000, "/");
      await s.driver.get("tolva://localhost/livetv");
      await waitFor(async () => /^2 channels/.test(await listStatus()), 60000, "the edited list").catch(async (e) => {
        throw new Error(`${e.message}; the list says "${await listStatus()}"`);
      });
    } finally {
      served.close();
    }
  });

  test("screenshots in light and Arabic", async () => {
    await page(`localStorage.setItem("xt_theme", "light")`);
    await open("/login");
    await paste("#serverUrl", `${provider.urls[0]}/player_api.php?username=${USER}&password=x`);
    await page("document.getElementById('mirrors-section').open = true; document.getElementById('epg-sources').open = true;");
    await click("mirrorsAddBtn");
    await screenshot("xtream-light");
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "ar");`);
    await open("/login");
    await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 10000, "right to left");
    assert.notEqual(await text("page-title"), "Add a playlist");
    await page("document.getElementById('epg-sources').open = true");
    await screenshot("xtream-ar");
    await page(`localStorage.removeItem("xt_locale")`);
  });

  test("no password in a log line, the store file or page storage", async () => {
    await s.close();
    s = null;
    const hits = filesUnder(user.dir, 64 * 1024 * 1024)
      .filter(([p]) => !p.includes(`${path.sep}keyrings${path.sep}`) && !p.endsWith(".m3u") && !p.endsWith(".M3U8"))
      .filter(([, bytes]) => bytes.includes(PASS) || bytes.includes(encodeURIComponent(PASS)));
    assert.deepEqual(hits.map(([p]) => path.relative(user.dir, p)), []);
    const logs = filesUnder(path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs"), 64 * 1024 * 1024);
    assert.ok(logs.length > 0, "the program wrote its log");
  });
});
