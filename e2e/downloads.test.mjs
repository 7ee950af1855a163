// Downloads in the real program against a local range server on 127.0.0.1:
// a fresh transfer with its sidecar (byte for byte), an early end then Resume,
// a resume answered 416, a resume answered 200 (truncated and restarted), the
// collision rule, Remove deleting the file, sidecar and .nfo, a transfer left
// by quitting the program and resumed by the next start on the same folders,
// a stall (the page's clock moved past the 30 s limit), the folder scan after the list was lost,
// and the password of a stream address kept out of every stored copy.
// Screenshots of the page empty, active with throughput, and finished, in
// dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { buildDir, inPage, makeUser, privateKeyring, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SIZE = 3 * 1024 * 1024 + 123;
const BODY = Buffer.alloc(SIZE);
for (let i = 0; i < SIZE; i++) BODY[i] = (i * 31 + (i >> 8)) & 0xff;
const PASS = "Dl-Secret-93k";

// Modes by the first path segment: ok, cut (closes after a third of the body), slow (paced),
// stall (sends 64 KiB, then nothing), norange (always 200), star (206 with an unknown total).
function startServer() {
  const hits = [];
  const server = http.createServer((req, res) => {
    // An Xtream film address ("/movie/USER/PASS/ID.ext") is answered whole, with ranges.
    const first = req.url.split("/")[1];
    const mode = first === "movie" ? "ok" : first;
    const range = /^bytes=(\d+)-$/.exec(String(req.headers.range ?? ""));
    hits.push({ url: req.url, range: req.headers.range ?? null });
    const cors = { "access-control-allow-origin": "*", "access-control-expose-headers": "content-length, content-range" };
    let start = range ? Number(range[1]) : 0;
    if (mode === "norange") start = 0;
    if (start >= SIZE && range) {
      res.writeHead(416, { ...cors, "content-range": `bytes */${SIZE}` });
      return res.end();
    }
    const part = BODY.subarray(start);
    const headers = { ...cors, "content-type": "video/mp4", "content-length": String(part.length) };
    if (range && mode !== "norange") {
      res.writeHead(206, { ...headers, "content-range": `bytes ${start}-${SIZE - 1}/${mode === "star" ? "*" : SIZE}` });
    } else res.writeHead(200, headers);
    if (mode === "cut") {
      res.write(part.subarray(0, Math.floor(SIZE / 3)));
      return setTimeout(() => res.destroy(), 800);
    }
    if (mode === "stall") {
      res.write(part.subarray(0, 65536));
      return; // the connection stays open and silent
    }
    // "slow" paces a first request only; a resume (with Range) is answered at once.
    if (mode === "slow" && !range) {
      let at = 0;
      const tick = setInterval(() => {
        if (res.destroyed) return clearInterval(tick);
        // About 13 s for the whole body: a loaded machine still pauses or quits mid-transfer.
        const chunk = part.subarray(at, at + 24 * 1024);
        at += chunk.length;
        if (at >= part.length) {
          clearInterval(tick);
          return res.end(chunk);
        }
        res.write(chunk);
      }, 100);
      res.on("close", () => clearInterval(tick));
      return;
    }
    res.end(part);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, hits, base: `http://127.0.0.1:${server.address().port}` })));
}

describe("downloads", () => {
  let srv, user, keyring, s, bundle, folder;
  const page = async (body, ...args) => {
    const r = await inPage(s.driver, body, ...args);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  };
  const list = () => page("return JSON.parse(localStorage.getItem('xt_downloads') || '[]')");
  const record = async (id) => (await list()).find((r) => r.id === id);
  const waitStatus = async (id, status, ms = 30000) => {
    try {
      await waitFor(async () => (await record(id))?.status === status, ms, `${id} to be ${status}`);
    } catch (e) {
      const logs = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
      const lines = existsSync(logs)
        ? readdirSync(logs).flatMap((f) => readFileSync(path.join(logs, f), "utf8").split("\n")).filter((l) => l.includes("download"))
        : [];
      throw new Error(`${e.message}; the record: ${JSON.stringify(await record(id).catch(() => null))}\n${lines.slice(-15).join("\n")}`);
    }
  };
  const dm = (call, ...args) => page(`return await window.__xtModules.downloads.${call}`, ...args);
  let loads = 0;
  // The page's own manager has resumed what it had by then; the test's handle to the manager is injected after.
  const openPage = async () => {
    await s.driver.get(`tolva://localhost/downloads?v=${++loads}`);
    await waitFor(async () => (await inPage(s.driver, "return document.getElementById('downloads-summary') ? 'y' : ''")).ok === "y", 20000, "the page");
    await sleep(1800);
    await loadModules(s.driver, bundle);
  };
  const start = (url, title, extra = {}) =>
    page(
      `const [url, title, extra] = args; return await window.__xtModules.downloads.startDownload({ url, title, ...extra });`,
      url,
      title,
      extra,
    );
  const screenshot = async (name) => {
    await sleep(400);
    const png = Buffer.from(await s.driver.takeScreenshot(), "base64");
    const dir = path.join(buildDir, "e2e");
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, `downloads-${name}.png`), png);
  };
  const sameAsBody = (file) => {
    const got = readFileSync(file);
    return got.length === SIZE && got.equals(BODY);
  };

  before(async () => {
    srv = await startServer();
    bundle = await bundleModules(["downloads"]);
    user = makeUser();
    folder = path.join(user.env.HOME, "Downloads", "Tolva");
    keyring = await privateKeyring(user);
    s = await startSession({ user, keepUser: true, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await s.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(20000) });
    await s.driver.manage().window().setRect({ width: 1280, height: 860 });
    await s.driver.get("tolva://localhost/downloads");
    await page(`localStorage.setItem("xt_download_dir", ${JSON.stringify(folder)}); localStorage.setItem("xt_write_nfo", "1");`);
  });
  after(async () => {
    await s?.close();
    await keyring?.stop();
    await new Promise((r) => srv.server.close(r));
    srv.server.closeAllConnections?.();
    if (user) rmSync(user.dir, { recursive: true, force: true });
  });

  test("the empty page", async () => {
    await openPage();
    assert.equal(await page("return document.getElementById('downloads-summary').textContent"), "Movies and series episodes you save will appear here.");
    assert.equal(await page("return document.getElementById('downloads-active-section').classList.contains('hidden')"), true);
    assert.equal(await page("return !document.querySelector('#downloads-done-list [data-empty]').classList.contains('hidden')"), true);
    assert.equal(await page("return document.getElementById('downloads-folder-path').textContent"), folder);
    for (const [theme, locale, name] of [["dark", "en", "empty-dark"], ["light", "en", "empty-light"], ["dark", "ar", "empty-arabic"]]) {
      await page(`localStorage.setItem('xt_theme', ${JSON.stringify(theme)}); localStorage.setItem('xt_locale', ${JSON.stringify(locale)});`);
      await openPage();
      await screenshot(name);
    }
    await page("localStorage.setItem('xt_theme', 'dark'); localStorage.removeItem('xt_locale');");
  });

  test("a folder the host does not write to (the home folder itself) is refused with the reason; nothing is listed", async () => {
    await openPage();
    const home = user.env.HOME;
    await page(`localStorage.setItem("xt_download_dir", args[0]);`, home);
    try {
      const r = await inPage(s.driver, `return await window.__xtModules.downloads.startDownload({ url: args[0], title: "Home film" });`, `${srv.base}/movie/alice/${PASS}/100009.mp4`);
      assert.equal(r.err, `Downloads can't go to ${home}. Choose a folder inside your home folder, such as Downloads or Videos.`);
      assert.equal(await page("return (await window.__xtModules.downloads.listDownloads()).length"), 0);
    } finally {
      await page(`localStorage.setItem("xt_download_dir", args[0]);`, folder);
    }
  });

  test("a fresh download writes the file, its sidecar and .nfo; credentials stay out of stored copies", async () => {
    await openPage();
    const url = `${srv.base}/movie/alice/${PASS}/100001.mp4`;
    const source = { kind: "vod", playlistId: "pl-1", id: "100001", logo: null };
    const id = await start(url, "Film: One", {
      source,
      nfo: { type: "movie", title: "Film: One", year: "2020", rating: 7.0, genre: "Drama" },
    });
    await waitStatus(id, "done");
    const rec = await record(id);
    assert.equal(rec.path, path.join(folder, "Film_ One.mp4"));
    assert.ok(sameAsBody(rec.path));
    assert.equal(rec.bytesDone, SIZE);
    assert.equal(rec.bytesTotal, SIZE);
    const sidecar = path.join(folder, ".xtream-meta", "Film_ One.json");
    await waitFor(() => existsSync(sidecar) && existsSync(path.join(folder, "Film_ One.nfo")), 10000, "sidecar and .nfo");
    const side = JSON.parse(readFileSync(sidecar, "utf8"));
    const expected =
      JSON.stringify(
        { schema: 1, mediaFile: "Film_ One.mp4", title: "Film: One", url: side.url, bytesTotal: SIZE, downloadedAt: side.downloadedAt, source },
        null,
        2,
      );
    assert.equal(readFileSync(sidecar, "utf8"), expected);
    assert.equal(
      readFileSync(path.join(folder, "Film_ One.nfo"), "utf8"),
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<movie>\n  <title>Film: One</title>\n  <year>2020</year>\n  <genre>Drama</genre>\n  <rating>7</rating>\n</movie>\n',
    );
    // The password is in the credential store only: the stored address holds a marker in its place.
    assert.equal(side.url, rec.url);
    assert.match(side.url, /\/movie\/alice\/\u0001xs:\d+\u0001\/100001\.mp4$/);
    const stored = await page("return localStorage.getItem('xt_downloads')");
    assert.equal(stored.includes(PASS), false, "no password in xt_downloads");
    assert.equal(readFileSync(sidecar, "utf8").includes(PASS), false, "no password in the sidecar");
    for (const f of readdirSync(path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs"))) {
      const text = readFileSync(path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs", f), "utf8");
      assert.equal(text.includes(PASS), false, `no password in ${f}`);
    }
    // The lookup finds it by the address the caller knows, and the web view reads it through its asset address.
    const src = await dm("getLocalPlaybackSrc(args[0])", url);
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\//);
    const head = await page("const r = await fetch(args[0], { headers: { Range: 'bytes=0-15' } }); return [r.status, (await r.arrayBuffer()).byteLength]", src);
    assert.deepEqual(head, [206, 16]);
    // A second download of the same title gets " (2)".
    const id2 = await start(`${srv.base}/ok/two.mp4`, "Film: One");
    await waitStatus(id2, "done");
    assert.equal((await record(id2)).path, path.join(folder, "Film_ One (2).mp4"));
    await openPage();
    await screenshot("finished-dark");
  });

  test("a long Arabic or CJK title: the film, its sidecar and its .nfo are written with names within 255 bytes, and Remove takes all three", async () => {
    await openPage();
    const titles = [["100011", "ع".repeat(130)], ["100012", "画".repeat(84)]];
    for (const [film, title] of titles) {
      const id = await start(`${srv.base}/movie/alice/${PASS}/${film}.mp4`, title, { nfo: { type: "movie", title } });
      await waitStatus(id, "done");
      const rec = await record(id);
      assert.ok(sameAsBody(rec.path), title.slice(0, 3));
      const base = path.basename(rec.path, ".mp4");
      assert.ok(title.startsWith(base) && base.length > 60, base);
      const files = [rec.path, path.join(folder, ".xtream-meta", `${base}.json`), path.join(folder, `${base}.nfo`)];
      for (const f of files) assert.ok(Buffer.byteLength(path.basename(f)) <= 255, `${Buffer.byteLength(path.basename(f))} bytes`);
      await waitFor(() => files.every((f) => existsSync(f)), 10000, "the film, its sidecar and its .nfo");
      assert.equal(JSON.parse(readFileSync(files[1], "utf8")).mediaFile, path.basename(rec.path));
      assert.match(readFileSync(files[2], "utf8"), new RegExp(`<title>${title}</title>`));
      await dm("removeDownload(args[0])", id);
      await waitFor(() => files.every((f) => !existsSync(f)), 10000, "the three files gone");
    }
    assert.deepEqual(readdirSync(path.join(folder, ".xtream-meta")).filter((n) => n.endsWith(".tmp")), [], "no temporary file stays");
  });

  test("an early end fails with the size mismatch; Resume continues from the file's size", async () => {
    await openPage();
    const id = await start(`${srv.base}/cut/c.mp4`, "Cut short");
    await waitStatus(id, "error");
    const rec = await record(id);
    assert.match(rec.error, /^Size mismatch after resume: got \d+ bytes, expected 3145851\./);
    const partial = statSync(rec.path).size;
    assert.ok(partial > 0 && partial < SIZE);
    // Resume against the same address is cut again; against the full answer it completes. Point the record there.
    await page(`const l = JSON.parse(localStorage.getItem('xt_downloads')); l.find((r) => r.id === args[0]).url = args[1];
      localStorage.setItem('xt_downloads', JSON.stringify(l));`, id, `${srv.base}/ok/c.mp4`);
    const before = srv.hits.length;
    await dm("resumeDownload(args[0])", id);
    await waitStatus(id, "done");
    assert.ok(sameAsBody(rec.path));
    assert.equal(srv.hits.slice(before).find((h) => h.url === "/ok/c.mp4").range, `bytes=${partial}-`);
  });

  test("a resume answered 416 ends done; one answered 200 starts over", async () => {
    await openPage();
    const full = path.join(folder, "Whole.mp4");
    writeFileSync(full, BODY);
    const garbage = path.join(folder, "Garbage.mp4");
    writeFileSync(garbage, Buffer.alloc(1000, 7));
    const recs = [
      { id: "r416", url: `${srv.base}/ok/whole.mp4`, title: "Whole", path: full, ext: "mp4", bytesDone: 0, bytesTotal: 0, status: "paused", startedAt: Date.now(), error: "", source: null, nfo: null, userPaused: true },
      { id: "r200", url: `${srv.base}/norange/g.mp4`, title: "Garbage", path: garbage, ext: "mp4", bytesDone: 1000, bytesTotal: 0, status: "paused", startedAt: Date.now(), error: "", source: null, nfo: null, userPaused: true },
    ];
    await page("const l = JSON.parse(localStorage.getItem('xt_downloads') || '[]'); localStorage.setItem('xt_downloads', JSON.stringify([...args[0], ...l]))", recs);
    await dm("resumeDownload('r416')");
    await waitStatus("r416", "done");
    const r416 = await record("r416");
    assert.deepEqual([r416.bytesDone, r416.bytesTotal], [SIZE, SIZE]);
    assert.equal(existsSync(path.join(folder, ".xtream-meta", "Whole.json")), false, "no sidecar after a 416");
    await dm("resumeDownload('r200')");
    await waitStatus("r200", "done");
    assert.ok(sameAsBody(garbage), "the partial file was truncated and fetched again");
  });

  test("Remove deletes the file, its sidecar and its .nfo", async () => {
    await openPage();
    const rec = (await list()).find((r) => r.title === "Film: One" && r.path.endsWith("Film_ One.mp4"));
    const files = [rec.path, path.join(folder, ".xtream-meta", "Film_ One.json"), path.join(folder, "Film_ One.nfo")];
    for (const f of files) assert.ok(existsSync(f), f);
    // Through the page: the finished row's Delete and the question's Delete.
    // The finished list draws after the page's first second on a busy machine: its row is waited for.
    const remove = `#downloads-done-list [data-id="${rec.id}"] .dl-btn--icon`;
    await waitFor(async () => (await page(`return !!document.querySelector('${remove}')`)) === true, 20000, "the finished row");
    await page(`document.querySelector('${remove}').click()`);
    await waitFor(async () => (await page("return document.getElementById('downloads-delete-dialog').open")) === true, 5000, "the question");
    assert.equal(await page("return document.getElementById('downloads-delete-body').textContent"), '"Film: One" will be removed from disk.');
    await page("document.getElementById('downloads-delete-confirm').click()");
    await waitFor(() => files.every((f) => !existsSync(f)), 10000, "the three files gone");
    assert.equal(await record(rec.id), undefined);
  });

  test("a transfer left by quitting resumes at the next start on the same folders", async () => {
    await openPage();
    const id = await start(`${srv.base}/slow/s.mp4`, "Slow one");
    await waitFor(async () => ((await record(id))?.bytesDone ?? 0) > 300_000, 20000, "some progress");
    const file = (await record(id)).path;
    await s.close();
    const partial = statSync(file).size;
    assert.ok(partial > 0 && partial < SIZE, `a partial file (${partial})`);
    s = await startSession({ user, keepUser: true, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await s.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(20000) });
    await s.driver.get("tolva://localhost/downloads");
    const before = srv.hits.length;
    await waitStatus(id, "done", 60000);
    assert.ok(sameAsBody(file));
    const resumed = srv.hits.slice(before).find((h) => h.url === "/slow/s.mp4");
    assert.match(resumed.range, /^bytes=\d+-$/);
    assert.ok(Number(/\d+/.exec(resumed.range)[0]) >= partial);
  });

  test("the folder scan re-adds finished files from their sidecars after the list was lost", async () => {
    await openPage();
    const before = (await list()).filter((r) => r.status === "done").length;
    await page("localStorage.removeItem('xt_downloads')");
    writeFileSync(path.join(folder, ".xtream-meta", "broken.json"), "{ not json");
    writeFileSync(path.join(folder, ".xtream-meta", "escape.json"), JSON.stringify({ schema: 1, mediaFile: "../outside.mp4", title: "x" }));
    const meta = path.join(folder, ".xtream-meta");
    const sidecars = readdirSync(meta).filter((n) => n.endsWith(".json"));
    const good = sidecars.filter((n) => !["broken.json", "escape.json"].includes(n));
    const r = await dm("scanDownloadFolder()");
    assert.deepEqual(r, { scanned: sidecars.length, imported: good.length, skipped: 1, missing: 1 });
    assert.ok(good.length >= 3 && good.length <= before, `${good.length} sidecars of ${before} finished records`);
    const back = await list();
    assert.equal(back.length, good.length);
    for (const rec of back) assert.ok(existsSync(rec.path) && rec.path.startsWith(folder + "/"), rec.path);
    const again = await dm("scanDownloadFolder()");
    assert.equal(again.imported, 0);
  });

  test("screenshots of transfers in progress with their throughput", async () => {
    for (const [theme, locale, name] of [["dark", "en", "active-dark"], ["light", "en", "active-light"], ["dark", "ar", "active-arabic"]]) {
      await page(`localStorage.setItem('xt_theme', ${JSON.stringify(theme)}); localStorage.setItem('xt_locale', ${JSON.stringify(locale)});`);
      await openPage();
      const id = await start(`${srv.base}/slow/${name}.mp4`, `Paced ${name}`);
      await waitFor(async () => ((await record(id))?.bytesDone ?? 0) > 900_000, 20000, "progress");
      await waitFor(async () => (await page("return document.getElementById('downloads-throughput-now').textContent")) !== "0 B/s", 10000, "a rate");
      await screenshot(name);
      await dm("pauseDownload(args[0])", id);
      await waitStatus(id, "paused");
    }
    await page("localStorage.setItem('xt_theme', 'dark'); localStorage.removeItem('xt_locale');");
    assert.match(await page("return document.getElementById('downloads-summary').textContent"), /paused/);
  });

  // The stall limit is the page's 30 s; rather than wait it out, the page's clock (Date.now, which the
  // watchdog reads on its real 5 s ticks) is moved on: 15 s later it is still downloading for a whole
  // tick, 31 s later the next tick marks it stalled.
  test("no data for 30 s marks the download stalled", { timeout: scaled(60000) }, async () => {
    await openPage();
    const id = await start(`${srv.base}/stall/x.mp4`, "Stalls");
    await waitFor(async () => ((await record(id))?.bytesDone ?? 0) >= 65536, 15000, "the first bytes").catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await list())}`);
    });
    await page(`const now = Date.now.bind(Date); window.__xtClockShift = 0; Date.now = () => now() + window.__xtClockShift;
      window.__xtClockShift = 15000;`);
    const t0 = Date.now();
    while (Date.now() - t0 < 5600) {
      assert.equal((await record(id)).status, "downloading", "no stall 15 s after the last data");
      await sleep(400);
    }
    await page("window.__xtClockShift = 31000;");
    await waitStatus(id, "stalled", 20000);
    assert.equal((await record(id)).error, "No data received for 30s. Tap Resume to retry.");
    await openPage();
    // The page draws its rows after it has read the list.
    const shown = await waitFor(() => page("return document.querySelector(`#downloads-active-list [data-id='${args[0]}'] .dl-status`)?.textContent ?? null", id), 10000, "the stalled row");
    assert.match(shown, /Stalled/);
  });
});
