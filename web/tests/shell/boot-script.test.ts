import { afterEach, describe, expect, it, vi } from "vitest";
import { BOOT_SCRIPT, FIRST_RUN_SCRIPT, RECEIVER_BOOT_SCRIPT, TV_ROUTE_SCRIPT } from "../../lib/shell/boot-script";
import { isTvUserAgent, tvUaTokens } from "../../lib/platform/tv-detect";

// The user agent of our own window: WebKitGTK's default on Linux.
const WEBKITGTK_UA =
  "Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";
const DESKTOP_CHROMIUM_UA =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

class MemStorage {
  map = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.map.set(k, v);
  }
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, String(v));
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

class ThrowingStorage {
  getItem(): string | null {
    throw new Error("SecurityError");
  }
  setItem() {
    throw new Error("SecurityError");
  }
  removeItem() {
    throw new Error("SecurityError");
  }
}

interface Env {
  path?: string;
  search?: string;
  ua?: string;
  host?: boolean;
  local?: Record<string, string> | ThrowingStorage;
  session?: Record<string, string> | ThrowingStorage;
}

function run(script: string, env: Env = {}) {
  const local = env.local instanceof ThrowingStorage ? env.local : new MemStorage(env.local);
  const session = env.session instanceof ThrowingStorage ? env.session : new MemStorage(env.session);
  const location = { pathname: env.path ?? "/", search: env.search ?? "", replace: vi.fn() };
  const win: Record<string, unknown> = { matchMedia: window.matchMedia.bind(window) };
  if (env.host) win.__XT_HOST__ = {};
  const nav = { userAgent: env.ua ?? WEBKITGTK_UA };
  new Function("window", "document", "navigator", "location", "localStorage", "sessionStorage", "MutationObserver", script)(
    win, document, nav, location, local, session, MutationObserver,
  );
  return { root: document.documentElement, local, session, location, win };
}

/** The head order of a desktop page: boot script, then the TV route redirect, sharing one environment. */
function boot(env: Env = {}) {
  const local = env.local instanceof ThrowingStorage ? env.local : new MemStorage(env.local);
  const session = env.session instanceof ThrowingStorage ? env.session : new MemStorage(env.session);
  const location = { pathname: env.path ?? "/", search: env.search ?? "", replace: vi.fn() };
  const win: Record<string, unknown> = { matchMedia: window.matchMedia.bind(window) };
  if (env.host) win.__XT_HOST__ = {};
  const nav = { userAgent: env.ua ?? WEBKITGTK_UA };
  for (const s of [BOOT_SCRIPT, TV_ROUTE_SCRIPT]) {
    new Function("window", "document", "navigator", "location", "localStorage", "sessionStorage", "MutationObserver", s)(
      win, document, nav, location, local, session, MutationObserver,
    );
  }
  return { root: document.documentElement, local: local as MemStorage, session: session as MemStorage, location, win };
}

function resetRoot() {
  const r = document.documentElement;
  for (const a of [...r.getAttributeNames()]) r.removeAttribute(a);
  document.body.replaceChildren();
}

afterEach(resetRoot);

describe("boot script values", () => {
  it.each([
    ["2", "2"],
    ["0.75", "0.75"],
    ["1.25", "1.25"],
    ["2.01", "1"],
    ["0.7", "1"],
    ["x", "1"],
    ["", "1"],
    [undefined, "1"],
  ])("font scale %s gives %s", (stored, expected) => {
    const { root } = boot({ local: stored === undefined ? {} : { xt_font_scale: stored } });
    expect(root.style.getPropertyValue("--xt-font-scale")).toBe(expected);
  });

  it.each([
    ["18", "18rem"],
    ["60", "60rem"],
    ["32.5", "32.5rem"],
    ["17.9", ""],
    ["61", ""],
    ["", ""],
    ["wide", ""],
  ])("channel width %s gives %j", (stored, expected) => {
    const { root } = boot({ local: { xt_channels_w: stored } });
    expect(root.style.getPropertyValue("--xt-channels-w")).toBe(expected);
  });

  it.each([
    ["compact", "0.75", "compact"],
    ["comfortable", "1.3", "comfortable"],
    ["cozy", "", null],
    ["huge", "", null],
  ])("density %s", (stored, prop, attr) => {
    const { root } = boot({ local: { xt_density: stored } });
    expect(root.style.getPropertyValue("--xt-density")).toBe(prop);
    expect(root.getAttribute("data-density")).toBe(attr);
  });

  it.each([
    [{ xt_theme: "light" }, "light"],
    [{ xt_theme: "dark" }, "dark"],
    [{}, "dark"],
    [{ xt_theme: "system" }, ""],
  ])("theme %j sets color-scheme %j", (local, expected) => {
    const { root } = boot({ local });
    expect(root.style.getPropertyValue("color-scheme")).toBe(expected);
  });

  it.each([
    [{ xt_accent: "blue" }, "blue"],
    [{ xt_accent: "fuchsia" }, null],
    [{ xt_accent: "mauve" }, null],
    [{ xt_accent: "blue", xt_accent_active: "fuchsia" }, null],
    [{ xt_accent: "blue", xt_accent_active: "teal" }, "teal"],
    [{ xt_accent: "blue", xt_accent_active: "nope" }, "blue"],
  ])("accent %j gives %j", (local, expected) => {
    expect(boot({ local }).root.getAttribute("data-accent")).toBe(expected);
  });

  it("random accent: drawn once per session and reused by the next page", () => {
    const first = boot({ local: { xt_accent: "random" } });
    const roll = first.session.getItem("xt_accent_roll");
    expect(roll).toBeTruthy();
    resetRoot();
    const again = boot({ local: { xt_accent: "random" }, session: { xt_accent_roll: roll! } });
    expect(again.root.getAttribute("data-accent")).toBe(roll === "fuchsia" ? null : roll);
    resetRoot();
    const forced = boot({ local: { xt_accent: "random" }, session: { xt_accent_roll: "violet" } });
    expect(forced.root.getAttribute("data-accent")).toBe("violet");
  });

  it("locale sets lang and dir; unknown codes set nothing", () => {
    expect(boot({ local: { xt_locale: "ar" } }).root.getAttribute("dir")).toBe("rtl");
    expect(document.documentElement.getAttribute("lang")).toBe("ar");
    resetRoot();
    expect(boot({ local: { xt_locale: "pt-BR" } }).root.getAttribute("dir")).toBe("ltr");
    resetRoot();
    expect(boot({ local: { xt_locale: "klingon" } }).root.getAttribute("lang")).toBeNull();
  });

  it("splash, sidebar and fullscreen marks", () => {
    const { root } = boot({
      host: true,
      local: { xt_sidebar_collapsed: "1" },
      session: { xt_splash_done: "1", xt_fullscreen: "1" },
    });
    expect(root.hasAttribute("data-splash-done")).toBe(true);
    expect(root.hasAttribute("data-sidebar-collapsed")).toBe(true);
    expect(root.getAttribute("data-host-desktop")).toBe("1");
    expect(root.hasAttribute("data-fullscreen")).toBe(true);
  });

  it("without the host globals there is no desktop mark and no fullscreen", () => {
    const { root } = boot({ session: { xt_fullscreen: "1" } });
    expect(root.hasAttribute("data-host-desktop")).toBe(false);
    expect(root.hasAttribute("data-fullscreen")).toBe(false);
  });

  it("storage that throws leaves the defaults and no redirect", () => {
    const { root, location } = boot({ local: new ThrowingStorage(), session: new ThrowingStorage() });
    expect(root.getAttributeNames()).toEqual([]);
    expect(location.replace).not.toHaveBeenCalled();
  });

  it("overscan: an automatic 4 is dropped, a user's 6 survives; the receiver boot drops both", () => {
    const auto4 = boot({ local: { xt_tv_overscan_auto: "1", xt_tv_overscan: "4" } });
    expect(auto4.local.getItem("xt_tv_overscan")).toBeNull();
    expect(auto4.root.hasAttribute("data-tv-overscan")).toBe(false);
    resetRoot();
    const user6 = boot({ local: { xt_tv_overscan_auto: "1", xt_tv_overscan: "6" } });
    expect(user6.local.getItem("xt_tv_overscan")).toBe("6");
    expect(user6.local.getItem("xt_tv_overscan_auto")).toBeNull();
    expect(user6.root.style.getPropertyValue("--xt-tv-overscan")).toBe("6");
    resetRoot();
    const recv = run(RECEIVER_BOOT_SCRIPT, { local: { xt_tv_overscan_auto: "1", xt_tv_overscan: "6" } });
    expect((recv.local as MemStorage).getItem("xt_tv_overscan")).toBeNull();
    expect(recv.root.hasAttribute("data-tv-overscan")).toBe(false);
  });
});

describe("TV detection", () => {
  it("our own window's user agent and a desktop browser match no token", () => {
    expect(isTvUserAgent(WEBKITGTK_UA)).toBe(false);
    expect(isTvUserAgent(DESKTOP_CHROMIUM_UA)).toBe(false);
    expect(tvUaTokens).toHaveLength(15);
  });

  it("a desktop user agent with all mode keys set writes nothing", () => {
    const local = { xt_perf_mode: "0", xt_receiver_mode: "0", xt_receiver_boot: "0" };
    const { local: after, root } = boot({ local });
    expect(Object.fromEntries(after.map)).toEqual(local);
    expect(root.hasAttribute("data-tv")).toBe(false);
  });

  it("a desktop user agent with no keys writes nothing either", () => {
    const { local } = boot({ ua: WEBKITGTK_UA });
    expect(local.map.size).toBe(0);
  });

  it("bravia with performance mode off: TV set, perf stays off, absent receiver keys become on", () => {
    const { root, local } = boot({
      ua: "Mozilla/5.0 (Linux; Andr0id 9; BRAVIA 4K VH2) AppleWebKit/537.36",
      local: { xt_perf_mode: "0", xt_receiver_boot: "0" },
    });
    expect(root.getAttribute("data-tv")).toBe("1");
    expect(local.getItem("xt_is_tv")).toBe("1");
    expect(local.getItem("xt_perf_mode")).toBe("0");
    expect(local.getItem("xt_perf_mode_auto")).toBeNull();
    expect(root.hasAttribute("data-perf-mode")).toBe(false);
    expect(local.getItem("xt_receiver_mode")).toBe("1");
    expect(local.getItem("xt_receiver_boot")).toBe("0");
  });

  it("a fresh TV turns performance mode on automatically and boots into the receiver", () => {
    const { root, local, location, win } = boot({ ua: "Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0)", path: "/settings" });
    expect(local.getItem("xt_perf_mode")).toBe("1");
    expect(local.getItem("xt_perf_mode_auto")).toBe("1");
    expect(root.getAttribute("data-perf-mode")).toBe("on");
    expect(win.__xtReceiverBooting).toBe(true);
    expect(location.replace.mock.calls).toEqual([["/receiver"]]);
  });
});

describe("receiver boot redirect", () => {
  const on = { xt_receiver_mode: "1", xt_receiver_boot: "1", xt_perf_mode: "0", xt_is_tv: "1" };

  it("replaces /settings with /receiver and the TV redirect does not run", () => {
    const { location } = boot({ path: "/settings", local: on });
    expect(location.replace.mock.calls).toEqual([["/receiver"]]);
  });

  it("stays when the receiver was left in this run", () => {
    const { location } = boot({ path: "/settings", local: on, session: { xt_receiver_exited: "1" } });
    // Only the TV redirect remains.
    expect(location.replace.mock.calls).toEqual([["/tv/settings"]]);
  });

  it("never redirects /receiver to itself", () => {
    const { location } = boot({ path: "/receiver", local: { ...on, xt_is_tv: "0" } });
    expect(location.replace).not.toHaveBeenCalled();
  });
});

describe("TV route redirect", () => {
  it.each([
    ["/", "", "/tv"],
    ["/livetv/", "", "/tv/live"],
    ["/epg", "", "/tv/live"],
    ["/movies/detail", "?id=5", "/tv/movies/detail?id=5"],
    ["/series/detail/", "?id=9&s=2", "/tv/series/detail?id=9&s=2"],
    ["/search", "?q=news", "/tv/search?q=news"],
    ["/movies", "?sort=az", "/tv/movies"],
    ["/favorites", "?x=1", "/tv"],
    ["/playlist-editor", "", "/tv"],
    ["/docs", "", null],
    ["/receiver", "", null],
    ["/tv/movies", "", null],
    ["/unknown", "", null],
  ])("%s%s → %s", (path, search, target) => {
    const { location } = boot({ path, search, local: { xt_is_tv: "1", xt_perf_mode: "1", xt_receiver_mode: "0", xt_receiver_boot: "0" } });
    expect(location.replace.mock.calls).toEqual(target ? [[target]] : []);
  });

  it("a desktop device is never redirected", () => {
    const { location } = boot({ path: "/movies" });
    expect(location.replace).not.toHaveBeenCalled();
  });
});

describe("pre-paint translation", () => {
  const cache = (code: string) =>
    JSON.stringify({ code, messages: { "a.title": "عنوان", "a.html": "<b>غامق</b>", "a.label": "تسمية" } });

  it("translates inserted elements from a matching cache until DOMContentLoaded", async () => {
    const { local } = boot({ local: { xt_locale: "ar", xt_locale_messages_v3: cache("ar"), xt_locale_messages_v1: "old" } });
    expect(local.getItem("xt_locale_messages_v1")).toBeNull();
    const wrap = document.createElement("section");
    wrap.innerHTML =
      '<h1 data-i18n="a.title">Title</h1><p data-i18n-html="a.html">Bold</p>' +
      '<button data-i18n-attr=" aria-label : a.label ; title:missing.key; :a.label">x</button><span data-i18n="missing">keep</span>';
    document.body.append(wrap);
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(wrap.querySelector("h1")!.textContent).toBe("عنوان");
    expect(wrap.querySelector("p")!.innerHTML).toBe("<b>غامق</b>");
    expect(wrap.querySelector("button")!.getAttribute("aria-label")).toBe("تسمية");
    expect(wrap.querySelector("button")!.hasAttribute("title")).toBe(false);
    expect(wrap.querySelector("span")!.textContent).toBe("keep");

    document.dispatchEvent(new Event("DOMContentLoaded"));
    const late = document.createElement("h2");
    late.setAttribute("data-i18n", "a.title");
    late.textContent = "Late";
    document.body.append(late);
    await new Promise((r) => setTimeout(r, 0));
    expect(late.textContent).toBe("Late");
  });

  it.each([
    ["en", cache("en")],
    ["ar", cache("de")],
    ["ar", "{not json"],
  ])("locale %s with cache %s translates nothing", async (loc, raw) => {
    boot({ local: { xt_locale: loc, xt_locale_messages_v3: raw } });
    const h = document.createElement("h1");
    h.setAttribute("data-i18n", "a.title");
    h.textContent = "Title";
    document.body.append(h);
    await new Promise((r) => setTimeout(r, 0));
    expect(h.textContent).toBe("Title");
    document.dispatchEvent(new Event("DOMContentLoaded"));
  });
});

describe("first-run marker", () => {
  it.each([
    [undefined, true],
    ['{"entries":[]}', true],
    ['{"version":1}', true],
    ['{"entries":[{"id":"a"}]}', false],
    ["{broken", false],
  ])("xt_playlists %j marks first run: %s", (raw, marked) => {
    const { root } = run(FIRST_RUN_SCRIPT, { local: raw === undefined ? {} : { xt_playlists: raw } });
    expect(root.getAttribute("data-first-run")).toBe(marked ? "true" : null);
  });
});

describe("receiver page boot", () => {
  it("marks the receiver, keeps dark, reads no accent or density, never redirects", () => {
    const { root, location } = run(RECEIVER_BOOT_SCRIPT, {
      host: true,
      path: "/receiver",
      local: { xt_theme: "light", xt_accent: "blue", xt_density: "compact", xt_perf_mode: "1", xt_is_tv: "1", xt_font_scale: "1.5" },
      session: { xt_fullscreen: "1" },
    });
    expect(root.getAttribute("data-receiver-ui")).toBe("1");
    expect(root.style.getPropertyValue("color-scheme")).toBe("dark");
    expect(root.style.getPropertyValue("--xt-font-scale")).toBe("1.5");
    expect(root.getAttribute("data-perf-mode")).toBe("on");
    expect(root.getAttribute("data-tv")).toBe("1");
    expect(root.getAttribute("data-host-desktop")).toBe("1");
    expect(root.hasAttribute("data-accent")).toBe(false);
    expect(root.hasAttribute("data-density")).toBe(false);
    expect(root.hasAttribute("data-fullscreen")).toBe(false);
    expect(location.replace).not.toHaveBeenCalled();
  });

  it("storage that throws still marks the receiver", () => {
    const { root } = run(RECEIVER_BOOT_SCRIPT, { local: new ThrowingStorage() });
    expect(root.getAttribute("data-receiver-ui")).toBe("1");
  });
});
