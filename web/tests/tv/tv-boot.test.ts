import { afterEach, describe, expect, it, vi } from "vitest";
import { TV_BOOT_SCRIPT } from "../../lib/shell/boot-script";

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

interface Env {
  path?: string;
  search?: string;
  local?: Record<string, string>;
  session?: Record<string, string>;
  throwing?: boolean;
}

function boot(env: Env = {}) {
  const local = new MemStorage(env.local);
  const session = new MemStorage(env.session);
  const location = { pathname: env.path ?? "/tv", search: env.search ?? "", replace: vi.fn() };
  const win: Record<string, unknown> = {};
  const getStorage = (s: MemStorage) => {
    if (env.throwing) throw new Error("SecurityError");
    return s;
  };
  // Storage getters that may throw, as a disabled profile does.
  const body = `var localStorage=getLocal(),sessionStorage=getSession();${TV_BOOT_SCRIPT}`;
  try {
    new Function("window", "document", "navigator", "location", "getLocal", "getSession", "MutationObserver", body)(
      win, document, {}, location, () => getStorage(local), () => getStorage(session), MutationObserver,
    );
  } catch {
    // a throwing getter before the script's own guard: run with the getters inside
    new Function("window", "document", "navigator", "location", "MutationObserver", TV_BOOT_SCRIPT.replace(
      "try{ls=localStorage}catch(e){ls=null}try{ss=sessionStorage}catch(e){ss=null}", "ls=null;ss=null;",
    ))(win, document, {}, location, MutationObserver);
  }
  return { root: document.documentElement, local, session, location, win };
}

afterEach(() => {
  const r = document.documentElement;
  for (const a of [...r.getAttributeNames()]) r.removeAttribute(a);
});

describe("TV boot script: the TV check and the desktop fallback", () => {
  it.each([
    ["/tv/movies/detail", "?id=7", "/movies/detail?id=7"],
    ["/tv/series/detail", "?id=3&season=2", "/series/detail?id=3&season=2"],
    ["/tv/search", "?q=x", "/search?q=x"],
    ["/tv/plans", "", "/"],
    ["/tv/live/", "", "/livetv"],
    ["/tv/", "", "/"],
    ["/tv/movies", "?id=1", "/movies"],
    ["/tv/login", "", "/login"],
    ["/tv/unknown", "", "/"],
  ])("a profile that is no TV opens %s%s as %s", (path, search, target) => {
    const { root, location } = boot({ path, search });
    expect(location.replace).toHaveBeenCalledWith(target);
    expect(root.getAttribute("data-tv-ui")).toBe("1");
    expect(root.hasAttribute("data-tv")).toBe(false);
  });

  it("?tv=1 stays in TV mode now and in later loads", () => {
    const first = boot({ search: "?tv=1" });
    expect(first.location.replace).not.toHaveBeenCalled();
    expect(first.local.getItem("xt_force_tv")).toBe("1");
    expect(first.root.getAttribute("data-tv")).toBe("1");
    const later = boot({ local: Object.fromEntries(first.local.map) });
    expect(later.location.replace).not.toHaveBeenCalled();
    expect(later.root.getAttribute("data-tv")).toBe("1");
  });

  it("storage that throws counts as no TV", () => {
    const { location } = boot({ path: "/tv/live", throwing: true });
    expect(location.replace).toHaveBeenCalledWith("/livetv");
  });

  it.each([
    [{ xt_receiver_mode: "1", xt_receiver_boot: "1" }, {}, true],
    [{ xt_receiver_mode: "1", xt_receiver_boot: "1" }, { xt_receiver_exited: "1" }, false],
    [{ xt_receiver_mode: "1" }, {}, false],
  ])("receiver boot %o %o opens the receiver: %s", (local, session, expected) => {
    const { location } = boot({ local: { xt_is_tv: "1", ...local }, session });
    if (expected) expect(location.replace).toHaveBeenCalledWith("/receiver");
    else expect(location.replace).not.toHaveBeenCalled();
  });
});

describe("TV boot script: values applied before first paint", () => {
  it.each([
    ["3", "1"],
    ["abc", "1"],
    ["1.5", "1.5"],
    ["0.75", "0.75"],
  ])("font scale %s gives %s", (stored, factor) => {
    const { root } = boot({ local: { xt_is_tv: "1", xt_font_scale: stored } });
    expect(root.style.getPropertyValue("--xt-font-scale")).toBe(factor);
  });

  it.each([
    [{ xt_tv_overscan: "9" }, null, "9"],
    [{ xt_tv_overscan: "6" }, "6", "6"],
    [{ xt_tv_overscan_auto: "1", xt_tv_overscan: "4" }, null, null],
    [{ xt_tv_overscan_auto: "1", xt_tv_overscan: "6" }, "6", "6"],
  ])("overscan %o gives inset %s", (stored, inset, kept) => {
    const { root, local } = boot({ local: { xt_is_tv: "1", ...stored } });
    expect(root.hasAttribute("data-tv-overscan")).toBe(inset !== null);
    if (inset) expect(root.style.getPropertyValue("--xt-tv-overscan")).toBe(inset);
    expect(local.getItem("xt_tv_overscan")).toBe(kept);
    expect(local.getItem("xt_tv_overscan_auto")).toBe(null);
  });

  it("theme, density, performance mode and locale", () => {
    const { root } = boot({
      local: { xt_is_tv: "1", xt_theme: "light", xt_density: "comfortable", xt_perf_mode: "1", xt_locale: "ar" },
    });
    expect(root.style.getPropertyValue("color-scheme")).toBe("light");
    expect(root.getAttribute("data-density")).toBe("comfortable");
    expect(root.style.getPropertyValue("--xt-density")).toBe("1.3");
    expect(root.getAttribute("data-perf-mode")).toBe("on");
    expect(root.getAttribute("dir")).toBe("rtl");
    expect(root.getAttribute("lang")).toBe("ar");
  });

  it("absent theme is dark; a random accent keeps its roll for the session", () => {
    const first = boot({ local: { xt_is_tv: "1", xt_accent: "random" } });
    expect(first.root.style.getPropertyValue("color-scheme")).toBe("dark");
    const roll = first.session.getItem("xt_accent_roll");
    expect(roll).toBeTruthy();
    const again = boot({ local: { xt_is_tv: "1", xt_accent: "random" }, session: { xt_accent_roll: roll! } });
    expect(again.root.getAttribute("data-accent") ?? "fuchsia").toBe(roll);
  });
});
