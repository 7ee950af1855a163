// A profile seeded the way scripts/run --demo seeds it (through tolva-bridge,
// secrets in gnome-keyring on a private bus) reads back in the real program's
// page through the playlist store: both playlists, every secret complete, and
// the credentials reach the fake provider.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { buildDir, inPage, makeUser, privateBus, startKeyring, startSession, stop } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";


describe("demo profile", () => {
  let bus, keyring, provider, s, seeded;
  before(async () => {
    provider = await startProvider({ ports: 2, user: "demo", pass: "demo-pw/#1%", sizes: { live: 30, vod: 30, series: 5 } });
    bus = await privateBus();
    const address = bus.address;
    const user = makeUser();
    keyring = await startKeyring(address, user);
    const env = { PATH: process.env.PATH, ...user.env, DBUS_SESSION_BUS_ADDRESS: address };
    seeded = await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env, playlists: providerPlaylists(provider) });
    s = await startSession({ user, env: { DBUS_SESSION_BUS_ADDRESS: address } });
    await loadModules(s.driver, await bundleModules(["creds"]));
  });
  after(async () => {
    await s?.close();
    await stop(keyring);
    await bus?.stop();
    await provider?.close();
  });

  test("both playlists are there with their secrets, and the account answers", async () => {
    const r = await inPage(s.driver, `
      const creds = window.__xtModules.creds;
      const doc = await creds.getState();
      const c = await creds.loadCreds();
      const account = await (await fetch(creds.buildApiUrl(c, "", {}))).json();
      return { doc, creds: c, auth: account.user_info.auth, candidates: creds.xtreamCandidatesFor(doc.entries[0]).map((x) => x.host) };
    `);
    assert.equal(r.err, undefined, r.err);
    const { doc } = r.ok;
    const [xt, m3u] = seeded.doc.entries;
    assert.equal(doc.selectedId, xt._id);
    assert.deepEqual(doc.entries.map((e) => [e._id, e.type, e.title]), [[xt._id, "xtream", "Demo provider"], [m3u._id, "m3u", "Demo M3U"]]);
    assert.equal(doc.entries[0].password, provider.pass);
    assert.equal(doc.entries[0].mirrors[0].password, provider.pass);
    assert.equal(doc.entries[1].url, m3u.url);
    assert.deepEqual(r.ok.creds, { host: provider.urls[0], port: "", user: "demo", pass: provider.pass, liveContainer: "m3u8" });
    assert.deepEqual(r.ok.candidates, provider.urls);
    assert.equal(r.ok.auth, 1);
  });
});
