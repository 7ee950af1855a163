// The desktop program end to end: the application origin, the injected
// bridge, its frame and origin rules, and the link opener, in the real
// executable driven through WebKitWebDriver under Xvfb.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";
import { buildDir, inPage, startSession, waitFor } from "./harness.mjs";

const { By } = createRequire(new URL("../web/package.json", import.meta.url))("selenium-webdriver");

// Pages of a second origin, on 127.0.0.1 only.
const remotePages = {
  "/probe.html":
    "<!doctype html><html><head><title>probe</title><script>" +
    "window.__probe = { sandbox: window.__XT_SANDBOX__, hasSandbox: '__XT_SANDBOX__' in window," +
    " host: typeof window.__XT_HOST__ };" +
    "</script></head><body>remote</body></html>",
  "/frame.html":
    "<!doctype html><html><head><script>" +
    "const report = { sandbox: window.__XT_SANDBOX__, hasSandbox: '__XT_SANDBOX__' in window," +
    " host: typeof window.__XT_HOST__, dispatcher: typeof window.__XT_HOST_DISPATCH__ };" +
    "const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;" +
    "const forged = JSON.stringify({ kind: 'invoke', cmd: 'sandbox_runtime', args: {}, nonce: '0'.repeat(32) });" +
    "(ipc ? ipc.postMessage(forged).then((v) => 'answered: ' + v, (e) => String(e && e.message || e))" +
    "     : Promise.resolve('no channel'))" +
    "  .then((posted) => parent.postMessage({ ...report, posted }, '*'));" +
    "</script></head><body>frame</body></html>",
};

let session;
let server;
let remote;

before(async () => {
  server = http.createServer((req, res) => {
    const body = remotePages[req.url.split("?")[0]];
    res.writeHead(body ? 200 : 404, { "content-type": "text/html" });
    res.end(body ?? "");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  remote = `http://127.0.0.1:${server.address().port}`;
  session = await startSession();
});

after(async () => {
  await session?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
});

const home = () => session.driver.get("tolva://localhost/");

describe("application origin", () => {
  test("the window opens on the start page of tolva://localhost", async () => {
    const url = await session.driver.getCurrentUrl();
    assert.match(url, /^tolva:\/\/localhost\/(index\.html)?$/);
    const r = await inPage(session.driver, "return [document.contentType, document.title]");
    assert.deepEqual(r, { ok: ["text/html", "Tolva IPTV App"] });
  });

  for (const route of ["/livetv", "/livetv/"]) {
    test(`${route} serves /livetv/index.html as text/html`, async () => {
      await session.driver.get(`tolva://localhost${route}`);
      const r = await inPage(
        session.driver,
        `const res = await fetch(${JSON.stringify(route)});
         const text = await res.text();
         return [document.contentType, !!document.getElementById("livetv-page-main"),
                 res.headers.get("content-type"), text.includes('id="livetv-page-main"')];`,
      );
      assert.deepEqual(r, { ok: ["text/html", true, "text/html", true] });
    });
  }

  test("a screenshot of the window shows the painted page", async () => {
    await home();
    await waitFor(
      async () => (await inPage(session.driver, "return document.getElementById('xt-bridge-status')?.textContent")).ok ===
        "Native bridge ready",
      5000,
      "the start page's bridge status",
    );
    await inPage(session.driver, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
    const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
    const dir = path.join(buildDir, "e2e");
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, "screenshot.png");
    writeFileSync(file, png);
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
    // The page fills the window: width and height from the PNG header.
    assert.ok(png.readUInt32BE(16) >= 900 && png.readUInt32BE(20) >= 600, "screenshot at least the minimum size");
  });
});

describe("start-up", () => {
  test("the log file of the fresh user starts with the session line", async () => {
    const logs = path.join(session.user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
    const file = await waitFor(() => existsSync(logs) && readdirSync(logs).find((f) => /^app-\d{4}-\d{2}-\d{2}\.log$/.test(f)),
      5000, "the log file");
    const first = readFileSync(path.join(logs, file), "utf8").split("\n")[0];
    assert.match(
      first,
      /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2}\]\[app_lib\]\[INFO\] \[session\] Tolva IPTV 1\.0\.2 start on linux x86_64 \((release|debug) build\), logs at /,
    );
    assert.ok(first.endsWith(logs), first);
  });
});

describe("window main", () => {
  test("opens at 1300x850, centred on the screen", async () => {
    const rect = await session.driver.manage().window().getRect();
    assert.deepEqual(
      { width: rect.width, height: rect.height, x: rect.x, y: rect.y },
      { width: 1300, height: 850, x: (1600 - 1300) / 2, y: (1000 - 850) / 2 },
    );
  });

  test("cannot be made smaller than 900x600, and can grow", async () => {
    const win = session.driver.manage().window();
    const small = await win.setRect({ width: 500, height: 400 });
    assert.ok(small.width >= 900 && small.height >= 600, `resized to ${small.width}x${small.height}`);
    const big = await win.setRect({ width: 1500, height: 950 });
    assert.deepEqual([big.width, big.height], [1500, 950]);
    await win.setRect({ width: 1300, height: 850 });
  });
});

describe("pages left behind", () => {
  // A page kept frozen for back navigation would keep its storage
  // transactions open, and every later write to the same store would wait
  // for good; pages left behind are discarded instead.
  test("a read the previous page had open does not hold the next page's write", async () => {
    await home();
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
    const opened = await inPage(session.driver, `
      const db = await new Promise((res, rej) => {
        const q = indexedDB.open("xt_probe_left_behind", 1);
        q.onupgradeneeded = () => q.result.createObjectStore("s");
        q.onsuccess = () => res(q.result);
        q.onerror = () => rej(q.error);
      });
      // Reads one after another keep this transaction open while the page lives.
      const store = db.transaction("s", "readonly").objectStore("s");
      const next = () => { store.get("k").onsuccess = next; };
      next();
      return "reading";`);
    assert.equal(opened.ok, "reading", opened.err);
    await session.driver.get("tolva://localhost/docs/");
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the next page");
    const wrote = await inPage(session.driver, `
      const db = await new Promise((res, rej) => {
        const q = indexedDB.open("xt_probe_left_behind", 1);
        q.onsuccess = () => res(q.result);
        q.onerror = () => rej(q.error);
      });
      const done = new Promise((res) => {
        const tx = db.transaction("s", "readwrite");
        tx.objectStore("s").put(1, "k");
        tx.oncomplete = () => res("written");
        tx.onerror = tx.onabort = () => res("failed: " + tx.error);
      });
      const result = await Promise.race([done, new Promise((r) => setTimeout(() => r("still waiting after 6 s"), 6000))]);
      db.close();
      indexedDB.deleteDatabase("xt_probe_left_behind");
      return result;`);
    assert.equal(wrote.ok, "written", wrote.err);
  });
});

describe("bridge", () => {
  before(home);

  test("window.__XT_SANDBOX__ is null before the first script of a page, in every frame", async () => {
    const r = await inPage(
      session.driver,
      // The frame is read from here: the pages' script policy refuses an inline script in it.
      `const f = document.createElement("iframe");
       f.srcdoc = "<p>frame</p>";
       const loaded = new Promise((r) => f.addEventListener("load", r, { once: true }));
       document.body.append(f);
       await loaded;
       const w = f.contentWindow;
       const seen = ['__XT_SANDBOX__' in w, w.__XT_SANDBOX__, typeof w.__XT_HOST__];
       f.remove();
       return seen;`,
    );
    assert.deepEqual(r, { ok: [true, null, "undefined"] });
  });

  test("labels name the main window and web view", async () => {
    const r = await inPage(session.driver, "return [__XT_HOST__.windowLabel, __XT_HOST__.webviewLabel]");
    assert.deepEqual(r, { ok: ["main", "main"] });
  });

  test("commands answer with their result or the host's rejection text", async () => {
    const cases = [
      ["Warmup_status", {}, { err: "Command Warmup_status not found" }],
      ["warmup_status ", {}, { err: "Command warmup_status  not found" }],
      ["sandbox_runtime", {}, { ok: null }],
      ["sandbox_runtime", { extra: [1, 2] }, { ok: null }],
    ];
    for (const [cmd, args, want] of cases) {
      const r = await inPage(session.driver, "return await __XT_HOST__.invoke(args[0], args[1])", cmd, args);
      assert.deepEqual(r, want, cmd);
    }
  });

  test("the injected object cannot be replaced by page code", async () => {
    const r = await inPage(
      session.driver,
      `const before = window.__XT_HOST__;
       try { window.__XT_HOST__ = { invoke: () => Promise.resolve("fake") }; } catch {}
       try { before.invoke = () => Promise.resolve("fake"); } catch {}
       return [window.__XT_HOST__ === before, await window.__XT_HOST__.invoke("sandbox_runtime")];`,
    );
    assert.deepEqual(r, { ok: [true, null] });
  });

  test("listen resolves to an unlisten function; bad event names are refused", async () => {
    const r = await inPage(
      session.driver,
      `const un = await __XT_HOST__.listen("xt:warmup-progress", () => {});
       const kind = typeof un; un(); un();
       let refused = null;
       try { await __XT_HOST__.listen("bad name.x", () => {}); } catch (e) { refused = e; }
       return [kind, refused];`,
    );
    assert.deepEqual(r, { ok: ["function", "illegal event name: bad name.x"] });
  });

  test("a frame of another origin gets no bridge, and its messages are refused", async () => {
    const r = await inPage(
      session.driver,
      `const f = document.createElement("iframe");
       const report = new Promise((resolve) => window.addEventListener("message", (e) => resolve(e.data), { once: true }));
       f.src = ${JSON.stringify("REMOTE/frame.html")}.replace("REMOTE", args[0]);
       document.body.append(f);
       const data = await Promise.race([report, new Promise((r) => setTimeout(() => r("no report"), 5000))]);
       f.remove();
       return data;`,
      remote,
    );
    assert.deepEqual(r, {
      ok: { sandbox: null, hasSandbox: true, host: "undefined", dispatcher: "undefined", posted: "IPC message refused" },
    });
  });

  test("a page of another origin sees the sandbox value first and is refused by the permission check", async () => {
    await session.driver.get(`${remote}/probe.html`);
    const r = await inPage(
      session.driver,
      `let answer;
       try { answer = { ok: await __XT_HOST__.invoke("sandbox_runtime") }; } catch (e) { answer = { err: e }; }
       return [window.__probe, answer];`,
    );
    assert.deepEqual(r, {
      ok: [{ sandbox: null, hasSandbox: true, host: "object" }, { err: "Command sandbox_runtime not allowed by ACL" }],
    });
    await home();
  });
});

describe("interface fonts", () => {
  test("the start page's text is set in the bundled Geist face", async () => {
    await home();
    const r = await waitFor(async () => {
      const v = (await inPage(
        session.driver,
        `await document.fonts.ready;
         const faces = [...document.fonts].map((f) => [f.family.replace(/["']/g, ""), f.status, f.display]);
         return { faces, body: getComputedStyle(document.body).fontFamily };`,
      )).ok;
      return v && v.faces.some(([family, status]) => family === "Geist Variable" && status === "loaded") && v;
    }, 10000, "a loaded Geist face");
    assert.match(r.body, /^"?Geist Variable"?,/);
    assert.ok(r.faces.every(([, , display]) => display === "swap"), JSON.stringify(r.faces));
    assert.ok(r.faces.some(([family]) => family === "Instrument Serif"), JSON.stringify(r.faces));
  });
});

describe("link opener", () => {
  before(home);

  // Puts a link on the page and clicks it: through WebDriver (a trusted click,
  // as a person's) or from a script. Reports whether the click was trusted and
  // cancelled, read by a listener that runs after the opener's.
  const click = async (href, target, { keys = [], script = false } = {}) => {
    await inPage(
      session.driver,
      `const [href, target] = args;
       document.getElementById("xt-e2e-link")?.remove();
       const a = document.createElement("a");
       a.id = "xt-e2e-link"; a.href = href; if (target) a.target = target; a.textContent = "link";
       a.style.cssText = "position:fixed;left:200px;top:200px;width:300px;height:60px;display:block;z-index:99999;background:#fff";
       document.body.append(a);
       window.__click = null;
       window.addEventListener("click", (e) => {
         window.__click = { trusted: e.isTrusted, cancelled: e.defaultPrevented };
         e.preventDefault();
       }, { once: true });`,
      href,
      target,
    );
    if (script) {
      await inPage(session.driver, `document.getElementById("xt-e2e-link").dispatchEvent(
        new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ctrlKey: true }));`);
    } else {
      const link = await session.driver.findElement(By.id("xt-e2e-link"));
      let actions = session.driver.actions({ async: true });
      for (const k of keys) actions = actions.keyDown(k);
      actions = actions.move({ origin: link }).click();
      for (const k of keys) actions = actions.keyUp(k);
      await actions.perform();
    }
    const seen = await waitFor(async () => (await inPage(session.driver, "return window.__click")).ok, 5000, "the click");
    await inPage(session.driver, `document.getElementById("xt-e2e-link")?.remove();`);
    return seen;
  };
  const openedLines = () =>
    existsSync(session.user.opened) ? readFileSync(session.user.opened, "utf8").trim().split("\n").filter(Boolean) : [];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // WebKitWebDriver does not carry held keys into a click, so the Ctrl/Shift
  // forms are not driven here; they share the path of "_blank" links.
  test("trusted clicks on web links for a new window go to the system handler", async () => {
    // Never fetched: the recorder only writes the address down.
    const links = [
      ["https://127.0.0.1:9/blank", "_blank", []],
      ["http://127.0.0.1:9/blank-http", "_blank", []],
      ["https://127.0.0.1:9/area", "_blank", []],
    ];
    for (const [href, target, keys] of links)
      assert.deepEqual(await click(href, target, { keys }), { trusted: true, cancelled: true }, href);
    const lines = await waitFor(() => openedLines().length >= links.length && openedLines(), 10000,
      "the system handler to receive every link");
    assert.deepEqual([...lines].sort(), links.map(([h]) => h).sort());
  });

  test("clicks made by scripts, links the opener may not open and other links are left alone", async () => {
    await sleep(3500);  // the click budget fills up again
    const before = openedLines().length;
    assert.deepEqual(await click("https://127.0.0.1:9/scripted", "_blank", { script: true }),
      { trusted: false, cancelled: false });
    for (const [href, target, keys] of [
      ["mailto:someone@127.0.0.1", "_blank", []],
      ["tel:+15550100", "_blank", []],
      ["file:///etc/hostname", "_blank", []],
      ["https://127.0.0.1:9/plain", "", []],
    ]) assert.deepEqual(await click(href, target, { keys }), { trusted: true, cancelled: false }, href);
    await sleep(1500);
    assert.equal(openedLines().length, before, openedLines().join(","));
    assert.match(await session.driver.getCurrentUrl(), /^tolva:\/\/localhost\//);
  });

  test("a page of another origin in the main window opens no link", async () => {
    await sleep(3500);
    const before = openedLines().length;
    await session.driver.get(`${remote}/probe.html`);
    // Its bridge script still catches the click; the host refuses it.
    assert.deepEqual(await click("https://127.0.0.1:9/remote", "_blank"), { trusted: true, cancelled: true });
    await sleep(1500);
    assert.equal(openedLines().length, before, openedLines().join(","));
    await home();
  });

  test("a burst of clicks opens a few links, then one a second", async () => {
    await sleep(3500);
    const before = openedLines().length;
    const t0 = Date.now();
    for (let i = 0; i < 6; i++) await click(`https://127.0.0.1:9/burst${i}`, "_blank");
    const seconds = (Date.now() - t0) / 1000;
    await sleep(1500);
    const opened = openedLines().slice(before);
    // Three at once, then one a second: a loaded machine's slower clicks earn more.
    const most = Math.min(6, 3 + Math.floor(seconds));
    assert.ok(opened.length >= 3 && opened.length <= most, `${opened.join(",")} in ${seconds} s`);
    if (seconds < 2) assert.ok(opened.length < 6, opened.join(","));
    assert.deepEqual(opened.slice(0, 3).sort(), ["https://127.0.0.1:9/burst0", "https://127.0.0.1:9/burst1", "https://127.0.0.1:9/burst2"]);
  });
});
