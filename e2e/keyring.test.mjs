// A keyring that has to ask the user first, in the real program: with no
// login collection yet, the first stored secret makes the system prompt ask
// for a new keyring's password, and the call waits on that answer. The page
// says where the question is while it waits; a dismissed prompt ends the call
// with a clear error, says so, and nothing is written anywhere in the clear.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { rmSync } from "node:fs";
import { promisify } from "node:util";
import { filesUnder, inPage, makeUser, privateKeyring, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";

const run = promisify(execFile);
const SECRET = "kr-Secret-51x";

describe("a keyring that asks first", () => {
  let user, keyring, s;
  const { page } = sessionHelpers(() => s);
  const toasts = () => page(`return [...document.querySelectorAll(".xt-toast")].filter((t) => !t.classList.contains("is-leaving")).map((t) => t.textContent.trim())`);
  // The system prompt's dialog on the program's display (the prompter's other window is a 10x10 stub).
  const promptWindow = async () => {
    const { stdout } = await run("xwininfo", ["-display", s.display, "-root", "-tree"]);
    const m = stdout.split("\n").find((l) => /"gcr-prompter"/.test(l) && !/ 10x10\+/.test(l) && /\(has no name\)/.test(l));
    return m ? m.trim().split(/\s+/)[0] : null;
  };
  before(async () => {
    user = makeUser();
    keyring = await privateKeyring(user, { unlock: false });
    s = await startSession({ user, keepUser: true, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await s.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(20000) });
    // The prompt is started by the bus: it shows on the program's display.
    await run("gdbus", ["call", "--address", keyring.address, "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.UpdateActivationEnvironment", `{'DISPLAY': '${s.display}'}`]);
    await s.driver.get("tolva://localhost/settings");
    await waitFor(async () => (await inPage(s.driver, "return document.readyState")).ok === "complete", 20000, "the page");
  });
  after(async () => {
    await s?.close();
    await keyring?.stop();
    if (user) rmSync(user.dir, { recursive: true, force: true });
  });

  const dismissPrompt = async (win) => {
    const env = { ...process.env, DISPLAY: s.display };
    await waitFor(async () => {
      await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
      await run("xdotool", ["windowfocus", "--sync", win], { env }).catch(() => {});
      await run("xdotool", ["key", "Escape"], { env }).catch(() => {});
      return !(await promptWindow());
    }, 15000, "the prompt dismissed");
  };
  const startSet = () =>
    page(`window.__kr = null; window.__XT_HOST__.invoke("plugin:credentials|set", { name: "e2e-item", value: args[0] }).then((ok) => (window.__kr = { ok }), (e) => (window.__kr = { err: String(e && e.message || e) }));`, SECRET);
  const refusalShown = () =>
    waitFor(async () => {
      const t = await toasts();
      return t.some((x) => x.startsWith("The keyring stayed locked")) && !t.some((x) => x.startsWith("Your keyring is asking"));
    }, 10000, "the notice replaced by the refusal");

  test("the page says the keyring is asking; a dismissed prompt ends the call with the reason and stores nothing", async () => {
    await startSet();
    const win = await waitFor(promptWindow, 30000, "the system prompt");
    await waitFor(async () => (await toasts()).some((t) => t.startsWith("Your keyring is asking for its password")), 15000, "the notice");
    assert.equal(await page(`return window.__kr`), null, "the call waits on the prompt");
    // More keyring calls queue behind the prompt without holding up the commands that do not need it.
    await page(`window.__krMore = 0; for (let i = 0; i < 24; i++) window.__XT_HOST__.invoke("plugin:credentials|get_many", { names: ["e2e-more"] }).finally(() => window.__krMore++);`);
    const store = await page(`const t0 = performance.now(); await window.__XT_HOST__.invoke("plugin:store|load", { path: ".xtream.creds.json", options: {} }); return { ms: performance.now() - t0, more: window.__krMore, kr: window.__kr };`);
    assert.equal(store.kr, null, "the prompt is still up");
    assert.equal(store.more, 0, "the queued keyring calls wait on it");
    await dismissPrompt(win);
    const r = await waitFor(() => page(`return window.__kr`), 15000, "the call's end");
    assert.match(r.err ?? "", /^the keyring was not unlocked \(its prompt was dismissed or failed\), so nothing was read or stored: /);
    await refusalShown();
    for (const [file, bytes] of filesUnder(user.dir, 8 << 20)) assert.ok(!bytes.includes(SECRET), `${file} holds the secret`);
  });

  test("the TV pages say it too", async () => {
    await s.driver.get("tolva://localhost/tv?tv=1");
    await waitFor(async () => (await inPage(s.driver, "return document.readyState")).ok === "complete", 20000, "the TV page");
    await waitFor(async () => !(await promptWindow()), 30000, "no prompt left from before");
    await startSet();
    const win = await waitFor(promptWindow, 30000, "the system prompt");
    await waitFor(async () => (await toasts()).some((t) => t.startsWith("Your keyring is asking for its password")), 15000, "the notice");
    await dismissPrompt(win);
    await refusalShown();
  });
});
