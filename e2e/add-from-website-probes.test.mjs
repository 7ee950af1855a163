// The "Add from website" dialog's quality probes in the real program. The
// whole file runs inside its own user and network namespace (it starts itself
// again under `unshare -rn`), where 203.0.113.10 sits on lo: the fake provider
// serves the sniffed page and its playlists there, an address the shipped
// public-only probe policy accepts, so nothing reaches the machine's networks.
// Screenshots of the labelled results in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";

const self = fileURLToPath(import.meta.url);
const ADDRESS = "203.0.113.10";

const MASTER = [
  "#EXTM3U",
  '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",LANGUAGE="de",NAME="Deutsch",URI="audio/de.m3u8"',
  "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO=\"a\"",
  "v720/index.m3u8",
  "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,AUDIO=\"a\"",
  "v1080/index.m3u8",
  "",
].join("\n");
const MEDIA = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n";
const WATCH = `<!doctype html><html><head><title>Channel One</title></head><body><script>
(async () => {
  await fetch("/sniff/live/master.m3u8");
  await fetch("/sniff/live/v720/index.m3u8?token=abc");
  await fetch("/sniff/live/v1080/index.m3u8");
  await fetch("/sniff/live/audio/de.m3u8");
})().catch(() => {});
</script></body></html>`;

if (process.env.XT_E2E_NETNS !== "1") {
  test("the dialog's probes, inside its own network namespace", { timeout: scaled(600_000) }, async () => {
    const setup = `ip link set lo up && ip addr add ${ADDRESS}/32 dev lo && exec "$0" --test --test-concurrency=1 --test-reporter=spec "$1"`;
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

  describe("add from website: quality probes", () => {
    let provider, s, base;
    const { page, shot: screenshot } = sessionHelpers(() => s, { shots: "add-from-website-probed" });
    before(async () => {
      provider = await startProvider({ host: ADDRESS, ports: 1, sizes: { live: 1, vod: 1, series: 1, epgChannels: 1 } });
      base = provider.urls[0];
      provider.addRoute("/sniff/", async (req, res, ctx) => {
        const p = ctx.url.pathname;
        if (p === "/sniff/watch.html") return ctx.sendBuffer(200, { "Content-Type": "text/html" }, Buffer.from(WATCH));
        if (p === "/sniff/live/master.m3u8") return ctx.sendBuffer(200, { "Content-Type": "application/vnd.apple.mpegurl" }, Buffer.from(MASTER));
        if (p.endsWith(".m3u8")) return ctx.sendBuffer(200, { "Content-Type": "application/x-mpegURL; charset=utf-8" }, Buffer.from(MEDIA));
        return ctx.notFound();
      });
      s = await startSession();
      await s.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(20000) });
    });
    after(async () => {
      await s?.close();
      await provider?.close();
    });

    test("three automatic probes label the master and its siblings; the probes carry the page's headers", async () => {
      const shots = [["dark", null], ["light", null], ["dark", "ar"]];
      for (const [n, [theme, locale]] of shots.entries()) {
        await s.driver.get("tolva://localhost/login");
        await page(`localStorage.setItem("xt_theme", ${JSON.stringify(theme)}); ${locale ? `localStorage.setItem("xt_locale", "${locale}")` : `localStorage.removeItem("xt_locale")`}`);
        await s.driver.get("tolva://localhost/login");
        await waitFor(async () => (await inPage(s.driver, "return document.documentElement.dataset.loginReady || ''")).ok === "true", 15000, "the sign-in page");
        await page(`
          window.__found = [];
          await window.__XT_HOST__.listen("xt:sniff-candidate", (e) => window.__found.push(e.payload.url));
          document.getElementById("tab-m3u").click();`);
        await (await s.driver.findElement({ css: "#addFromWebsiteBtn" })).click();
        await waitFor(() => page(`return !!document.getElementById("add-from-website-dialog")?.open`), 5000, "the dialog");
        const before = provider.requests({ path: "/sniff/live/master.m3u8" }).length;
        await (await s.driver.findElement({ css: "#add-from-website-dialog-url" })).sendKeys(`${base}/sniff/watch.html`);
        await (await s.driver.findElement({ css: '#add-from-website-dialog [data-role="start"]' })).click();
        await waitFor(() => page(`return window.__found.some((u) => u.endsWith("audio/de.m3u8"))`), 20000, "the page's playlists");
        await page(`await window.__XT_HOST__.invoke("cancel_sniff", {})`);
        const chips = () =>
          page(`return [...document.querySelectorAll('#add-from-website-dialog .xt-afw__row')].map((r) => [
            r.querySelector(".xt-afw__name").textContent, r.querySelector('[data-role="quality"]')?.textContent ?? null,
            !!r.querySelector('[data-role="master"]')])`);
        await waitFor(async () => (await chips()).filter(([, chip]) => chip).length >= 4, 20000, "the labels");
        const rows = Object.fromEntries((await chips()).map(([name, chip, master]) => [name, { chip, master }]));
        assert.deepEqual(rows["live/master.m3u8"], { chip: "1080p · 5.0 Mbps", master: true });
        const video = locale ? null : "Video";
        if (video) {
          assert.equal(rows["v720/index.m3u8"].chip, "Video · 720p · 2.5 Mbps");
          assert.equal(rows["v1080/index.m3u8"].chip, "Video · 1080p · 5.0 Mbps");
          assert.equal(rows["audio/de.m3u8"].chip, "Audio · DE");
        }
        await screenshot(locale ?? theme);
        if (n === 0) {
          // The probes went out with the page's user agent and address, three of them automatically.
          const probes = provider.requests({ path: "/sniff/live/master.m3u8" }).slice(before);
          const fromProbe = probes.filter((r) => r.headers.referer === `${base}/sniff/watch.html` && !r.headers.origin);
          assert.ok(fromProbe.length >= 1, JSON.stringify(probes.map((r) => r.headers)));
          assert.match(fromProbe[0].userAgent, /AppleWebKit/);
        }
        await page(`document.querySelector('#add-from-website-dialog [data-role="cancel"]').click()`);
      }
      await page(`localStorage.removeItem("xt_locale"); localStorage.setItem("xt_theme", "dark")`);
    });
  });
}
