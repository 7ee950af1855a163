// The tray end to end: the real program on a private session bus with a
// StatusNotifierWatcher of the test's own (tray_watcher), the menu and the
// icon driven over D-Bus with gdbus, close requests sent as a window manager
// sends them (x_close), and the exit steps read back from the log file.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { binary, buildDir, child, inPage, makeUser, scaled, startSession, startXvfb, stop, waitFor } from "./harness.mjs";

// Every helper tool gets a time limit: a tool that never returns fails its case instead of holding the run.
const execFileAsync = promisify(execFile);
const run = (cmd, args, options = {}) => execFileAsync(cmd, args, { timeout: scaled(10000), ...options });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const watcherBin = path.join(buildDir, "tray_watcher");
const xClose = path.join(buildDir, "x_close");

// A child whose stdout is read as lines; stopped by its own process group.

async function startBus() {
  const bus = child("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], process.env);
  await waitFor(async () => bus.lines.length > 0, 5000, "the bus address");
  bus.address = bus.lines[0].trim();
  return bus;
}

async function startWatcher(address) {
  const w = child(watcherBin, [], { ...process.env, DBUS_SESSION_BUS_ADDRESS: address });
  await waitFor(async () => w.lines.includes('{"ready":true}'), 5000, "the watcher");
  return w;
}

function registered(watcher) {
  for (const l of watcher.lines) {
    const m = /"registered":"([^"]+)"/.exec(l);
    if (m) return m[1];
  }
  return null;
}

const gdbus = (address, ...args) => run("gdbus", ["call", "--address", address, ...args], { timeout: scaled(5000) });

// The dbusmenu id of the entry with this label, from the item's own layout.
async function menuId(address, name, label) {
  const { stdout } = await gdbus(address, "--dest", name, "--object-path", "/MenuBar", "--method",
    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]");
  const m = new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`).exec(stdout);
  assert.ok(m, `no entry "${label}" in ${stdout}`);
  return m[1];
}

const clickMenu = async (address, name, label) =>
  gdbus(address, "--dest", name, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
    await menuId(address, name, label), "clicked", "<''>", "0");

const activate = (address, name) =>
  gdbus(address, "--dest", name, "--object-path", "/StatusNotifierItem", "--method",
    "org.kde.StatusNotifierItem.Activate", "0", "0");

async function mapState(display) {
  const { stdout } = await run("xwininfo", ["-name", "Tolva IPTV"], { env: { ...process.env, DISPLAY: display } });
  return /Map State: (\w+)/.exec(stdout)?.[1];
}

function logOf(user) {
  const dir = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
  if (!existsSync(dir)) return "";
  return readdirSync(dir).filter((f) => f.endsWith(".log")).map((f) => readFileSync(path.join(dir, f), "utf8")).join("");
}

// Each step is announced ("[session] exit: <name>") and then writes its own
// line when it runs; that line must come after its announcement and before
// the next one, so the steps themselves are seen running in order.
const EXIT_STEPS = [
  ["shutdown_audio_proxy", "[audio-proxy] shutdown: "],
  ["shutdown_vod_audio_proxy", "[vod-audio-proxy] shutdown: "],
  ["shutdown_receiver", "[receiver] shutdown: "],
];

function assertExitSteps(log) {
  let from = 0;
  for (const [name, own] of EXIT_STEPS) {
    const announced = log.indexOf(`[session] exit: ${name}\n`, from);
    assert.ok(announced >= 0, `${name} is announced after the step before it:\n${log}`);
    const ran = log.indexOf(own, announced);
    assert.ok(ran >= 0, `${name} wrote its own line:\n${log}`);
    const next = log.indexOf("[session] exit: ", announced + 1);
    assert.ok(next < 0 || ran < next, `${name} ran before the next step was announced:\n${log}`);
    from = ran;
  }
}

// The program itself, without WebDriver: its exit status is ours to read.
async function startProgram(address) {
  const xvfb = await startXvfb();
  const user = makeUser();
  const env = {
    PATH: process.env.PATH, LANG: "C.UTF-8", ...user.env, DISPLAY: xvfb.display,
    NO_AT_BRIDGE: "1", GTK_A11Y: "none", DBUS_SESSION_BUS_ADDRESS: address,
  };
  const program = child(binary, [], env);
  const close = async () => {
    await stop(program);
    await stop(xvfb.child);
    // The web view's helper processes can still be writing their caches under the home for a
    // moment after the program has gone; a folder left behind is no failure of the program.
    for (let attempt = 0; ; attempt++) {
      try {
        rmSync(user.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        break;
      } catch (e) {
        if (attempt >= 3) {
          console.log(`# left ${user.dir}: ${e.message}`);
          break;
        }
        await new Promise((r) => setTimeout(r, 2000));
      }
    }
  };
  return { program, user, display: xvfb.display, close };
}

describe("tray with a watcher, driven through the page", () => {
  let bus, watcher, session;
  before(async () => {
    bus = await startBus();
    watcher = await startWatcher(bus.address);
    session = await startSession({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  });
  after(async () => {
    // The bus and the watcher hold this file's process open: they stop even when the session's close fails.
    try {
      await session?.close();
    } finally {
      await stop(watcher);
      await stop(bus);
    }
  });

  test("the item registers with the watcher and carries the tooltip", async () => {
    const name = await waitFor(async () => registered(watcher), 10000, "the item's registration");
    assert.match(name, /^org\.kde\.StatusNotifierItem-\d+-1$/);
    const { stdout } = await run("gdbus", ["call", "--address", bus.address, "--dest", name, "--object-path",
      "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip"]);
    assert.match(stdout, /'Tolva IPTV'/);
  });

  test('choosing "Guide" sends xt:tray:navigate "/epg": the page opens the guide and the window comes up', async () => {
    const name = registered(watcher);
    // A fresh profile's start page moves on to the sign-in page by itself; an
    // event sent while a page is replaced reaches neither. Start from a page that stays.
    await session.driver.get("tolva://localhost/login");
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 30000, "the sign-in page");
    const r = await inPage(session.driver, `
      window.__navigated = [];
      await __XT_HOST__.listen("xt:tray:navigate", (e) => window.__navigated.push(e.payload));`);
    assert.deepEqual(r, { ok: null });
    await clickMenu(bus.address, name, "Guide");
    // The shell's own handler navigates; until the guide loads, this page's
    // listener has the payload.
    const seen = [];
    await waitFor(async () => {
      const v = (await inPage(session.driver, "return { nav: window.__navigated ?? null, path: location.pathname }")).ok;
      if (v?.nav?.length) seen.push(...v.nav.filter((p) => !seen.includes(p)));
      return v && v.path.startsWith("/epg") ? v : null;
    }, 45000, "the guide page");
    assert.ok(seen.every((p) => p === "/epg"), JSON.stringify(seen));
    assert.equal(await mapState(session.display), "IsViewable");
  });

  test("Activate (a left click) hides the window and the next one shows it again", async () => {
    const name = registered(watcher);
    assert.equal(await mapState(session.display), "IsViewable");
    await activate(bus.address, name);
    await waitFor(async () => (await mapState(session.display)) === "IsUnMapped", 5000, "the window hidden");
    await activate(bus.address, name);
    await waitFor(async () => (await mapState(session.display)) === "IsViewable", 5000, "the window shown");
  });

  test("closing hides to the tray while the flag is on; after set_close_to_tray false it ends the program", async () => {
    const name = registered(watcher);
    const r = await inPage(session.driver, `
      window.__hidden = [];
      await __XT_HOST__.listen("xt:tray:hidden-to-tray", (e) => window.__hidden.push(e.payload));`);
    assert.deepEqual(r, { ok: null });
    const env = { ...process.env, DISPLAY: session.display };
    for (let i = 1; i <= 2; ++i) {
      await run(xClose, ["Tolva IPTV"], { env });
      await waitFor(async () => (await mapState(session.display)) === "IsUnMapped", 5000, "hidden to the tray");
      const hidden = await waitFor(async () => {
        const v = (await inPage(session.driver, "return window.__hidden")).ok;
        return v && v.length === i ? v : null;
      }, 5000, "the hidden-to-tray event");
      assert.deepEqual(hidden, Array(i).fill(null));
      await activate(bus.address, name);
      await waitFor(async () => (await mapState(session.display)) === "IsViewable", 5000, "shown again");
    }

    const { stdout } = await gdbus(bus.address, "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name);
    const pid = Number(/\(uint32 (\d+),\)/.exec(stdout)[1]);
    assert.deepEqual(await inPage(session.driver, `return await __XT_HOST__.invoke("set_close_to_tray", { enabled: false })`),
      { ok: null });
    await run(xClose, ["Tolva IPTV"], { env });
    await waitFor(async () => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2] === "Z",
      10000, "the program to end");
    assertExitSteps(logOf(session.user));
  });
});

describe("tray quit, the program on its own", () => {
  test('"Quit" ends the process with status 0 after the three exit steps', async () => {
    const bus = await startBus();
    const watcher = await startWatcher(bus.address);
    const p = await startProgram(bus.address);
    try {
      const name = await waitFor(async () => registered(watcher), 15000, "the item's registration");
      // The reply to the click still arrives: it is sent before the program goes.
      await clickMenu(bus.address, name, "Quit");
      const end = await Promise.race([p.program.exited, sleep(10000).then(() => ({ code: "timeout" }))]);
      assert.deepEqual(end, { code: 0, signal: null });
      const log = logOf(p.user);
      assertExitSteps(log);
      assert.ok(!log.includes("[tray]"), log);
    } finally {
      // The bus and the watcher hold this file's process open: they stop even when the program's close fails.
      await p.close().finally(async () => {
        await stop(watcher);
        await stop(bus);
      });
    }
  });

  test('without a watcher: one "[tray]" warning, and closing ends the program though the flag is on', async () => {
    const bus = await startBus();
    const p = await startProgram(bus.address);
    try {
      const warning = "[app_lib::tray][WARN] [tray] tray icon unavailable, close-to-tray disabled: ";
      await waitFor(async () => logOf(p.user).includes(warning), 15000, "the tray warning");
      await waitFor(async () => (await mapState(p.display).catch(() => null)) === "IsViewable", 10000, "the window");
      await run(xClose, ["Tolva IPTV"], { env: { ...process.env, DISPLAY: p.display } });
      const end = await Promise.race([p.program.exited, sleep(10000).then(() => ({ code: "timeout" }))]);
      assert.deepEqual(end, { code: 0, signal: null });
      const log = logOf(p.user);
      assert.equal(log.split("[tray]").length - 1, 1, log);
      assert.match(log, /close-to-tray disabled: no StatusNotifierWatcher took the item: /);
      assertExitSteps(log);
    } finally {
      await p.close().finally(() => stop(bus));
    }
  });
});
