// The live TV page's recovery ladder in the real program, driven by the fake
// provider's stream faults: one error then play (one retry on the same
// TuneContext); segments refused before the first frame (three re-tunes, then
// the failure panel); delivery that stops while playing (three re-tunes, then
// the give-up toast); a live playlist that stops advancing (the frozen watch);
// starts refused at once (a refused connection, HEAD refused); the automatic
// diagnostic filling the panel's reason, and a later tune making a running one
// void; an error retry whose play() the web view aborts playing without the
// stall sentinel. The ladder's waits are shortened through the test-only scale (read by
// a page under automation only).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { liveTvFixture } from "./livetv-support.mjs";

const t = liveTvFixture({ live: 2000 });
const { page, waitUntil, waitLogged, programLog, shot } = t;

/** Lines of the program's log that name channel `id` and contain `text`. */
const logLines = (id, text) => programLog().filter((l) => l.includes(text) && l.includes(`"streamId":${id}`));
/** The automatic diagnostic's starts for channel `id`. */
const diagnosticStarts = (id) => programLog().filter((l) => l.includes(`auto-diagnostic starting for ${id}`)).length;
const channelAt = (idx) => page(`return window.__xtLiveTv.page.visibleChannels[args[0]].id;`, idx);
const tune = (id) => page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
/** Keeps the tune of channel `id` once it exists, to compare identities later. */
const holdTune = (id) =>
  waitUntil(async () => page(`const tn = window.__xtLiveTv.page.tune; if (tn && tn.streamId === args[0]) window.__heldTune = tn; return !!window.__heldTune && window.__heldTune.streamId === args[0];`, id), 60000, "the tune");
const sameTune = () => page(`const tn = window.__xtLiveTv.page.tune; return { same: tn === window.__heldTune, retried: !!tn && tn.retried, seq: tn && tn.seq };`);
const panel = () =>
  page(`const p = document.querySelector("#player-wrap [data-playback-failure]");
    const r = p && p.querySelector("[data-failure-reason]");
    return p && { reason: r.textContent, verdict: r.dataset.diagnosticVerdict ?? null, name: p.querySelector(".failure-panel__name").textContent };`);
/** Waits for the failure panel of channel `id` (and, with `verdict`, its diagnostic reason). */
const waitPanel = (id, verdict) =>
  waitLogged(async () => {
    const p = await panel();
    return !!p && (await page(`return window.__xtLiveTv.page.currentChannelId;`)) === id && (!verdict || p.verdict === verdict) && p;
  }, 120000, `the failure panel${verdict ? ` with a diagnostic reason (${verdict})` : ""}`);
const segmentPath = (id) => new RegExp(`/${id}_\\d+\\.ts$`);
const playlistPath = (id) => new RegExp(`/${id}\\.m3u8$`);
/** Waits until the element plays past `seconds`. */
const waitPlaying = (seconds, what) => waitUntil(async () => (await t.playingTime()) > seconds, 120000, what);

/** An address on 127.0.0.1 where nothing listens. */
async function closedBase() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return `http://127.0.0.1:${port}`;
}

before(async () => {
  await t.start();
  await t.openLiveTv();
  // A tenth of the real waits: the 30 s sentinel becomes 3 s, the 5 s frozen tick 0.5 s.
  await page(`localStorage.setItem("xt_test_ladder_scale", "0.1");`);
  await t.openLiveTv();
  await t.waitPainted(t.named, 90000);
});
after(async () => {
  await page(`localStorage.removeItem("xt_test_ladder_scale");`).catch(() => {});
  await t.stop();
});

describe("live TV recovery ladder", () => {
  test("an error before the first frame is retried once on the same TuneContext, and the stream plays", async () => {
    const id = await channelAt(40);
    // The HLS engine reads a refused playlist three times (its own two recoveries) before it reports the error.
    const fault = t.provider.control({ path: playlistPath(id), method: "GET", status: 404, times: 3 });
    const t0 = Date.now();
    try {
      await tune(id);
      await holdTune(id);
      await waitPlaying(1, "the retried stream playing");
      const held = await sameTune();
      // On a miss, what the player asked for and what the page logged say which side took the refusals.
      const asked = () => t.provider.requests({ path: `/live/lt-user/` }).filter((q) => q.path.endsWith(`/${id}.m3u8`)).map((q) => `${q.method} +${q.time - t0} ms`);
      assert.deepEqual(held, { same: true, retried: true, seq: held.seq }, `playlist requests: ${asked().join(", ")}\n${logLines(id, "").slice(-12).join("\n")}`);
      assert.equal(logLines(id, "player error").length, 1);
      assert.equal(await panel(), null);
      const refused = t.provider.requests({ path: `/live/lt-user/` }).filter((q) => q.path.endsWith(`/${id}.m3u8`) && q.method === "GET");
      assert.ok(refused.length > 3, `playlist requests: ${refused.length}`);
    } finally {
      t.provider.control({ clear: fault });
    }
  });

  test("segments refused before the first frame: three re-tunes, then the failure panel, its reason from the automatic diagnostic", async () => {
    const id = await channelAt(41);
    // The engine retries a 403 segment without end and without an error: the element waits for data,
    // the stall sentinel (armed at the attach) re-tunes.
    const fault = t.provider.control({ path: segmentPath(id), status: 403 });
    try {
      await tune(id);
      await holdTune(id);
      const p = await waitPanel(id, "warn");
      assert.equal(p.reason, "First segment responded 403.");
      assert.equal(logLines(id, "stalled - re-tuning").length, 4);
      assert.equal(logLines(id, "still no data after repeated re-tunes").length, 1);
      assert.equal((await sameTune()).same, true);
      assert.equal(diagnosticStarts(id), 1);
      await shot("failure-diagnostic-dark-en");
    } finally {
      t.provider.control({ clear: fault });
    }
  });

  test("delivery that stops while playing is re-tuned three times, then the give-up toast and a probe", async () => {
    const id = await channelAt(52);
    await tune(id);
    await holdTune(id);
    await waitPlaying(1, "the stream playing");
    // A loaded machine can stall the stream once before the fault, and recover: only the stalls after it count.
    const earlier = logLines(id, "stalled - re-tuning").length;
    const fault = t.provider.control({ path: segmentPath(id), delayMs: 600_000 });
    try {
      await waitLogged(async () => logLines(id, "still no data after repeated re-tunes").length === 1, 120000, "the give-up");
      assert.equal(logLines(id, "stalled - re-tuning").length - earlier, 4);
      // Started before: a toast, not the panel. The last attach decoded nothing, so the probe runs
      // (its verdict, after the segment probe's time-outs, would take the toast's place).
      const toast = await waitUntil(async () => page(`return [...document.querySelectorAll(".xt-toast:not(.is-leaving)")].map((x) => x.textContent).find((x) => /Couldn't play/.test(x)) ?? null;`), 10000, "the give-up toast");
      assert.match(toast, /Check your connection/);
      assert.equal(await panel(), null);
      assert.equal((await sameTune()).same, true);
      assert.equal(diagnosticStarts(id), 1);
    } finally {
      t.provider.control({ clear: fault });
    }
  });

  test("a live playlist that stops advancing: the frozen watch re-tunes the same TuneContext, which plays again", async () => {
    const id = await channelAt(42);
    await tune(id);
    await holdTune(id);
    await waitPlaying(1, "the stream playing");
    const fault = t.provider.control({ path: playlistPath(id), freezeLive: true });
    try {
      await waitUntil(async () => logLines(id, "playback frozen").length > 0, 90000, "the frozen watch");
      await waitUntil(async () => logLines(id, '"trigger":"progress-watch"').length > 0, 30000, "the frozen watch's re-tune");
    } finally {
      t.provider.control({ clear: fault });
    }
    const before = logLines(id, "playing").length;
    await waitUntil(async () => logLines(id, "playing").length > before && (await t.playingTime()) > 0.5, 120000, "playing again");
    assert.equal((await sameTune()).same, true);
    assert.equal(await panel(), null);
  });

  // Refused before the first frame: the panel first says what the player knows, then the diagnostic's verdict.
  // The last column: the player errors before the panel (the first is retried, the second gives up at once).
  const refusals = [
    ["a refused connection", async (id) => [{ path: playlistPath(id), redirectTo: await closedBase() }], "fail", /^Couldn't reach the stream: \S/, 2],
    ["HEAD refused and the playlist missing", (id) => [{ path: playlistPath(id), method: "HEAD", status: 405 }, { path: playlistPath(id), status: 404 }], "fail", "Provider responded 404.", 2],
  ];
  for (const [what, faults, verdict, reason, errors] of refusals) {
    test(`${what}: the failure panel, its reason filled by the automatic diagnostic`, async () => {
      const id = await channelAt(44 + refusals.findIndex((r) => r[0] === what));
      const ids = [];
      for (const f of await faults(id)) ids.push(t.provider.control(f));
      try {
        await tune(id);
        const p = await waitPanel(id, verdict);
        if (typeof reason === "string") assert.equal(p.reason, reason);
        else assert.match(p.reason, reason);
        assert.doesNotMatch(p.reason, /lt-user|lt-Pa55/);
        assert.equal(diagnosticStarts(id), 1);
        assert.equal(logLines(id, "player error").length, errors);
      } finally {
        for (const f of ids) t.provider.control({ clear: f });
      }
    });
  }

  test("with an external player set up, the panel offers it after Retry", async () => {
    const id = await channelAt(53);
    await page(`localStorage.setItem("xt_player_path_mpv", "/usr/bin/mpv");`);
    const fault = t.provider.control({ path: playlistPath(id), status: 404 });
    try {
      await tune(id);
      await waitPanel(id);
      const buttons = await page(`return [...document.querySelectorAll("[data-playback-failure] .failure-panel__actions button")]
        .map((b) => ({ action: b.dataset.action, text: b.textContent, primary: b.classList.contains("btn-primary"), hidden: b.hidden }));`);
      // An unexplained failure: Retry leads; the external player is for streams this player cannot decode.
      assert.deepEqual(buttons, [
        { action: "retry", text: "Retry", primary: true, hidden: false },
        { action: "external", text: "Open in MPV", primary: false, hidden: false },
      ]);
      assert.equal(await page(`return document.activeElement.dataset.action;`), "retry");
    } finally {
      t.provider.control({ clear: fault });
      await page(`localStorage.removeItem("xt_player_path_mpv");`);
    }
  });

  test("a later tune makes the running diagnostic void: no reason, no toast for the channel left", async () => {
    const [a, b] = [await channelAt(50), await channelAt(51)];
    // The probe's HEAD waits long enough for the next tune to start.
    const faults = [
      t.provider.control({ path: playlistPath(a), method: "HEAD", delayMs: 4000 }),
      t.provider.control({ path: playlistPath(a), status: 404 }),
    ];
    try {
      await tune(a);
      const p = await waitPanel(a);
      assert.equal(p.verdict, null);
      await tune(b);
      await waitUntil(async () => page(`return window.__xtLiveTv.page.tune?.streamId === args[0];`, b), 60000, "the next tune");
      await waitUntil(async () => logLines(a, "auto-diagnostic dropped (stream changed)").length === 1, 30000, "the diagnostic dropped");
      await waitPlaying(0.5, "the next channel playing");
      assert.equal(await panel(), null);
      const toasts = await page(`return [...document.querySelectorAll(".xt-toast")].map((x) => x.textContent);`);
      assert.ok(!toasts.some((x) => /Couldn't play/.test(x)), JSON.stringify(toasts));
    } finally {
      for (const f of faults) t.provider.control({ clear: f });
    }
  });

  for (const [scheme, locale, idx] of [["light", "en", 60], ["dark", "ar", 61]]) {
    test(`screenshot of the panel with the diagnostic's reason, ${scheme} ${locale}`, async () => {
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, scheme, locale);
      try {
        await t.openLiveTv();
        await t.waitPainted(t.named, 90000);
        assert.equal(await page(`return document.documentElement.dir;`), locale === "ar" ? "rtl" : "ltr");
        const id = await channelAt(idx);
        // A playlist refused at once: the quickest way to a panel the diagnostic explains.
        const fault = t.provider.control({ path: playlistPath(id), status: 404 });
        try {
          await tune(id);
          const p = await waitPanel(id, "fail");
          assert.match(p.reason, /404/);
          // No external player set up: its button takes no room; Retry is the one drawn.
          assert.deepEqual(await page(`return [...document.querySelectorAll("[data-playback-failure] .failure-panel__actions button")]
            .filter((b) => b.getClientRects().length > 0).map((b) => b.dataset.action);`), ["retry"]);
          await shot(`failure-diagnostic-${scheme}-${locale}`);
        } finally {
          t.provider.control({ clear: fault });
        }
      } finally {
        await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale");`);
      }
    });
  }

  test("the error retry plays as soon as the element can, although the web view aborts its play() while the engine attaches", async () => {
    // Nearly the real sentinel here: a retry left paused behind the spinner would only move when it fires.
    await page(`localStorage.setItem("xt_test_ladder_scale", "0.9");`);
    try {
      await t.openLiveTv();
      await t.waitPainted(t.named, 90000);
      const id = await channelAt(62);
      const fault = t.provider.control({ path: playlistPath(id), method: "GET", status: 404, times: 3 });
      try {
        await tune(id);
        await holdTune(id);
        await waitPlaying(1, "the retried stream playing");
        assert.equal(logLines(id, "player error").length, 1);
        assert.deepEqual(logLines(id, "stalled - re-tuning"), []);
        const s = await sameTune();
        assert.deepEqual({ same: s.same, retried: s.retried }, { same: true, retried: true });
      } finally {
        t.provider.control({ clear: fault });
      }
    } finally {
      await page(`localStorage.setItem("xt_test_ladder_scale", "0.1");`);
    }
  });
});
