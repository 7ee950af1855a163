// Backup and restore in the real program: profile A (an Xtream account with a
// backup domain of its own password, an M3U address carrying credentials, a
// local and a custom playlist, a guide offset, a favourite and a setting)
// exports; a fresh profile B (new data folders and page storage, the same
// keyring) imports everything, the secrets read through the credential store;
// a fresh profile C on a fresh keyring gets them only from the sealed copy,
// refusing a wrong passphrase without changing anything. Wiping A as "Reset
// everything" does and restoring "last-backup.json" brings the secrets back.
// No file any profile wrote holds a secret value.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { buildDir, filesUnder, inPage, makeUser, privateKeyring, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const USER = "carol";
const PASS = "Pw-Backup-83x";
const MIRROR_USER = "carol2";
const MIRROR_PASS = "Mirror-Pw-19t";
const PASSPHRASE = "correct horse battery";
const SECRETS = [PASS, MIRROR_PASS];

const SEED = `
  const { creds, preferences } = window.__xtModules;
  const custom = window.__xtModules["custom-playlist"];
  const epg = window.__xtModules["epg-data"];
  const [server, mirror, user, pass, mUser, mPass] = args;
  const q = "username=" + encodeURIComponent(user) + "&password=" + encodeURIComponent(pass);
  const xt = await creds.addEntry({ type: "xtream", title: "Home account", serverUrl: server, username: user, password: pass,
    mirrors: [{ serverUrl: mirror, username: mUser, password: mPass }] });
  const m3u = await creds.addEntry({ type: "m3u", title: "Address list", url: server + "/get.php?" + q + "&type=m3u_plus" });
  const localText = "#EXTM3U\\n#EXTINF:-1 tvg-id=\\"k\\",Kitchen\\nhttp://127.0.0.1:9/kitchen.ts\\n";
  const local = await creds.addEntry({ type: "local-m3u", title: "Kitchen", sourceName: "kitchen.m3u", content: localText });
  const mine = await creds.addEntry({ type: "custom", title: "Mine" });
  const doc = custom.addCustomChannel(custom.emptyCustomDoc(), { kind: "direct", url: "http://127.0.0.1:9/typed.ts" }, { name: "Typed in" }).doc;
  if (!(await custom.saveCustomDoc(mine._id, doc))) throw new Error("custom document not stored");
  await creds.selectEntry(xt._id);
  epg.setOffsetSetting(xt._id, 90);
  await preferences.ensureLoaded();
  preferences.toggleFavorite(xt._id, "live", 7, { name: "Seven" });
  localStorage.setItem("xt_theme", "light");
  await new Promise((r) => setTimeout(r, 1500));
  return { xt: xt._id, m3u: m3u._id, local: local._id, custom: mine._id, m3uUrl: server + "/get.php?" + q + "&type=m3u_plus", localText };`;

const EXPORT = `
  const { backup } = window.__xtModules;
  const plain = await backup.exportAll();
  const sealed = await backup.exportAll({ passphrase: args[0] });
  await window.__xtModules["backup-snapshot"].saveBackupSnapshot();
  return { plain: JSON.stringify(plain, null, 2), sealed: JSON.stringify(sealed, null, 2),
    snapshot: await window.__xtModules["backup-snapshot"].readBackupSnapshot() };`;

// Everything a profile holds, with the secrets as the playlist store reads them.
const READ = `
  const { creds, preferences } = window.__xtModules;
  const custom = window.__xtModules["custom-playlist"];
  const epg = window.__xtModules["epg-data"];
  const [ids] = args;
  const state = await creds.getState();
  await preferences.ensureLoaded();
  const by = (id) => state.entries.find((e) => e._id === id);
  const customDoc = by(ids.custom) ? await custom.loadCustomDoc(ids.custom) : null;
  return {
    titles: state.entries.map((e) => e.title),
    selectedId: state.selectedId,
    password: by(ids.xt)?.password ?? null,
    mirror: by(ids.xt)?.mirrors?.[0] ?? null,
    m3uUrl: by(ids.m3u)?.url ?? null,
    localText: by(ids.local) ? await creds.readLocalM3UContent("xt-local://" + ids.local) : null,
    customUrl: customDoc?.channels?.[0]?.sources?.[0]?.url ?? null,
    offset: epg.getOffsetSetting(ids.xt),
    favourites: [...preferences.getFavorites(ids.xt, "live")].length,
    theme: localStorage.getItem("xt_theme"),
  };`;

const IMPORT = `
  const { backup } = window.__xtModules;
  const [text, answers] = args;
  const asked = [];
  try {
    const counts = await backup.importAll(JSON.parse(text), {
      askPassphrase: async () => { asked.push(1); return answers.length ? answers.shift() : null; },
    });
    await new Promise((r) => setTimeout(r, 1500));
    return { counts, asked: asked.length };
  } catch (e) {
    return { error: String(e && e.message || e), name: e && e.constructor && e.constructor.name, asked: asked.length };
  }`;

// As "Reset everything": the snapshot first, then every playlist (with its
// credential-store entry and stored text), page storage and the catalogue database.
const RESET = `
  const { creds } = window.__xtModules;
  await window.__xtModules["backup-snapshot"].saveBackupSnapshot();
  for (const e of (await creds.getState()).entries) await creds.removeEntry(e._id);
  await new Promise((r) => setTimeout(r, 1500));
  localStorage.clear();
  sessionStorage.clear();
  for (const db of (await indexedDB.databases?.()) ?? []) indexedDB.deleteDatabase(db.name);
  return (await creds.getState()).entries.length;`;

const RESTORE_SNAPSHOT = `
  const { backup } = window.__xtModules;
  const text = await window.__xtModules["backup-snapshot"].readBackupSnapshot();
  if (!text) throw new Error("no snapshot");
  const counts = await backup.importAll(JSON.parse(text));
  await new Promise((r) => setTimeout(r, 1500));
  return counts;`;

describe("backup and restore", () => {
  let provider, bundle, keyringA, keyringC, keyringD, userA, userB, userC, userD, ids, files;
  const users = () => [userA, userB, userC, userD].filter(Boolean);

  const inSession = async (user, keyring, fn, withSession = false) => {
    const s = await startSession({ user, keepUser: true, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    try {
      await s.driver.manage().setTimeouts({ script: scaled(120000), pageLoad: scaled(20000) });
      await s.driver.get("tolva://localhost/");
      await loadModules(s.driver, bundle);
      return await fn(async (body, ...args) => {
        const r = await inPage(s.driver, body, ...args);
        if (r.err !== undefined) throw new Error(r.err);
        return r.ok;
      }, s);
    } finally {
      await s.close();
    }
  };

  before(async () => {
    bundle = await bundleModules(["creds", "preferences", "custom-playlist", "epg-data", "backup", "backup-snapshot", "restore-backup"]);
    provider = await startProvider({ ports: 2, user: USER, pass: PASS, sizes: { live: 6, vod: 2, series: 1 } });
    userA = makeUser();
    keyringA = await privateKeyring(userA);
  });
  after(async () => {
    await keyringA?.stop();
    await keyringC?.stop();
    await keyringD?.stop();
    await provider?.close();
    for (const u of users()) rmSync(u.dir, { recursive: true, force: true });
  });

  test("profile A exports with every secret left out of the file", async () => {
    files = await inSession(userA, keyringA, async (page) => {
      ids = await page(SEED, provider.urls[0], provider.urls[1], USER, PASS, MIRROR_USER, MIRROR_PASS);
      const before = await page(READ, ids);
      assert.equal(before.password, PASS);
      assert.equal(before.mirror.password, MIRROR_PASS);
      assert.equal(before.offset, 90);
      return page(EXPORT, PASSPHRASE);
    });
    for (const [name, text] of Object.entries(files)) {
      for (const secret of SECRETS) {
        assert.ok(!text.includes(secret) && !text.includes(encodeURIComponent(secret)), `${name} holds no secret`);
      }
    }
    const plain = JSON.parse(files.plain);
    assert.equal(plain.format, "tolva-iptv-backup");
    assert.equal(plain.version, 1);
    assert.match(plain.secrets.ref, /^xt_backup_secrets:/);
    assert.equal(plain.secrets.sealed, undefined);
    const xt = plain.creds.entries.find((e) => e._id === ids.xt);
    assert.equal(xt.password, "");
    assert.equal(xt.mirrors[0].password, "");
    assert.equal(xt.mirrors[0].username, MIRROR_USER);
    assert.equal(plain.creds.entries.find((e) => e._id === ids.m3u).url, "");
    assert.equal(plain.localContent[ids.local], ids.localText);
    assert.ok(plain.localContent[ids.custom], "the custom playlist's document is in the file");
    assert.equal(plain.epgOffsets[ids.xt], 90);
    const sealed = JSON.parse(files.sealed).secrets.sealed;
    assert.equal(sealed.kdf, "PBKDF2-SHA-256");
    assert.equal(sealed.iterations, 600000);
    assert.equal(sealed.cipher, "AES-256-GCM");
    assert.equal(JSON.parse(files.snapshot).secrets.sealed, undefined, "the snapshot uses the credential store only");
    // As a user keeps them.
    writeFileSync(path.join(userA.env.HOME, "backup.json"), files.plain);
    writeFileSync(path.join(userA.env.HOME, "backup-sealed.json"), files.sealed);
  });

  test("a fresh profile B on the same keyring imports everything, the secrets through the credential store", async () => {
    assert.ok(files, "profile A exported");
    userB = makeUser();
    const got = await inSession(userB, keyringA, async (page) => {
      assert.deepEqual((await page(READ, ids)).titles, [], "B starts empty");
      const r = await page(IMPORT, files.plain, []);
      assert.equal(r.error, undefined, r.error);
      assert.equal(r.asked, 0, "no passphrase asked when the credential store has the values");
      assert.equal(r.counts.playlists, 4);
      assert.deepEqual(r.counts.missingPasswords, []);
      return page(READ, ids);
    });
    assert.deepEqual(got.titles, ["Home account", "Address list", "Kitchen", "Mine"]);
    assert.equal(got.selectedId, ids.xt);
    assert.equal(got.password, PASS);
    assert.deepEqual([got.mirror.serverUrl, got.mirror.username, got.mirror.password], [provider.urls[1], MIRROR_USER, MIRROR_PASS]);
    assert.equal(got.m3uUrl, `${provider.urls[0]}/get.php?username=${USER}&password=${PASS}&type=m3u_plus`);
    assert.equal(got.localText, ids.localText);
    assert.equal(got.customUrl, "http://127.0.0.1:9/typed.ts");
    assert.equal(got.offset, 90);
    assert.equal(got.favourites, 1);
    assert.equal(got.theme, "light");
  });

  test("a fresh profile C on a fresh keyring: a wrong passphrase changes nothing, the right one restores the secrets", async () => {
    assert.ok(files, "profile A exported");
    userC = makeUser();
    keyringC = await privateKeyring(userC);
    const got = await inSession(userC, keyringC, async (page) => {
      const wrong = await page(IMPORT, files.sealed, ["not the passphrase"]);
      assert.equal(wrong.asked, 1);
      assert.ok(wrong.error, "a wrong passphrase is an error");
      assert.deepEqual((await page(READ, ids)).titles, [], "and nothing was changed");
      const right = await page(IMPORT, files.sealed, [PASSPHRASE]);
      assert.equal(right.error, undefined, right.error);
      assert.deepEqual(right.counts.missingPasswords, []);
      return page(READ, ids);
    });
    assert.equal(got.password, PASS);
    assert.equal(got.mirror.password, MIRROR_PASS);
    assert.equal(got.m3uUrl, `${provider.urls[0]}/get.php?username=${USER}&password=${PASS}&type=m3u_plus`);
    assert.equal(got.customUrl, "http://127.0.0.1:9/typed.ts");
  });

  test("the restore button: the GTK open dialog, the passphrase dialog refusing a wrong passphrase, then the restored toast", async () => {
    assert.ok(files, "profile A exported");
    userD = makeUser();
    keyringD = await privateKeyring(userD);
    const file = path.join(userD.env.HOME, "backup-sealed.json");
    writeFileSync(file, files.sealed);
    const got = await inSession(userD, keyringD, async (page, s) => {
      const env = { DISPLAY: s.display };
      const shot = async (name) => {
        await sleep(400);
        mkdirSync(path.join(buildDir, "e2e"), { recursive: true });
        writeFileSync(path.join(buildDir, "e2e", `backup-${name}.png`), Buffer.from(await s.driver.takeScreenshot(), "base64"));
      };
      await page(`
        const b = document.createElement("button");
        b.id = "restore-btn";
        b.textContent = "Restore";
        document.body.append(b);
        window.__restored = null;
        window.__xtModules["restore-backup"].bindRestoreBackupButton(b, { logTag: "e2e:restore", confirm: async () => true,
          onRestored: (counts) => { window.__restored = counts; } });`);
      await page("document.getElementById('restore-btn').click()");
      const dialogWindow = async () => {
        try {
          const { stdout } = await run("xdotool", ["search", "--name", "^Open$"], { env, timeout: scaled(2000) });
          return stdout.trim().split("\n")[0] || null;
        } catch {
          return null;
        }
      };
      const win = await waitFor(dialogWindow, 20000, "the open dialog");
      for (let attempt = 0; attempt < 3 && (await dialogWindow()); attempt++) {
        await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
        await run("xdotool", ["windowfocus", "--sync", win], { env }).catch(() => {});
        await sleep(500);
        await run("xdotool", ["key", "ctrl+l"], { env });
        await sleep(300);
        await run("xdotool", ["type", "--delay", "10", file], { env });
        await sleep(300);
        await run("xdotool", ["key", "Return"], { env });
        await waitFor(async () => !(await dialogWindow()), 3000, "the dialog to close").catch(() => {});
      }
      const passDialog = "#xt-backup-passphrase[open]";
      const answer = async (text) => {
        await waitFor(async () => page(`return !!document.querySelector(${JSON.stringify(passDialog)})`), 30000, "the passphrase dialog");
        const input = await s.driver.findElement({ css: `${passDialog} input` });
        await input.sendKeys(text);
        await (await s.driver.findElement({ css: `${passDialog} button[value=unlock]` })).click();
      };
      await answer("not the passphrase");
      await waitFor(async () => (await page(`return document.querySelector(${JSON.stringify(passDialog + " [data-role=error]")})?.textContent || ""`)) !== "", 60000, "the wrong-passphrase message");
      assert.deepEqual((await page(READ, ids)).titles, [], "a wrong passphrase changes nothing");
      await shot("passphrase-wrong-dark");
      await (await s.driver.findElement({ css: `${passDialog} input` })).sendKeys(PASSPHRASE);
      await (await s.driver.findElement({ css: `${passDialog} button[value=unlock]` })).click();
      await waitFor(async () => page("return window.__restored"), 60000, "the restore");
      assert.match(await page("return document.body.textContent"), /Backup restored/);
      return page(READ, ids);
    });
    assert.equal(got.password, PASS);
    assert.equal(got.mirror.password, MIRROR_PASS);
    assert.equal(got.titles.length, 4);
  });

  test("wiping A as Reset everything does, then restoring last-backup.json, brings the secrets back", async () => {
    assert.ok(ids, "profile A was seeded");
    const got = await inSession(userA, keyringA, async (page) => {
      assert.equal(await page(RESET), 0);
      const wiped = await page(READ, ids);
      assert.deepEqual(wiped.titles, []);
      assert.equal(wiped.theme, null);
      const counts = await page(RESTORE_SNAPSHOT);
      assert.equal(counts.playlists, 4);
      assert.deepEqual(counts.missingPasswords, []);
      return page(READ, ids);
    });
    assert.equal(got.password, PASS);
    assert.equal(got.mirror.password, MIRROR_PASS);
    assert.equal(got.localText, ids.localText);
    assert.equal(got.customUrl, "http://127.0.0.1:9/typed.ts");
    assert.equal(got.theme, "light");
  });

  test("no file of any profile holds a secret value", () => {
    const holds = (b, text) => b.includes(text) || b.includes(Buffer.from(text, "utf16le"));
    const leaks = [];
    for (const u of users()) {
      for (const [p, bytes] of filesUnder(u.dir, 64 * 1024 * 1024)) {
        if (p.includes(`${path.sep}keyrings${path.sep}`)) continue;
        if (SECRETS.some((sec) => holds(bytes, sec) || holds(bytes, encodeURIComponent(sec)))) leaks.push(path.relative(u.dir, p));
      }
    }
    assert.deepEqual(leaks, []);
    const snapshot = filesUnder(userA.dir).find(([p]) => path.basename(p) === "last-backup.json");
    assert.ok(snapshot, "the snapshot file was among the files checked");
  });
});
