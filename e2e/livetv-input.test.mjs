// The live TV page against a hostile M3U playlist served on 127.0.0.1: a name of
// 10,000 characters, names with markup, a logo that never answers and one that
// is a web page, two channels under one guide id, a garbage catch-up template,
// a guide address that answers HTML and a stream address carrying credentials.
// Text stays text, the page keeps answering, and no credential reaches the
// page's text or the program's log.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import http from "node:http";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { waitFor } from "./harness.mjs";
import { Key, liveTvFixture } from "./livetv-support.mjs";

const run = promisify(execFile);
const SECRET_PW = "s3cr3t-PW";
const SECRET_TOKEN = "t0k3n-SECRET";
const LONG = "N".repeat(10_000);
// (No "=" in it: key=value pairs in an M3U title are read as the entry's attributes.)
const MARKUP = `<b>Bold</b><script>window.__xtPwned()</script> & <i>it</i>`;

let server;
let base;
const hanging = new Set();
const seen = [];

function playlistText() {
  const entry = (attrs, name, url) => `#EXTINF:-1 ${attrs},${name}\n${url}`;
  return [
    `#EXTM3U x-tvg-url="${base}/guide.xml"`,
    entry(`tvg-id="long.x" tvg-logo="${base}/hang.png" group-title="Odd"`, LONG, `${base}/s/long.ts`),
    entry(`tvg-id="markup.x" tvg-logo="${base}/page.html" group-title="Odd"`, MARKUP, `${base}/s/markup.ts`),
    entry(`tvg-id="dup.x" group-title="Odd"`, "Twin One", `${base}/s/twin-a.ts`),
    entry(`tvg-id="dup.x" group-title="Odd"`, "Twin Two", `${base}/s/twin-b.ts`),
    entry(`tvg-id="garbage.x" catchup="default" catchup-days="x7" catchup-source="{utc:}{Y-{{%%}}/{offset:abc}" group-title="Odd"`, "Garbage Catchup", `${base}/s/garbage.ts`),
    entry(`tvg-id="secret.x" group-title="Odd"`, "Secret Stream", `${base.replace("http://", `http://alice:${SECRET_PW}@`)}/s/secret.m3u8?token=${SECRET_TOKEN}`),
    "",
  ].join("\n");
}

const t = liveTvFixture({
  live: 20,
  playlists: () => [{ type: "m3u", title: "Odd playlist", url: `${base}/odd.m3u` }],
});
const { page } = t;

before(async () => {
  server = http.createServer((req, res) => {
    seen.push(req.url);
    if (req.url === "/odd.m3u") return res.writeHead(200, { "content-type": "audio/x-mpegurl" }).end(playlistText());
    // Never answered: the page must not wait on it.
    if (req.url === "/hang.png") return void hanging.add(res);
    if (req.url === "/page.html" || req.url === "/guide.xml") return res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><html><body><h1>Login</h1></body></html>");
    res.writeHead(403, { "content-type": "text/plain" }).end("forbidden");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}`;
  await t.start();
  await t.openLiveTv();
});

after(async () => {
  for (const res of hanging) res.destroy();
  await t.stop();
  await new Promise((r) => server.close(r));
});

const rowNames = () => page(`return [...document.querySelectorAll("#viewport .channel-row:not([data-skeleton]) .channel-name__text")].map((e) => e.textContent);`);

describe("live TV page: a hostile playlist", () => {
  test("every entry is listed as text; markup builds no element and runs nothing; the long name keeps its row's height", async () => {
    await t.waitPainted(6);
    const names = await rowNames();
    assert.ok(names.includes(MARKUP), JSON.stringify(names.map((n) => n.slice(0, 40))));
    assert.ok(names.includes(LONG));
    assert.deepEqual(names.filter((n) => n.startsWith("Twin")).sort(), ["Twin One", "Twin Two"]);
    assert.equal(await page(`return document.querySelectorAll("#viewport .channel-row b, #viewport .channel-row i, #viewport .channel-row script").length;`), 0);
    const heights = await page(`return [...document.querySelectorAll("#viewport .channel-row:not([data-skeleton])")].map((r) => Math.round(r.getBoundingClientRect().height));`);
    assert.equal(new Set(heights).size, 1, `row heights: ${heights}`);
    // The logo that never answers holds nothing up: the page answers and search filters.
    await waitFor(() => seen.includes("/hang.png") && seen.includes("/page.html"), 20000, "both logos asked for");
    // The logo that is a web page gives way to the row's placeholder.
    await waitFor(() => page(`return [...document.querySelectorAll("#viewport img")].every((i) => !i.src.endsWith("/page.html"));`), 20000, "the broken logo removed");
    await page(`const s = document.getElementById("search"); s.value = "bold"; s.dispatchEvent(new Event("input", { bubbles: true }));`);
    await t.waitUntil(async () => (await t.state()).visible === 1, 15000, "one match for bold");
    assert.deepEqual(await rowNames(), [MARKUP]);
    await page(`const s = document.getElementById("search"); s.value = ""; s.dispatchEvent(new Event("input", { bubbles: true }));`);
    await t.waitUntil(async () => (await t.state()).visible === 6, 15000, "the whole list again");
  });

  test("two channels under one guide id tune their own addresses; a garbage catch-up template tunes live", async () => {
    const ids = await page(`return Object.fromEntries(window.__xtLiveTv.page.channels.map((c) => [c.name, c.id]));`);
    assert.notEqual(ids["Twin One"], ids["Twin Two"]);
    await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, ids["Twin Two"]);
    await t.waitUntil(async () => /twin-b\.ts/.test((await t.state()).tune?.src ?? ""), 30000, "the second twin's address");
    await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, ids["Garbage Catchup"]);
    await t.waitUntil(async () => /garbage\.ts/.test((await t.state()).tune?.src ?? ""), 30000, "the live address of the garbage catch-up channel");
  });

  test("a refused stream with credentials in its address: the failure panel, and no credential in the page or the log", async () => {
    const id = await page(`return window.__xtLiveTv.page.channels.find((c) => c.name === "Secret Stream").id;`);
    await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
    await t.waitUntil(async () => page(`return !!document.querySelector("#player-wrap [data-playback-failure] [data-failure-reason]") && window.__xtLiveTv.page.currentChannelId === args[0];`, id), 120000, "the failure panel");
    assert.ok(seen.some((u) => u.startsWith("/s/secret.m3u8")), "the stream was asked for");
    const text = await page(`return document.body.innerText + " " + [...document.querySelectorAll("[title], [aria-label]")].map((e) => e.title + " " + e.getAttribute("aria-label")).join(" ");`);
    for (const secret of [SECRET_PW, SECRET_TOKEN]) assert.equal(text.includes(secret), false, `${secret} on the page`);
    const logs = path.join(t.session.user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
    const log = readdirSync(logs).map((f) => readFileSync(path.join(logs, f), "utf8")).join("\n");
    assert.ok(log.includes("[xt:livetv]"), "the page logged the tune");
    for (const secret of [SECRET_PW, SECRET_TOKEN]) assert.equal(log.includes(secret), false, `${secret} in the log`);
  });

  test("the stream diagnostic of that channel: its dialog and its copied report name the stream without the credentials", async () => {
    await page(`const s = document.getElementById("search"); s.value = "secret"; s.dispatchEvent(new Event("input", { bubbles: true }));`);
    await t.waitUntil(async () => (await t.state()).visible === 1, 15000, "one match for secret");
    await t.openChannelMenu(0);
    await page(`document.activeElement.click();`);
    await t.waitUntil(async () => page(`const d = document.getElementById("stream-diagnostic-dialog"); return !!d?.open && !!d.querySelector('[data-role="verdict"]').dataset.verdict;`), 60000, "the diagnostic's verdict");
    const shown = await page(`return document.getElementById("stream-diagnostic-dialog").textContent;`);
    assert.match(shown, /secret\.m3u8/);
    await page(`document.querySelector('#stream-diagnostic-dialog [data-role="copy"]').click();`);
    let copied = "";
    await waitFor(async () => {
      const r = await run("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: t.session.display }, timeout: 5000 }).catch(() => ({ stdout: "" }));
      copied = r.stdout;
      return copied.includes("secret.m3u8");
    }, 20000, "the copied report");
    for (const secret of [SECRET_PW, SECRET_TOKEN]) {
      assert.equal(shown.includes(secret), false, `${secret} in the dialog`);
      assert.equal(copied.includes(secret), false, `${secret} in the copied report`);
    }
    await t.driver.actions().sendKeys(Key.ESCAPE).perform();
  });
});
