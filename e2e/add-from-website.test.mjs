// The page sniffer in the real program: the hidden view opens test pages on
// 127.0.0.1 that request HLS and DASH manifests by fetch, XHR and a media
// element's player (hls.js on the fake provider's live stream), click-counting play
// buttons and a navigation; the reports reach the main page as events, once per
// document; the session's timing rules; what a hostile page may not do. Then
// the "Add from website" dialog on the sign-in page as a new user uses it,
// with screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { ID_BASE, startProvider } from "../tests/fixtures/provider/index.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The sniffed pages. Each reports what it managed through manifest-looking
// requests of its own ("/sniff/check/<what>.m3u8"), which the hidden view's
// script forwards like any other, so the test reads them from the events.
function pages(live) {
  const check = (what) => `fetch("/sniff/check/${what}.m3u8").catch(() => {})`;
  return {
    "/sniff/page.html": `<!doctype html><html><head><title>Test channel</title>
<link rel="icon" href="/sniff/icon.png"></head><body>
<button class="play-button" id="b">Play</button>
<video id="v" muted playsinline></video>
<script src="/sniff/hls.min.js"></script>
<script>
let clicks = 0;
document.getElementById("b").addEventListener("click", () => { clicks++; fetch("/sniff/nudge/" + clicks + ".m3u8").catch(() => {}); });
fetch(location.origin + "/sniff/hls/master.m3u8").then((r) => r.text()).then((t) => { if (t.startsWith("#EXTM3U")) ${check("fetch-ok")}; });
const x = new XMLHttpRequest();
x.open("GET", "media/index.m3u8?x=1");
x.onload = () => { if (x.status === 200 && x.responseText.startsWith("#EXTM3U")) ${check("xhr-ok")}; };
x.send();
fetch("/sniff/dash/manifest.mpd").catch(() => {});
const video = document.getElementById("v");
video.addEventListener("playing", () => { ${check("video-playing")}; }, { once: true });
const player = new Hls();
player.loadSource(${JSON.stringify(live)});
player.attachMedia(video);
document.cookie = "sniffed=1; path=/";
// What a hostile page may try: a new window, a download, leaving the web, a permission.
const popup = window.open(location.origin + "/sniff/popup.html");
setTimeout(() => {
  if (!popup) ${check("popup-refused")};
  const a = document.createElement("a"); a.href = "/sniff/download.bin"; a.download = "x.bin"; document.body.append(a); a.click();
  navigator.geolocation.getCurrentPosition(() => ${check("geo-allowed")}, () => ${check("geo-denied")});
  Notification.requestPermission().then((p) => fetch("/sniff/check/notify-" + p + ".m3u8").catch(() => {}));
}, 200);
setTimeout(() => { location.href = "file:///etc/hostname"; }, 400);
setTimeout(() => { location.href = "tolva://localhost/index.html"; }, 600);
// After the five nudge ticks, a navigation inside the view.
setTimeout(() => { ${check("still-here")}; location.href = "/sniff/page2.html"; }, 6500);
</script></body></html>`,
    // What the dialog is tried on: a page whose player loads a master playlist and a DASH fallback.
    "/sniff/watch.html": `<!doctype html><html><head><title>Channel One</title><link rel="icon" href="/sniff/icon.png"></head><body>
<video id="v" muted playsinline></video>
<script src="/sniff/hls.min.js"></script>
<script>
const player = new Hls();
player.loadSource(location.origin + "/sniff/hls/master.m3u8");
player.attachMedia(document.getElementById("v"));
fetch("/sniff/dash/manifest.mpd").catch(() => {});
</script></body></html>`,
    // A hostile page: reports of its own through the bridge, 10,000 a second for two seconds.
    "/sniff/flood.html": `<!doctype html><html><body><script>
// It cannot know its sniff's generation, so it tries the small ones in turn.
const host = window.__XT_HOST__;
let n = 0;
const started = performance.now();
const burst = () => {
  const due = Math.min(20000, Math.floor(((performance.now() - started) / 1000) * 10000));
  for (; n < due; n++) {
    const list = [];
    for (let k = 0; k < 10; k++) list.push({ url: "/flood/" + n + "-" + k + ".m3u8" });
    host.invoke("sniff_report", { candidatesJson: JSON.stringify(list), generation: n % 64 }).catch(() => {});
  }
  if (n < 20000) setTimeout(burst, 5);
  else fetch("/sniff/flood/sent.m3u8").catch(() => {});
};
setTimeout(burst, 300);
</script></body></html>`,
    "/sniff/empty.html": `<!doctype html><html><head><title>Nothing here</title></head><body><p>No video.</p></body></html>`,
    "/sniff/page2.html": `<!doctype html><html><head></head><body><script>
fetch(location.origin + "/sniff/hls/master.m3u8").catch(() => {});
fetch(location.origin + "/sniff/hls/master.m3u8").catch(() => {});
${check("page2")};
</script></body></html>`,
  };
}

const hlsMaster = (live) => `#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=1280x720\n${live}\n`;

describe("add streams from a web page", () => {
  let provider, s, pageBase, live;
  const { page, shot: screenshot } = sessionHelpers(() => s, { shots: "add-from-website" });
  // Records the sniffer's events in the main page, with arrival times.
  const record = () =>
    page(`
      window.__sniff = { events: [] };
      if (window.__sniffListening) return;
      window.__sniffListening = true;
      const add = (name) => (e) => window.__sniff.events.push({ name, payload: e.payload, at: performance.now() });
      for (const name of ["xt:sniff-candidate", "xt:sniff-done", "xt:sniff-drm"]) await window.__XT_HOST__.listen(name, add(name));
    `);
  const events = (name) => page(`return window.__sniff.events.filter((e) => e.name === ${JSON.stringify(name)})`);
  const candidates = async () => (await events("xt:sniff-candidate")).map((e) => e.payload);
  const hostInvoke = (cmd, args) => page(`return await window.__XT_HOST__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

  before(async () => {
    provider = await startProvider({ ports: 1, sizes: { live: 3, vod: 1, series: 1, epgChannels: 1 } });
    live = `${provider.urls[0]}/live/${provider.user}/${provider.pass}/${ID_BASE.live}.m3u8`;
    pageBase = `${provider.urls[0]}/sniff`;
    const served = pages(live);
    const hlsScript = readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), "..", "web", "node_modules", "hls.js", "dist", "hls.min.js"));
    provider.addRoute("/sniff/", async (req, res, ctx) => {
      const p = ctx.url.pathname;
      if (served[p]) return ctx.sendBuffer(200, { "Content-Type": "text/html" }, Buffer.from(served[p]));
      if (p === "/sniff/hls.min.js") return ctx.sendBuffer(200, { "Content-Type": "text/javascript" }, hlsScript);
      if (p === "/sniff/icon.png") return ctx.sendBuffer(200, { "Content-Type": "image/png" }, Buffer.alloc(0));
      if (p === "/sniff/download.bin")
        return ctx.sendBuffer(200, { "Content-Type": "application/octet-stream", "Content-Disposition": "attachment" }, Buffer.alloc(64));
      if (p.endsWith(".m3u8")) return ctx.sendBuffer(200, { "Content-Type": "application/vnd.apple.mpegurl" }, Buffer.from(hlsMaster(live)));
      if (p.endsWith(".mpd")) return ctx.sendBuffer(200, { "Content-Type": "application/dash+xml" }, Buffer.from("<MPD/>"));
      return ctx.notFound();
    });
    s = await startSession();
    await s.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(20000) });
    await s.driver.get("tolva://localhost/login");
    await waitFor(async () => (await inPage(s.driver, "return document.documentElement.dataset.loginReady || ''")).ok === "true", 15000, "the sign-in page");
  });
  after(async () => {
    await s?.close();
    await provider?.close();
  });

  test("the hidden view reports the page's manifests once per document, and nothing escapes it", async () => {
    await record();
    const url = `${pageBase}/page.html`;
    const started = Date.now();
    // The window counts from the command, and the hidden view may take seconds to load the page on
    // a busy machine; the page's own script runs 6.5 s and then opens its second document.
    assert.equal(await hostInvoke("sniff_page", { url, timeoutMs: scaled(9000) }), null);
    await waitFor(async () => (await events("xt:sniff-done")).length === 1, 30000, "the end of the sniff");
    assert.ok(Date.now() - started >= 9000, "the sniff lasted its time");
    const seen = await candidates();
    const urls = seen.map((c) => c.url);
    const count = (u) => urls.filter((x) => x === u).length;
    const master = `${provider.urls[0]}/sniff/hls/master.m3u8`;
    // fetch with an absolute URL, XHR with a relative one (as given, then absolute from resource timing).
    assert.equal(count(master), 2, `once in each of the two documents\n${urls.join("\n")}`);
    assert.ok(urls.includes("media/index.m3u8?x=1"), urls.join("\n"));
    assert.ok(urls.includes(`${provider.urls[0]}/sniff/media/index.m3u8?x=1`));
    assert.ok(urls.includes("/sniff/dash/manifest.mpd"));
    for (const what of ["fetch-ok", "xhr-ok", "still-here", "page2", "popup-refused", "geo-denied", "notify-denied"])
      assert.ok(urls.includes(`/sniff/check/${what}.m3u8`), `${what}\n${urls.join("\n")}`);
    assert.ok(!urls.includes("/sniff/check/geo-allowed.m3u8"));
    // The manifest the page's player requested for its media element.
    assert.equal(count(live), 1, urls.join("\n"));
    // Five nudge ticks, the button matching two play-button selectors each time.
    const nudges = urls.filter((u) => u.startsWith("/sniff/nudge/"));
    assert.equal(nudges.length, 10, nudges.join(" "));
    const first = seen.find((c) => c.url === master);
    assert.match(first.userAgent, /AppleWebKit/);
    assert.equal(first.referer, url);
    const done = (await events("xt:sniff-done"))[0].payload;
    // The icon of the last document, which has no icon link: the origin's /favicon.ico.
    assert.equal(done.favicon, `${provider.urls[0]}/favicon.ico`);
    // Nothing left the view: no popup page, no downloaded file.
    assert.equal(provider.requests({ path: "/sniff/popup.html" }).length, 0);
    const downloads = path.join(s.user.env.HOME, "Downloads");
    assert.ok(!existsSync(downloads) || readdirSync(downloads).length === 0);
    // Its cookie stays in its own context: the main window's requests to the same server carry none.
    assert.equal(await page(`return document.cookie.includes("sniffed")`), false);
    await page(`await fetch(${JSON.stringify(`${pageBase}/cookie-echo.html`)}, { credentials: "include", mode: "no-cors" }).catch(() => {})`);
    const echo = provider.requests({ path: "/sniff/cookie-echo.html" });
    assert.equal(echo.length, 1);
    assert.ok(!String(echo[0].headers.cookie ?? "").includes("sniffed"), String(echo[0].headers.cookie));
  });

  test("a sniff lasts at least a second, a new one supersedes the old, cancel ends it once", async () => {
    await record();
    const url = `${pageBase}/page2.html`;
    const t0 = await page("return performance.now()");
    await hostInvoke("sniff_page", { url, timeoutMs: 0 });
    await waitFor(async () => (await events("xt:sniff-done")).length === 1, 15000, "the one-second sniff");
    const [done] = await events("xt:sniff-done");
    assert.ok(done.at - t0 >= 1000, `ended after ${done.at - t0} ms`);

    await record();
    await hostInvoke("sniff_page", { url, timeoutMs: 1500 });
    await hostInvoke("sniff_page", { url, timeoutMs: 2500 });
    await waitFor(async () => (await events("xt:sniff-done")).length === 1, 15000, "the superseding sniff's end");
    await sleep(1500);
    assert.equal((await events("xt:sniff-done")).length, 1);

    await record();
    await hostInvoke("sniff_page", { url, timeoutMs: 60000 });
    await waitFor(async () => (await candidates()).some((c) => c.url === "/sniff/check/page2.m3u8"), 15000, "a report");
    await hostInvoke("cancel_sniff", {});
    await waitFor(async () => (await events("xt:sniff-done")).length === 1, 5000, "the cancel's end");
    const before = (await candidates()).length;
    await sleep(1500);
    assert.equal((await candidates()).length, before, "the closed view reports nothing more");
    assert.equal((await events("xt:sniff-done")).length, 1);
    await assert.rejects(hostInvoke("sniff_page", { url: "file:///etc/passwd", timeoutMs: 0 }), /url must be http or https/);
  });

  test("a page flooding the report commands stays capped and the main window keeps answering", async () => {
    await record();
    await page(`window.__gaps = []; let last = performance.now(); window.__ticker = setInterval(() => { const now = performance.now(); window.__gaps.push(now - last); last = now; }, 50);`);
    await hostInvoke("sniff_page", { url: `${pageBase}/flood.html`, timeoutMs: 60000 });
    await waitFor(async () => (await candidates()).length >= 1000, 30000, "the flood");
    await sleep(3500);
    const flood = (await candidates()).filter((c) => c.url.startsWith("/flood/"));
    await hostInvoke("cancel_sniff", {});
    const gaps = await page(`clearInterval(window.__ticker); return window.__gaps`);
    assert.equal(flood.length, 1000, "capped at 1,000 events per sniff");
    const worst = Math.max(...gaps);
    assert.ok(worst < 3000, `the main page's timer was held up ${worst.toFixed(0)} ms`);
    console.log(`flood: worst main-page timer gap ${worst.toFixed(0)} ms over ${gaps.length} ticks`);
  });

  // The dialog as a new user meets it: the button on the URL tab, the address, the results, a save.
  const openDialog = async () => {
    await page(`document.getElementById("tab-m3u").click()`);
    assert.equal(await page(`return getComputedStyle(document.getElementById("addFromWebsiteBtn")).display !== "none"`), true);
    await (await s.driver.findElement({ css: "#addFromWebsiteBtn" })).click();
    await waitFor(() => page(`return !!document.getElementById("add-from-website-dialog")?.open`), 5000, "the dialog");
  };
  const findStreams = async () => {
    await record();
    const field = await s.driver.findElement({ css: "#add-from-website-dialog-url" });
    await field.sendKeys(`${pageBase}/watch.html`);
    await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="start"]' })).click();
    await waitFor(() => page(`return document.querySelector('#add-from-website-dialog [data-role="progress"]')?.dataset.stage === "waiting"`), 20000, "a stream to appear");
  };
  const endSniffNow = async () => {
    // Once the player's playlists and the DASH fallback are in, end the native sniff as its timer would.
    await waitFor(async () => {
      const urls = (await candidates()).map((c) => c.url);
      return urls.includes(live) && urls.some((u) => u.endsWith("/sniff/dash/manifest.mpd"));
    }, 20000, "the page's manifests");
    await hostInvoke("cancel_sniff", {});
    await waitFor(() => page(`return document.querySelectorAll('#add-from-website-dialog .xt-afw__row').length > 0`), 10000, "the results");
  };

  test("the dialog lists the streams, masters first, and saves one as a playlist", async () => {
    await s.driver.get("tolva://localhost/login");
    await waitFor(async () => (await inPage(s.driver, "return document.documentElement.dataset.loginReady || ''")).ok === "true", 15000, "the sign-in page");
    await openDialog();
    await screenshot("input-dark");
    await findStreams();
    await screenshot("progress-dark");
    await endSniffNow();
    const rows = await page(`return [...document.querySelectorAll('#add-from-website-dialog .xt-afw__row')].map((r) =>
      [...r.querySelectorAll(".xt-afw__badge, .xt-afw__name")].map((b) => b.textContent).join(" "))`);
    const liveName = new URL(live).pathname.split("/").slice(-2).join("/");
    // The relative DASH request and its absolute form from resource timing are one stream.
    assert.deepEqual(rows, ["HLS Recommended hls/master.m3u8", `HLS ${liveName}`, "DASH dash/manifest.mpd"]);
    await screenshot("results-dark");
    await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="pick"][data-index="0"]' })).click();
    const name = await s.driver.findElement({ css: "#add-from-website-dialog-name" });
    assert.equal(await name.getAttribute("value"), new URL(provider.urls[0]).host);
    await screenshot("name-dark");
    await name.clear();
    await name.sendKeys("Test channel");
    await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="save"]' })).click();
    await waitFor(() => page(`return !document.getElementById("add-from-website-dialog").open`), 10000, "the dialog to close");
    const doc = await page(`return JSON.parse(localStorage.getItem("xt_playlists") || "{}")`);
    const entry = doc.entries.find((e) => e.title === "Test channel");
    assert.equal(entry.type, "m3u");
    assert.equal(entry.url, `${provider.urls[0]}/sniff/hls/master.m3u8`);
    assert.equal(entry.sourcePageUrl, `${pageBase}/watch.html`);
    assert.equal(entry.logo, `${provider.urls[0]}/sniff/icon.png`);
    assert.match(entry.streamHeaders.userAgent, /AppleWebKit/);
    assert.equal(entry.streamHeaders.referer, `${pageBase}/watch.html`);
    assert.equal(doc.selectedId, entry._id);
  });

  test("two found streams go into a new custom playlist through the add-to-custom dialog", async () => {
    await s.driver.get("tolva://localhost/login");
    await waitFor(async () => (await inPage(s.driver, "return document.documentElement.dataset.loginReady || ''")).ok === "true", 15000, "the sign-in page");
    await openDialog();
    await findStreams();
    await endSniffNow();
    for (const i of [2, 0]) await (await s.driver.findElement({ css: `#add-from-website-dialog [data-role="select"][data-index="${i}"]` })).click();
    const add = await s.driver.findElement({ css: '#add-from-website-dialog [data-role="add-selected"]' });
    assert.equal(await add.getText(), "Add 2 to custom playlist");
    await add.click();
    await waitFor(() => page(`return !!document.getElementById("add-to-custom-dialog")?.open`), 5000, "the add-to-custom dialog");
    await (await s.driver.findElement({ css: '#add-to-custom-dialog [data-role="new"]' })).click();
    await (await s.driver.findElement({ css: "#add-to-custom-dialog-name" })).sendKeys("From the web");
    await (await s.driver.findElement({ css: '#add-to-custom-dialog [data-role="create"]' })).click();
    await waitFor(() => page(`return !document.getElementById("add-from-website-dialog").open && !document.getElementById("add-to-custom-dialog").open`), 10000, "both dialogs to close");
    const doc = await page(`return JSON.parse(localStorage.getItem("xt_playlists") || "{}")`);
    assert.ok(doc.entries.some((e) => e.type === "custom" && e.title === "From the web"), JSON.stringify(doc.entries.map((e) => e.title)));
  });

  test("the dialog in light and in Arabic; Escape closes it and stops the sniff", async () => {
    for (const [theme, locale] of [["light", null], ["dark", "ar"]]) {
      await page(`localStorage.setItem("xt_theme", ${JSON.stringify(theme)}); ${locale ? `localStorage.setItem("xt_locale", "${locale}")` : `localStorage.removeItem("xt_locale")`}`);
      await s.driver.get("tolva://localhost/login");
      await waitFor(async () => (await inPage(s.driver, "return document.documentElement.dataset.loginReady || ''")).ok === "true", 15000, "the sign-in page");
      const tag = locale ?? theme;
      await openDialog();
      await screenshot(`input-${tag}`);
      await findStreams();
      await screenshot(`progress-${tag}`);
      await endSniffNow();
      await screenshot(`results-${tag}`);
      await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="pick"][data-index="1"]' })).click();
      await screenshot(`name-${tag}`);
      await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="back"]' })).click();
      if (locale) assert.equal(await page(`return document.documentElement.dir`), "rtl");
    }
    // Escape while a sniff runs: the dialog closes and the native sniff ends at once.
    await record();
    await page(`document.querySelector('#add-from-website-dialog [data-role="cancel"]').click()`);
    await openDialog();
    await findStreams();
    await (await s.driver.findElement({ css: "#add-from-website-dialog" })).sendKeys("\uE00C");
    await waitFor(() => page(`return !document.getElementById("add-from-website-dialog").open`), 5000, "the dialog to close");
    await waitFor(async () => (await events("xt:sniff-done")).length >= 1, 5000, "the native end");
    await page(`localStorage.removeItem("xt_locale"); localStorage.setItem("xt_theme", "dark")`);
  });

  test("from the settings page, a page without streams shows the empty text and Back returns to its address", async () => {
    for (const [theme, locale] of [["dark", null], ["light", null], ["dark", "ar"]]) {
      await page(`localStorage.setItem("xt_theme", ${JSON.stringify(theme)}); ${locale ? `localStorage.setItem("xt_locale", "${locale}")` : `localStorage.removeItem("xt_locale")`}`);
      await s.driver.get("tolva://localhost/settings");
      const button = "#settings-add-from-website";
      await waitFor(() => page(`const b = document.querySelector(${JSON.stringify(button)}); return !!b && getComputedStyle(b).display !== "none"`), 15000, "the settings button");
      await page(`document.querySelector(${JSON.stringify(button)}).scrollIntoView({ block: "center" })`);
      await (await s.driver.findElement({ css: button })).click();
      await waitFor(() => page(`return !!document.getElementById("add-from-website-dialog")?.open`), 5000, "the dialog");
      await (await s.driver.findElement({ css: "#add-from-website-dialog-url" })).sendKeys(`${pageBase}/empty.html`);
      const loads = provider.requests({ path: "/sniff/empty.html" }).length;
      await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="start"]' })).click();
      await waitFor(() => provider.requests({ path: "/sniff/empty.html" }).length > loads, 20000, "the page in the hidden view");
      await waitFor(() => page(`return document.querySelector('#add-from-website-dialog [data-role="progress"]') !== null`), 5000, "the progress");
      await hostInvoke("cancel_sniff", {});
      await waitFor(() => page(`return document.querySelector('#add-from-website-dialog [data-role="failure"]')?.dataset.reason || ""`), 10000, "the failure");
      assert.equal(await page(`return document.querySelector('#add-from-website-dialog [data-role="failure"]').dataset.reason`), "empty");
      await screenshot(`failure-${locale ?? theme}`);
      await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="back"]' })).click();
      assert.equal(await page(`return document.getElementById("add-from-website-dialog-url").value`), `${pageBase}/empty.html`);
      await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="cancel"]' })).click();
    }
    await page(`localStorage.removeItem("xt_locale"); localStorage.setItem("xt_theme", "dark")`);
  });
});
