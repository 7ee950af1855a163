// The host plugins from the page of the real program under Xvfb: every
// implemented command answers the page; the store survives a restart; the
// credential store goes through a real gnome-keyring-daemon on a private bus;
// a 50 MB body streams from a loopback server into the page's fetch().
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { promisify } from "node:util";
import { child, inPage, privateBus, scaled, startKeyring, startSession, stop, waitFor } from "./harness.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const BODY_SIZE = 50 * 1024 * 1024;

// Byte i of the served file; the page computes the same checksum.
const byteAt = (i) => (i * 7 + Math.floor(i / 251)) & 255;


// A loopback server: /file serves BODY_SIZE bytes with byte ranges and keeps
// the request heads it saw.
function startServer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    if (!req.url.startsWith("/file")) {
      res.writeHead(404).end();
      return;
    }
    let start = 0;
    let end = BODY_SIZE - 1;
    const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? "");
    if (m) {
      start = Number(m[1]);
      if (m[2]) end = Math.min(Number(m[2]), end);
      res.writeHead(206, { "content-length": end - start + 1, "content-range": `bytes ${start}-${end}/${BODY_SIZE}` });
    } else {
      res.writeHead(200, { "content-length": BODY_SIZE });
    }
    let pos = start;
    const pump = () => {
      while (pos <= end) {
        const n = Math.min(1 << 20, end + 1 - pos);
        const chunk = Buffer.allocUnsafe(n);
        for (let i = 0; i < n; i++) chunk[i] = byteAt(pos + i);
        pos += n;
        if (!res.write(chunk)) return res.once("drain", pump);
      }
      res.end();
    };
    pump();
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r({ server, seen, port: server.address().port })));
}

const call = (driver, cmd, args = {}) =>
  inPage(driver, "return await window.__XT_HOST__.invoke(args[0], args[1]);", cmd, args);

let web;
before(async () => {
  web = await startServer();
});
after(async () => {
  await new Promise((r) => web.server.close(r));
});

// The first session keeps its folders: the restart case starts the program
// again on them instead of starting and stopping a session of its own first.
let keptUser;
after(() => {
  if (keptUser) rmSync(keptUser.dir, { recursive: true, force: true });
});

describe("plugins in the page", () => {
  let s, wm;
  before(async () => {
    s = await startSession({ keepUser: true });
    keptUser = s.user;
    // A window manager, so that maximise, fullscreen and focus take effect.
    wm = child("openbox", ["--sm-disable"], { ...process.env, DISPLAY: s.display });
    await sleep(500);
  });
  after(async () => {
    await s?.close();
    await stop(wm);
  });

  test("app, path, log and event answers", async () => {
    const d = s.driver;
    assert.deepEqual(await call(d, "plugin:app|name"), { ok: "Tolva IPTV" });
    assert.deepEqual(await call(d, "plugin:app|version"), { ok: "1.0.2" });
    assert.deepEqual(await call(d, "plugin:app|identifier"), { ok: "com.tolvaiptv.app" });
    const dl = await call(d, "plugin:path|resolve_directory", { directory: "Download" });
    assert.deepEqual(dl, { ok: path.join(s.user.env.HOME, "Downloads") });
    const logDir = await call(d, "plugin:path|resolve_directory", { directory: "AppLog" });
    assert.deepEqual(logDir, { ok: path.join(s.user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs") });
    assert.deepEqual(await call(d, "plugin:log|log", { level: "info", message: "[xt:e2e] hello http://u:pw@h/x" }), { ok: null });
    const logs = readdirSync(logDir.ok).map((f) => readFileSync(path.join(logDir.ok, f), "utf8")).join("");
    assert.match(logs, /\[webview\]\[INFO\] \[xt:e2e\] hello http:\/\/\*\*\*@h\/x/);
    const got = await inPage(d, `
      const seen = [];
      const un = await window.__XT_HOST__.listen("xt:e2e-ping", (e) => seen.push(e.payload));
      await window.__XT_HOST__.invoke("plugin:event|emit", { event: "xt:e2e-ping", payload: { n: 3 } });
      for (let i = 0; i < 50 && !seen.length; i++) await new Promise((r) => setTimeout(r, 20));
      un();
      return seen;`);
    assert.deepEqual(got, { ok: [{ n: 3 }] });
  });

  test("fs inside the scope, refusals outside it", async () => {
    const d = s.driver;
    const file = path.join(s.user.env.HOME, "Downloads", "film.part");
    assert.deepEqual(await call(d, "plugin:fs|write_file", { path: file, data: Buffer.from("abc").toString("base64") }), { ok: null });
    assert.deepEqual(await call(d, "plugin:fs|write_file", { path: file, data: Buffer.from("def").toString("base64"), options: { append: true } }), { ok: null });
    assert.deepEqual(await call(d, "plugin:fs|read_text_file", { path: file }), { ok: "abcdef" });
    assert.equal((await call(d, "plugin:fs|stat", { path: file })).ok.size, 6);
    assert.deepEqual(await call(d, "plugin:fs|exists", { path: file }), { ok: true });
    assert.deepEqual(await call(d, "plugin:fs|read_text_file", { path: "/etc/passwd" }), { err: "forbidden path: /etc/passwd" });
    const dot = path.join(s.user.env.HOME, ".ssh", "id");
    assert.deepEqual(await call(d, "plugin:fs|write_text_file", { path: dot, contents: "x" }), { err: `forbidden path: ${dot}` });
    assert.equal(existsSync(path.join(s.user.env.HOME, ".ssh")), false);
  });

  test("store values are saved for the next start", async () => {
    const d = s.driver;
    const rid = (await call(d, "plugin:store|load", { path: ".xtream.creds.json" })).ok;
    assert.equal(typeof rid, "number");
    assert.deepEqual(await call(d, "plugin:store|set", { rid, key: "xt_playlists", value: [{ id: "p1" }] }), { ok: null });
    assert.deepEqual(await call(d, "plugin:store|keys", { rid }), { ok: ["xt_playlists"] });
    assert.deepEqual(await call(d, "plugin:store|save", { rid }), { ok: null });
  });

  test("window commands and the resize event", async () => {
    const d = s.driver;
    assert.deepEqual(await call(d, "plugin:window|is_maximized", { label: "main" }), { ok: false });
    assert.deepEqual(await call(d, "plugin:window|is_fullscreen", { label: null }), { ok: false });
    const r = await inPage(d, `
      const seen = [];
      const un = await window.__XT_HOST__.listen("xt:window-resized", (e) => seen.push(e.payload));
      await window.__XT_HOST__.invoke("plugin:window|toggle_maximize", { label: "main" });
      for (let i = 0; i < 100 && !seen.some((p) => p.maximized); i++) await new Promise((r) => setTimeout(r, 20));
      const max = await window.__XT_HOST__.invoke("plugin:window|is_maximized", {});
      await window.__XT_HOST__.invoke("plugin:window|toggle_maximize", {});
      for (let i = 0; i < 100 && seen[seen.length - 1].maximized; i++) await new Promise((r) => setTimeout(r, 20));
      un();
      return { max, events: seen.length, last: seen[seen.length - 1] };`);
    assert.equal(r.ok?.max, true, JSON.stringify(r));
    assert.ok(r.ok.events >= 2);
    assert.equal(r.ok.last.maximized, false);
    assert.deepEqual(await call(d, "plugin:window|set_fullscreen", { value: true }), { ok: null });
    await waitFor(async () => (await call(d, "plugin:window|is_fullscreen")).ok === true, 5000, "fullscreen");
    assert.deepEqual(await call(d, "plugin:window|set_fullscreen", { value: false }), { ok: null });
    await waitFor(async () => (await call(d, "plugin:window|is_fullscreen")).ok === false, 5000, "windowed");
    for (const cmd of ["minimize", "unminimize", "show", "set_focus"])
      assert.deepEqual(await call(d, `plugin:window|${cmd}`), { ok: null }, cmd);
    assert.deepEqual(await call(d, "plugin:window|start_resize_dragging", { direction: "Up" }), {
      err: "invalid args `direction` for command `start_resize_dragging`: unknown variant `Up`, expected one of `North`, `South`, `East`, `West`, `NorthEast`, `NorthWest`, `SouthEast`, `SouthWest`",
    });
    assert.deepEqual(await call(d, "plugin:window|maximize"), { err: "Command plugin:window|maximize not allowed by ACL" });
    assert.deepEqual(await call(d, "plugin:window-state|filename"), { ok: ".window-state.json" });
  });

  test("clipboard, opener, notification and dialog", async () => {
    const d = s.driver;
    assert.deepEqual(await call(d, "plugin:clipboard-manager|write_text", { text: "copied from the page" }), { ok: null });
    const { stdout } = await run("xclip", ["-o", "-selection", "clipboard"], { env: { DISPLAY: s.display }, timeout: 5000 });
    assert.equal(stdout, "copied from the page");
    assert.deepEqual(await call(d, "plugin:clipboard-manager|read_text"), { err: "Command plugin:clipboard-manager|read_text not allowed by ACL" });

    assert.deepEqual(await call(d, "plugin:opener|open_url", { url: "https://example.test/page?q=1" }), { ok: null });
    await waitFor(async () => existsSync(s.user.opened) && readFileSync(s.user.opened, "utf8").includes("https://example.test/page?q=1"), 5000, "the handler");
    assert.deepEqual(await call(d, "plugin:opener|open_url", { url: "mailto:a@b.test" }), { err: "Not allowed to open url mailto:a@b.test" });
    assert.deepEqual(await call(d, "plugin:opener|open_url", { url: "file:///etc/passwd" }), { err: "Not allowed to open url file:///etc/passwd" });
    assert.deepEqual(await call(d, "plugin:opener|open_path", { path: "/etc" }), { err: "Not allowed to open path /etc" });

    assert.deepEqual(await call(d, "plugin:notification|is_permission_granted"), { ok: true });
    const n = await call(d, "plugin:notification|notify", { options: { title: "Done", body: "x" } });
    assert.match(n.err ?? "", /^notification service unavailable: /, "no notification server on this session's bus");

    // A real dialog: Escape answers it as cancelled.
    const pending = inPage(d, "return await window.__XT_HOST__.invoke('plugin:dialog|open', { options: { title: 'Pick' } });");
    await waitFor(async () => {
      try {
        await run("xdotool", ["search", "--name", "^Pick$"], { env: { DISPLAY: s.display }, timeout: 2000 });
        return true;
      } catch {
        return false;
      }
    }, 5000, "the dialog");
    const { stdout: ids } = await run("xdotool", ["search", "--name", "^Pick$"], { env: { DISPLAY: s.display } });
    const dialog = ids.trim().split("\n")[0];
    await run("xdotool", ["windowactivate", "--sync", dialog], { env: { DISPLAY: s.display } });
    await run("xdotool", ["key", "Escape"], { env: { DISPLAY: s.display } });
    assert.deepEqual(await pending, { ok: null });
  });

  test("a 50 MB body streams into fetch() with the page's User-Agent and Range", async () => {
    const d = s.driver;
    await d.manage().setTimeouts({ script: scaled(120000) });
    const url = `http://127.0.0.1:${web.port}/file`;
    const r = await inPage(d, `
      const host = window.__XT_HOST__;
      const rid = await host.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url: args[0],
        headers: [["User-Agent", "TolvaE2E/2.0"], ["Range", "bytes=1000-"]] } });
      const head = await host.invoke("plugin:http|fetch_send", { rid });
      const res = await fetch(head.bodyUrl);
      const reader = res.body.getReader();
      let total = 0, chunks = 0, sum = 0, bad = -1;
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        for (let i = 0; i < value.length; i++) {
          const at = 1000 + total + i;
          if (bad < 0 && value[i] !== ((at * 7 + Math.floor(at / 251)) & 255)) bad = at;
        }
        total += value.length;
        chunks++;
      }
      const again = await fetch(head.bodyUrl).then(() => "served twice", (e) => "refused");
      return { status: head.status, range: head.headers.find((h) => h[0].toLowerCase() === "content-range")?.[1],
               total, chunks, bad, again };`, url);
    assert.ok(r.ok, JSON.stringify(r));
    assert.equal(r.ok.status, 206);
    assert.equal(r.ok.range, `bytes 1000-${BODY_SIZE - 1}/${BODY_SIZE}`);
    assert.equal(r.ok.total, BODY_SIZE - 1000);
    assert.equal(r.ok.bad, -1, "every byte matches");
    assert.ok(r.ok.chunks > 10, `streamed in pieces (${r.ok.chunks})`);
    assert.equal(r.ok.again, "refused", "a body is handed out once");
    const req = web.seen.filter((x) => x.url === "/file").at(-1);
    assert.equal(req.headers["user-agent"], "TolvaE2E/2.0");
    assert.equal(req.headers.range, "bytes=1000-");
    assert.equal(req.headers["accept-encoding"], undefined);
  });
});

describe("the store after a restart", () => {
  test("a new start of the program reads what the last one saved", async () => {
    assert.ok(keptUser, "the plugins-in-the-page session ran before and saved the store");
    const user = keptUser;
    const second = await startSession({ user, keepUser: true });
    try {
      const rid = (await call(second.driver, "plugin:store|load", { path: ".xtream.creds.json" })).ok;
      assert.deepEqual(await call(second.driver, "plugin:store|get", { rid, key: "xt_playlists" }), {
        ok: { value: [{ id: "p1" }], exists: true },
      });
      const state = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", ".window-state.json");
      assert.ok(existsSync(state), "the first run left its window placement");
      const saved = JSON.parse(readFileSync(state, "utf8")).main;
      assert.equal(typeof saved.width, "number");
      assert.equal("visible" in saved, false);
    } finally {
      await second.close();
    }
  });
});

describe("credentials through gnome-keyring on a private bus", () => {
  let bus, keyring, s;
  before(async () => {
    bus = await privateBus();
    s = await startSession({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    keyring = await startKeyring(bus.address, s.user);
  });
  after(async () => {
    await s?.close();
    await stop(keyring);
    await bus?.stop();
  });

  test("set, get and delete reach the keyring, not a file", async () => {
    const d = s.driver;
    assert.deepEqual(await call(d, "plugin:credentials|set", { name: "xt_pw:p1", value: "hunter2-secret" }), { ok: null });
    assert.deepEqual(await call(d, "plugin:credentials|get_many", { names: ["xt_pw:p1", "none"] }), {
      ok: { "xt_pw:p1": "hunter2-secret", none: null },
    });
    assert.deepEqual(await call(d, "plugin:credentials|delete", { name: "xt_pw:p1" }), { ok: null });
    assert.deepEqual(await call(d, "plugin:credentials|get_many", { names: ["xt_pw:p1"] }), { ok: { "xt_pw:p1": null } });
    await call(d, "plugin:credentials|set", { name: "kept", value: "hunter2-secret" });
    const app = path.join(s.user.env.XDG_DATA_HOME, "com.tolvaiptv.app");
    assert.equal(existsSync(path.join(app, ".credentials.json")), false);
    const logs = readdirSync(path.join(app, "logs")).map((f) => readFileSync(path.join(app, "logs", f), "utf8")).join("");
    assert.match(logs, /\[credentials\] secrets are kept in the Secret Service/);
    assert.doesNotMatch(logs, /hunter2/);
  });
});
