// Secrets in the real program: an Xtream playlist with a mirror and an M3U
// playlist on a credential-bearing address are added, their catalogues loaded
// from the fake provider through the host's HTTP plugin into the catalogue
// cache, and a channel override made on a stream address. Afterwards no
// password and no credential-bearing address is in ".xtream.creds.json",
// localStorage, the cookie, IndexedDB, the log or any other file of the
// program's folders; after a restart every value reads back complete. Once
// with gnome-keyring on a private bus, once without a Secret Service (the
// owner-only file fallback).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { child, inPage, makeUser, startSession, stop, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const run = promisify(execFile);
const USER = "alice";
const PASS = "Pw-Q7xk29zz";
let bundle;

/** Every file under a folder, as [path, bytes]. */
function filesUnder(dir) {
  const out = [];
  if (!existsSync(dir)) return out;
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    const st = statSync(p);
    if (st.isDirectory()) out.push(...filesUnder(p));
    else if (st.isFile()) out.push([p, readFileSync(p)]);
  }
  return out;
}

async function privateKeyring(user) {
  const bus = child("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], process.env);
  await waitFor(async () => bus.lines.length > 0, 5000, "the bus address");
  const address = bus.lines[0].trim();
  const keyring = child("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
    ...process.env, ...user.env, DBUS_SESSION_BUS_ADDRESS: address,
  });
  keyring.stdin.end("e2e-password");
  await waitFor(async () => {
    try {
      const { stdout } = await run("gdbus", ["call", "--address", address, "--dest", "org.freedesktop.DBus",
        "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"]);
      return stdout.includes("true");
    } catch {
      return false;
    }
  }, 10000, "the keyring on the bus");
  return { address, stop: async () => { await stop(keyring); await stop(bus); } };
}

// In the page: add both playlists, load their catalogues, make an override.
const FILL = `
  const { creds, cache, preferences, host } = window.__xtModules;
  const [server, mirror, user, pass] = args;
  const q = "username=" + encodeURIComponent(user) + "&password=" + encodeURIComponent(pass);
  const xt = await creds.addEntry({ type: "xtream", serverUrl: server + "/", username: user, password: pass,
    epgUrl: server + "/xmltv.php?" + q,
    mirrors: [{ serverUrl: mirror, username: user, password: pass }] });
  const m3uUrl = server + "/get.php?" + q + "&type=m3u_plus&output=ts&kinds=live";
  const m3u = await creds.addEntry({ type: "m3u", url: m3uUrl });
  await creds.selectEntry(xt._id);
  const c = await creds.loadCreds();
  const json = async (url) => { const r = await host.hostFetch(url); if (!r.ok) throw new Error("HTTP " + r.status); return r.json(); };
  await cache.cachedFetch(xt._id, "user_info", 3600000, () => json(creds.buildApiUrl(c, "")));
  const live = await cache.cachedFetch(xt._id, "live", 86400000, () => json(creds.buildApiUrl(c, "get_live_streams")));
  const text = await (await host.hostFetch(m3uUrl)).text();
  const urls = text.split(/\\r?\\n/).filter((l) => /^https?:/.test(l));
  const channels = urls.map((url, i) => ({ id: i + 1, chno: i + 1, name: "Channel " + (i + 1), url }));
  await cache.cachedFetch(m3u._id, "m3u", 86400000, async () => channels);
  await preferences.ensureLoaded();
  preferences.setChannelOverride(m3u._id, "u:" + urls[0], { name: "Renamed" });
  preferences.toggleFavorite(xt._id, "live", live.data[0].stream_id, { name: live.data[0].name });
  // Let the background writes (IndexedDB, store file, credential store) finish.
  await new Promise((r) => setTimeout(r, 1500));
  return { xt: xt._id, m3u: m3u._id, m3uUrl, firstUrl: urls[0], channels: channels.length, liveCount: live.data.length };`;

// In the page: everything browser storage holds, as one text.
const DUMP = `
  const out = [document.cookie];
  for (const s of [localStorage, sessionStorage])
    for (let i = 0; i < s.length; i++) out.push(s.key(i), s.getItem(s.key(i)));
  const db = await new Promise((res, rej) => { const r = indexedDB.open("xt_cache"); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
  const records = await new Promise((res) => {
    const list = [];
    const cur = db.transaction("entries").objectStore("entries").openCursor();
    cur.onsuccess = () => { const c = cur.result; if (!c) return res(list); list.push([c.key, c.value]); c.continue(); };
  });
  db.close();
  out.push(JSON.stringify(records));
  return { text: out.join("\\n"), records: records.length, cookie: document.cookie.length };`;

// In the page after a restart: read everything back.
const READ_BACK = `
  const { creds, cache, preferences } = window.__xtModules;
  const [xtId, m3uId] = args;
  const state = await creds.getState();
  await cache.hydrate(xtId, "user_info");
  await cache.hydrate(m3uId, "m3u");
  await preferences.ensureLoaded();
  const m3uRecord = cache.getCached(m3uId, "m3u");
  return {
    xt: state.entries.find((e) => e._id === xtId),
    m3u: state.entries.find((e) => e._id === m3uId),
    account: cache.getCached(xtId, "user_info")?.data?.user_info,
    firstUrl: m3uRecord?.data?.[0]?.url,
    channels: m3uRecord?.data?.length,
    overrides: preferences.getChannelOverrides(m3uId),
    favourites: [...preferences.getFavorites(xtId, "live")].length,
  };`;

function secretsCase(name, withKeyring) {
  describe(name, () => {
    let provider, user, keyring, filled;
    const env = () => (keyring ? { DBUS_SESSION_BUS_ADDRESS: keyring.address } : {});

    before(async () => {
      bundle ??= await bundleModules(["host", "creds", "cache", "preferences"]);
      provider = await startProvider({ ports: 2, user: USER, pass: PASS, sizes: { live: 40, vod: 20, series: 5 } });
      user = makeUser();
      if (withKeyring) keyring = await privateKeyring(user);
    });
    after(async () => {
      await provider?.close();
      await keyring?.stop();
    });

    test("no password or credential-bearing address outside the credential store", async () => {
      const s = await startSession({ user, keepUser: true, env: env() });
      let dump;
      try {
        await loadModules(s.driver, bundle);
        const r = await inPage(s.driver, FILL, provider.urls[0], provider.urls[1], USER, PASS);
        assert.ok(r.ok, JSON.stringify(r));
        filled = r.ok;
        assert.ok(filled.channels >= 40 && filled.liveCount === 40, JSON.stringify(filled));
        const d = await inPage(s.driver, DUMP);
        assert.ok(d.ok, JSON.stringify(d));
        dump = d.ok;
      } finally {
        await s.close();
      }
      assert.ok(dump.records >= 3, "the catalogue records are in IndexedDB");
      assert.ok(!dump.text.includes(PASS), "browser storage holds no password");
      assert.ok(!dump.text.includes(filled.m3uUrl), "browser storage holds no credential-bearing address");
      assert.ok(!dump.text.includes(`/${USER}/${PASS}/`), "no stream path with the password");

      const app = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app");
      const store = readFileSync(path.join(app, ".xtream.creds.json"), "utf8");
      assert.match(store, /"xt_playlists"/);
      assert.match(store, /"xt_prefs"/);
      const logs = filesUnder(path.join(app, "logs")).map(([, b]) => b.toString("utf8")).join("");
      assert.ok(logs.length > 0, "the program logged");
      // Every file of the program's folders (browser storage on disk, caches,
      // logs, the store file), except the owner-only fallback of the credential store.
      const files = [...filesUnder(app), ...filesUnder(user.env.XDG_CACHE_HOME)]
        .filter(([p]) => path.basename(p) !== ".credentials.json");
      const leaks = files.filter(([, b]) => b.includes(PASS) || b.includes(encodeURIComponent(PASS))).map(([p]) => p);
      assert.deepEqual(leaks, [], "files holding the password");
      const fallback = path.join(app, ".credentials.json");
      if (withKeyring) {
        assert.equal(existsSync(fallback), false, "secrets went to the keyring");
      } else {
        assert.equal(statSync(fallback).mode & 0o777, 0o600);
        assert.ok(readFileSync(fallback, "utf8").includes(PASS));
      }
    });

    test("after a restart every value reads back complete", async () => {
      assert.ok(filled, "the first session ran");
      const s = await startSession({ user, env: env() });
      try {
        await loadModules(s.driver, bundle);
        const r = await inPage(s.driver, READ_BACK, filled.xt, filled.m3u);
        assert.ok(r.ok, JSON.stringify(r));
        const b = r.ok;
        assert.equal(b.xt.password, PASS);
        assert.equal(b.xt.mirrors[0].password, PASS);
        assert.equal(b.xt.serverUrl, provider.urls[0]);
        assert.match(b.xt.epgUrl, new RegExp(`password=${PASS}$`));
        assert.equal(b.m3u.url, filled.m3uUrl);
        assert.equal(b.account.password, PASS);
        assert.equal(b.account.username, USER);
        assert.equal(b.firstUrl, filled.firstUrl);
        assert.equal(b.channels, filled.channels);
        assert.deepEqual(b.overrides, { [`u:${filled.firstUrl}`]: { name: "Renamed" } });
        assert.equal(b.favourites, 1);
      } finally {
        await s.close();
      }
    });
  });
}

secretsCase("secrets with gnome-keyring on a private bus", true);
secretsCase("secrets without a Secret Service", false);
