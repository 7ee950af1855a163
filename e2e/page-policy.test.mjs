// What a page of the program may run, in the real executable: its content
// security policy lets the pages' own scripts and workers run and refuses a
// script put into the document afterwards; through the bridge a page starts
// only the programs discovery found or the user picked in the GTK open dialog,
// and a found player only with the options it is allowed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { processesWith, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { answerOpenDialog } from "./save-dialog.mjs";

let session;
const { page, open } = sessionHelpers(() => session);

before(async () => {
  session = await startSession();
});

after(async () => {
  await session?.close();
});

describe("content security policy", () => {
  test("every page is served with script-src 'self' and the hashes of its own inline scripts", async () => {
    await open("/");
    for (const route of ["/index.html", "/livetv/index.html", "/settings/index.html", "/tv/index.html"]) {
      const policy = await page(`return (await fetch(args[0])).headers.get("content-security-policy")`, route);
      assert.match(policy ?? "", /^script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*')+; worker-src 'self' blob:; object-src 'none'; base-uri 'none'$/, route);
    }
  });

  test("a script or an inline handler put into the page is refused; the page's own code, the bridge and blob workers work", async () => {
    for (const route of ["/", "/settings", "/tv"]) {
      await open(route);
      const r = await page(`
        const violations = [];
        document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
        window.__injected = "no";
        const s = document.createElement("script");
        s.textContent = "window.__injected = 'script'";
        document.head.append(s);
        const d = document.createElement("div");
        d.innerHTML = '<img src="tolva://localhost/none.png" onerror="window.__injected = \\'handler\\'">';
        document.body.append(d);
        const worker = new Worker(URL.createObjectURL(new Blob(["postMessage(6 * 7)"], { type: "text/javascript" })));
        const answer = await new Promise((ok) => { worker.onmessage = (e) => ok(e.data); worker.onerror = () => ok("worker refused"); });
        worker.terminate();
        const deadline = Date.now() + scaled(5000);
        while (violations.length < 2 && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 50));
        const host = await window.__XT_HOST__.invoke("sandbox_runtime", {}).then(() => "answered", (e) => "refused: " + e);
        return { injected: window.__injected, violations, answer, host, booted: document.readyState };
      `);
      assert.equal(r.injected, "no", route);
      assert.ok(r.violations.filter((v) => v.startsWith("script-src")).length >= 2, `${route}: ${JSON.stringify(r.violations)}`);
      assert.equal(r.answer, 42, route);
      assert.equal(r.host, "answered", route);
    }
  });
});

describe("programs a page may start", () => {
  test("a page cannot start a shell through the player or media-tool commands", async () => {
    await open("/");
    const mark = path.join(session.user.env.HOME, "started");
    const r = await page(`
      const call = (cmd, a) => window.__XT_HOST__.invoke(cmd, a).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
      return [
        await call("launch_external_player", { path: "/bin/sh", args: ["-c", "touch " + args[0]], mode: "launch", reuse: null }),
        await call("launch_external_player", { path: "sh", args: ["-c", "touch " + args[0]], mode: "detect", reuse: null }),
        await call("audio_transcode_available", { customPath: "/bin/sh", force: true }),
      ];
    `, mark);
    assert.equal(r[0].err, "PERMISSION:player path is neither a detected player nor one picked in settings: /bin/sh");
    assert.equal(r[1].err, "PERMISSION:player path is neither a detected player nor one picked in settings: sh");
    assert.equal(r[2].ok.customError, "PERMISSION:ffmpeg path is neither the tool found on this machine nor one picked in settings: /bin/sh");
    await new Promise((ok) => setTimeout(ok, 1000));
    assert.equal(existsSync(mark), false, "no shell ran");
  });

  test("a found mpv or VLC is not started with options that run code; the refusal names the option", { skip: !(existsSync("/usr/bin/mpv") && existsSync("/usr/bin/vlc")) && "no mpv or VLC in /usr/bin" }, async () => {
    await open("/");
    const mark = path.join(session.user.env.HOME, "script-ran");
    const script = path.join(session.user.env.HOME, "page.lua");
    // A script that would leave its mark as soon as mpv or VLC loaded it.
    writeFileSync(script, `local f = io.open(${JSON.stringify(mark)}, "w")\nf:write("ran")\nf:close()\n`);
    const url = `http://127.0.0.1:9/page-policy-${Date.now()}.ts`;
    const r = await page(`
      const [script, url] = args;
      const call = (cmd, a) => window.__XT_HOST__.invoke(cmd, a).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
      const launch = (path, list, kind) => call("launch_external_player", { path, args: [...list, url], mode: "launch", reuse: { kind, enabled: false, url } });
      return [
        await launch("/usr/bin/mpv", ["--force-window=immediate", "--no-terminal", "--script=" + script], "mpv"),
        await launch("/usr/bin/mpv", ["--no-terminal", "--include=" + script], "mpv"),
        await launch("/usr/bin/vlc", ["--no-qt-minimal-view", "--lua-intf=" + script], "vlc"),
        await launch("/usr/bin/vlc", ["--intf=lua", "--lua-config=x"], "vlc"),
      ];
    `, script, url);
    assert.deepEqual(r.map((a) => a.err), [
      "PERMISSION:argument not allowed: mpv may not be started with the option --script",
      "PERMISSION:argument not allowed: mpv may not be started with the option --include",
      "PERMISSION:argument not allowed: VLC may not be started with the option --lua-intf",
      "PERMISSION:argument not allowed: VLC may not be started with this value of --intf: lua",
    ]);
    await new Promise((ok) => setTimeout(ok, 1000));
    assert.deepEqual(processesWith(url), [], "no player started");
    assert.equal(existsSync(mark), false, "no script ran");
  });

  test("a media tool the user picks in the GTK open dialog becomes the custom tool", async () => {
    await open("/");
    const dir = path.join(session.user.env.HOME, "tools");
    mkdirSync(dir, { recursive: true });
    const tool = path.join(dir, "my-ffmpeg");
    writeFileSync(tool, '#!/bin/sh\nexec ffmpeg "$@"\n', { mode: 0o755 });
    const available = () => page(`return await window.__XT_HOST__.invoke("audio_transcode_available", { customPath: args[0], force: true })`, tool);
    const before = await available();
    assert.match(before.customError ?? "", /^PERMISSION:/);
    assert.notEqual(before.source, "custom");
    await page(`window.__picked = window.__XT_HOST__.invoke("plugin:dialog|open", { options: {} }); return null`);
    await answerOpenDialog(session.display, tool);
    assert.equal(await page(`return await window.__picked`), tool);
    const after = await waitFor(async () => {
      const a = await available();
      return a.source === "custom" ? a : null;
    }, 15000, "the picked tool as the custom one");
    assert.equal(after.path, tool);
    assert.equal(after.customError, null);
  });
});
