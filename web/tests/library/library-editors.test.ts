import "fake-indexeddb/auto";
import { flushSync } from "svelte";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getHubStripIds, HUB_STRIP_CATALOG } from "../../lib/platform/app-settings";
import { hubStripLabel, overrideRows, reorderByDrop, settleTimer, sortHiddenCategories } from "../../lib/library/library-editors";
import { mountLibraryEditors } from "../../components/library/library-editors-mount";
import { addEntry, selectEntry } from "../../lib/data/creds";
import { ensureLoaded, setChannelOverride } from "../../lib/data/preferences";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
});
afterEach(() => vi.useRealTimers());

describe("drag rule", () => {
  it.each([
    [0, 2, ["b", "c", "a", "d"]],
    [3, 1, ["a", "d", "b", "c"]],
    [1, 1, null],
    [5, 1, null],
  ])("dropping row %i on row %i gives %j", (from, to, want) => {
    expect(reorderByDrop(["a", "b", "c", "d"], from, to)).toEqual(want);
  });
});

describe("labels and lists", () => {
  it("labels every catalogue strip, an unknown id is its own label", () => {
    expect(HUB_STRIP_CATALOG.map((s) => hubStripLabel(s.id))).toEqual([
      "Continue watching", "Favorites", "Favorite channels", "Favorite movies", "Favorite series", "Watchlist",
      "Watchlist movies", "Watchlist series", "Because you watched", "Recently added", "Recently added movies", "Recently added series",
    ]);
    expect(hubStripLabel("evil")).toBe("evil");
  });

  it("sorts hidden categories in English ignoring case and accents", () => {
    expect(sortHiddenCategories(["b", "A", "c", "é"])).toEqual(["A", "b", "c", "é"]);
  });

  it("channel-edit rows: labels, was-named, stale only once channels are loaded", () => {
    const overrides = {
      "u:http://127.0.0.1/s/1.ts": { hidden: true },
      "x:5": { name: "News", srcName: "US| News", chno: 7 },
      "x:9": { srcName: "Gone" },
    };
    const before = overrideRows(overrides, null, false, "en");
    expect(before.map((r) => [r.label, r.wasNamed, r.chno, r.hidden, r.stale])).toEqual([
      ["Gone", "", null, false, false],
      ["http://127.0.0.1/s/1.ts", "", null, true, false],
      ["News", "US| News", 7, false, false],
    ]);
    const after = overrideRows(overrides, [{ id: 5, name: "US| News" }], false, "en");
    expect(after.filter((r) => r.stale).map((r) => r.key).sort()).toEqual(["u:http://127.0.0.1/s/1.ts", "x:9"]);
  });

  it("the settle value clears after 320 ms and a new one restarts the wait", () => {
    vi.useFakeTimers();
    const seen: Array<string | null> = [];
    const s = settleTimer<string>((v) => seen.push(v));
    s.set("a");
    vi.advanceTimersByTime(200);
    s.set("b");
    vi.advanceTimersByTime(300);
    expect(seen).toEqual(["a", "b"]);
    vi.advanceTimersByTime(20);
    expect(seen).toEqual(["a", "b", null]);
  });
});

describe("hub strip editor in its card", () => {
  function card(): HTMLElement {
    const section = document.createElement("section");
    section.id = "card-hub-strips";
    const body = document.createElement("div");
    body.dataset.islandBody = "";
    section.append(body);
    document.body.append(section);
    return body;
  }

  it("mounts by the card id, removes, adds last, resets; keyboard moves keep the focus on the moved row", async () => {
    const body = card();
    expect(mountLibraryEditors()).toEqual(["card-hub-strips"]);
    flushSync();
    const rows = () => [...body.querySelectorAll<HTMLElement>("[data-strip-row]")].map((r) => r.dataset.stripRow);
    expect(rows()).toEqual(["favorites", "continue-watching", "watchlist", "recently-added", "because-watched"]);
    for (const id of rows()) {
      body.querySelector<HTMLButtonElement>(`[data-strip-row="${id}"] [data-remove]`)!.click();
      flushSync();
    }
    expect(getHubStripIds()).toEqual([]);
    expect(body.querySelector("[data-empty]")?.textContent).toBe("No sections on the home page yet. Add one below.");
    expect(body.querySelectorAll("[data-add]")).toHaveLength(12);
    body.querySelector<HTMLButtonElement>('[data-add="watchlist:vod"]')!.click();
    body.querySelector<HTMLButtonElement>('[data-add="favorites:live"]')!.click();
    flushSync();
    expect(rows()).toEqual(["watchlist:vod", "favorites:live"]);
    expect(body.querySelector('[data-add="watchlist:vod"]')).toBeNull();
    const down = body.querySelector<HTMLButtonElement>('[data-strip-row="watchlist:vod"] [data-move="down"]')!;
    down.focus();
    down.click();
    flushSync();
    await new Promise((r) => setTimeout(r, 0));
    expect(rows()).toEqual(["favorites:live", "watchlist:vod"]);
    expect((document.activeElement as HTMLElement).closest<HTMLElement>("[data-strip-row]")?.dataset.stripRow).toBe("watchlist:vod");
    expect(body.querySelector<HTMLButtonElement>('[data-strip-row="favorites:live"] [data-move="up"]')!.disabled).toBe(true);
    body.querySelector<HTMLButtonElement>("[data-reset]")!.click();
    flushSync();
    expect(rows()).toEqual(["favorites", "continue-watching", "watchlist", "recently-added", "because-watched"]);
    expect(mountLibraryEditors()).toEqual([]);
  });
});

describe("channel edits editor in its card", () => {
  const M3U = "#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1:9/1.ts\n";
  const KEY = "u:http://127.0.0.1:9/1.ts";
  let provider: FakeProvider;
  beforeAll(async () => {
    provider = await startFakeProvider({ ports: 1 });
    provider.addRoute("/fixtures/one.m3u", (_req, _res, ctx) => ctx.sendBuffer(200, { "content-type": "audio/x-mpegurl" }, Buffer.from(M3U)));
  });
  afterAll(() => provider.close());

  async function until(test: () => boolean, ms = 10_000): Promise<void> {
    const end = Date.now() + ms;
    while (!test()) {
      if (Date.now() > end) throw new Error("timed out");
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  it("a channel list still loading when the playlist changes is not taken for the new playlist", async () => {
    const xtream = await addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass });
    const m3u = await addEntry({ type: "m3u", url: provider.urls[0] + "/fixtures/one.m3u" });
    await selectEntry(xtream._id);
    await ensureLoaded();
    setChannelOverride(m3u._id, KEY, { name: "One!", srcName: "One" });
    provider.control({ method: "GET", action: "get_live_streams", delayMs: 800 });
    const details = document.createElement("details");
    details.id = "card-channel-overrides";
    details.open = true;
    const body = document.createElement("div");
    body.dataset.islandBody = "";
    details.append(body);
    document.body.append(details);
    expect(mountLibraryEditors()).toEqual(["card-channel-overrides"]);
    await until(() => provider.requests({ action: "get_live_streams" }).length > 0);
    await selectEntry(m3u._id);
    await until(() => !!body.querySelector("[data-strip-prefix]"));
    flushSync();
    const row = body.querySelector(`[data-override-row="${KEY}"]`);
    expect(row?.textContent).toContain("One!");
    // Its channel is in the new playlist's own list, loaded once the old load ended.
    expect(row?.querySelector("[data-stale]")).toBeNull();
    expect(provider.requests({ path: "/fixtures/one.m3u" }).length).toBeGreaterThan(0);
  });
});
