// Shared set-up of the TV mode e2e files: a session at 1920×1080 on the fake
// provider's playlists, key presses through WebDriver key actions, page scripts
// and screenshots.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, inPage, makeUser, privateKeyring, scaled, startSession, waitFor } from "./harness.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "web", "package.json"));
export const { Key } = require("selenium-webdriver");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts the provider and the program with its playlists seeded; gives helpers bound to the session.
 * With `keyring`, passwords go to a private secrets service (its bus address is `keyring.address`).
 */
export async function startTv(providerOptions, { keyring: withKeyring = false } = {}) {
  const provider = await startProvider({ ports: 1, user: "tv-user", pass: "tv-Pa55", ...providerOptions });
  const user = makeUser();
  const keyring = withKeyring ? await privateKeyring(user) : null;
  const bus = keyring ? { DBUS_SESSION_BUS_ADDRESS: keyring.address } : {};
  await seedPlaylists({
    bridge: path.join(buildDir, "tolva-bridge"),
    env: { PATH: process.env.PATH, ...user.env, ...bus },
    playlists: providerPlaylists(provider, { m3u: true }),
  });
  const session = await startSession({ user, screen: "1920x1080", ...(keyring ? { env: bus } : {}) });
  await session.driver.manage().window().setRect({ x: 0, y: 0, width: 1920, height: 1080 });
  await session.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(60000) });

  const page = async (body, ...args) => {
    const r = await inPage(session.driver, body, ...args);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  };
  const press = async (key, times = 1) => {
    for (let i = 0; i < times; i++) {
      await session.driver.actions({ async: true }).keyDown(key).keyUp(key).perform();
      await sleep(60);
    }
  };
  const open = async (route) => {
    await session.driver.get(`tolva://localhost${route}`);
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 30000, `${route} loaded`);
  };
  const shot = async (name) => {
    await sleep(450);
    const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
    const dir = path.join(buildDir, "e2e");
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, `tv-${name}.png`), png);
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
  };
  const focused = () =>
    page(`const a = document.activeElement;
          return a ? { key: a.closest("[data-focus-key]")?.getAttribute("data-focus-key") ?? null, id: a.id, text: a.textContent.trim().slice(0, 60) } : null;`);
  const waitMounted = (view) =>
    waitFor(async () => await page(`return document.getElementById("tv-main")?.getAttribute("data-tv-view") === ${JSON.stringify(view)} && !!document.querySelector("[data-tv-view-root] > *")`), 30000, `${view} mounted`);
  const close = async () => {
    await session?.close();
    await provider?.close();
    await keyring?.stop();
  };
  return { provider, session, user, keyring, page, press, open, shot, focused, waitMounted, close };
}
