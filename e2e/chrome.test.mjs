// The page kit in the real program: the frameless window's title bar and resize
// edges drive the native window (state read back through the host), and
// screenshots of the chrome with toasts and the confirm dialog, dark and light.
// A window manager (openbox) runs on the test's display so that maximise and
// minimise requests are carried out; without one the window tests are skipped.
// The window plugin is part of the host: when it does not answer, they fail.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { buildDir, inPage, sessionHelpers, startSession, waitFor, watchGroup } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const web = path.join(root, "web");
const require = createRequire(path.join(web, "package.json"));
const { Origin } = require("selenium-webdriver");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = promisify(execFile);
const hasOpenbox = (() => {
  try {
    execFileSync("which", ["openbox"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

let session;
let wm;
// What the host's window plugin answered to the first probe.
let windowProbe = null;

before(async () => {
  session = await startSession();
  if (hasOpenbox) {
    wm = spawn("openbox", ["--sm-disable"], {
      env: { PATH: process.env.PATH, HOME: session.user.env.HOME, DISPLAY: session.display },
      stdio: "ignore",
      detached: true,
    });
    watchGroup(wm);
    // The manager is up once it has set its check window on the root window.
    await waitFor(async () => {
      try {
        const { stdout } = await run("xprop", ["-display", session.display, "-root", "_NET_SUPPORTING_WM_CHECK"]);
        return /window id #/.test(stdout);
      } catch {
        return false;
      }
    }, 20000, "the window manager");
  }
  await waitFor(
    async () => (await inPage(session.driver, "return document.readyState")).ok === "complete",
    10000,
    "the start page",
  );
  const probe = await inPage(session.driver, "return await window.__XT_HOST__.invoke('plugin:window|is_maximized', { label: 'main' })");
  windowProbe = probe;
});

after(async () => {
  if (wm && wm.exitCode === null) {
    try {
      process.kill(-wm.pid, "SIGTERM");
    } catch {}
  }
  await session?.close();
});

const { page } = sessionHelpers(() => session);
const isMaximized = () => page("return await window.__XT_HOST__.invoke('plugin:window|is_maximized', { label: 'main' })");
const settle = () => page("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");

// Whether a tooltip window is on screen (GTK's tooltips are override-redirect
// windows of the root, typed as tooltips).
async function tooltipShown() {
  const d = session.display;
  const { stdout } = await run("xwininfo", ["-display", d, "-root", "-children"]);
  for (const [, id] of stdout.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
    const type = await run("xprop", ["-display", d, "-id", id, "_NET_WM_WINDOW_TYPE"]).catch(() => ({ stdout: "" }));
    if (!/TOOLTIP/.test(type.stdout)) continue;
    const info = await run("xwininfo", ["-display", d, "-id", id]).catch(() => ({ stdout: "" }));
    if (/Map State: IsViewable/.test(info.stdout)) return true;
  }
  return false;
}

// Before the window cases: a resize drag started by a synthetic press leaves
// the window manager holding the pointer, and GTK then sees no motion.
describe("tooltips", () => {
  test("a tooltip of the page left behind does not stay on screen over the next page", async () => {
    await session.driver.get("tolva://localhost/");
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
    await page(`document.body.insertAdjacentHTML("beforeend", '<button id="xt-tip" title="Left behind" style="position:fixed;left:40%;top:40%;width:12rem;height:6rem;z-index:2147483647">tip</button>');`);
    // The real pointer, through the X server: GTK shows a tooltip only for its own pointer motion.
    const box = await page(`const r = document.getElementById("xt-tip").getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    const env = { ...process.env, DISPLAY: session.display };
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "Tolva IPTV"], { env });
    const win = stdout.trim().split("\n").filter(Boolean).pop();
    assert.ok(win, "the program's window");
    await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
    // GTK asks for a tooltip after the pointer moves and rests: move a little on each look.
    let step = 0;
    await waitFor(async () => {
      const d = step++ % 2 ? 3 : -3;
      await run("xdotool", ["mousemove", "--window", win, String(box.x + d), String(box.y + d)], { env });
      await sleep(800);
      return tooltipShown();
    }, 20000, "the tooltip");
    await page(`location.href = "tolva://localhost/settings";`);
    await waitFor(async () => (await inPage(session.driver, "return location.pathname")).ok?.startsWith("/settings"), 20000, "the next page");
    await waitFor(async () => !(await tooltipShown()), 5000, "the tooltip gone");
  });
});

describe("version label", () => {
  test("the version label gives way while page content lies under it and comes back over an empty corner", async () => {
    await session.driver.get("tolva://localhost/");
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
    const label = () => page(`const l = document.getElementById("app-version"); return { text: l.textContent, yielded: l.hasAttribute("data-yield"), opacity: getComputedStyle(l).opacity };`);
    await waitFor(async () => / v\d+\.\d+/.test((await label()).text), 10000, "the label's text");
    // The run's first page removes its splash; a later page keeps it hidden.
    await waitFor(async () => page(`const s = document.getElementById("xt-app-splash"); return !s || getComputedStyle(s).display === "none";`), 10000, "the splash gone");
    // The start page leaves the corner empty.
    await waitFor(async () => { const l = await label(); return !l.yielded && l.opacity === "1"; }, 10000, "the label shown");
    const dir = path.join(buildDir, "e2e");
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, "version-label-shown.png"), Buffer.from(await session.driver.takeScreenshot(), "base64"));
    // A card in the page's corner, under the label.
    await page(`document.body.insertAdjacentHTML("beforeend", '<div id="xt-under" style="position:fixed;right:0;bottom:0;width:18rem;height:4rem"><span>A poster title</span></div>');`);
    await waitFor(async () => { const l = await label(); return l.yielded && l.opacity === "0"; }, 10000, "the label yielded");
    writeFileSync(path.join(dir, "version-label-yielded.png"), Buffer.from(await session.driver.takeScreenshot(), "base64"));
    await page(`document.getElementById("xt-under").remove();`);
    await waitFor(async () => { const l = await label(); return !l.yielded && l.opacity === "1"; }, 10000, "the label back");
  });
});

describe("window chrome", () => {
  test("inside the host the title bar and the edges are shown and the body makes room", async () => {
    const r = await page(`
      const bar = document.getElementById("xt-titlebar");
      return {
        desktop: document.documentElement.getAttribute("data-host-desktop"),
        bar: getComputedStyle(bar).display,
        height: bar.getBoundingClientRect().height,
        edges: getComputedStyle(document.getElementById("xt-resize-edges")).display,
        padding: parseFloat(getComputedStyle(document.body).paddingTop),
        label: bar.getAttribute("aria-label"),
      };`);
    assert.equal(r.desktop, "1");
    assert.equal(r.bar, "flex");
    assert.equal(r.edges, "block");
    assert.equal(r.label, "Title bar");
    assert.ok(Math.abs(r.padding - r.height) <= 1, `body padding ${r.padding} vs bar ${r.height}`);
  });

  const needsWindow = (t, wantWm = true) => {
    assert.equal(typeof windowProbe?.ok, "boolean", `the window plugin answers: ${JSON.stringify(windowProbe)}`);
    if (wantWm && !hasOpenbox) return t.skip("no window manager (openbox)"), true;
    return false;
  };

  test("maximise and restore through the buttons; the host reports the state", async (t) => {
    if (needsWindow(t)) return;
    assert.equal(await isMaximized(), false);
    await session.driver.findElement({ css: '#xt-titlebar [data-action="maximize"]' }).click();
    await waitFor(isMaximized, 5000, "the window to be maximised");
    await waitFor(
      async () => (await page("return document.querySelector('#xt-titlebar [data-action=maximize]').getAttribute('aria-label')")) === "Restore",
      5000,
      "the Restore label",
    );
    assert.equal(await page("return getComputedStyle(document.getElementById('xt-resize-edges')).display"), "none");
    // A double-click on the empty part of the bar restores.
    // On a loaded machine the two clicks can arrive further apart than a double-click: tried again then.
    for (let attempt = 1; ; attempt++) {
      const spacer = await session.driver.findElement({ css: "#xt-titlebar .xt-titlebar__spacer" });
      await session.driver.actions().doubleClick(spacer).perform();
      try {
        await waitFor(async () => (await isMaximized()) === false, 5000, "the window to be restored");
        break;
      } catch (e) {
        if (attempt >= 3) throw e;
        if ((await isMaximized()) === false) break;
        console.log(`double-click ${attempt} did not restore the window; again`);
      }
    }
    await waitFor(
      async () => (await page("return document.querySelector('#xt-titlebar [data-action=maximize]').getAttribute('aria-label')")) === "Maximize",
      5000,
      "the Maximize label",
    );
  });

  test("minimise through the button hides the page; unminimise brings it back", async (t) => {
    if (needsWindow(t)) return;
    await session.driver.findElement({ css: '#xt-titlebar [data-action="minimize"]' }).click();
    await waitFor(async () => (await page("return document.visibilityState")) === "hidden", 5000, "the page to be hidden");
    await page("await window.__XT_HOST__.invoke('plugin:window|unminimize', { label: 'main' })");
    await waitFor(async () => (await page("return document.visibilityState")) === "visible", 5000, "the page to be visible");
  });

  test("a press on the bottom-right edge starts a resize drag", async (t) => {
    if (needsWindow(t, false)) return;
    await page("window.__resizeWarnings = []; const w = console.warn; console.warn = (...a) => { window.__resizeWarnings.push(a.join(' ')); w(...a); };");
    const corner = await session.driver.findElement({ css: '.xt-resize[data-resize-direction="SouthEast"]' });
    const actions = session.driver.actions();
    await actions.move({ origin: corner }).press().move({ origin: Origin.POINTER, x: -30, y: -20 }).release().perform();
    await sleep(200);
    assert.deepEqual(await page("return window.__resizeWarnings"), []);
    // The same command, called as the page calls it, is accepted; a bad direction is refused by the host.
    assert.equal(await page("return await window.__XT_HOST__.invoke('plugin:window|start_resize_dragging', { label: 'main', direction: 'SouthEast' })"), null);
    const bad = await inPage(session.driver, "return await window.__XT_HOST__.invoke('plugin:window|start_resize_dragging', { label: 'main', direction: 'Up' })");
    assert.match(bad.err ?? "", /direction/);
  });
});

describe("screenshots", () => {
  let bundle;
  before(async () => {
    // The kit preview (toasts and the confirm dialog) bundled into one classic script.
    const out = mkdtempSync(path.join(os.tmpdir(), "xt-kit-e2e-"));
    const { build } = await import(require.resolve("vite"));
    await build({
      configFile: false,
      root: web,
      logLevel: "error",
      build: {
        outDir: out,
        lib: { entry: path.join(web, "dev", "kit-preview.ts"), formats: ["iife"], name: "xtKitPreview", fileName: () => "kit.js" },
      },
    });
    bundle = readFileSync(path.join(out, "kit.js"), "utf8");
    rmSync(out, { recursive: true, force: true });
  });

  for (const scheme of ["dark", "light"]) {
    test(`the chrome with toasts and the confirm dialog, ${scheme}`, async () => {
      await page(`localStorage.setItem("xt_theme", ${JSON.stringify(scheme)});`);
      await session.driver.get("tolva://localhost/");
      await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "reload");
      await session.driver.executeScript(bundle);
      await waitFor(async () => (await page("return document.querySelectorAll('.xt-toast').length")) === 3, 5000, "three toasts");
      assert.equal(await page("return document.getElementById('xt-confirm-dialog').open"), true);
      assert.equal(await page("return document.documentElement.style.getPropertyValue('color-scheme')"), scheme);
      await sleep(400);
      await settle();
      const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
      const dir = path.join(buildDir, "e2e");
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, `kit-${scheme}.png`), png);
      assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
      await page("document.getElementById('xt-confirm-dialog').close()");
    });
  }
});
