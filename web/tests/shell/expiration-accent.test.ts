import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearPageStorage } from "../support/fake-host";

// Loading the page modules takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

beforeEach(() => {
  clearPageStorage();
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-accent");
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("expiry texts", () => {
  const now = Date.UTC(2026, 5, 1, 12, 0);
  const el = (kind: string) => {
    const e = document.createElement("div");
    e.setAttribute("data-account-expiration", kind);
    return e;
  };

  it.each<[string, number, string | null, string]>([
    ["7 days and 1 minute away", 7 * DAY + MIN, null, ""],
    ["6 days and 23 hours away", 6 * DAY + 23 * HOUR, "warning", "Expires in 7 days"],
    ["47 hours away", 47 * HOUR, "critical", "Expires in 2 days"],
    ["1 hour away", HOUR, "critical", "Expires in 1 day"],
    ["1 minute past", -MIN, "expired", "Account expired"],
  ])("%s", async (_name, offset, state, text) => {
    const { renderExpiry } = await import("../../lib/kit/expiration");
    const banner = el("banner");
    renderExpiry(banner, now + offset, now);
    expect(banner.getAttribute("data-state")).toBe(state);
    expect(banner.hidden).toBe(state === null);
    expect(banner.textContent).toBe(text);
  });

  it("the home banner names the date of an expired account; raw and plain lines show the date", async () => {
    const { formatExpiryDate, renderExpiry } = await import("../../lib/kit/expiration");
    const at = now - MIN;
    const hub = el("hub-banner");
    renderExpiry(hub, at, now);
    expect(hub.textContent).toBe(`Account expired on ${formatExpiryDate(at)}. Contact your provider to renew.`);
    const raw = el("raw");
    renderExpiry(raw, at, now);
    expect(raw.textContent).toBe(formatExpiryDate(at));
    const line = el("");
    renderExpiry(line, at, now);
    expect(line.textContent).toBe(`Account expires ${formatExpiryDate(at)}`);
  });

  it("an M3U playlist: banners hidden, raw '-', the line empty", async () => {
    vi.resetModules();
    const creds = await import("../../lib/data/creds");
    await creds.addEntry({ type: "m3u", name: "List", url: "http://127.0.0.1:9/list.m3u" } as never);
    document.body.innerHTML = `<a data-account-expiration="banner">old</a><div data-account-expiration="raw"></div><span data-account-expiration="">x</span>`;
    const { injectExpirationDate } = await import("../../lib/kit/expiration");
    await injectExpirationDate();
    const [banner, raw, line] = [...document.querySelectorAll<HTMLElement>("[data-account-expiration]")];
    expect(banner!.hidden).toBe(true);
    expect(banner!.textContent).toBe("");
    expect(raw!.textContent).toBe("-");
    expect(line!.textContent).toBe("");
  });
});

describe("playlist accent", () => {
  async function withPlaylists(...accents: Array<string | undefined>) {
    vi.resetModules();
    const creds = await import("../../lib/data/creds");
    const ids: string[] = [];
    for (const [i, accent] of accents.entries())
      ids.push((await creds.addEntry({ type: "m3u", name: `L${i}`, url: `http://127.0.0.1:9/${i}.m3u`, ...(accent ? { accent } : {}) } as never))._id);
    const accent = await import("../../lib/shell/playlist-accent");
    return { creds, accent, ids };
  }

  it("the playlist's own accent wins and is remembered; a playlist without one gives the global accent", async () => {
    localStorage.setItem("xt_accent", "blue");
    const { creds, accent, ids } = await withPlaylists("teal", undefined);
    await creds.selectEntry(ids[0]!);
    await accent.applyPlaylistAccent();
    expect(document.documentElement.getAttribute("data-accent")).toBe("teal");
    expect(localStorage.getItem("xt_accent_active")).toBe("teal");
    await creds.selectEntry(ids[1]!);
    await accent.applyPlaylistAccent();
    expect(document.documentElement.getAttribute("data-accent")).toBe("blue");
    expect(localStorage.getItem("xt_accent_active")).toBeNull();
  });

  it.each<[string, string, string | null, string | null]>([
    ["a fuchsia playlist over a blue global accent", "fuchsia", null, "fuchsia"],
    ["an accent outside the list", "pink", "blue", null],
  ])("%s", async (_name, own, shown, remembered) => {
    localStorage.setItem("xt_accent", "blue");
    const { creds, accent, ids } = await withPlaylists(own);
    await creds.selectEntry(ids[0]!);
    await accent.applyPlaylistAccent();
    expect(document.documentElement.getAttribute("data-accent")).toBe(shown);
    expect(localStorage.getItem("xt_accent_active")).toBe(remembered);
  });
});

describe("connectivity", () => {
  it("two offline events show one toast; coming back removes it and fires xt:reconnected once", async () => {
    vi.resetModules();
    const { initConnectivityWatch, RECONNECTED_EVENT } = await import("../../lib/shell/playlist-accent");
    initConnectivityWatch();
    initConnectivityWatch();
    const reconnected = vi.fn();
    document.addEventListener(RECONNECTED_EVENT, reconnected);
    window.dispatchEvent(new Event("offline"));
    window.dispatchEvent(new Event("offline"));
    const toasts = () => [...document.querySelectorAll(".xt-toast")].filter((t) => t.textContent?.includes("You are offline"));
    expect(toasts()).toHaveLength(1);
    window.dispatchEvent(new Event("online"));
    expect(reconnected).toHaveBeenCalledTimes(1);
    expect(toasts().every((t) => t.classList.contains("is-leaving"))).toBe(true);
    // Offline again after that: a new toast.
    window.dispatchEvent(new Event("offline"));
    expect(toasts().filter((t) => !t.classList.contains("is-leaving"))).toHaveLength(1);
    document.removeEventListener(RECONNECTED_EVENT, reconnected);
  });
});
