// The detail page's player extras in the real web view, in dark, light and
// Arabic: the inline trailer (its embed host replaced by a loopback page that
// answers the embed's listening message), the start-failure toasts and the
// subtitle-delay dialog. Screenshots go to the build's e2e folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { setTimeout as sleep } from "node:timers/promises";
import { inPage, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { buildPlayerBundle } from "./player-bundle.mjs";

let session;
let bundle;
let embed;
const requests = [];

const { page, shot: screenshot } = sessionHelpers(() => session, { shots: "vod-extras" });

// The stand-in embed: a page that answers the "listening" message with an
// error event, as the real player does when a video may not be embedded.
const EMBED = `<!doctype html><html><body style="margin:0;background:#202020;color:#eee;font:16px sans-serif;display:grid;place-items:center;height:100vh">
<div>Trailer stand-in</div>
<script>
window.addEventListener("message", (e) => {
  let d; try { d = JSON.parse(e.data); } catch { return; }
  if (d.event === "listening") document.body.firstElementChild.textContent = "Trailer stand-in (" + d.channel + ")";
});
</script></body></html>`;

async function freshPage(theme, locale) {
  await session.driver.get("tolva://localhost/");
  await page(`localStorage.setItem("xt_theme", ${JSON.stringify(theme)}); localStorage.setItem("xt_locale", ${JSON.stringify(locale)});`);
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
  await session.driver.executeScript(bundle.js);
  await page(`await window.xtPlayer.setLocale(${JSON.stringify(locale)});`);
}

before(async () => {
  embed = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(EMBED);
  });
  await new Promise((r) => embed.listen(0, "127.0.0.1", r));
  bundle = await buildPlayerBundle();
  session = await startSession();
});

after(async () => {
  await session?.close();
  await new Promise((r) => embed?.close(r));
});

const STAGE = `
  const box = document.createElement("section");
  box.id = "xt-extras-stage";
  box.style.cssText = "position:fixed;inset:48px 24px auto 24px;z-index:40;display:flex;flex-direction:column;gap:12px;padding:16px;background:var(--color-bg);color:var(--color-fg);border:1px solid var(--color-line);border-radius:12px";
  box.innerHTML = '<div id="poster" style="height:240px;background:var(--color-surface-2);border-radius:8px;display:grid;place-items:center">Poster</div>'
    + '<div id="player" hidden></div>'
    + '<div id="wrap" hidden style="position:relative;height:320px"><iframe id="frame" style="width:100%;height:100%;border:0;border-radius:8px"></iframe>'
    + '<div style="position:absolute;inset-block-start:8px;inset-inline-end:8px;display:flex;gap:8px"><button id="ext" class="xt-confirm__btn" data-role="cancel">Open in YouTube</button><button id="close" class="xt-confirm__btn" data-role="cancel">Close</button></div></div>'
    + '<div style="display:flex;gap:8px"><button id="trailer" class="xt-confirm__btn" data-role="cancel">Trailer</button><button id="delay" class="xt-confirm__btn" data-role="cancel">Subtitle delay</button></div>';
  document.body.appendChild(box);
  const $ = (id) => document.getElementById(id);
  window.__trailer = window.xtPlayer.vod.createTrailerPlayer({ wrapEl: $("wrap"), frameEl: $("frame"), closeBtn: $("close"), externalBtn: $("ext"), posterEl: $("poster"), playerWrap: $("player") });
  let offset = 0;
  window.__delay = window.xtPlayer.vod.createSubtitleDelayControl({ dialogId: "xt-subtitle-delay", button: $("delay"), nudge: (d) => (offset = Math.round((offset + d) * 1000) / 1000), getMediaElement: () => null });
  window.__delay.setup();
`;

describe("detail playback extras", () => {
  for (const [theme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
    test(`trailer, toasts and subtitle delay (${theme}, ${locale})`, async () => {
      await freshPage(theme, locale);
      if (locale === "ar") await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 5000, "right to left");
      await page(`window.xtPlayer.vod.setTrailerEmbedBase("http://127.0.0.1:${embed.address().port}"); ${STAGE}`);
      // The trailer opens inline and the embed is asked for its events.
      await page(`window.__trailer.open("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "A film");`);
      await waitFor(() => page(`return !document.getElementById("wrap").classList.contains("skel")`), 10000, "the embed loaded");
      assert.ok(requests.some((r) => r === "/embed/dQw4w9WgXcQ?autoplay=1&rel=0&enablejsapi=1"), JSON.stringify(requests));
      assert.equal(await page(`return [document.getElementById("poster").hidden, document.getElementById("wrap").hidden, document.getElementById("wrap").classList.contains("skel")]`).then((v) => v.join()), "true,false,false");
      const toasts = await page(`
        const t = window.xtPlayer.vod.createVodErrorToasts();
        t.showContainerUnsupportedToast("mkv");
        t.showAudioUnsupportedToast("dts");
        t.showSourceUnavailableToast();
        return document.querySelectorAll(".xt-toast").length;`);
      assert.equal(toasts, 3);
      await screenshot(`trailer-toasts-${theme}-${locale}`);
      // A refusing embed would hand the address to the system browser; that path is
      // checked in the page-module tests, never here. Closing brings the poster back.
      await page(`document.getElementById("close").click();`);
      assert.equal(await page(`return [window.__trailer.isOpen(), document.getElementById("poster").hidden].join()`), "false,false");
      // The subtitle-delay dialog after three steps later.
      await page(`document.getElementById("delay").click(); const d = document.getElementById("xt-subtitle-delay"); for (let i = 0; i < 3; i++) d.querySelector('[data-role="plus"]').click();`);
      assert.equal(await page(`return document.querySelector('#xt-subtitle-delay [data-role="value"]').textContent`), "+0.3s");
      await screenshot(`subtitle-delay-${theme}-${locale}`);
      await page(`document.getElementById("xt-subtitle-delay").close(); window.__delay.teardown();`);
    });
  }
});
