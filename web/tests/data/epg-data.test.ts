import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { gzipSync } from "node:zlib";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost } from "../support/bridge-host";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";
import { InProcessEpgWorker } from "../support/in-process-epg-worker";
import { nodeFetch } from "../support/node-fetch";
import type { Programme } from "../../lib/provider/xmltv-rules";

vi.setConfig({ testTimeout: 30_000 });

type Epg = typeof import("../../lib/data/epg-data");
type Creds = typeof import("../../lib/data/creds");

let provider: FakeProvider;
beforeAll(async () => {
  provider = await startFakeProvider({ ports: 1, sizes: { live: 40, vod: 10, series: 2, epgChannels: 12 } });
});
afterAll(() => provider.close());

const fault = (spec: Record<string, unknown>) => provider.control({ method: "GET", ...spec });
let warnings: string[];

const happyDomFetch = globalThis.fetch;
beforeEach(() => {
  // Conditional requests need real 304 answers (see node-fetch.ts).
  globalThis.fetch = nodeFetch as typeof fetch;
  localStorage.clear();
  globalThis.indexedDB = new IDBFactory();
  provider.clearFaults();
  provider.clearRequests();
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...a: unknown[]) => void warnings.push(a.map(String).join(" ")));
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  globalThis.fetch = happyDomFetch;
});

interface Page {
  epg: Epg;
  creds: Creds;
  id: string;
  c: import("../../lib/data/creds").XtreamCreds;
}

/** A new page with one Xtream playlist on the provider; `patch` adds entry fields. */
async function page(patch: Record<string, unknown> = {}): Promise<Page> {
  vi.resetModules();
  const creds = await import("../../lib/data/creds");
  const epg = await import("../../lib/data/epg-data");
  const entry = await creds.addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass, ...patch });
  return { epg, creds, id: entry._id, c: creds.entryToCreds(entry) };
}

const guideRequests = () => provider.requests({}).filter((r) => r.path.startsWith("/xmltv.php") || r.path.startsWith("/epg/"));
const events = (name: string) => {
  const seen: unknown[] = [];
  document.addEventListener(name, (e) => seen.push((e as CustomEvent).detail));
  return seen;
};
const xmltvUrl = () => `${provider.urls[0]}/xmltv.php?username=${provider.user}&password=${provider.pass}`;

describe("pure parts", () => {
  it.each([
    ["abc", "1a47e90b"],
    ["", "811c9dc5"],
  ])("feedIdForUrl(%j) = %s", async (url, want) => {
    const { feedIdForUrl } = await import("../../lib/data/epg-data");
    expect(feedIdForUrl(url)).toBe(want);
  });

  it("builds sources in order, trimmed and without repeats", async () => {
    const { buildEpgUrlsFromEntry } = await import("../../lib/data/epg-data");
    const xc = { host: "http://h", port: "8080", user: "u s", pass: "p&" };
    const m3u = { host: "http://h/get.php", port: "", user: "", pass: "" };
    const rows: Array<[string, Parameters<typeof buildEpgUrlsFromEntry>, Array<[string, string, string]>]> = [
      ["xtream default", [{ type: "xtream" }, xc, null], [["http://h:8080/xmltv.php?username=u%20s&password=p%26", "xtream-default", "primary"]]],
      [
        "override with disabled provider guide still loads override and additional",
        [{ type: "xtream", epgUrl: " http://o/g.xml ", disableProviderEpg: true, additionalEpgUrls: ["http://a/1.xml", "http://o/g.xml", " "] }, xc, null],
        [
          ["http://o/g.xml", "override", "primary"],
          ["http://a/1.xml", "additional", "additional"],
        ],
      ],
      ["disabled provider guide", [{ type: "xtream", disableProviderEpg: true, additionalEpgUrls: ["http://a/1.xml"] }, xc, null], [["http://a/1.xml", "additional", "additional"]]],
      [
        "m3u header list split at commas before a scheme only",
        [{ type: "m3u" }, m3u, "http://e/1.xml?a=1,2 , https://e/2.xml,,//e/3.xml, http://e/1.xml?a=1,2"],
        [
          ["http://e/1.xml?a=1,2", "m3u-header", "primary"],
          ["https://e/2.xml", "m3u-header", "additional"],
          ["//e/3.xml", "m3u-header", "additional"],
        ],
      ],
      ["custom members", [{ type: "custom" }, { host: "xt-custom://x" }, null, ["http://m/1.xml", "http://m/1.xml", "http://m/2.xml"]], [
        ["http://m/1.xml", "custom-sources", "primary"],
        ["http://m/2.xml", "custom-sources", "primary"],
      ]],
      ["no entry, no host", [null, {}, null], []],
    ];
    for (const [name, args, want] of rows) {
      expect(buildEpgUrlsFromEntry(...args).map((s) => [s.url, s.source, s.kind]), name).toEqual(want);
    }
  });

  it("normalises channel names and marks ambiguous ones", async () => {
    const { normaliseChannelName, buildChannelNameIndex, findInChannelNameIndex, findBestEpgChannelByName, AMBIGUOUS_NAME } = await import("../../lib/data/epg-data");
    expect(normaliseChannelName("Télé  Ünö HD")).toBe("teleuno");
    expect(normaliseChannelName("BBC One FHD/HEVC")).toBe("bbcone");
    expect(normaliseChannelName("HDTV Sport+ 4K")).toBe("hdtvsport+");
    expect(normaliseChannelName("Channel h.264")).toBe("channel");
    expect(normaliseChannelName("")).toBe("");
    const names = new Map([
      ["one.uk", "BBC One"],
      ["one.hd", "BBC One HD"],
      ["two.uk", "Two"],
      ["x", "HD"],
    ]);
    const index = buildChannelNameIndex(names);
    expect(index.get("bbcone")).toBe(AMBIGUOUS_NAME);
    expect(index.has("")).toBe(false);
    expect(findInChannelNameIndex("bbc one", index)).toBe("");
    expect(findInChannelNameIndex("TWO sd", index)).toBe("two.uk");
    expect(findBestEpgChannelByName("two", names)).toBe("two.uk");
    expect(findInChannelNameIndex("two", new Map())).toBe("");
  });

  it.each<[string, Array<[number, number]>, number | null, number]>([
    // Feed written three hours ahead of UTC without offsets: every channel airs at -180.
    ["shifted feed", Array.from({ length: 10 }, () => [3 * 60 - 10, 3 * 60 + 10]), null, -180],
    // Equal counts at -60 and +60: the negative wins.
    ["tie", [[60 - 10, 60 + 10], [-60 - 10, -60 + 10]], null, -60],
    ["previous kept when the best is only one better", [], 0, 0],
    ["empty", [], null, 0],
  ])("inferTimezoneOffsetMin: %s", async (name, windows, previous, want) => {
    const { inferTimezoneOffsetMin } = await import("../../lib/data/epg-data");
    const now = Date.UTC(2024, 5, 1, 12);
    const map = new Map<string, Programme[]>();
    if (name.startsWith("previous")) {
      // 41 channels on air at -180, 40 at 0.
      for (let i = 0; i < 41; i++) map.set(`a${i}`, [{ start: now + 170 * 60_000, stop: now + 190 * 60_000, title: "", desc: "" }]);
      for (let i = 0; i < 40; i++) map.set(`b${i}`, [{ start: now - 60_000, stop: now + 60_000, title: "", desc: "" }]);
      expect(inferTimezoneOffsetMin(map, null, now)).toBe(-180);
      // The sample is the first 50 channels: 41 at -180 and 9 at 0; make the previous one lose by one only.
      const small = new Map([...map].slice(30, 71));
      expect(inferTimezoneOffsetMin(small, 0, now)).toBe(0);
      return;
    }
    windows.forEach(([from, to], i) => map.set(`c${i}`, [{ start: now + from * 60_000, stop: now + to * 60_000, title: "", desc: "" }]));
    expect(inferTimezoneOffsetMin(map, previous, now)).toBe(want);
    expect(inferTimezoneOffsetMin(null)).toBe(0);
  });

  it("shifts a channel's list by its tvg-shift and converts displayed times", async () => {
    const { shiftChannelProgrammes } = await import("../../lib/data/epg-data");
    const list: Programme[] = [{ start: 0, stop: 60_000, title: "a", desc: "" }];
    expect(shiftChannelProgrammes(list, 1.5)).toEqual([{ start: 5_400_000, stop: 5_460_000, title: "a", desc: "", rawStart: 0, rawStop: 60_000 }]);
    expect(shiftChannelProgrammes(list, "x")).toBe(list);
    expect(shiftChannelProgrammes(list, 0)).toBe(list);
    expect(shiftChannelProgrammes(null, 1)).toEqual([]);
  });

  it("offset settings", async () => {
    const { epg, id } = await page();
    const seen = events(epg.EPG_OFFSET_EVENT);
    expect(epg.getOffsetSetting(id)).toBe("auto");
    epg.setOffsetSetting(id, 60);
    expect(localStorage.getItem(`xt_epg_offset:${id}`)).toBe("60");
    expect(epg.getOffsetSetting(id)).toBe(60);
    epg.setOffsetSetting(id, "auto");
    expect(localStorage.getItem(`xt_epg_offset:${id}`)).toBeNull();
    localStorage.setItem(`xt_epg_offset:${id}`, "abc");
    expect(epg.getOffsetSetting(id)).toBe("auto");
    expect(epg.getOffsetSetting("")).toBe("auto");
    expect(seen).toEqual([
      { playlistId: id, value: 60 },
      { playlistId: id, value: "auto" },
    ]);
  });
});

describe("loadProgrammes against the provider", () => {
  it("200, then 304 answered from the cached parse; an older single-feed validator form reads as empty", async () => {
    const p = await page();
    const statuses = events(p.epg.EPG_SOURCE_STATUS_EVENT);
    const loaded = events(p.epg.EPG_LOADED_EVENT);
    const first = await p.epg.loadProgrammes(p.id, p.c);
    expect(first).not.toBeNull();
    expect(first!.programmes.size).toBeGreaterThan(5);
    expect(first!.offsetMin).toBe(0); // the provider writes explicit zones
    const feed = p.epg.feedIdForUrl(xmltvUrl());
    const stored = JSON.parse(localStorage.getItem(`xt_epg_http:${p.id}`)!);
    expect(stored[feed].etag).toMatch(/^"/);
    expect(loaded).toEqual([{ playlistId: p.id, offsetMin: 0, offsetIsAuto: true }]);
    const again = await p.epg.loadProgrammes(p.id, p.c, { force: true });
    expect(guideRequests().map((r) => r.headers["if-none-match"] ?? null)).toEqual([null, stored[feed].etag]);
    expect((statuses.at(-1) as { sources: Array<{ cached: boolean; status: string }> }).sources).toEqual([
      expect.objectContaining({ status: "ok", cached: true, source: "xtream-default", kind: "primary" }),
    ]);
    expect(Object.fromEntries(again!.programmes)).toEqual(Object.fromEntries(first!.programmes));
    // The state's programmes are copies: shifting one leaves the next answer alone.
    again!.programmes.values().next().value![0].start += 1;
    const third = await p.epg.loadProgrammes(p.id, p.c, { force: true });
    expect(Object.fromEntries(third!.programmes)).toEqual(Object.fromEntries(first!.programmes));

    localStorage.setItem(`xt_epg_http:${p.id}`, JSON.stringify({ etag: "x", lastModified: null }));
    expect(p.epg.readValidators(p.id)).toEqual({});
  });

  it("a 304 without a usable record fetches once more without validators; another window parses again", async () => {
    const p = await page();
    await p.epg.loadProgrammes(p.id, p.c);
    const w = { fromMs: Date.now() - 3_600_000, toMs: Date.now() + 3_600_000 };
    provider.clearRequests();
    const narrow = await p.epg.loadProgrammes(p.id, p.c, { window: w });
    expect(guideRequests().map((r) => r.headers["if-none-match"] !== undefined)).toEqual([true, false]);
    for (const list of narrow!.programmes.values()) for (const x of list) expect(x.stop >= w.fromMs && x.start <= w.toMs).toBe(true);
    // A fresh page without the cached record (new database) but with stored validators.
    globalThis.indexedDB = new IDBFactory();
    const q = await page();
    localStorage.setItem(`xt_epg_http:${q.id}`, localStorage.getItem(`xt_epg_http:${p.id}`)!);
    provider.clearRequests();
    const s = await q.epg.loadProgrammes(q.id, q.c);
    expect(s).not.toBeNull();
    expect(guideRequests().length).toBe(2);
  });

  it("merges sources: a channel's list from the first source that has it; a failing source only shows in the status", async () => {
    const other = `${provider.urls[0]}/epg/doctype.xml`;
    const broken = `${provider.urls[0]}/epg/missing.xml`;
    const p = await page({ additionalEpgUrls: [other, broken] });
    const statuses = events(p.epg.EPG_SOURCE_STATUS_EVENT);
    // The first source holds one channel with a single programme now; the second the whole guide.
    const id = "shared.one";
    const now = Date.now();
    const stamp = (ms: number) => new Date(ms).toISOString().replace(/[-:T]/g, "").slice(0, 14) + " +0000";
    fault({ path: "/xmltv.php", body: `<tv><channel id="Shared.One"><display-name>First</display-name></channel><programme start="${stamp(now - 60_000)}" stop="${stamp(now + 60_000)}" channel="shared.one"><title>mine</title></programme></tv>`, contentType: "text/xml" });
    fault({ path: "/epg/doctype.xml", body: `<!DOCTYPE tv SYSTEM "x.dtd"><tv><channel id="shared.one"><display-name>Second</display-name></channel><channel id="b"><display-name>B</display-name></channel>${[0, 1, 2].map((i) => `<programme start="${stamp(now + i * 600_000 - 60_000)}" stop="${stamp(now + (i + 1) * 600_000 - 60_000)}" channel="SHARED.ONE"><title>theirs</title></programme>`).join("")}<programme start="${stamp(now)}" stop="${stamp(now + 60_000)}" channel="b"/></tv>`, contentType: "text/xml" });
    const s = await p.epg.loadProgrammes(p.id, p.c);
    expect(s!.programmes.get(id)!.map((x) => x.title)).toEqual(["mine"]);
    expect(s!.channelNames.get(id)).toBe("First");
    expect(s!.programmes.get("b")!.length).toBe(1);
    const last = statuses.at(-1) as { sources: Array<Record<string, unknown>> };
    expect(last.sources.map((x) => [x.source, x.status])).toEqual([
      ["xtream-default", "ok"],
      ["additional", "ok"],
      ["additional", "error"],
    ]);
    expect(last.sources[2].error).toBe("EPG 404 Not Found");
    expect(warnings.some((w) => w.startsWith("[xt:epg-data] source failed (additional):"))).toBe(true);
  });

  it("shares a load in flight, reuses a state for an hour, and a manual offset shifts every programme", async () => {
    const p = await page();
    const [a, b] = await Promise.all([p.epg.loadProgrammes(p.id, p.c), p.epg.loadProgrammes(p.id, p.c)]);
    expect(a).toBe(b);
    expect(guideRequests().length).toBe(1);
    expect(await p.epg.loadProgrammes(p.id, p.c)).toBe(a);
    expect(guideRequests().length).toBe(1);
    const [channel, list] = a!.programmes.entries().next().value!;
    p.epg.setOffsetSetting(p.id, 60);
    expect(p.epg.getProgrammesSync(p.id)).toBeNull();
    const shifted = await p.epg.loadProgrammes(p.id, p.c);
    expect(shifted!.offsetMin).toBe(60);
    expect(shifted!.offsetIsAuto).toBe(false);
    expect(shifted!.programmes.get(channel)![0].start - list[0].start).toBe(3_600_000);
    expect(p.epg.displayedToUtcMs(p.id, Date.UTC(2024, 0, 1, 21))).toBe(Date.UTC(2024, 0, 1, 20));
    expect(p.epg.utcToDisplayedMs(p.id, Date.UTC(2024, 0, 1, 20))).toBe(Date.UTC(2024, 0, 1, 21));
  });

  it("without sources fires an empty status and answers null; no host answers null", async () => {
    const p = await page({ disableProviderEpg: true });
    const statuses = events(p.epg.EPG_SOURCE_STATUS_EVENT);
    expect(await p.epg.loadProgrammes(p.id, p.c)).toBeNull();
    expect(statuses).toEqual([{ playlistId: p.id, sources: [] }]);
    expect(await p.epg.loadProgrammes(p.id, { host: "" } as never)).toBeNull();
  });

  it("invalidateEpgPlaylist forgets the state, validators and parsed records", async () => {
    const p = await page();
    await p.epg.loadProgrammes(p.id, p.c);
    await p.epg.invalidateEpgPlaylist(p.id);
    expect(p.epg.getProgrammesSync(p.id)).toBeNull();
    expect(localStorage.getItem(`xt_epg_http:${p.id}`)).toBeNull();
    provider.clearRequests();
    await p.epg.loadProgrammes(p.id, p.c);
    expect(guideRequests().map((r) => r.headers["if-none-match"] ?? null)).toEqual([null]);
  });
});

describe.skipIf(!bridgeAvailable)("M3U header guides with credentials (credential store of tolva-bridge)", () => {
  it("the guide address reaches the download with its password while the browser store holds only a marker", async () => {
    const host = installBridgeHost();
    try {
      vi.resetModules();
      const creds = await import("../../lib/data/creds");
      const catalog = await import("../../lib/data/catalog");
      const epg = await import("../../lib/data/epg-data");
      const entry = await creds.addEntry({ type: "m3u", url: `${provider.urls[0]}/fixtures/guide-header.m3u` });
      await creds.selectEntry(entry._id);
      await catalog.storeM3UEpgUrls(entry._id, [xmltvUrl(), `${provider.urls[0]}/epg/doctype.xml`]);
      const kept = localStorage.getItem(`xt_m3u_epg:${entry._id}`) ?? "";
      expect(kept).toContain("/epg/doctype.xml");
      expect(kept).not.toContain(provider.pass);

      expect((await epg.buildEpgUrls(creds.entryToCreds(entry), entry._id)).map((s) => [s.url, s.source, s.kind])).toEqual([
        [xmltvUrl(), "m3u-header", "primary"],
        [`${provider.urls[0]}/epg/doctype.xml`, "m3u-header", "additional"],
      ]);
      provider.clearRequests();
      const state = await epg.loadProgrammes(entry._id, creds.entryToCreds(entry));
      expect(state!.programmes.size).toBeGreaterThan(5);
      const asked = provider.requests({}).filter((r) => r.path.startsWith("/xmltv.php"));
      expect(asked).toHaveLength(1);
      expect(asked[0]!.path).toContain(`password=${provider.pass}`);
      expect(JSON.stringify({ ...localStorage })).not.toContain(provider.pass);
    } finally {
      await host.close();
    }
  });
});

describe("channel-to-guide resolution", () => {
  it("override, tvg-id in any case, unique name, ambiguous name; the memo follows a reload", async () => {
    const p = await page();
    const now = Date.now();
    const stamp = (ms: number) => new Date(ms).toISOString().replace(/[-:T]/g, "").slice(0, 14) + " +0000";
    const prog = (ch: string, title: string) => `<programme start="${stamp(now - 60_000)}" stop="${stamp(now + 60_000)}" channel="${ch}"><title>${title}</title></programme>`;
    const guide = (names: Record<string, string>) =>
      `<tv>${Object.entries(names).map(([id, n]) => `<channel id="${id}"><display-name>${n}</display-name></channel>${prog(id, n)}`).join("")}</tv>`;
    fault({ path: "/xmltv.php", body: guide({ "bbc.one": "BBC One", "news.a": "News", "news.b": "News HD", "cinéma.fr": "Ciné Max" }), contentType: "text/xml" });
    await p.epg.loadProgrammes(p.id, p.c);
    const rows: Array<[Record<string, unknown>, string, string]> = [
      [{ id: 1, name: "x", tvgId: "BBC.ONE" }, "bbc.one", "tvg-id"],
      [{ id: 2, name: "cine max FHD", tvgId: "missing" }, "cinéma.fr", "name"],
      [{ id: 3, name: "news", tvgId: "gone" }, "gone", "none"],
      [{ id: 4, name: "", tvgId: "" }, "", "none"],
    ];
    for (const [ch, want, kind] of rows) {
      expect(p.epg.effectiveTvgId(ch, p.id), JSON.stringify(ch)).toBe(want);
      expect(p.epg.classifyTvgIdSource(ch, p.id)).toBe(kind);
    }
    const state = p.epg.getProgrammesSync(p.id)!;
    expect(p.epg.resolveTvgId({ id: 2, name: "Cine Max", tvgId: "" }, {}, state.programmes, state.channelNames)).toBe("cinéma.fr");
    expect(p.epg.resolveTvgId({ id: 1, name: "x", tvgId: "bbc.one" }, { "1": "News.A" }, state.programmes, state.channelNames)).toBe("news.a");
    expect(p.epg.getNowNextForChannel(state.programmes, { id: 2, name: "Ciné Max", tvgId: "" }, p.id).current?.title).toBe("Ciné Max");
    expect(p.epg.getNowNext(state.programmes, "BBC.ONE").current?.title).toBe("BBC One");
    expect(p.epg.getAvailableEpgChannels(p.id).map((c) => c.name)).toEqual(["BBC One", "Ciné Max", "News", "News HD"]);

    // An override wins even over an id the guide has, lower-cased.
    const prefs = await import("../../lib/data/preferences");
    prefs.setChannelEpgOverride(p.id, 1, "NEWS.B");
    expect(p.epg.effectiveTvgId({ id: 1, name: "x", tvgId: "bbc.one" }, p.id)).toBe("news.b");
    expect(p.epg.classifyTvgIdSource({ id: 1, name: "x", tvgId: "bbc.one" }, p.id)).toBe("override");

    // After a reload with another guide the name match is computed again.
    provider.clearFaults();
    fault({ path: "/xmltv.php", body: guide({ "max.de": "Cine Max" }), contentType: "text/xml" });
    await p.epg.loadProgrammes(p.id, p.c, { force: true });
    expect(p.epg.effectiveTvgId({ id: 2, name: "cine max FHD", tvgId: "missing" }, p.id)).toBe("max.de");
  });
});

describe("guide payloads", () => {
  it.each([
    ["guide.xml", false],
    ["guide.xml.gz", true],
    ["gzip-plain.xml", true],
    ["doctype.xml", false],
  ])("%s decodes to the same guide (gzip %s)", async (name, gzip) => {
    const { decodeEpgBody, detectGzip, parseXmlTv } = await import("../../lib/data/epg-data");
    const url = `${provider.urls[0]}/epg/${name}`;
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const res = await fetch(url);
    expect(detectGzip(url, bytes.subarray(0, 2), res.headers.get("content-type"))).toBe(gzip);
    const text = await decodeEpgBody(url, res);
    expect(parseXmlTv(text).programmes.size).toBeGreaterThan(5);
  });

  it.each([
    ["http://h/g.xml.gz?x=1", null, null, null, true],
    ["http://h/g.GZIP", null, null, null, true],
    ["http://h/g.xml?f=a.gz", null, null, null, false],
    ["http://h/g", null, "Application/X-Gzip; q=1", null, true],
    ["http://h/g", null, null, 'attachment; filename="epg.xml.gz"', true],
    ["http://h/g", null, null, "attachment; filename=epg.gz; size=1", true],
    ["http://h/g", null, null, "attachment; filename=epg.gzx", false],
    ["http://h/g", Uint8Array.of(0x1f, 0x8b), "text/plain", null, true],
  ])("detectGzip(%s, %j, %s, %s) = %s", async (url, bytes, type, disp, want) => {
    const { detectGzip } = await import("../../lib/data/epg-data");
    expect(detectGzip(url, bytes, type, disp)).toBe(want);
  });

  it("a gzip bomb stops at the size limit with a clear error", async () => {
    const { decodeEpgBody, EPG_BODY_LIMIT_BYTES } = await import("../../lib/data/epg-data");
    const bomb = gzipSync(Buffer.alloc(EPG_BODY_LIMIT_BYTES + 1024 * 1024, 32), { level: 9 });
    expect(bomb.length).toBeLessThan(4 * 1024 * 1024);
    await expect(decodeEpgBody("http://h/g.xml", new Response(bomb))).rejects.toThrow("EPG payload is larger than 512 MB");
  }, 60_000);

  it("testEpgSource answers counts or the failure's text, never throwing", async () => {
    const { testEpgSource } = await import("../../lib/data/epg-data");
    const ok = await testEpgSource(`${provider.urls[0]}/epg/guide.xml.gz`);
    expect(ok).toMatchObject({ ok: true });
    expect((ok as { channels: number }).channels).toBeGreaterThan(5);
    expect(await testEpgSource("  ")).toEqual({ ok: false, error: "Empty URL" });
    expect(await testEpgSource(42)).toEqual({ ok: false, error: "Empty URL" });
    expect(await testEpgSource(`${provider.urls[0]}/epg/nope.xml`)).toEqual({ ok: false, error: "HTTP 404 Not Found" });
    fault({ path: "/epg/guide.xml", body: "<guide/>", contentType: "text/xml", times: 1 });
    // The main-thread parser needs no tv root: a well-formed document without one has nothing.
    expect(await testEpgSource(`${provider.urls[0]}/epg/guide.xml`)).toEqual({ ok: true, count: 0, channels: 0 });
    fault({ path: "/epg/guide.xml", body: "<tv><programme></tv>", contentType: "text/xml", times: 1 });
    expect((await testEpgSource(`${provider.urls[0]}/epg/guide.xml`)) as { error: string }).toMatchObject({ ok: false, error: expect.stringMatching(/^XMLTV parse error: /) });
    fault({ path: "/epg/guide.xml", body: '<!DOCTYPE tv [<!ENTITY a "b">]><tv/>', contentType: "text/xml", times: 1 });
    expect(await testEpgSource(`${provider.urls[0]}/epg/guide.xml`)).toEqual({ ok: false, error: "XMLTV contains forbidden DOCTYPE/ENTITY declaration" });
  });

  it.each([
    [0, 20_000],
    [1_048_577, 28_000],
    [1_048_576, 24_000],
  ])("xmlWorkerTimeoutMs(%d) = %d", async (n: number, want: number) => {
    const { xmlWorkerTimeoutMs } = await import("../../lib/data/epg-data");
    expect(xmlWorkerTimeoutMs(n)).toBe(want);
    expect(xmlWorkerTimeoutMs(3 * 1_048_576) * 8).toBe((20_000 + 3 * 4_000) * 8);
  });

  it("a test base replaces the 20 s and null restores it", async () => {
    const { xmlWorkerTimeoutMs, setEpgWorkerTimeoutBase } = await import("../../lib/data/epg-data");
    try {
      setEpgWorkerTimeoutBase(2_000);
      expect(xmlWorkerTimeoutMs(1_048_576)).toBe(6_000);
      setEpgWorkerTimeoutBase(-1);
      expect(xmlWorkerTimeoutMs(0)).toBe(20_000);
      setEpgWorkerTimeoutBase(2_000);
    } finally {
      setEpgWorkerTimeoutBase(null);
    }
    expect(xmlWorkerTimeoutMs(0)).toBe(20_000);
  });
});

describe("now-next through the worker's page side", () => {
  async function withWorker(p: Page): Promise<InProcessEpgWorker[]> {
    const made: InProcessEpgWorker[] = [];
    p.epg.setEpgWorkerFactory(() => {
      const w = new InProcessEpgWorker();
      made.push(w);
      return w as unknown as Worker;
    });
    return made;
  }

  it("streams each source, keeps two programmes per channel and fetches one channel's list on demand", async () => {
    const p = await page({ additionalEpgUrls: [`${provider.urls[0]}/epg/guide.xml.gz`] });
    const made = await withWorker(p);
    const s = await p.epg.loadProgrammes(p.id, p.c, { epgMode: "now-next" });
    expect(s!.epgMode).toBe("now-next");
    expect(s!.nowNextFeeds!.length).toBe(2);
    for (const list of s!.programmes.values()) expect(list.length).toBeLessThanOrEqual(2);
    const begins = made[0].received.filter((m) => m.type === "begin");
    expect(begins.map((m) => m.gzip)).toEqual([false, true]);
    // The same guide parsed whole on the main thread and reduced gives the same now/next.
    const full = await p.epg.loadProgrammes(p.id, p.c, { force: true });
    const channel = [...s!.programmes.keys()][0];
    const { current } = p.epg.getNowNext(full!.programmes, channel);
    expect(s!.programmes.get(channel)![0]).toEqual(current);
    // full replaced the state; back to now-next for the per-channel request.
    await p.epg.loadProgrammes(p.id, p.c, { epgMode: "now-next", force: true });
    const list = await p.epg.getProgrammesForChannel(p.id, channel.toUpperCase());
    expect(list.length).toBeGreaterThan(2);
    expect(list).toEqual(full!.programmes.get(channel));
  });

  it("two loads streaming one feed at once do not mix their chunks", async () => {
    const url = `${provider.urls[0]}/epg/guide.xml`;
    const a = await page({ epgUrl: url });
    const made = await withWorker(a);
    const entry = await a.creds.addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass, epgUrl: url });
    const [s1, s2] = await Promise.all([
      a.epg.loadProgrammes(a.id, a.c, { epgMode: "now-next" }),
      a.epg.loadProgrammes(entry._id, a.creds.entryToCreds(entry), { epgMode: "now-next" }),
    ]);
    expect(Object.fromEntries(s1!.programmes)).toEqual(Object.fromEntries(s2!.programmes));
    const kinds = made[0].received.map((m) => m.type);
    // One stream ends before the next begins.
    expect(kinds.indexOf("begin", 1)).toBeGreaterThan(kinds.indexOf("end"));
  });

  it("an error event rejects every pending request and the page parses on the main thread from then on", async () => {
    const p = await page();
    const made = await withWorker(p);
    made.length = 0;
    const xml = await (await fetch(`${provider.urls[0]}/epg/guide.xml`)).text();
    const waiting = p.epg.parseXmlTvOffMain(xml);
    await new Promise((r) => setTimeout(r));
    made[0].silent = true;
    made[0].fail("boom");
    const r = await waiting; // falls back to the main thread
    expect(r.programmes.size).toBeGreaterThan(5);
    expect(p.epg.epgWorkerState()).toBe("disabled");
    expect(warnings.some((w) => w.includes("[xt:epg-worker] error: boom"))).toBe(true);
    expect(warnings.some((w) => w.includes("worker parse failed, parsing on main thread"))).toBe(true);
    // Disabled: a now-next guide's per-channel list has nothing kept to answer from.
    const s = await p.epg.loadProgrammes(p.id, p.c, { epgMode: "now-next" });
    expect(s).not.toBeNull();
    expect(await p.epg.getProgrammesForChannel(p.id, [...s!.programmes.keys()][0])).toEqual([]);
  });

  it("an error reply is thrown, not answered from the main thread", async () => {
    const p = await page();
    await withWorker(p);
    await expect(p.epg.parseXmlTvOffMain("<guide/>")).rejects.toThrow("XMLTV parse error: no <tv> root element");
    await expect(p.epg.parseXmlTvNowNextOffMain("<guide/>", Date.now())).rejects.toThrow("XMLTV parse error: no <tv> root element");
  });
});

describe("the stored parse with the worker", () => {
  async function withWorker(p: Page): Promise<InProcessEpgWorker[]> {
    const made: InProcessEpgWorker[] = [];
    p.epg.setEpgWorkerFactory(() => {
      const w = new InProcessEpgWorker();
      made.push(w);
      return w as unknown as Worker;
    });
    return made;
  }
  async function storedRecord(p: Page): Promise<Record<string, unknown>> {
    const { getCached } = await import("../../lib/data/cache");
    const kind = "epg_parsed:" + p.epg.feedIdForUrl(xmltvUrl());
    for (let i = 0; i < 500; i++) {
      const rec = getCached<Record<string, unknown>>(p.id, kind)?.data;
      if (rec) return rec;
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error("no stored parse");
  }

  it("is one packed buffer; a 304 reads the same programmes from it, in this page and in the next", async () => {
    const p = await page();
    const made = await withWorker(p);
    const first = await p.epg.loadProgrammes(p.id, p.c);
    const rec = await storedRecord(p);
    expect(Object.prototype.toString.call(rec.packed)).toBe("[object ArrayBuffer]");
    expect(rec.entries).toBeUndefined();
    expect(rec.channelNames).toEqual([...first!.channelNames]);
    const statuses = events(p.epg.EPG_SOURCE_STATUS_EVENT);
    const again = await p.epg.loadProgrammes(p.id, p.c, { force: true });
    expect(guideRequests().map((r) => r.headers["if-none-match"] !== undefined)).toEqual([false, true]);
    expect((statuses.at(-1) as { sources: Array<{ cached: boolean }> }).sources[0].cached).toBe(true);
    // The worker that parsed and packed the guide went once idle (its heap with it); a new one unpacked the record.
    expect(made[0].terminated).toBe(true);
    expect(made.at(-1)!.received.some((m) => m.type === "unpack")).toBe(true);
    expect(Object.fromEntries(again!.programmes)).toEqual(Object.fromEntries(first!.programmes));
    expect(again!.channelNames).toEqual(first!.channelNames);

    // The next page reads the record back from the database (same database and validators),
    // once the write has landed there.
    let q = await page();
    for (let i = 0; i < 200; i++) {
      const cache = await import("../../lib/data/cache");
      await cache.hydrate(p.id, "epg_parsed:" + q.epg.feedIdForUrl(xmltvUrl()));
      if (cache.getCached(p.id, "epg_parsed:" + q.epg.feedIdForUrl(xmltvUrl()))) break;
      await new Promise((r) => setTimeout(r, 25));
      q = await page();
    }
    await withWorker(q);
    provider.clearRequests();
    const next = await q.epg.loadProgrammes(p.id, p.c);
    expect(guideRequests().map((r) => r.headers["if-none-match"] !== undefined)).toEqual([true]);
    expect(Object.fromEntries(next!.programmes)).toEqual(Object.fromEntries(first!.programmes));
  });

  it("a worker that keeps now-next feeds is not let go after a whole guide; its per-channel answers need no new stream", async () => {
    const p = await page();
    const made = await withWorker(p);
    const nowNext = await p.epg.loadProgrammes(p.id, p.c, { epgMode: "now-next" });
    await p.epg.loadProgrammes(p.id, p.c, { force: true });
    await storedRecord(p);
    await new Promise((r) => setTimeout(r, 50));
    expect(made.map((w) => w.terminated)).toEqual([false]);
    await p.epg.loadProgrammes(p.id, p.c, { epgMode: "now-next" });
    const begins = made[0].received.filter((m) => m.type === "begin").length;
    const list = await p.epg.getProgrammesForChannel(p.id, [...nowNext!.programmes.keys()][0]);
    expect(list.length).toBeGreaterThan(2);
    expect(made[0].received.filter((m) => m.type === "begin").length).toBe(begins);
  });

  it("a guide with an address in a programme's text is stored as its entries (the credential walk sees them)", async () => {
    const now = Date.now();
    const stamp = (ms: number) => new Date(ms).toISOString().replace(/[-:T]/g, "").slice(0, 14) + " +0000";
    fault({
      path: "/xmltv.php",
      body: `<tv><channel id="a"><display-name>A</display-name></channel><programme start="${stamp(now - 60_000)}" stop="${stamp(now + 60_000)}" channel="a"><title>http://u:hidden@example.test/x</title></programme></tv>`,
      contentType: "text/xml",
    });
    const p = await page();
    await withWorker(p);
    const s = await p.epg.loadProgrammes(p.id, p.c);
    expect(s!.programmes.get("a")![0].title).toBe("http://u:hidden@example.test/x");
    const rec = await storedRecord(p);
    expect(rec.packed).toBeUndefined();
    expect(rec.entries).toEqual([["a", [expect.objectContaining({ title: "http://u:hidden@example.test/x" })]]]);
  });
});
