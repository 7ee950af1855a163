// Runs the real tolva-iptv executable under its own Xvfb, driven by
// WebKitWebDriver, with HOME and the XDG folders in a fresh temporary folder.
// Everything started here is stopped by close(), also after a failure.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync, writeFileSync, chmodSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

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

/**
 * How much slower than an idle machine this run may be (TOLVA_TEST_TIME_SCALE,
 * a positive number, 1 unless set). Every limit that judges whether something
 * happened in time goes through scaled(): waitFor's, the start-up limits here,
 * the driver's script and page-load limits and the files' own.
 */
export const timeScale = (() => {
  const raw = process.env.TOLVA_TEST_TIME_SCALE;
  if (raw === undefined || raw === "") return 1;
  const n = Number(raw);
  if (!Number.isFinite(n) || n <= 0) throw new Error(`TOLVA_TEST_TIME_SCALE must be a positive number, not ${JSON.stringify(raw)}`);
  return n;
})();

/** A limit of `ms` milliseconds on an idle machine, for this run. */
export const scaled = (ms) => Math.round(ms * timeScale);

// Every process group started here is also known to a small watchdog that
// reads their ids from a pipe. The pipe closes when this test process ends,
// however it ends (a SIGKILL from a time-out included), and the watchdog then
// kills the groups still listed, so no Xvfb, driver or program outlives a run.
let watchdog;
function watchdogWrite(line) {
  if (watchdog === undefined) {
    const script =
      'set -f; groups=" "; ' +
      'while IFS= read -r l; do g=${l#?}; case "$l" in ' +
      '+*) groups="$groups$g ";; ' +
      '-*) case "$groups" in *" $g "*) groups="${groups%% $g *} ${groups#* $g }";; esac;; ' +
      "esac; done; " +
      "for g in $groups; do kill -KILL -$g 2>/dev/null; done";
    try {
      watchdog = spawn("sh", ["-c", script], { stdio: ["pipe", "ignore", "ignore"], detached: true });
      watchdog.on("error", () => { watchdog = null; });
      watchdog.stdin.on("error", () => {});
      watchdog.unref();
      watchdog.stdin.unref?.();
      watchdog.stdin._handle?.unref?.();
    } catch {
      watchdog = null;
    }
  }
  if (watchdog) watchdog.stdin.write(`${line}\n`);
}

/** Tells the watchdog about a detached child's process group for as long as it runs. */
export function watchGroup(child) {
  if (!child?.pid) return child;
  watchdogWrite(`+${child.pid}`);
  child.once("exit", () => watchdogWrite(`-${child.pid}`));
  return child;
}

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

// Xvfb picks a free display itself and reports it on fd 3. `screen` is its
// size as "WIDTHxHEIGHT" (1600x1000 unless a test needs another).
export function startXvfb(screen = "1600x1000") {
  return new Promise((resolve, reject) => {
    const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp", "-br"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
      detached: true,
    });
    watchGroup(child);
    let out = "";
    let err = "";
    const timer = setTimeout(() => fail(new Error("Xvfb did not report a display")), scaled(10000));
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
 * session that was started with `options.keepUser` (its close leaves them);
 * `options.screen` sizes the virtual screen ("1920x1080" for the TV mode).
 * Returns { driver, user, display, log(), close() }.
 */
export async function startSession(options = {}) {
  if (!existsSync(binary)) throw new Error(`no executable at ${binary}; build first`);
  const user = options.user ?? makeUser();
  const keepUser = !!options.keepUser;
  let xvfb, webdriver, driver;
  let log = "";
  const close = async () => {
    // TOLVA_E2E_LOG_DIR keeps each session's driver and program output, and the program's own log folder.
    if (process.env.TOLVA_E2E_LOG_DIR) {
      const dir = mkdtempSync(path.join(process.env.TOLVA_E2E_LOG_DIR, `${path.basename(process.argv[1] ?? "e2e")}-`));
      writeFileSync(path.join(dir, "driver.log"), log);
      const logs = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
      for (const [p, bytes] of filesUnder(logs)) writeFileSync(path.join(dir, path.basename(p)), bytes);
    }
    if (driver) {
      await Promise.race([driver.quit().catch(() => {}), sleep(5000)]);
      driver = undefined;
    }
    await stopGroup(webdriver);
    await stopGroup(xvfb?.child);
    // The web process may still be writing its caches for a moment after the program went.
    if (!keepUser) rmSync(user.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
    xvfb = await startXvfb(options.screen);
    let port = await freePort();
    const env = {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      ...user.env,
      DISPLAY: xvfb.display,
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      // No session bus: nothing may autolaunch one that outlives the test.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(user.dir, "no-bus")}`,
      // Xvfb has no GPU: WebKit's GPU painting then runs on Mesa's software GL,
      // whose painting threads crash now and then (a segfault in swrast_dri.so,
      // and the page with it). CPU painting is WebKit's own path for such a machine.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
      // A fresh cache folder has no GStreamer registry, so every web process
      // would scan all plugins again (about 2 s of CPU, with the page waiting).
      // One registry for the run is built by the first start and reused.
      GST_REGISTRY: path.join(buildDir, "e2e-gst-registry.bin"),
      // Mesa's software GL still composites the painted layers, in worker
      // threads of its own. scripts/test sets LP_NUM_THREADS=0 for its e2e
      // run, where every core is busy with other sessions and the hand-offs
      // to those threads only add work: the compositor's own thread does it.
      ...(process.env.LP_NUM_THREADS !== undefined ? { LP_NUM_THREADS: process.env.LP_NUM_THREADS } : {}),
      ...(options.env ?? {}),
    };
    // The port was free a moment ago; with several files starting at once another
    // process may take it first, and the driver then exits: it gets a new port.
    for (let attempt = 1; ; attempt++) {
      webdriver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], {
        env,
        stdio: ["ignore", "pipe", "pipe"],
        detached: true,
      });
      watchGroup(webdriver);
      webdriver.stdout.on("data", (d) => { log += d; });
      webdriver.stderr.on("data", (d) => { log += d; });
      try {
        await waitForPort(port, scaled(10000), webdriver);
        break;
      } catch (e) {
        if (webdriver.exitCode === null || attempt === 3) throw e;
        port = await freePort();
      }
    }
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
    driver = await WebDriver.createSession(executor, {
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
    });
    await driver.getSession();
    await driver.manage().setTimeouts({ script: scaled(10000), pageLoad: scaled(15000) });
    explainLostSession(driver, () => log, user);
    return { driver, user, display: xvfb.display, log: () => log, close };
  } catch (e) {
    await close();
    throw new Error(`${e.message}\n--- driver and program output ---\n${log}`);
  }
}

/**
 * Runs an async function body in the page; `done` is the callback argument and
 * `scaled(ms)` stretches the body's own limits by the time scale.
 */
// A session lost with its page ("page crash or hang", or a script whose result
// never came back) names what the program logged about its web process
// (crashed, stopped answering, killed for its memory) and any crash line of
// the driver's output.
const LOST_SESSION = /page crash or hang|Could not parse script result/;
const CRASH_LINE = /Segmentation fault|Aborted|Bus error/;
function explainLostSession(driver, log, user) {
  for (const name of ["executeAsyncScript", "executeScript", "get"]) {
    const call = driver[name].bind(driver);
    driver[name] = (...a) =>
      call(...a).catch(async (e) => {
        if (e && LOST_SESSION.test(String(e.message)) && !String(e.message).includes("program log:")) {
          // The program logs the loss once the web view's signal reaches it.
          await sleep(scaled(1000));
          let lines = [];
          try {
            lines = programLogLines(user, /\[webview\]/, 6);
          } catch {
            // no log folder yet
          }
          lines.push(...log().split("\n").filter((l) => CRASH_LINE.test(l)).slice(-3));
          e.message += lines.length ? `\nprogram log:\n${lines.join("\n")}` : "\nprogram log: nothing about the web process";
        }
        throw e;
      });
  }
}

export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const scaled = (ms) => Math.round(ms * ${timeScale});
     (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
       .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: typeof e === "string" ? e : String(e && e.message || e) }));`,
    ...args,
  );
}

/** Polls `fn` every 50 ms until it returns a truthy value (returned); fails after `ms` (scaled). */
export async function waitFor(fn, ms = 5000, what = "condition") {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A helper process in its own process group, its stdout collected as lines.
export function child(cmd, args, env) {
  const c = watchGroup(spawn(cmd, args, { env, stdio: ["pipe", "pipe", "pipe"], detached: true }));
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

// A private D-Bus session bus for one test file.
export async function privateBus() {
  const bus = child("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], process.env);
  await waitFor(async () => bus.lines.length > 0, 5000, "the bus address");
  return { address: bus.lines[0].trim(), stop: () => stop(bus) };
}

// gnome-keyring's secrets service on the bus at `address`, unlocked, its
// files in `user`'s folders. Resolves once the service owns its bus name.
export async function startKeyring(address, user, { unlock = true } = {}) {
  // Without a password on its input the keyring has no login collection yet:
  // the first write asks the user to create one, in the system prompt.
  const keyring = child("gnome-keyring-daemon", [...(unlock ? ["--unlock"] : []), "--components=secrets", "--foreground"], {
    ...process.env, ...user.env, DBUS_SESSION_BUS_ADDRESS: address,
  });
  keyring.stdin.end(unlock ? "e2e-password" : "");
  const run = promisify(execFile);
  await waitFor(async () => {
    try {
      const { stdout } = await run("gdbus", ["call", "--address", address, "--dest", "org.freedesktop.DBus",
        "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"]);
      return stdout.includes("true");
    } catch {
      return false;
    }
  }, 10000, "the keyring on the bus");
  return keyring;
}

// A private bus with a keyring on it; stop() ends both.
export async function privateKeyring(user, options = {}) {
  const bus = await privateBus();
  const keyring = await startKeyring(bus.address, user, options);
  return { address: bus.address, stop: async () => { await stop(keyring); await bus.stop(); } };
}

// Every regular file below `dir` (none if it is missing) as [path, bytes],
// skipping files of `maxBytes` or more.
/**
 * The values of the application origin's localStorage `keys` as the web view
 * has written them to disk (null for a key not there). WebKit writes page
 * storage a moment after the page does; a file that restarts the program on
 * the same user waits until what must survive is on disk.
 */
export async function localStorageOnDisk(user, keys) {
  const db = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "webview", "localstorage", "tolva_localhost_0.localstorage");
  const out = Object.fromEntries(keys.map((k) => [k, null]));
  if (!existsSync(db)) return out;
  const { stdout } = await promisify(execFile)("sqlite3", ["-readonly", db, "SELECT hex(key), hex(value) FROM ItemTable"]).catch(() => ({ stdout: "" }));
  for (const line of stdout.split("\n")) {
    const [k, v] = line.split("|");
    if (!k) continue;
    const key = Buffer.from(k, "hex").toString("utf8");
    if (key in out) out[key] = Buffer.from(v ?? "", "hex").toString("utf16le");
  }
  return out;
}

export function filesUnder(dir, maxBytes = Infinity) {
  const out = [];
  if (!existsSync(dir)) return out;
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    const st = statSync(p);
    if (st.isDirectory()) out.push(...filesUnder(p, maxBytes));
    else if (st.isFile() && st.size < maxBytes) out.push([p, readFileSync(p)]);
  }
  return out;
}

/** Processes whose command line holds the text (a player the program started, say), with their arguments. */
export function processesWith(text) {
  const out = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = readFileSync(`/proc/${d}/cmdline`, "utf8").split("\0");
      if (cmd.some((a) => a.includes(text))) out.push({ pid: Number(d), cmd });
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

/**
 * The last `max` lines of the program's own log files that match `pattern`,
 * for failure messages: a test that timed out says what the program did.
 */
export function programLogLines(user, pattern, max = 20) {
  const logs = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
  const lines = [];
  for (const [, bytes] of filesUnder(logs)) for (const l of bytes.toString("utf8").split("\n")) if (pattern.test(l)) lines.push(l);
  return lines.slice(-max);
}

/**
 * The page helpers every e2e file uses, over one session (or a function that
 * returns the current one, for a session made in `before`):
 * - page(body, ...args): runs an async body in the page (see inPage) and
 *   returns its value; an error thrown there rejects with its message.
 * - text(id): the element's text, "" when there is none.
 * - open(route, { ready, ms }): loads tolva://localhost<route> and waits until
 *   the document is complete and the page expression `ready` (if given) is true.
 * - settled(): waits until the fonts are in and the finite animations have
 *   ended (infinite and long ones go on), then for two drawn frames.
 * - shot(name): a screenshot once settled, written to <build>/e2e/<prefix>-<name>.png
 *   (`options.shots` is the prefix); returns the PNG bytes.
 */
export function sessionHelpers(session, options = {}) {
  const driver = () => (typeof session === "function" ? session() : session).driver;
  const page = async (body, ...args) => {
    const r = await inPage(driver(), body, ...args);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  };
  const text = (id) => page(`return document.getElementById(args[0])?.textContent ?? ""`, id);
  const open = async (route, { ready, ms = 30_000 } = {}) => {
    await driver().get(`tolva://localhost${route}`);
    const check = `return document.readyState === "complete"${ready ? ` && !!(${ready})` : ""}`;
    await waitFor(() => page(check).catch(() => false), ms, `${route} to load${ready ? ` (${ready})` : ""}`);
  };
  const settled = async (ms = 5000) => {
    await page("await document.fonts?.ready");
    // A picture waits for the fades; one still running after `ms` is taken as it is.
    await waitFor(
      () =>
        page(`return document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity || Number(a.effect?.getTiming().duration) > 2000)`),
      ms,
      "the animations to end",
    ).catch(() => {});
    await page("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  };
  const shot = async (name) => {
    // A page that cannot answer (a navigation under way) is pictured as it is.
    await settled().catch(() => {});
    const png = Buffer.from(await driver().takeScreenshot(), "base64");
    if (png.subarray(1, 4).toString("latin1") !== "PNG") throw new Error(`the screenshot ${name} is not a PNG`);
    const dir = path.join(buildDir, "e2e");
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, `${options.shots ?? "e2e"}-${name}.png`), png);
    return png;
  };
  return { page, text, open, settled, shot };
}
