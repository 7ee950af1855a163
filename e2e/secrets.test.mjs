// Secrets in the real program: an Xtream playlist with a mirror and an M3U
// playlist on a credential-bearing address are added, their catalogues loaded
// from the fake provider through the host's HTTP plugin into the catalogue
// cache, a channel override made on a stream address, and a local playlist (the
// M3U text) and a custom playlist (a stream entered by address) stored in the
// local content storage. Afterwards no
// password and no credential-bearing address is in ".xtream.creds.json",
// localStorage, the cookie, IndexedDB, the log or any other file of the
// program's folders; after a restart every value reads back complete. Once
// with gnome-keyring on a private bus, once without a Secret Service (the
// owner-only file fallback).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { filesUnder, inPage, makeUser, privateKeyring, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const USER = "alice";
const PASS = "Pw-Q7xk29zz";
let bundle;

// In the page: add both playlists, load their catalogues, make an override.
const FILL = `
  const { creds, cache, preferences, host } = window.__xtModules;
  const custom = window.__xtModules["custom-playlist"];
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
  const local = await creds.addEntry({ type: "local-m3u", sourceName: "picked.m3u", content: text });
  const mine = await creds.addEntry({ type: "custom" });
  const doc = custom.addCustomChannel(custom.emptyCustomDoc(), { kind: "direct", url: urls[1] }, { name: "Typed in" }).doc;
  if (!(await custom.saveCustomDoc(mine._id, doc))) throw new Error("custom document not stored");
  // Let the background writes (IndexedDB, store file, credential store) finish.
  await new Promise((r) => setTimeout(r, 1500));
  return { xt: xt._id, m3u: m3u._id, m3uUrl, firstUrl: urls[0], channels: channels.length, liveCount: live.data.length,
    local: local._id, custom: mine._id, localText: text, customUrl: urls[1] };`;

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
  const custom = window.__xtModules["custom-playlist"];
  const [xtId, m3uId, localId, customId] = args;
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
    localText: await creds.readLocalM3UContent("xt-local://" + localId),
    customUrl: (await custom.loadCustomDoc(customId)).channels[0]?.sources[0]?.url,
  };`;

function secretsCase(name, withKeyring) {
  describe(name, () => {
    let provider, user, keyring, filled;
    const env = () => (keyring ? { DBUS_SESSION_BUS_ADDRESS: keyring.address } : {});

    before(async () => {
      bundle ??= await bundleModules(["host", "creds", "cache", "preferences", "custom-playlist"]);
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
      // WebKit keeps a string with characters beyond Latin-1 (the provider's
      // Arabic group names) as UTF-16 in IndexedDB: look for both forms.
      const holds = (b, text) => b.includes(text) || b.includes(Buffer.from(text, "utf16le"));
      const leaks = files.filter(([, b]) => holds(b, PASS) || holds(b, encodeURIComponent(PASS))).map(([p]) => p);
      assert.deepEqual(leaks, [], "files holding the password");
      assert.ok(files.some(([, b]) => holds(b, "#EXTINF")), "the stored local playlist text is among the files checked");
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
        const r = await inPage(s.driver, READ_BACK, filled.xt, filled.m3u, filled.local, filled.custom);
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
        assert.equal(b.localText, filled.localText);
        assert.equal(b.customUrl, filled.customUrl);
      } finally {
        await s.close();
      }
    });
  });
}

secretsCase("secrets with gnome-keyring on a private bus", true);
secretsCase("secrets without a Secret Service", false);
