import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it, vi } from "vitest";
import { mergeAmbientTiers } from "../../lib/data/ambient-manifest";

const entry = (id: string, art: Partial<{ posterUrl: string; backdropUrl: string; logoUrl: string }> = { posterUrl: `http://p/${id}` }, title = `T${id}`) => ({
  kind: "vod" as const,
  id,
  title,
  posterUrl: art.posterUrl ?? null,
  backdropUrl: art.backdropUrl ?? null,
  logoUrl: art.logoUrl ?? null,
});

describe("mergeAmbientTiers", () => {
  it("takes tiers in order, once per title, only with artwork and a title", () => {
    const got = mergeAmbientTiers({
      trending: [entry("1")],
      watching: [entry("1"), entry("2", {}), entry("3", { logoUrl: "http://l/3" })],
      recent: [entry("4", undefined, "  ")],
      recommended: [entry("5")],
      catalog: [entry("6"), entry("7")],
      random: () => 0,
    });
    expect(got.map((e) => [e.id, e.tier])).toEqual([
      ["1", "recommended"],
      ["3", "watching"],
      ["5", "recommended"],
      ["7", "catalog"],
      ["6", "catalog"],
    ]);
    expect(mergeAmbientTiers({ catalog: [entry("1"), entry("2"), entry("3"), entry("4")], limit: 3 })).toHaveLength(3);
  });
});

describe("buildAmbientManifest", () => {
  it("with TMDB off: catalogue entries with their own artwork and no TMDB requests", async () => {
    globalThis.indexedDB = new IDBFactory();
    localStorage.clear();
    localStorage.setItem("xt_tmdb_enabled", "0");
    localStorage.setItem("xt_tvdb_enabled", "0");
    vi.resetModules();
    const cache = await import("../../lib/data/cache");
    const { buildAmbientManifest } = await import("../../lib/data/ambient-manifest");
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    cache.setCached("p1", "vod", [{ id: 1, name: "A", logo: "http://p/1.png" }, { id: 2, name: "B", logo: null }], 3_600_000);
    cache.setCached("p1", "series", [{ id: 3, name: "C", logo: "http://p/3.png" }], 3_600_000);
    const got = await buildAmbientManifest("p1");
    expect(got.map((e) => [e.kind, e.id, e.tier]).sort()).toEqual([["series", "3", "catalog"], ["vod", "1", "catalog"]]);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(await buildAmbientManifest("")).toEqual([]);
  });
});
