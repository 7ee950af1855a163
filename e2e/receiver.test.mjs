// The receiver page in the real program. The whole file runs inside its own
// user and network namespace (it starts itself again under `unshare -rn`),
// where 10.200.0.1/24 sits on lo: the page's receiver binds all interfaces and
// the fake provider listens on 10.200.0.1 (loopback sources are not castable),
// so nothing reaches the machine's networks. This process is the sender: it
// pairs with the code read from the screen and drives the receiver over HTTP.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";

const self = fileURLToPath(import.meta.url);
const ADDRESS = "10.200.0.1";

if (process.env.XT_E2E_NETNS !== "1") {
  test("the receiver page, inside its own network namespace", { timeout: scaled(600_000) }, async () => {
    const setup = `ip link set lo up && ip addr add ${ADDRESS}/24 dev lo && exec "$0" --test --test-concurrency=1 --test-reporter=spec "$1"`;
    const child = spawn("unshare", ["-rn", "sh", "-c", setup, process.execPath, self], {
      env: { ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== "NODE_TEST_CONTEXT")), XT_E2E_NETNS: "1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    const code = await new Promise((r) => child.on("exit", (c, s) => r(c ?? s)));
    assert.equal(code, 0, out);
  });
} else {
  const { startProvider } = await import("../tests/fixtures/provider/index.mjs");
  let session;
  let provider;
  let base = "";
  let key = "";
  // Pictures wait for the fades (loops and the 10 s countdown go on).
  const { page, text, shot } = sessionHelpers(() => session, { shots: "receiver" });
  const hidden = (id) => page(`return !!document.getElementById(${JSON.stringify(id)})?.hidden`);

  async function api(route, body, withKey = true) {
    const res = await fetch(`${base}${route}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { ...(body === undefined ? {} : { "content-type": "application/json" }), ...(withKey ? { "x-xt-key": key } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const t = await res.text();
    let json = null;
    try {
      json = JSON.parse(t);
    } catch {
      json = null;
    }
    return { status: res.status, json };
  }
  const state = async () => (await api("/state")).json;

  async function openReceiver() {
    await session.driver.get("tolva://localhost/receiver");
    await waitFor(async () => /^\d{3} \d{3}$/.test(await text("receiver-pair-code")), 30_000, "the pair code");
  }

  before(async () => {
    provider = await startProvider({ host: ADDRESS, user: "u", pass: "p", sizes: { live: 5, vod: 5, series: 1 } });
    session = await startSession();
    await session.driver.get("tolva://localhost/");
    await page(`localStorage.setItem("xt_receiver_name", "Test receiver"); localStorage.setItem("xt_receiver_mode", "0");`);
    await openReceiver();
    base = `http://${ADDRESS}:47815`;
  });
  after(async () => {
    await session?.close();
    await provider?.close?.();
  });

  describe("receiver page", () => {
    test("pairing screen: name, address and code; a wrong code is refused, the one on screen pairs", async () => {
      assert.equal(await text("receiver-device-name"), "Test receiver");
      assert.equal(await hidden("receiver-ready"), false);
      const addresses = await text("receiver-addresses");
      assert.ok(addresses.length > 0, "an address shows");
      await shot("pairing");
      const code = (await text("receiver-pair-code")).replace(" ", "");
      const wrong = await api("/pair", { v: 1, code: code === "000000" ? "111111" : "000000", deviceName: "e2e sender" }, false);
      assert.equal(wrong.status, 403);
      await new Promise((r) => setTimeout(r, 800));
      const ok = await api("/pair", { v: 1, code, deviceName: "e2e sender" }, false);
      assert.equal(ok.status, 200);
      key = ok.json.key;
      await waitFor(async () => !(await hidden("receiver-paired-flash")), 10_000, "the paired flash");
      assert.equal(await text("receiver-paired-flash"), "Paired with e2e sender");
    });

    test("casts a film: loading, then playing with the time advancing; pause, seek, volume, stop", async () => {
      const src = `${provider.urls[0]}/movie/u/p/${100001}.mp4`;
      const play = await api("/play", { v: 1, src, mime: "video/mp4", isLive: false, title: "Film <b>" });
      assert.equal(play.status, 200);
      await waitFor(async () => !(await hidden("receiver-player")), 20_000, "the player view");
      await shot("loading");
      const first = await waitFor(async () => {
        const s = await state();
        return s?.state === "playing" && s.positionSeconds > 0 ? s : null;
      }, 30_000, "playing");
      assert.equal(first.title, "Film <b>");
      await waitFor(async () => (await state()).positionSeconds > first.positionSeconds, 15_000, "the time advancing");
      assert.equal((await api("/pause", {})).status, 200);
      await waitFor(async () => (await state()).state === "paused", 10_000, "paused");
      assert.equal(await hidden("receiver-paused"), false);
      assert.equal((await api("/resume", {})).status, 200);
      await waitFor(async () => (await state()).state === "playing", 10_000, "playing again");
      assert.equal((await api("/seek", { seconds: 6 })).status, 200);
      await waitFor(async () => {
        const p = (await state()).positionSeconds;
        return p >= 5.5 && p < 9.5;
      }, 10_000, "the seek");
      assert.equal((await api("/volume", { level: 0.4, muted: true })).status, 200);
      await waitFor(async () => {
        const s = await state();
        return s.muted === true && Math.abs(s.volume - 0.4) < 0.01;
      }, 10_000, "the volume");
      assert.equal((await api("/stop", {})).status, 200);
      await waitFor(async () => (await state()).state === "idle" && !(await hidden("receiver-idle")), 10_000, "back on the pairing screen");
    });

    test("a source that fails shows the error card with Try again", async () => {
      await api("/play", { v: 1, src: `${provider.urls[0]}/movie/u/p/999999999.mp4`, mime: "video/mp4", isLive: false, title: "Missing" });
      await waitFor(async () => !(await hidden("receiver-error")), 40_000, "the error card");
      assert.equal((await state()).state, "error");
      assert.ok((await text("receiver-error-message")).length > 0);
      await shot("error");
      await waitFor(async () => !(await hidden("receiver-idle")), 20_000, "the return to the pairing screen");
    });

    test("a play that arrives on another page opens the receiver and plays there", async () => {
      await session.driver.get("tolva://localhost/settings");
      await waitFor(async () => (await page("return document.readyState")) === "complete", 20_000, "another page");
      await api("/play", { v: 1, src: `${provider.urls[0]}/movie/u/p/${100002}.mp4`, mime: "video/mp4", isLive: false, title: "Handed over" });
      await waitFor(async () => (await page("return location.pathname")).startsWith("/receiver"), 20_000, "the receiver page");
      await waitFor(async () => (await state())?.state === "playing", 30_000, "playing on the receiver");
      await api("/stop", {});
    });

    for (const [scheme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
      test(`the shell's cast pill follows the receiver, ${scheme}, ${locale}`, async () => {
        // This window casts to its own receiver with the key this process paired with.
        const src = `${provider.urls[0]}/movie/u/p/${100003}.mp4`;
        assert.equal((await api("/play", { v: 1, src, mime: "video/mp4", isLive: false, title: "Pill film" })).status, 200);
        await waitFor(async () => (await state())?.state === "playing", 30_000, "playing");
        await session.driver.get("tolva://localhost/settings");
        const now = Date.now();
        const cast = { deviceId: "self", deviceName: "Test receiver", host: ADDRESS, port: 47815, key, title: "Pill film", isLive: false, startedAt: now, startedAtMs: now };
        await page(
          `const [cast, scheme, locale] = args;
           localStorage.setItem("xt_theme", scheme); localStorage.setItem("xt_locale", locale);
           sessionStorage.setItem("xt_cast_reattach_done", "1");
           sessionStorage.setItem("xt_cast_session", JSON.stringify(cast));`,
          cast,
          scheme,
          locale,
        );
        await session.driver.navigate().refresh();
        await waitFor(async () => (await page(`return !!document.getElementById("xt-cast-pill")`)) === true, 20_000, "the pill");
        const timeText = () => page(`return document.querySelector('#xt-cast-pill [data-role="time"]')?.textContent ?? ""`);
        await waitFor(async () => /^\d+:\d\d \/ \d+:\d\d$/.test(await timeText()), 20_000, "the time");
        // the key left page storage for the credential store when the page loaded
        await waitFor(async () => !(await page(`return sessionStorage.getItem("xt_cast_session")`)).includes(key), 10_000, "the key out of page storage");
        if (scheme === "dark" && locale === "en") {
          // The secure tolva:// page may open ws:// to a LAN address: the receiver's greeting arrives.
          const greeting = await page(
            `const [url] = args;
             return await new Promise((resolve) => {
               const ws = new WebSocket(url);
               const t = setTimeout(() => resolve("no message"), 5000);
               ws.onmessage = (e) => { clearTimeout(t); ws.close(); resolve(String(e.data)); };
               ws.onerror = () => { clearTimeout(t); resolve("error"); };
             });`,
            `ws://${ADDRESS}:47815/events?key=${encodeURIComponent(key)}`,
          );
          assert.match(greeting, /"state"/);
        }
        await shot(`pill-${scheme}-${locale}`);
        // the settings page's Play on TV card shows the same cast
        await page(`const d = document.getElementById("card-play-on-tv-details"); d.open = true; d.dispatchEvent(new Event("toggle")); document.getElementById("card-casting").scrollIntoView({ block: "center" });`);
        await waitFor(async () => (await text("play-on-tv-session-line")) !== "", 10_000, "the card's cast line");
        await shot(`card-play-on-tv-${scheme}-${locale}`);
        // and the TV receiver card shows this machine's running receiver
        await page(`const d = document.getElementById("card-tv-receiver-details"); d.open = true; d.dispatchEvent(new Event("toggle")); document.getElementById("receiver-code-reveal").click(); document.getElementById("card-tv-receiver").scrollIntoView({ block: "start" });`);
        await waitFor(async () => !(await page(`return document.getElementById("receiver-status-block").classList.contains("hidden")`)), 10_000, "the receiver card's status");
        await shot(`card-tv-receiver-${scheme}-${locale}`);
        await api("/stop", {});
        await waitFor(async () => (await page(`return !!document.getElementById("xt-cast-pill")`)) === false, 30_000, "the pill to leave after Stop on the receiver");
        await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale")`);
      });
    }

    test("the pairing screen in Arabic", async () => {
      await page(`localStorage.setItem("xt_locale", "ar")`);
      await openReceiver();
      assert.equal(await page("return document.documentElement.dir"), "rtl");
      await shot("pairing-ar");
      await page(`localStorage.removeItem("xt_locale")`);
    });

    test("receiver boot: a TV page opens the receiver while receiver mode and boot are on, unless it was left this session", async () => {
      await page(`localStorage.setItem("xt_receiver_mode", "1"); localStorage.setItem("xt_receiver_boot", "1"); sessionStorage.removeItem("xt_receiver_exited")`);
      try {
        await session.driver.get("tolva://localhost/tv?tv=1");
        await waitFor(async () => (await page("return location.pathname")).startsWith("/receiver"), 30_000, "booted into the receiver");
        await page(`sessionStorage.setItem("xt_receiver_exited", "1")`);
        await session.driver.get("tolva://localhost/tv?tv=1");
        await waitFor(async () => (await page("return document.readyState")) === "complete", 30_000, "the TV home loaded");
        assert.match(await page("return location.pathname"), /^\/tv\/?$/);
        assert.equal(await page(`return document.documentElement.getAttribute("data-tv")`), "1");
      } finally {
        await page(`localStorage.setItem("xt_receiver_mode", "0"); localStorage.removeItem("xt_receiver_boot"); localStorage.removeItem("xt_force_tv"); sessionStorage.removeItem("xt_receiver_exited")`);
      }
    });

    // The 90 s idle delay itself is pinned in vitest; under automation the page takes a 3 s test value.
    test("after the idle delay without input on the pairing screen the brand screen shows; a key wakes it", { timeout: scaled(120_000) }, async () => {
      await page(`localStorage.setItem("xt_test_receiver_idle_ms", "3000")`);
      await openReceiver();
      const active = () => page(`return document.getElementById("receiver-ambient").getAttribute("data-active")`);
      assert.notEqual(await active(), "true", "no screensaver right after the page opens");
      await waitFor(async () => (await active()) === "true", 60_000, "the screensaver");
      await page(`localStorage.removeItem("xt_test_receiver_idle_ms")`);
      assert.equal(await hidden("receiver-ambient-brand"), false);
      await shot("ambient-brand");
      await page(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }))`);
      assert.equal(await page(`return document.getElementById("receiver-ambient").getAttribute("data-active")`), "false");
      assert.ok((await page("return location.pathname")).startsWith("/receiver"), "the Back key only woke it");
    });
  });
}
