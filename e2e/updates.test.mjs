// The pages' update logic in the real program, in a build configured as
// shipped: no update endpoint and no key. The start-up update must then try
// nothing on the network, the native commands refuse at once, and a failing
// in-app road falls back to the announcement toast (once per version), here
// from a release feed on 127.0.0.1 that a bundled copy of the start-up module
// reads. Screenshots of the toast in dark, light and Arabic go to the build's
// e2e folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { execFileSync, spawn } from "node:child_process";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { buildDir, inPage, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules } from "./page-modules.mjs";
import { feedAddress } from "./update-feed-support.mjs";

// A build given an update endpoint (a test build) is not what this file checks.
function configuredEndpoint() {
  const cache = path.join(buildDir, "CMakeCache.txt");
  if (!existsSync(cache)) return "";
  const m = /^TOLVA_UPDATER_ENDPOINT:STRING=(.*)$/m.exec(readFileSync(cache, "utf8"));
  return m ? m[1].trim() : "";
}
const skip = configuredEndpoint() ? "this build carries an update endpoint" : false;

// A test build: configured with this feed and the public half of the key in
// <build>/test-key (k.pub, k.sec, made by `minisign -G -W` before configuring).
const TEST_FEED = "https://updates.test/releases/latest.json";
const testKey = path.join(buildDir, "test-key");
const testBuild = configuredEndpoint() === TEST_FEED && existsSync(path.join(testKey, "k.sec"));
const inNamespace = !!process.env.TOLVA_UPDATES_NAMESPACE;

let session;
let feed;
let bundle;
let feedVersion = "99.0.0";
const feedRequests = [];

const page = (body, ...args) =>
  inPage(session.driver, body, ...args).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });

// The release feed the pages read: the Part's document with CORS headers.
function startFeed() {
  const server = http.createServer((req, res) => {
    feedRequests.push(`${req.method} ${req.url}`);
    const cors = { "access-control-allow-origin": "*" };
    if (req.url !== "/releases/latest.json") {
      res.writeHead(404, cors);
      return res.end();
    }
    res.writeHead(200, { ...cors, "content-type": "application/json" });
    res.end(JSON.stringify({ version: `v${feedVersion}`, notes: "Fixes.", pub_date: "2026-12-01T00:00:00Z", platforms: {} }));
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r(server)));
}

async function screenshot(name) {
  await sleep(400);
  const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
  const dir = path.join(buildDir, "e2e");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `updates-${name}.png`), png);
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
}

async function freshPage(theme, locale) {
  await session.driver.get("tolva://localhost/");
  await page(
    `localStorage.setItem("xt_theme", ${JSON.stringify(theme)}); localStorage.setItem("xt_locale", ${JSON.stringify(locale)});`,
  );
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 15000, "the start page");
  // The page's own start-up update has run (its once-per-session marker is set).
  await waitFor(async () => (await page(`return sessionStorage.getItem("xt_updater_checked")`)) === "1", 15000, "the start-up update");
}

// The bundled pages' calls to the real host, each with its outcome, in
// window.__xtCalls (the page object itself is frozen, so the recording sits
// in the bundle's copy of host.ts).
const recordCalls = {
  name: "record-calls",
  setup(build) {
    build.onLoad({ filter: /web\/lib\/platform\/host\.ts$/ }, async (args) => {
      const text = await readFile(args.path, "utf8");
      const call = "return injected().invoke(cmd, args) as Promise<T>;";
      assert.ok(text.includes(call), "host.ts sends commands through the injected host");
      const recorded =
        "const calls = ((window as any).__xtCalls ??= []); const entry: any = { cmd }; calls.push(entry);" +
        "return (injected().invoke(cmd, args) as Promise<T>).then((v) => { entry.ok = v ?? null; return v; }," +
        " (e) => { entry.err = String((e && e.message) || e); throw e; });";
      return { contents: text.replace(call, recorded), loader: "ts" };
    });
  },
};

const toasts = () => page(`return [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent.trim())`);

before(async () => {
  if (skip || inNamespace) return;
  feed = await startFeed();
  bundle = await bundleModules(["updater-startup", "i18n"], {
    plugins: [feedAddress(`http://127.0.0.1:${feed.address().port}/releases/latest.json`), recordCalls],
  });
  session = await startSession();
});

after(async () => {
  await session?.close();
  await new Promise((r) => (feed ? feed.close(r) : r()));
});

describe("updates in a build without an update endpoint", { skip }, () => {
  test("the start-up update shows nothing, and the commands refuse at once without a request", async () => {
    await freshPage("dark", "en");
    assert.deepEqual(await toasts(), []);
    const answers = await page(`
      const host = window.__XT_HOST__;
      const out = {};
      const run = async (name, cmd, args) => {
        try { out[name] = { ok: await host.invoke(cmd, args) }; } catch (e) { out[name] = { err: String(e && e.message || e) }; }
      };
      await run("check", "plugin:updater|check", {});
      await run("checkFrom", "updater_check_from", { url: "https://updates.test/releases/latest.json" });
      await run("install", "updater_install", {});
      await run("downloadAndInstall", "plugin:updater|download_and_install", {});
      return out;`);
    assert.deepEqual(answers, {
      check: { err: "OTHER:no update endpoint configured" },
      checkFrom: { err: "OTHER:endpoint not allowed: https://updates.test/releases/latest.json" },
      install: { err: "OTHER:no pending update; call updater_check_from first" },
      downloadAndInstall: { err: "OTHER:no pending update; check first" },
    });
    assert.deepEqual(feedRequests, []);
  });

  for (const [theme, locale, channel] of [["dark", "en", "beta"], ["light", "en", "stable"], ["dark", "ar", "beta"]]) {
    test(`a failing ${channel} road falls back to the announcement toast, once per version (${theme}, ${locale})`, async () => {
      await freshPage(theme, locale);
      feedVersion = theme === "light" ? "99.1.0" : locale === "ar" ? "99.2.0" : "99.0.0";
      await page(`localStorage.setItem("xt_update_channel", ${JSON.stringify(channel)}); localStorage.removeItem("xt_auto_update");`);
      await session.driver.executeScript(bundle);
      await page(`await window.__xtModules.i18n.setLocale(${JSON.stringify(locale)});`);
      await page(`window.__xtCalls = [];`);
      feedRequests.length = 0;

      const runOnce = async () => {
        await page(`sessionStorage.removeItem("xt_updater_checked"); await window.__xtModules["updater-startup"].runStartupUpdate();`);
        const all = await page(`return window.__xtCalls.splice(0).map((c) => [c.cmd, c.err ?? null])`);
        return all.filter(([cmd]) => /updater/.test(cmd));
      };

      const calls = await runOnce();
      const feedUrl = `http://127.0.0.1:${feed.address().port}/releases/latest.json`;
      const road = [
        ...(channel === "beta" ? [["updater_check_from", `OTHER:endpoint not allowed: ${feedUrl}`]] : []),
        ["plugin:updater|check", "OTHER:no update endpoint configured"],
      ];
      // The in-app road is tried where the platform allows it (this web view
      // reports Linux), and its refusals lead to the announcement.
      assert.deepEqual(calls, road);
      assert.deepEqual(feedRequests, ["GET /releases/latest.json"], "only the page's announcement read the feed");
      const expected = locale === "ar" ? `يتوفر تحديث: v${feedVersion}` : `Update available: v${feedVersion}`;
      await waitFor(async () => (await toasts()).some((t) => t.includes(expected)), 10000, "the announcement toast");
      assert.equal(await page(`return localStorage.getItem("xt_update_notified")`), feedVersion);
      if (locale === "ar") assert.equal(await page(`return document.documentElement.dir`), "rtl");
      // Its entrance animation ends before the picture is taken.
      await waitFor(
        async () => (await page(`return [...document.querySelectorAll(".xt-toast")].every((t) => getComputedStyle(t).opacity === "1")`)),
        10000,
        "the toast fully shown",
      );
      await screenshot(`announcement-${theme}-${locale}`);

      // The same version on the next page: the feed is read again, nothing is announced.
      await freshPage(theme, locale);
      await session.driver.executeScript(bundle);
      await page(`await window.__xtModules.i18n.setLocale(${JSON.stringify(locale)});`);
      await page(`document.querySelectorAll(".xt-toast").forEach((t) => t.remove());`);
      assert.deepEqual(await runOnce(), calls);
      assert.equal(feedRequests.length, 2);
      assert.deepEqual(await toasts(), []);
    });
  }
});

// The test build's road, run again inside a network namespace of its own
// where updates.test is 127.0.0.1 and a throw-away CA is the system's trust:
// the program, its web view and the HTTPS feed all run in there.
describe("the update road of a test build", { skip: testBuild ? false : "this build carries no test update endpoint" }, () => {
  if (!inNamespace) {
    test("inside a network namespace with updates.test and a throw-away CA", async () => {
      const dir = mkdtempSync(path.join(os.tmpdir(), "tolva-updates-"));
      try {
        const ssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
        ssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
          "-subj", "/CN=Updates Test CA", "-keyout", "ca.key", "-out", "ca.pem");
        ssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=updates.test",
          "-keyout", "server.key", "-out", "server.csr");
        writeFileSync(path.join(dir, "ext.cnf"), "subjectAltName=DNS:updates.test\n");
        ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
          "-extfile", "ext.cnf", "-out", "server.pem");
        writeFileSync(path.join(dir, "hosts"), "127.0.0.1 localhost\n127.0.0.1 updates.test\n");
        const script = [
          "ip link set lo up",
          // An address besides 127.0.0.1: the web view's name lookups ask for one family at a time with
          // AI_ADDRCONFIG, which answers no name at all while the only IPv4 address is the loopback one.
          "ip addr add 192.0.2.1/32 dev lo",
          // A default route keeps the program's network monitor from reporting offline.
          "ip route add default dev lo",
          `mount --bind '${dir}/hosts' /etc/hosts`,
          `mount --bind '${dir}/ca.pem' /etc/ssl/certs/ca-certificates.crt`,
          `exec node --test --test-reporter=tap --test-concurrency=1 '${path.join(import.meta.dirname, "updates.test.mjs")}'`,
        ].join(" && ");
        const inner = spawn("unshare", ["-rnm", "sh", "-c", script], {
          // A node --test of its own (without this run's context, which would make it run nothing).
          env: { ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== "NODE_TEST_CONTEXT")),
            TOLVA_BUILD_DIR: buildDir, TOLVA_UPDATES_NAMESPACE: dir },
          stdio: ["ignore", "pipe", "pipe"],
        });
        let out = "";
        inner.stdout.on("data", (d) => { out += d; if (process.env.TOLVA_E2E_VERBOSE) process.stderr.write(d); });
        inner.stderr.on("data", (d) => (out += d));
        const code = await new Promise((r) => inner.once("exit", r));
        assert.equal(code, 0, out);
        assert.match(out, /^# fail 0$/m, out);
        assert.doesNotMatch(out, /^# pass 0$/m, out);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
    return;
  }

  const dir = process.env.TOLVA_UPDATES_NAMESPACE;
  let server;
  let current = null;
  let pkgMode = { sized: true, paced: false };
  const seen = [];
  // The package: a script that records its relaunch, padded so the download
  // reports progress more than once.
  const marker = path.join(dir, "relaunched.txt");
  const pkg = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "relaunched" >> '${marker}'\nexit 0\n` + `#${"x".repeat(1023)}\n`.repeat(1024));
  writeFileSync(path.join(dir, "pkg"), pkg);
  // Signed as a release is: the trusted comment names the version the feed announces.
  const sign = (key, version) => {
    const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:tolva.AppImage\tversion:${version}`;
    execFileSync("minisign", ["-S", "-s", key, "-m", path.join(dir, "pkg"), "-x", path.join(dir, "pkg.minisig"), "-t", comment], { stdio: "ignore" });
    return readFileSync(path.join(dir, "pkg.minisig")).toString("base64");
  };
  const feedFor = (version, key) => ({
    version, notes: "Fixes.", pub_date: "2026-12-01T00:00:00Z",
    platforms: { "linux-x86_64": { url: "https://updates.test/pkg/tolva.AppImage", signature: sign(key, version) } },
  });
  const appImage = () => {
    const d = mkdtempSync(path.join(dir, "app-"));
    const f = path.join(d, "Tolva.AppImage");
    writeFileSync(f, "#!/bin/sh\nexit 0\n");
    chmodSync(f, 0o755);
    return f;
  };

  before(async () => {
    server = https.createServer(
      { key: readFileSync(path.join(dir, "server.key")), cert: readFileSync(path.join(dir, "server.pem")) },
      (req, res) => {
        seen.push({ url: req.url, page: /AppleWebKit/.test(req.headers["user-agent"] ?? "") });
        const cors = { "access-control-allow-origin": "*" };
        if (req.url === "/releases/latest.json" && current) {
          res.writeHead(200, { ...cors, "content-type": "application/json" });
          return res.end(JSON.stringify(current));
        }
        if (req.url === "/pkg/tolva.AppImage") {
          // Sized or not (chunked); paced so the page sees the download move.
          res.writeHead(200, { "content-type": "application/octet-stream", ...(pkgMode.sized ? { "content-length": pkg.length } : {}) });
          if (!pkgMode.paced) {
            for (let at = 0; at < pkg.length; at += 65536) res.write(pkg.subarray(at, at + 65536));
            return res.end();
          }
          let at = 0;
          const tick = setInterval(() => {
            if (res.destroyed) return clearInterval(tick);
            res.write(pkg.subarray(at, at + 131072));
            at += 131072;
            if (at >= pkg.length) {
              clearInterval(tick);
              res.end();
            }
          }, 60);
          return;
        }
        res.writeHead(404, cors);
        res.end();
      },
    );
    await new Promise((r) => server.listen(443, "127.0.0.1", r));
  });
  after(async () => {
    await session?.close();
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  });

  test("the stable road installs the signed package into $APPIMAGE and relaunches it", async () => {
    current = feedFor("99.0.0", path.join(testKey, "k.sec"));
    const target = appImage();
    session = await startSession({ env: { APPIMAGE: target } });
    await waitFor(async () => existsSync(marker), 60000, "the relaunched package");
    assert.deepEqual(readFileSync(target), pkg);
    assert.ok(seen.some((r) => r.url === "/pkg/tolva.AppImage" && !r.page));
    await session.close();
    session = undefined;
    rmSync(marker, { force: true });
  });

  // The settings page's update card on both install paths, in one program start: the plugin path (stable) with a
  // known size fails the signature check and offers Re-download, which runs the same install again; the command
  // path (beta) with an unknown size shows an indeterminate bar with the growing size, succeeds, and its Restart
  // relaunches the installed package.
  test("the update card: the plugin path fails and offers Re-download; the command path installs and restarts", async () => {
    const wrong = path.join(dir, "card-wrong");
    execFileSync("minisign", ["-G", "-W", "-p", `${wrong}.pub`, "-s", `${wrong}.sec`], { stdio: "ignore" });
    current = feedFor("99.2.0", `${wrong}.sec`);
    pkgMode = { sized: true, paced: true };
    const target = appImage();
    const before = readFileSync(target);
    session = await startSession({ env: { APPIMAGE: target } });
    await session.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(20000) });
    await waitFor(async () => (await inPage(session.driver, `return sessionStorage.getItem("xt_updater_checked")`)).ok === "1", 60000, "the start-up update");
    const downloads = () => seen.filter((r) => r.url === "/pkg/tolva.AppImage").length;
    // Each card install is watched: every text and look of the progress bar, and the message.
    const watch = `window.__bars = []; const bar = document.getElementById("update-progress-bar"); const text = document.getElementById("update-progress-text");
      const track = document.getElementById("update-progress-track");
      new MutationObserver(() => window.__bars.push({ text: text.textContent, indeterminate: bar.classList.contains("indeterminate"), now: track.getAttribute("aria-valuenow") }))
        .observe(document.getElementById("update-progress-wrap"), { subtree: true, attributes: true, childList: true, characterData: true });`;
    const card = () => page(`return { state: document.getElementById("update-section").dataset.state, msg: document.getElementById("update-msg").textContent,
      install: !document.getElementById("update-install").classList.contains("hidden") && !document.getElementById("update-install").disabled,
      label: document.getElementById("update-install-label").textContent, restart: !document.getElementById("update-relaunch").classList.contains("hidden"),
      latest: document.getElementById("update-latest").textContent, bars: window.__bars || [] }`);
    await session.driver.get("tolva://localhost/settings#update-section");
    await waitFor(async () => (await inPage(session.driver, "return document.getElementById('update-check') ? 'y' : ''")).ok === "y", 20000, "the settings page");
    await page(`document.getElementById("update-channel-select").value = "stable"; document.getElementById("update-check").click()`);
    await waitFor(async () => (await card()).state === "available", 30000, "an update found");
    assert.equal((await card()).latest, "v99.2.0");
    for (const round of [1, 2]) {
      const n = downloads();
      await page(watch + ` document.getElementById("update-install").click()`);
      const failed = await waitFor(async () => {
        const c = await card();
        return c.label === "Re-download" && c.install ? c : null;
      }, 60000, `install ${round} failing`);
      assert.equal(failed.msg, "Download failed - verify: the signature was made with another key. Click Re-download to start over.");
      assert.equal(downloads(), n + 1, "each install downloads the package once");
      // A known size: a determinate bar with "received / total" (progress between may be coalesced into one frame).
      const sized = failed.bars.filter((b) => / \/ 1\.0 MB$/.test(b.text));
      assert.ok(sized.some((b) => b.text === "0 / 1.0 MB" && b.now === "0"), JSON.stringify(failed.bars));
      assert.ok(failed.bars.every((b) => !b.indeterminate), JSON.stringify(failed.bars));
      assert.equal(failed.restart, false);
    }
    assert.deepEqual(readFileSync(target), before, "nothing installed");

    // The beta channel: a change of the select checks again through the command.
    current = feedFor("99.3.0", path.join(testKey, "k.sec"));
    pkgMode = { sized: false, paced: true };
    await page(`const s = document.getElementById("update-channel-select"); s.value = "beta"; s.dispatchEvent(new Event("change", { bubbles: true }))`);
    await waitFor(async () => (await card()).latest === "v99.3.0", 30000, "the beta check");
    await page(watch + ` document.getElementById("update-install").click()`);
    const done = await waitFor(async () => {
      const c = await card();
      return c.restart ? c : null;
    }, 60000, "the install done");
    assert.equal(done.msg, "Update installed. Restart to apply.");
    const unsized = done.bars.filter((b) => b.indeterminate);
    assert.ok(unsized.length > 0 && unsized.every((b) => /^(Starting…|\d+(\.\d)? (KB|MB))$/.test(b.text)), JSON.stringify(done.bars));
    assert.ok(unsized.every((b) => b.now === null), "no value on an indeterminate bar");
    assert.deepEqual(readFileSync(target), pkg, "the package installed");
    assert.equal(existsSync(marker), false);
    await page(`document.getElementById("update-relaunch").click()`).catch(() => {});
    await waitFor(async () => existsSync(marker), 30000, "the relaunched package");
    await session.close();
    session = undefined;
    rmSync(marker, { force: true });
    pkgMode = { sized: true, paced: false };
  });

  test("a package signed with another key: nothing replaced, and the page sees the progress and the error", async () => {
    execFileSync("minisign", ["-G", "-W", "-p", path.join(dir, "wrong.pub"), "-s", path.join(dir, "wrong.sec")], { stdio: "ignore" });
    current = feedFor("99.1.0", path.join(dir, "wrong.sec"));
    pkgMode = { sized: true, paced: false };
    const target = appImage();
    const before = readFileSync(target);
    const fetched = () => seen.filter((r) => r.url === "/pkg/tolva.AppImage").length;
    const earlier = fetched();
    session = await startSession({ env: { APPIMAGE: target } });
    // The start-up road downloads, fails the check and keeps the old file.
    await waitFor(async () => fetched() >= earlier + 1, 60000, "the start-up download");
    await waitFor(async () => (await inPage(session.driver, `return sessionStorage.getItem("xt_updater_checked")`)).ok === "1", 30000, "the start-up update");
    // The failed install falls back to the announcement: the page reads the feed itself.
    await waitFor(async () => (await toasts()).some((t) => t.includes("Update available: v99.1.0")), 30000, "the announcement toast");
    assert.ok(seen.some((r) => r.url === "/releases/latest.json" && r.page), "the page read the feed");
    const events = await page(`
      const host = window.__XT_HOST__;
      const events = [];
      const unlisten = await host.listen("xt:updater-progress", (e) => events.push(e.payload));
      const found = await host.invoke("plugin:updater|check", {});
      let err = null;
      try { await host.invoke("plugin:updater|download_and_install", {}); } catch (e) { err = String(e && e.message || e); }
      await new Promise((r) => setTimeout(r, 200));
      unlisten();
      return { version: found && found.version, err, kinds: events.map((e) => e.event), total: events.filter((e) => e.event === "Progress").reduce((n, e) => n + e.data.chunkLength, 0), length: events[0] && events[0].data && events[0].data.contentLength };`);
    assert.equal(events.version, "99.1.0");
    assert.equal(events.err, "OTHER:verify: the signature was made with another key");
    assert.equal(events.kinds[0], "Started");
    assert.equal(events.kinds.at(-1), "Finished");
    assert.ok(events.kinds.filter((k) => k === "Progress").length >= 2, events.kinds.join());
    // Progress comes in steps of at least 256 KiB; the rest is not reported.
    assert.ok(events.total <= pkg.length && events.total > pkg.length - 262144, String(events.total));
    assert.equal(events.length, pkg.length);
    assert.deepEqual(readFileSync(target), before);
    assert.equal(existsSync(marker), false);
  });
});
