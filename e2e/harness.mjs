// Runs the real tolva-iptv executable under its own Xvfb, driven by
// WebKitWebDriver, with HOME and the XDG folders in a fresh temporary folder.
// Everything started here is stopped by close(), also after a failure.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync, writeFileSync, chmodSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const require = createRequire(path.join(root, "web", "package.json"));
const { WebDriver } = require("selenium-webdriver");
const { Executor, HttpClient } = require("selenium-webdriver/http");

export const buildDir = process.env.TOLVA_BUILD_DIR
  ? path.resolve(process.env.TOLVA_BUILD_DIR)
  : path.join(root, "build");
export const binary = path.join(buildDir, "tolva-iptv");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Xvfb picks a free display itself and reports it on fd 3.
export function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-br"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
      detached: true,
    });
    let out = "";
    let err = "";
    const timer = setTimeout(() => fail(new Error("Xvfb did not report a display")), 10000);
    const fail = (e) => {
      clearTimeout(timer);
      try { process.kill(-child.pid, "SIGKILL"); } catch {}
      reject(new Error(`${e.message}\n${err}`));
    };
    child.stderr.on("data", (d) => { err += d; });
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`Xvfb exited with ${code}`)));
    child.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) {
        clearTimeout(timer);
        child.removeAllListeners("exit");
        resolve({ child, display: `:${out.trim()}` });
      }
    });
  });
}

async function waitForPort(port, ms, child) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1");
      s.once("connect", () => { s.destroy(); resolve(true); });
      s.once("error", () => resolve(false));
    });
    if (ok) return;
    await sleep(25);
  }
  throw new Error(`nothing listens on 127.0.0.1:${port}`);
}

function killGroup(child, signal) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(-child.pid, signal); } catch {}
}

async function stopGroup(child) {
  if (!child) return;
  killGroup(child, "SIGTERM");
  const deadline = Date.now() + 3000;
  while (child.exitCode === null && child.signalCode === null && Date.now() < deadline) await sleep(20);
  killGroup(child, "SIGKILL");
}

// A fresh user: HOME and XDG folders under one temporary folder, plus a URL
// handler that records what the program hands to the system instead of opening it.
export function makeUser() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tolva-e2e-"));
  const folder = (...p) => {
    const f = path.join(dir, ...p);
    mkdirSync(f, { recursive: true, mode: 0o700 });
    return f;
  };
  const env = {
    HOME: folder("home"),
    XDG_DATA_HOME: folder("home", ".local", "share"),
    XDG_CONFIG_HOME: folder("home", ".config"),
    XDG_CACHE_HOME: folder("home", ".cache"),
    XDG_STATE_HOME: folder("home", ".local", "state"),
    XDG_RUNTIME_DIR: folder("run"),
  };
  const opened = path.join(dir, "opened.txt");
  const recorder = path.join(dir, "record-open");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(path.join(env.XDG_DATA_HOME, "applications"), { recursive: true });
  writeFileSync(
    path.join(env.XDG_DATA_HOME, "applications", "tolva-e2e-opener.desktop"),
    "[Desktop Entry]\nType=Application\nName=Recorder\n" +
      `Exec=${recorder} %u\n` +
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n",
  );
  writeFileSync(
    path.join(env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\n" +
      ["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}=tolva-e2e-opener.desktop`).join("\n") +
      "\n",
  );
  return { dir, env, opened };
}

/**
 * Starts Xvfb, WebKitWebDriver and a session on tolva-iptv --automation.
 * `options.env` adds to (or replaces) the program's environment, e.g. a
 * private session bus; `options.user` reuses the folders of an earlier
 * session that was started with `options.keepUser` (its close leaves them).
 * Returns { driver, user, display, log(), close() }.
 */
export async function startSession(options = {}) {
  if (!existsSync(binary)) throw new Error(`no executable at ${binary}; build first`);
  const user = options.user ?? makeUser();
  const keepUser = !!options.keepUser;
  let xvfb, webdriver, driver;
  let log = "";
  const close = async () => {
    if (driver) {
      await Promise.race([driver.quit().catch(() => {}), sleep(5000)]);
      driver = undefined;
    }
    await stopGroup(webdriver);
    await stopGroup(xvfb?.child);
    if (!keepUser) rmSync(user.dir, { recursive: true, force: true });
  };
  try {
    xvfb = await startXvfb();
    const port = await freePort();
    const env = {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      ...user.env,
      DISPLAY: xvfb.display,
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      // No session bus: nothing may autolaunch one that outlives the test.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(user.dir, "no-bus")}`,
      ...(options.env ?? {}),
    };
    webdriver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    webdriver.stdout.on("data", (d) => { log += d; });
    webdriver.stderr.on("data", (d) => { log += d; });
    await waitForPort(port, 10000, webdriver);
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
    driver = await WebDriver.createSession(executor, {
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
    });
    await driver.getSession();
    await driver.manage().setTimeouts({ script: 10000, pageLoad: 15000 });
    return { driver, user, display: xvfb.display, log: () => log, close };
  } catch (e) {
    await close();
    throw new Error(`${e.message}\n--- driver and program output ---\n${log}`);
  }
}

/** Runs an async function body in the page; `done` is the callback argument. */
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
       .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: typeof e === "string" ? e : String(e && e.message || e) }));`,
    ...args,
  );
}

export async function waitFor(fn, ms = 5000, what = "condition") {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A helper process in its own process group, its stdout collected as lines.
export function child(cmd, args, env) {
  const c = spawn(cmd, args, { env, stdio: ["pipe", "pipe", "pipe"], detached: true });
  c.lines = [];
  let buf = "";
  c.stdout.on("data", (d) => {
    buf += d;
    for (let nl; (nl = buf.indexOf("\n")) >= 0; buf = buf.slice(nl + 1)) c.lines.push(buf.slice(0, nl));
  });
  c.stderr.on("data", () => {});
  c.exited = new Promise((r) => c.once("exit", (code, signal) => r({ code, signal })));
  return c;
}

// Ends a helper process group: TERM, then KILL after three seconds.
export async function stop(c) {
  if (!c || c.exitCode !== null || c.signalCode !== null) return;
  try { process.kill(-c.pid, "SIGTERM"); } catch {}
  await Promise.race([c.exited, sleep(3000)]);
  try { process.kill(-c.pid, "SIGKILL"); } catch {}
}
