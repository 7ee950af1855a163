// The navigation rail and tab bar in the real program: current item, the
// collapse surviving a reload before first paint, links that navigate, the
// portrait tab bar's More panel, and screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { sessionHelpers, startSession, waitFor } from "./harness.mjs";

const { By, Key } = createRequire(new URL("../web/package.json", import.meta.url))("selenium-webdriver");

let session;
before(async () => {
  session = await startSession();
  await session.driver.manage().window().setRect({ width: 1400, height: 900 });
});
after(async () => {
  await session?.close();
});

const { page, open, shot } = sessionHelpers(() => session, { shots: "shell" });

const railState = `const rail = document.querySelector(".sidebar-rail");
  return { shown: getComputedStyle(rail).display !== "none", width: Math.round(rail.getBoundingClientRect().width),
    current: [...document.querySelectorAll('.sidebar-rail [aria-current="page"]')].map((a) => a.getAttribute("href")),
    collapsed: document.documentElement.hasAttribute("data-sidebar-collapsed") };`;

describe("navigation rail", () => {
  test("a page marks its own item; a rail link navigates and marks the next", async () => {
    await open("/favorites");
    const s = await page(railState);
    assert.equal(s.shown, true);
    assert.deepEqual(s.current, ["/favorites"]);
    assert.ok(s.width > 200, `expanded rail at 1400 px: ${s.width}`);
    await shot("rail-dark");
    await session.driver.findElement(By.css('.sidebar-rail a[href="/movies"]')).click();
    await waitFor(async () => (await page("return location.pathname")).startsWith("/movies"), 10000, "the films page");
    await waitFor(async () => (await page("return document.readyState")) === "complete", 10000, "the films page to load");
    assert.deepEqual((await page(railState)).current, ["/movies"]);
  });

  test("collapsing is stored and holds across a reload before the first paint; at 60em the rail stays narrow", async () => {
    await open("/favorites");
    // Right after the load the toggle may not take a click yet (not interactable): asked again until it does.
    await waitFor(() => session.driver.findElement(By.id("sidebar-collapse-toggle")).click().then(() => true, () => false),
      10000, "the collapse toggle to take a click");
    await waitFor(async () => (await page(railState)).width < 80, 15000, "the rail to narrow");
    assert.equal(await page('return localStorage.getItem("xt_sidebar_collapsed")'), "1");
    await shot("rail-collapsed");
    // The boot script in the head sets the mark before the body is parsed.
    await open("/series");
    const early = await page(`return performance.getEntriesByType("navigation").length > 0 && document.documentElement.hasAttribute("data-sidebar-collapsed")`);
    assert.equal(early, true);
    assert.ok((await page(railState)).width < 80);
    assert.equal(await page(`return document.getElementById("sidebar-collapse-toggle").getAttribute("aria-expanded")`), "false");
    await session.driver.findElement(By.id("sidebar-collapse-toggle")).click();
    assert.equal(await page('return localStorage.getItem("xt_sidebar_collapsed")'), "0");

    await session.driver.manage().window().setRect({ width: 960, height: 900 });
    await waitFor(async () => (await page("return innerWidth")) <= 970, 15000, "the narrower window");
    await waitFor(async () => (await page(railState)).width < 80, 15000, "the narrow rail below 64em");
    assert.equal(await page(`return document.getElementById("sidebar-collapse-toggle").getBoundingClientRect().width`), 0);
    await session.driver.manage().window().setRect({ width: 1400, height: 900 });
  });

  test("light theme and Arabic lay the rail out on the right", async () => {
    await open("/favorites");
    await page(`localStorage.setItem("xt_theme", "light");`);
    await open("/favorites");
    await shot("rail-light");
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "ar");`);
    await open("/favorites");
    await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 10000, "right to left");
    await waitFor(
      async () => (await page(`return document.querySelector('.sidebar-rail a[href="/livetv"] [data-i18n]').textContent`)) !== "Live TV",
      10000,
      "the Arabic labels",
    );
    const sides = await page(`const r = document.querySelector(".sidebar-rail").getBoundingClientRect(); return [Math.round(r.left), Math.round(r.right), innerWidth];`);
    assert.ok(sides[0] > sides[2] / 2, `rail on the right: ${sides}`);
    await shot("rail-arabic");
    await page(`localStorage.removeItem("xt_locale"); localStorage.removeItem("xt_theme");`);
  });
});

describe("start-up of a page", () => {
  const version = JSON.parse(readFileSync(new URL("../web/package.json", import.meta.url), "utf8")).version;
  const splashShown = `const s = document.getElementById("xt-app-splash");
    return s ? getComputedStyle(s).display !== "none" : false;`;

  test("the first page of a run shows the splash, which then goes; the next page never shows it", async () => {
    await open("/favorites");
    // A new run: nothing in session storage says the splash was shown.
    await page(`sessionStorage.clear();`);
    await session.driver.get("tolva://localhost/movies");
    assert.equal(await page(splashShown), true, "the splash on the first page");
    await waitFor(async () => (await page(`return !document.getElementById("xt-app-splash")`)) === true, 10000, "the splash to go");
    assert.equal(await page(`return sessionStorage.getItem("xt_splash_done")`), "1");
    await open("/series");
    assert.equal(await page(splashShown), false, "no splash on the second page");
    await open("/series?splash-hold");
    assert.equal(await page(splashShown), true, "splash-hold keeps it");
    await page("await new Promise((r) => setTimeout(r, 1500))");
    assert.equal(await page(splashShown), true, "still there after the splash time");
    // Under the splash the page is not drawn, yet a click there reaches it.
    assert.equal(await page(`return getComputedStyle(document.querySelector(".app-shell")).opacity`), "0");
    const link = await page(`const r = document.querySelector('.sidebar-rail a[href="/movies"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    await session.driver.actions().move({ x: link.x, y: link.y }).click().perform();
    await waitFor(async () => (await page("return location.pathname")).startsWith("/movies"), 10000, "the films page, clicked under the splash");
    assert.equal(await page(`return getComputedStyle(document.querySelector(".app-shell")).opacity`), "1", "drawn once no splash covers it");
  });

  test("the version label names the program and its version; Ctrl+K opens search", async () => {
    await open("/favorites");
    // The markup's text until the host names the program.
    const name = await page(`return await __XT_HOST__.invoke("plugin:app|name")`);
    await waitFor(async () => (await page(`return document.getElementById("app-version").textContent`)) === `${name} v${version}`,
      5000, "the version label");
    await session.driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await page("return location.pathname")).startsWith("/search"), 10000, "the search page");
  });
});

describe("welcome", () => {
  for (const [theme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
    test(`without a playlist the start page is the welcome card (${theme}, ${locale})`, async () => {
      await open("/favorites");
      await page(`localStorage.setItem("xt_theme", "${theme}"); localStorage.setItem("xt_locale", "${locale}");`);
      await open("/");
      const card = await waitFor(async () => {
        const c = await page(`const w = document.getElementById("welcome");
          return { firstRun: document.documentElement.dataset.firstRun ?? null, shown: !!w && getComputedStyle(w).display !== "none",
            links: [...w.querySelectorAll("a")].map((a) => a.getAttribute("href")), restore: !!document.getElementById("welcome-restore-btn"),
            heading: w.querySelector("h1").textContent, status: getComputedStyle(document.getElementById("hub-tiles")).display };`);
        return c.shown && (locale === "en" ? c.heading === "Pick something to watch." : c.heading !== "Pick something to watch.") ? c : null;
      }, 10000, "the welcome card");
      assert.equal(card.firstRun, "true");
      assert.deepEqual(card.links, ["/login", "/login?demo=1"]);
      assert.equal(card.restore, true);
      assert.equal(card.status, "none");
      await page("await new Promise((r) => setTimeout(r, 1400))");
      await shot(`welcome-${theme}-${locale}`);
      await page(`localStorage.removeItem("xt_locale"); localStorage.removeItem("xt_theme");`);
    });
  }
});

describe("keyboard aids", () => {
  const glide = `const g = document.querySelector(".xt-focus-glide"); const a = document.activeElement;
    const gr = g?.getBoundingClientRect(), ar = a?.getBoundingClientRect();
    return { visible: g?.dataset.visible ?? null, tag: a?.tagName ?? null,
      off: gr && ar ? Math.max(Math.abs(gr.left - ar.left), Math.abs(gr.top - ar.top), Math.abs(gr.width - ar.width)) : null };`;

  test("Tab brings the focus frame onto the focused control, a mouse move hides it, the next Tab brings it back", async () => {
    await open("/favorites");
    await waitFor(async () => (await page(`return !document.getElementById("xt-app-splash") || getComputedStyle(document.getElementById("xt-app-splash")).display === "none"`)), 10000, "the splash to go");
    const tab = () => session.driver.actions().sendKeys(Key.TAB).perform();
    await page(`document.querySelector('.sidebar-rail a[href="/movies"]').focus();`);
    await tab();
    const on = await waitFor(async () => {
      const g = await page(glide);
      return g.visible === "true" && g.off !== null && g.off < 2 ? g : null;
    }, 5000, "the frame on the focused control");
    assert.notEqual(on.tag, "BODY");
    await page("await new Promise((r) => setTimeout(r, 700))");
    await shot("focus-glide");
    await session.driver.actions().move({ x: 700, y: 450 }).perform();
    await waitFor(async () => (await page(glide)).visible === "false", 15000, "the frame to hide on a mouse move");
    await tab();
    await waitFor(async () => (await page(glide)).visible === "true", 15000, "the frame back on Tab");
  });

  for (const [theme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
    test(`? opens the keyboard shortcuts and Escape gives focus back (${theme}, ${locale})`, async () => {
      await open("/favorites");
      await page(`localStorage.setItem("xt_theme", "${theme}"); localStorage.setItem("xt_locale", "${locale}");`);
      await open("/favorites");
      await page(`document.querySelector('.sidebar-rail a[href="/movies"]').focus();`);
      await session.driver.actions().sendKeys("?").perform();
      await waitFor(async () => (await page(`return !!document.getElementById("xt-keyboard-help")?.open`)), 5000, "the shortcuts dialog");
      await waitFor(async () => (await page(`return document.activeElement?.classList.contains("kh-close")`)), 15000, "focus on its close button");
      if (locale === "ar")
        assert.notEqual(await page(`return document.getElementById("xt-keyboard-help-title").textContent`), "Keyboard shortcuts");
      await page("await new Promise((r) => setTimeout(r, 200))");
      await shot(`keyboard-help-${theme}-${locale}`);
      await session.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(async () => (await page(`return !document.getElementById("xt-keyboard-help").open`)), 15000, "the dialog to close");
      assert.equal(await page(`return document.activeElement?.getAttribute("href")`), "/movies");
      await page(`localStorage.removeItem("xt_locale"); localStorage.removeItem("xt_theme");`);
    });
  }
});

describe("portrait tab bar", () => {
  // The window has a minimum size, so the portrait layout is shown in a frame
  // 600 px wide: its media queries follow the frame's own viewport.
  test("below 48em the tab bar replaces the rail; More opens above it and Escape closes it onto the button", async () => {
    await open("/favorites");
    await page(`const f = document.createElement("iframe");
      f.id = "portrait"; f.src = "/favorites"; f.style.cssText = "position:fixed;inset:0 auto auto 0;width:600px;height:860px;border:0;z-index:9999;background:#000";
      document.body.append(f);
      await new Promise((r) => f.addEventListener("load", r, { once: true }));`);
    const inFrame = (body) => page(`const d = document.getElementById("portrait").contentDocument; const w = d.defaultView; ${body}`);
    const shown = await inFrame(`return [w.getComputedStyle(d.querySelector(".sidebar-rail")).display, w.getComputedStyle(d.querySelector("[data-mobile-nav]")).display, d.querySelector('.mobile-tab[aria-current="page"]')?.getAttribute("href")]`);
    assert.equal(shown[0], "none");
    assert.notEqual(shown[1], "none");
    assert.equal(shown[2] ?? null, null, "Favorites is in the More panel, no tab is current");
    assert.equal(await inFrame(`return d.querySelector('#mobile-more-panel [aria-current="page"]')?.getAttribute("href")`), "/favorites");
    await inFrame(`d.getElementById("mobile-more-btn").click();`);
    await waitFor(async () => (await inFrame(`return d.getElementById("mobile-more-panel").dataset.open`)) === "true", 15000, "the More panel");
    await page("await new Promise((r) => setTimeout(r, 260))");
    await shot("tabbar-more");
    const after = await inFrame(`d.dispatchEvent(new w.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      return [d.getElementById("mobile-more-panel").dataset.open, d.activeElement?.id, d.getElementById("mobile-more-panel").inert]`);
    assert.deepEqual(after, ["false", "mobile-more-btn", true]);
  });
});
