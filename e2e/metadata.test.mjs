// The metadata modules in the real program's web view: what the engine's
// encoder answers for the image cache's WebP copies and how createImageBitmap
// resizes; the TMDB stand-in on 127.0.0.1 reached by the web view's own fetch
// from tolva:// (CORS, and the preflight that a bearer token brings); a film's
// enrichment built once and read from the cache by the next page with no
// request; nothing sent with TMDB switched off or without a key; and, under
// automation, no third-party address outside loopback; a poster from the fake
// provider (its artwork on [::1]: pictures on 127.0.0.1 are never cached)
// shown on the next page from the cache without a request; the detail hero's
// three forms (backdrop, blurred poster, text tile) in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { buildDir, inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules } from "./page-modules.mjs";
import { startTmdbStub } from "../tests/fixtures/tmdb/index.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const MODULES = ["app-settings", "enrichment", "img-cache", "third-party", "tmdb", "morph-detail", "i18n"];
let session;
let stub;
let bundle;
let provider;

const { page } = sessionHelpers(() => session);

/** A new start page with the modules; the stand-in's addresses and the switch set before they load. */
async function freshPage({ key = stub.apiKey, enabled = true } = {}) {
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, "the start page");
  await page(
    `localStorage.setItem("xt_test_base:tmdb-api", args[0]);
     localStorage.setItem("xt_test_base:tmdb-image", args[1]);
     localStorage.setItem("xt_tvdb_enabled", "0");
     localStorage.setItem("xt_tmdb_enabled_v2", "1");
     return true;`,
    stub.base,
    stub.imageBase,
  );
  await session.driver.executeScript(bundle);
  await waitFor(async () => (await inPage(session.driver, "return !!(window.__xtModules && window.__xtModules.enrichment)")).ok, 5000, "the modules");
  await page(
    `const s = window.__xtModules["app-settings"];
     await s.tmdbKeyReady;
     if (s.getTmdbApiKey() !== args[0]) s.setTmdbApiKey(args[0]);
     s.setTmdbEnabled(args[1]);
     return true;`,
    key,
    enabled,
  );
}

const FILM = { kind: "movie", playlistId: "p1", itemId: 7, name: "EN - The Long Road (2011) 1080p" };

before(async () => {
  [bundle, stub, session, provider] = await Promise.all([
    bundleModules(MODULES),
    startTmdbStub({
      movies: [
        {
          id: 101,
          title: "The Long Road",
          release_date: "2011-04-01",
          overview: { "en-US": "A road." },
          poster_path: "/p101.jpg",
          backdrop_path: "/b101.jpg",
          genres: [{ id: 18, name: "Drama" }],
        },
      ],
    }),
    startSession(),
    startProvider({ user: "art-user", pass: "art-Pa55", sizes: { live: 10, vod: 40, series: 5 }, artworkOnIpv6: true }),
  ]);
  await session.driver.manage().setTimeouts({ script: scaled(60_000) });
});

after(async () => {
  await session?.close();
  await stub?.close();
  await provider?.close();
});

describe("metadata in the web view", () => {
  test("the image cache's copy: the engine's encoder answer and a resize by createImageBitmap", async () => {
    await freshPage();
    const r = await page(
      `const canvas = document.createElement("canvas");
       canvas.width = 1200; canvas.height = 1800;
       const ctx = canvas.getContext("2d");
       ctx.fillStyle = "#c02020"; ctx.fillRect(0, 0, 600, 1800);
       ctx.fillStyle = "#a0a0a0"; ctx.fillRect(600, 0, 600, 1800);
       const png = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
       const probe = document.createElement("canvas");
       probe.width = probe.height = 8;
       const webp = await new Promise((resolve) => probe.toBlob(resolve, "image/webp", 0.8));
       const out = await window.__xtModules["img-cache"].downscaleForKind(png, "poster");
       const bitmap = await createImageBitmap(out);
       return { engineType: webp && webp.type, pngBytes: png.size, type: out.type, bytes: out.size, width: bitmap.width, height: bitmap.height };`,
    );
    console.log(`# canvas.toBlob("image/webp") in this web view gives ${r.engineType}; the poster copy is ${r.type}, ${r.bytes} bytes (PNG ${r.pngBytes})`);
    assert.deepEqual([r.width, r.height], [384, 576], "the poster fits 576 on its long side");
    // Whatever the engine's encoder gives, the copy is never larger than the picture it replaces.
    assert.ok(r.bytes <= r.pngBytes, `${r.bytes} > ${r.pngBytes}`);
    if (r.engineType === "image/webp") assert.equal(r.type, "image/webp");
  });

  test("a film's enrichment arrives from the stand-in; the next page paints it from the cache without a request", async () => {
    await freshPage();
    stub.clearLog();
    const first = await page(`const r = await window.__xtModules.enrichment.enrichItem(args[0]);
      return r && { tmdbId: r.tmdbId, title: r.enrichment.title, poster: r.enrichment.posterUrl };`, FILM);
    assert.deepEqual(first, { tmdbId: 101, title: "The Long Road", poster: `${stub.imageBase}/t/p/w500/p101.jpg` });
    // Requests the first page still had in flight land before the count is taken.
    let asked = stub.apiRequests();
    await waitFor(async () => {
      await new Promise((r) => setTimeout(r, scaled(500)));
      const now = stub.apiRequests();
      const settled = now.length === asked.length;
      asked = now;
      return settled;
    }, 10000, "the first page's requests to settle");
    assert.ok(asked.length > 0);
    assert.ok(asked.every((q) => q.auth === "api_key"), JSON.stringify(asked.map((q) => q.auth)));

    await freshPage();
    const again = await page(`const r = await window.__xtModules.enrichment.enrichItem(args[0]);
      return r && r.enrichment.title;`, FILM);
    assert.equal(again, "The Long Road");
    assert.deepEqual(stub.apiRequests().map((q) => q.path), asked.map((q) => q.path), "no second request");
  });

  test("a bearer token goes in an Authorization header, after a CORS preflight the stand-in allows", async () => {
    await freshPage({ key: stub.token });
    stub.clearLog();
    const found = await page(`return (await window.__xtModules.tmdb.searchMovies(args[0], "Long Road")).map((m) => m.id);`, stub.token);
    assert.deepEqual(found, [101]);
    const all = stub.state.requests;
    assert.ok(all.some((q) => q.method === "OPTIONS" && /authorization/i.test(q.preflight)), JSON.stringify(all));
    assert.ok(stub.apiRequests().every((q) => q.auth === "bearer"));
  });

  test("TMDB switched off, or no key: the stand-in sees nothing", async () => {
    for (const setup of [{ enabled: false }, { key: "" }]) {
      await freshPage(setup);
      stub.clearLog();
      const r = await page(`return await window.__xtModules.enrichment.enrichItem(args[0]);`, { ...FILM, itemId: 8 });
      assert.equal(r, null, JSON.stringify(setup));
      assert.equal(stub.state.requests.length, 0, JSON.stringify(setup));
    }
  });

  test("a poster from the provider is cached on first show and painted from the cache by the next page", async () => {
    const list = await (await fetch(`${provider.urls[0]}/player_api.php?username=${provider.user}&password=${provider.pass}&action=get_vod_streams`)).json();
    const url = list.map((f) => f.stream_icon).find((u) => /^http:\/\/\[::1\]:\d+\/images\/poster\/[^/]+\.png$/.test(u ?? ""));
    assert.ok(url, "a poster address on [::1]");
    const picture = new URL(url).pathname;
    const show = `const m = window.__xtModules["img-cache"];
      const img = new Image();
      img.style.cssText = "width:120px;height:180px";
      document.body.prepend(img);
      m.setCachedImage(img, args[0], "poster");
      window.__poster = img;
      return true;`;
    await freshPage();
    await page(show, url);
    const stored = await page(
      `const m = window.__xtModules["img-cache"];
       const db = await m.openImageCacheDb();
       const store = db.objectStoreNames[0];
       const key = m.imageCacheKey("poster", args[0]);
       for (let i = 0; i < 300; i++) {
         const rec = await new Promise((done) => {
           const r = db.transaction(store).objectStore(store).get(key);
           r.onsuccess = () => done(r.result);
           r.onerror = () => done(null);
         });
         if (rec && rec.blob) return { bytes: rec.blob.size, type: rec.blob.type };
         await new Promise((r) => setTimeout(r, 100));
       }
       return null;`,
      url,
    );
    assert.ok(stored && stored.bytes > 0, "the poster was stored");
    const fetched = provider.requests({ path: picture }).length;
    assert.ok(fetched >= 1);

    await freshPage();
    await page(show, url);
    const painted = await waitFor(async () => {
      const r = (await inPage(session.driver, "const i = window.__poster; return { src: i.src, w: i.naturalWidth, done: i.complete };")).ok;
      return r && r.src.startsWith("blob:") && r.done && r.w > 0 ? r : null;
    }, 20000, "the poster from the cache");
    assert.ok(painted.w <= 576);
    assert.equal(provider.requests({ path: picture }).length, fetched, "no request for a cached poster");
  });

  for (const [scheme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
    test(`the hero's three forms, ${scheme}, ${locale}`, async () => {
      await page(`localStorage.setItem("xt_theme", args[0]); await window.__xtModules.i18n.setLocale(args[1]); return true;`, scheme, locale);
      await freshPage();
      const base = provider.urls[0];
      const r = await page(
        `const m = window.__xtModules["morph-detail"];
         await window.__xtModules.i18n.setLocale(args[1]);  // this bundle's own dictionary
         document.body.replaceChildren();
         const row = document.createElement("div");
         row.style.cssText = "display:flex;gap:16px;padding:24px";
         const heroes = [0, 1, 2].map(() => {
           const el = document.createElement("div");
           el.style.cssText = "position:relative;width:360px;height:203px;overflow:hidden;border-radius:12px";
           row.append(el);
           return el;
         });
         document.body.append(row);
         m.renderHero(heroes[0], { name: "The Long Road", posterUrl: args[0] + "/images/poster/1.png", backdropUrls: [args[0] + "/images/backdrop/1.png"] });
         m.renderHero(heroes[1], { name: "Night Sea", posterUrl: args[0] + "/images/poster/2.png", backdropUrls: [] });
         m.renderHero(heroes[2], { name: "", posterUrl: null, backdropUrls: null });
         const images = [...row.querySelectorAll("img")];
         for (let i = 0; i < 100 && !images.every((img) => img.complete && img.naturalWidth > 0); i++) await new Promise((d) => setTimeout(d, 50));
         return { dir: getComputedStyle(document.documentElement).direction, roles: heroes.map((h) => [...h.querySelectorAll("[data-hero-role]")].map((e) => e.dataset.heroRole).join("+")),
                  loaded: images.map((img) => img.naturalWidth), tile: heroes[2].textContent };`,
        base,
        locale,
      );
      assert.deepEqual(r.roles.slice(0, 1), ["backdrop"]);
      assert.ok(r.loaded.every((w) => w > 0), JSON.stringify(r.loaded));
      assert.ok(r.tile.length > 0, "the text tile names the missing poster");
      if (locale === "ar") {
        assert.equal(r.dir, "rtl");
        assert.notEqual(r.tile, "No poster");
      }
      const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
      mkdirSync(path.join(buildDir, "e2e"), { recursive: true });
      writeFileSync(path.join(buildDir, "e2e", `metadata-hero-${scheme}-${locale}.png`), png);
      await page(`await window.__xtModules.i18n.setLocale("en"); localStorage.removeItem("xt_theme"); return true;`);
      console.log(`# hero forms ${scheme} ${locale}: ${JSON.stringify(r.roles)} tile "${r.tile}"`);
    });
  }

  test("the ambient worker starts as a module worker from the embedded assets and answers dominant colours", async () => {
    const name = readdirSync(path.join(buildDir, "web-dist", "_astro")).find((f) => /^ambient-worker[-.].*\.js$/.test(f));
    assert.ok(name, "the built worker asset");
    await freshPage();
    const r = await page(
      `const w = new Worker("/_astro/" + args[0], { type: "module", name: "xt-ambient" });
       const ask = (msg, transfer) => new Promise((done, fail) => {
         const t = setTimeout(() => fail(new Error("no answer")), 10000);
         w.onmessage = (e) => { clearTimeout(t); done(e.data); };
         w.onerror = (e) => { clearTimeout(t); fail(new Error("worker error: " + e.message)); };
         w.postMessage(msg, transfer);
       });
       // A saturated half beside a grey half: the saturated colour wins.
       const c = new OffscreenCanvas(200, 100);
       const g = c.getContext("2d");
       g.fillStyle = "rgb(200,30,40)"; g.fillRect(0, 0, 100, 100);
       g.fillStyle = "rgb(128,128,128)"; g.fillRect(100, 0, 100, 100);
       const split = await ask({ requestId: 1, bitmap: await createImageBitmap(c) }, []);
       const rgba = (r, g, b, a) => { const px = new Uint8ClampedArray(16 * 16 * 4); for (let i = 0; i < px.length; i += 4) px.set([r, g, b, a], i); return px; };
       const send = (id, px) => ask({ requestId: id, bytes: px.buffer, width: 16, height: 16 }, [px.buffer]);
       const blue = await send(2, rgba(20, 40, 200, 255));
       const grey = await send(3, rgba(128, 128, 128, 255));
       const transparent = await send(4, rgba(200, 30, 40, 0));
       w.terminate();
       return { split, blue, grey, transparent };`,
      name,
    );
    assert.deepEqual([r.split.requestId, r.blue.requestId, r.grey.requestId, r.transparent.requestId], [1, 2, 3, 4]);
    assert.ok(r.split.rgb && r.split.rgb.r > 150 && r.split.rgb.g < 80 && r.split.rgb.b < 90, JSON.stringify(r.split));
    assert.deepEqual(r.blue.rgb, { r: 20, g: 40, b: 200 });
    assert.equal(r.grey.rgb, null, "no colour in grey");
    assert.equal(r.transparent.rgb, null, "no colour in transparent pixels");
    console.log(`# ambient worker: ${JSON.stringify(r)}`);
  });

  test("under automation every third-party address outside loopback is refused", async () => {
    await freshPage();
    const r = await page(
      `const t = window.__xtModules["third-party"];
       localStorage.removeItem("xt_test_base:tmdb-api");
       t.setThirdPartyOverride("logo-index", "https://example.org");
       return { webdriver: navigator.webdriver, api: t.thirdPartyBase("tmdb-api", "https://api.themoviedb.org/3"),
                logos: t.thirdPartyBase("logo-index", "https://example.org"), stubbed: t.thirdPartyBase("tmdb-image", "https://image.tmdb.org") };`,
    );
    assert.equal(r.webdriver, true, "WebKitWebDriver sets navigator.webdriver");
    assert.equal(r.api, null);
    assert.equal(r.logos, null, "an override outside loopback is not taken");
    assert.equal(r.stubbed, stub.imageBase);
  });
});
