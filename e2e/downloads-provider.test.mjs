// Downloads of the fake provider's films in the real program: the provider's
// max_connections of 1 holds the concurrency setting of 4 to one transfer at
// a time (the others wait queued and start as the running one ends), and a
// film saved through its detail page's Download button plays from disk (the
// local-file route, not the provider) and seeks. The profile is seeded the way
// a restored or demo profile is: the playlists only in the store file, no
// browser copy, so the cap cannot come from a synchronous read alone.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { buildDir, inPage, makeUser, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

const USER = "dl-user";
const PASS = "Dl-Prov-41x";

describe("downloads from the provider", () => {
  let provider, session, user, modules, folder;
  const page = async (body, ...args) => {
    const r = await inPage(session.driver, body, ...args);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  };
  const list = () => page("return JSON.parse(localStorage.getItem('xt_downloads') || '[]')");
  const film = (i) => provider.catalogue.vodItem(i, provider.urls[0]);
  const filmUrl = (f) => `${provider.urls[0]}/movie/${USER}/${PASS}/${f.stream_id}.${f.container_extension}`;
  const filmRequests = (f) => provider.requests({}).filter((r) => r.path.startsWith(`/movie/${USER}/${PASS}/${f.stream_id}.`));
  const open = async (route) => {
    await session.driver.get(`tolva://localhost${route}`);
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 30000, `${route} loaded`);
  };

  before(async () => {
    [provider, modules] = await Promise.all([
      startProvider({ ports: 1, user: USER, pass: PASS, sizes: { live: 4, vod: 12, series: 2, epgChannels: 0 } }),
      bundleModules(["creds", "account-info", "downloads"]),
    ]);
    provider.setAccount({ status: "Active", max_connections: "1", active_cons: "0", exp_date: String(Math.floor(Date.now() / 1000) + 30 * 86400) });
    user = makeUser();
    folder = path.join(user.env.HOME, "Films");
    await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider, { mirrors: 0, m3u: false }) });
    session = await startSession({ user });
    await session.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(60000) });
    await session.driver.manage().window().setRect({ width: 1280, height: 860 });
    await open("/downloads");
    await page(`localStorage.setItem("xt_download_dir", ${JSON.stringify(folder)}); localStorage.setItem("xt_download_concurrency", "4");`);
  });
  after(async () => {
    await session?.close();
    await provider?.close();
  });

  test("max_connections 1 runs one transfer at a time under a setting of 4", { timeout: scaled(120000) }, async () => {
    await open("/downloads");
    await loadModules(session.driver, modules);
    // The cached account information the limit reads, as the shell's start-up fetches it.
    const cap = await page(`const { creds, "account-info": account } = window.__xtModules;
      const entry = await creds.getActiveEntry();
      await account.ensureUserInfo(creds.entryToCreds(entry), entry._id);
      return { browserCopy: creds.getActivePlaylistIdSync(), max: account.getMaxConnectionsSync(entry._id) };`);
    assert.deepEqual(cap, { browserCopy: "", max: 1 });
    // Paced, so the first transfer is still running while the others are asked for.
    const pace = provider.control({ path: "/movie/", bytesPerSecond: 250_000 });
    try {
      const films = [film(0), film(1), film(2)];
      const ids = [];
      for (const f of films) {
        ids.push(await page(`const [url, title] = args; return await window.__xtModules.downloads.startDownload({ url, title, ext: "mp4" });`, filmUrl(f), f.name));
      }
      const statuses = async () => {
        const l = await list();
        return ids.map((id) => l.find((r) => r.id === id)?.status);
      };
      await waitFor(async () => (await statuses()).join() === "downloading,queued,queued", 15000, "one running, two waiting");
      // While each runs, the ones after it have not reached the provider.
      const seen = [];
      await waitFor(async () => {
        const st = await statuses();
        const running = st.filter((x) => x === "downloading").length;
        assert.ok(running <= 1, `one transfer at a time: ${st}`);
        for (let i = 0; i < films.length; i++) {
          if (filmRequests(films[i]).length > 0 && !seen.includes(i)) {
            assert.equal(seen.every((j) => st[j] === "done"), true, `film ${i} fetched while an earlier one ran: ${st}`);
            seen.push(i);
          }
        }
        return st.every((x) => x === "done");
      }, 90000, "the three downloads done in turn");
      assert.deepEqual(seen, [0, 1, 2]);
      for (const r of (await list()).filter((x) => ids.includes(x.id))) {
        assert.ok(existsSync(r.path) && readFileSync(r.path).length === r.bytesTotal, r.path);
      }
    } finally {
      provider.control({ clear: pace });
    }
  });

  test("a film saved from its detail page plays from disk and seeks", { timeout: scaled(120000) }, async () => {
    const f = film(5);
    await open(`/movies/detail?id=${f.stream_id}`);
    await waitFor(async () => page(`const b = document.getElementById("movie-detail-download"); return !!b && !b.hidden && !b.disabled`), 30000, "the Download button");
    await page(`document.getElementById("movie-detail-download").click()`);
    const rec = await waitFor(async () => (await list()).find((r) => r.url.includes(`/${f.stream_id}.`) && r.status === "done"), 60000, "the film saved");
    assert.ok(rec.path.startsWith(folder + "/"), rec.path);
    assert.equal(readFileSync(rec.path).length, rec.bytesTotal);
    const before = filmRequests(f).length;

    await open(`/movies/detail?id=${f.stream_id}`);
    // The details drawn (as a user sees them) before Play is pressed.
    await waitFor(
      async () =>
        page(`const b = document.getElementById("movie-detail-play"); const t = document.getElementById("movie-detail-title");
          return !!b && !b.disabled && !t.hidden && ![...document.querySelectorAll("[data-detail-skeleton]")].some((e) => !e.hidden)
            && !document.getElementById("movie-detail-poster").classList.contains("skel")`),
      30000,
      "the film's details",
    );
    await page(`document.getElementById("movie-detail-play").click()`);
    const state = () =>
      page(`const v = document.querySelector("#movie-detail-player-wrap video");
        return v ? { src: v.currentSrc, time: v.currentTime, paused: v.paused, duration: v.duration } : null;`);
    let last = null;
    const playing = await waitFor(async () => {
      const s = (last = await state());
      return s && s.time > 1 && !s.paused ? s : null;
    }, 60000, "the film playing").catch((e) => {
      const lines = session.log().split("\n").filter((l) => /\[xt:|console|error/i.test(l) && !/ALSA/.test(l)).slice(-20);
      throw new Error(`${e.message}: ${JSON.stringify(last)}\n${lines.join("\n")}`);
    });
    assert.match(playing.src, /^http:\/\/127\.0\.0\.1:\d+\//);
    assert.equal(playing.src.startsWith(provider.urls[0]), false, `played from disk, not the provider: ${playing.src}`);
    assert.equal(playing.src.includes(PASS), false);
    await page(`document.querySelector("#movie-detail-player-wrap video").currentTime = 7;`);
    await waitFor(async () => ((await state())?.time ?? 0) >= 7, 20000, "the seek to 7 s");
    assert.equal(filmRequests(f).length, before, "the provider was not asked for the film again");
  });
});
