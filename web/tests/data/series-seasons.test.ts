// The series information queue against the fake provider on 127.0.0.1.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";
import { countSeasons, extractEpisodeIds, seasonsLabel } from "../../lib/data/series-seasons";

vi.setConfig({ testTimeout: 30_000 });

describe("derived counts", () => {
  const ep = (id: unknown, season?: unknown) => ({ id, ...(season === undefined ? {} : { season }) });
  it.each([
    ["an episodes object", { episodes: { "1": [ep(1), ep(2)], "2": [], "3": [ep(3)] } }, 2, [1, 2, 3]],
    ["an episodes list", { episodes: [ep(1, 1), ep(2, "1"), ep(3, 2), ep("4")] }, 2, [1, 2, 3, 4]],
    ["an empty object with a seasons list", { episodes: {}, seasons: [{}, {}, {}, {}] }, 4, []],
    ["ids that are not numbers", { episodes: { "1": [ep("x"), ep(null), ep(""), "junk", null] } }, 1, []],
    ["episodes of another shape", { episodes: "many", seasons: "x" }, 0, []],
    ["nothing", null, 0, []],
  ])("%s", (_name, info, count, ids) => {
    expect(countSeasons(info)).toBe(count);
    expect(extractEpisodeIds(info)).toEqual(ids);
  });

  it("labels", () => {
    expect(seasonsLabel(1)).toBe("1 season");
    expect(seasonsLabel(2)).toBe("2 seasons");
  });
});

describe("requests", () => {
  let provider: FakeProvider;
  type Page = { seasons: typeof import("../../lib/data/series-seasons"); creds: typeof import("../../lib/data/creds") };
  let p: Page;
  let playlist = "";
  const seriesIds = () => Array.from({ length: 10 }, (_, i) => 3_000_000 + i);

  beforeAll(async () => {
    provider = await startFakeProvider({ ports: 1, sizes: { live: 2, vod: 2, series: 10 } });
  });
  afterAll(() => provider.close());

  beforeEach(async () => {
    globalThis.indexedDB = new IDBFactory();
    localStorage.clear();
    provider.clearFaults();
    provider.clearRequests();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.resetModules();
    p = { seasons: await import("../../lib/data/series-seasons"), creds: await import("../../lib/data/creds") };
    const e = await p.creds.addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass });
    await p.creds.selectEntry(e._id);
    playlist = e._id;
  });

  const infoRequests = () => provider.requests({ action: "get_series_info" });

  it("runs three at a time; callers of one series share a request; answers are cached", async () => {
    const { ID_BASE } = await import("../../../tests/fixtures/provider/index.mjs");
    const ids = seriesIds().map((_, i) => ID_BASE.series + i);
    provider.control({ method: "GET", action: "get_series_info", delayMs: 1500 });
    const all = ids.slice(0, 4).map((id) => p.seasons.requestSeasonCount(playlist, id));
    const again = p.seasons.requestSeasonCount(playlist, ids[0]);
    await vi.waitFor(() => expect(infoRequests()).toHaveLength(3), { timeout: 1400 });
    await new Promise((r) => setTimeout(r, 100));
    expect(infoRequests()).toHaveLength(3);
    const counts = await Promise.all([...all, again]);
    expect(infoRequests()).toHaveLength(4);
    expect(counts.every((n) => typeof n === "number" && n > 0)).toBe(true);
    expect(counts[4]).toBe(counts[0]);
    expect(p.seasons.getCachedSeasonCount(playlist, ids[0])).toBe(counts[0]);
    expect(p.seasons.getCachedEpisodeIds(playlist, ids[0])!.length).toBeGreaterThan(0);
    expect(infoRequests()[0].query).toMatchObject({ series_id: String(ids[0]), series: String(ids[0]) });
  });

  it("a failed series answers null without a request until the active playlist changes", async () => {
    const { ID_BASE } = await import("../../../tests/fixtures/provider/index.mjs");
    const id = ID_BASE.series + 5;
    provider.control({ method: "GET", action: "get_series_info", status: 500, times: 1 });
    expect(await p.seasons.requestSeriesInfo(playlist, id)).toBeNull();
    expect(await p.seasons.requestSeriesInfo(playlist, id)).toBeNull();
    expect(infoRequests()).toHaveLength(1);
    document.dispatchEvent(new CustomEvent("xt:active-changed"));
    expect(await p.seasons.requestSeasonCount(playlist, id)).toBeGreaterThan(0);
    expect(infoRequests()).toHaveLength(2);
  });

  it("a playlist switch before a queued task runs makes it answer null without a request", async () => {
    const { ID_BASE } = await import("../../../tests/fixtures/provider/index.mjs");
    provider.control({ method: "GET", action: "get_series_info", delayMs: 1500 });
    const busy = [0, 1, 2].map((i) => p.seasons.requestSeriesInfo(playlist, ID_BASE.series + i));
    const queued = p.seasons.requestSeriesInfo(playlist, ID_BASE.series + 7);
    const other = await p.creds.addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass, name: "Other" });
    await p.creds.selectEntry(other._id);
    expect(await queued).toBeNull();
    await Promise.all(busy);
    expect(infoRequests().map((r) => r.query.series_id)).not.toContain(String(ID_BASE.series + 7));
    expect(await p.seasons.requestSeriesInfo("", 1)).toBeNull();
  });
});
