import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";

vi.setConfig({ testTimeout: 20_000 });

type Playback = typeof import("../../lib/tv/tv-playback");
type Prog = import("../../lib/tv/tv-playback").ShortEpgProgramme;

const DAY = 24 * 3600 * 1000;
const MIN = 60_000;

async function load(tier: "full" | "lite"): Promise<Playback> {
  vi.resetModules();
  localStorage.setItem("xt_tv_effects", tier);
  return import("../../lib/tv/tv-playback");
}

const xtream = (entryId = "p1") => ({ host: "http://203.0.113.5:8080", port: "", user: "u", pass: "p", entryId });

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("guide source per playlist", () => {
  it.each([
    ["full", xtream(), true, "xmltv-full"],
    ["full", null, false, "xmltv-full"],
    ["lite", null, false, "xmltv-now-next"],
    ["lite", { host: "http://203.0.113.5/list.m3u", port: "", user: "", pass: "", entryId: "p1" }, false, "xmltv-now-next"],
    ["lite", xtream(), false, "short-epg"],
    ["lite", xtream(), true, "xmltv-now-next"],
  ] as const)("tier %s, creds %j, dead %s: %s", async (tier, creds, dead, want) => {
    const m = await load(tier);
    if (dead) localStorage.setItem(m.SHORT_EPG_DEAD_PREFIX + "p1", String(Date.now() - MIN));
    expect(m.pickTvEpgSource(creds)).toBe(want);
  });

  it("reads the dead marker: seven days old is removed, text is not dead", async () => {
    const m = await load("lite");
    const key = m.SHORT_EPG_DEAD_PREFIX + "p1";
    const now = Date.now();
    localStorage.setItem(key, String(now - 7 * DAY));
    expect(m.isShortEpgDead("p1", now)).toBe(false);
    expect(localStorage.getItem(key)).toBeNull();
    localStorage.setItem(key, String(now - 7 * DAY + 1));
    expect(m.isShortEpgDead("p1", now)).toBe(true);
    localStorage.setItem(key, "soon");
    expect(m.isShortEpgDead("p1", now)).toBe(false);
  });
});

describe("dead short EPG", () => {
  it.each([
    [7, 0, false],
    [9, 1, true],
    [8, 1, false],
  ])("%i empty and %i non-empty answers: dead %s", async (empty, full, dead) => {
    const m = await load("lite");
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    document.addEventListener(m.TV_EPG_SOURCE_CHANGED_EVENT, on);
    const c = xtream();
    for (let i = 0; i < full; i++) m.recordShortEpgResult(c, `f${i}`, true);
    for (let i = 0; i < empty; i++) m.recordShortEpgResult(c, `e${i}`, false);
    document.removeEventListener(m.TV_EPG_SOURCE_CHANGED_EVENT, on);
    expect(m.isShortEpgDead("p1")).toBe(dead);
    expect(seen).toEqual(dead ? [{ playlistId: "p1", source: "xmltv-now-next" }] : []);
    expect(m.pickTvEpgSource(c)).toBe(dead ? "xmltv-now-next" : "short-epg");
  });

  it("one non-empty answer removes a stored marker even with a mostly empty tally", async () => {
    const m = await load("lite");
    const c = xtream();
    for (let i = 0; i < 5; i++) m.recordShortEpgResult(c, `e${i}`, false);
    localStorage.setItem(m.SHORT_EPG_DEAD_PREFIX + "p1", String(Date.now()));
    m.recordShortEpgResult(c, "x", true);
    expect(m.isShortEpgDead("p1")).toBe(false);
  });

  it("the page's service counts answers but not failures", async () => {
    const m = await load("lite");
    const inner = m.createShortEpgService({ fetchShortEpg: async (_c, id) => (id.startsWith("bad") ? null : []) });
    const svc = m.wrapShortEpgService(inner);
    for (let i = 0; i < 20; i++) await svc.getNowNext(xtream(), `bad${i}`);
    expect(m.isShortEpgDead("p1")).toBe(false);
    for (let i = 0; i < 8; i++) await svc.getNowNext(xtream(), `e${i}`);
    expect(m.isShortEpgDead("p1")).toBe(true);
  });
});

describe("provider rows", () => {
  it("keeps timed rows, decodes titles, drops text dates, sorts by start", async () => {
    const m = await load("full");
    const b64 = Buffer.from("Nachrichten über Köln", "utf8").toString("base64");
    const rows = [
      { start_timestamp: "2000", stop_timestamp: "2600", title: b64, description: "", has_archive: "1" },
      { start: "2026-12-15 20:00:00", end: "2026-12-15 21:00:00", title: "text dates" },
      { start_timestamp: 1000, stop_timestamp: 2000, title: "", description_raw: "plain desc" },
      "not an object",
      null,
      { start_timestamp: 3000, stop_timestamp: 3000, title: "zero length" },
      { start_timestamp: 100, stop_timestamp: 200, title: "<b>x</b>", has_archive: 0 },
      { start_timestamp: 5000, stop: 6000, title: { a: 1 } },
    ];
    const out = m.normaliseShortEpgListings(rows, 150_000);
    expect(out.map((p) => [p.start, p.stop, p.title, p.desc, p.hasArchive])).toEqual([
      [100_000, 200_000, "<b>x</b>", "", false],
      [1_000_000, 2_000_000, "Untitled", "plain desc", undefined],
      [2_000_000, 2_600_000, "Nachrichten über Köln", "", true],
      [5_000_000, 6_000_000, "[object Object]", "", undefined],
    ]);
    expect(m.normaliseShortEpgListings(rows, 2_000_000).map((p) => p.start)).toEqual([2_000_000, 5_000_000]);
  });

  it("now/next: the last airing programme, the earliest later one, progress clamped", async () => {
    const m = await load("full");
    const p = (start: number, stop: number, title: string): Prog => ({ start, stop, title, desc: "" });
    const list = [p(0, 100, "a"), p(50, 150, "b"), p(300, 400, "d"), p(200, 300, "c")];
    const s = m.nowNextFromProgrammes(list, 75);
    expect(s.current).toEqual({ title: "b", start: 50, stop: 150, progress: 0.25 });
    expect(s.next).toEqual({ title: "c", start: 200, stop: 300 });
    expect(m.summarizeNowNext(null, 0)).toEqual({ current: null, next: null });
    expect(m.shortEpgGuideRows([p(1, 2, "x")])).toEqual([{ start: 1, stop: 2, title: "x", desc: "", rawStart: 1, rawStop: 2 }]);
  });
});

describe("short-EPG service", () => {
  const prog = (start: number, stop: number, title = "t"): Prog => ({ start, stop, title, desc: "" });

  it("keeps 64 entries, the least recently used leaves first", async () => {
    const m = await load("full");
    const asked: string[] = [];
    const svc = m.createShortEpgService({ fetchShortEpg: async (_c, id) => (asked.push(id), [prog(0, 9e15)]) });
    for (let i = 0; i < 64; i++) await svc.getNowNext(xtream(), i);
    await svc.getNowNext(xtream(), 0); // hit: 0 becomes the newest
    await svc.getNowNext(xtream(), 64); // evicts 1
    asked.length = 0;
    await svc.getNowNext(xtream(), 0);
    await svc.getNowNext(xtream(), 1);
    expect(asked).toEqual(["1"]);
  });

  it("runs four fetches at once, the last queued starts first, shared while in flight", async () => {
    const m = await load("full");
    const started: string[] = [];
    const release = new Map<string, () => void>();
    const svc = m.createShortEpgService({
      fetchShortEpg: (_c, id) =>
        new Promise((resolve) => {
          started.push(id);
          release.set(id, () => resolve([]));
        }),
    });
    const answers = ["a", "b", "c", "d", "e", "f", "g"].map((id) => svc.getNowNext(xtream(), id));
    const shared = svc.getNowNext(xtream(), "a");
    await Promise.resolve();
    expect(started).toEqual(["a", "b", "c", "d"]);
    release.get("a")!();
    await vi.waitFor(() => expect(started).toEqual(["a", "b", "c", "d", "g"]));
    release.get("b")!();
    await vi.waitFor(() => expect(started.at(-1)).toBe("f"));
    for (const r of ["c", "d", "g", "f"]) release.get(r)!();
    await vi.waitFor(() => expect(started.at(-1)).toBe("e"));
    release.get("e")!();
    expect(await shared).toEqual({ current: null, next: null });
    expect((await Promise.all(answers)).every((a) => a && a.current === null)).toBe(true);
    expect(started).toHaveLength(7);
  });

  it("remembers a failure for 60 s, caches an empty list for 15 min", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000_000);
    const m = await load("full");
    let calls = 0;
    let fail = true;
    const svc = m.createShortEpgService({
      fetchChannelEpgTable: async () => (calls++, fail ? null : []),
    });
    expect(await svc.getProgrammes(xtream(), 1)).toBeNull();
    vi.setSystemTime(1_000_000_000 + 59_999);
    expect(await svc.getProgrammes(xtream(), 1)).toBeNull();
    expect(calls).toBe(1);
    vi.setSystemTime(1_000_000_000 + 60_000);
    fail = false;
    expect(await svc.getProgrammes(xtream(), 1)).toEqual([]);
    vi.setSystemTime(1_000_000_000 + 60_000 + 15 * MIN - 1);
    expect(await svc.getProgrammes(xtream(), 1)).toEqual([]);
    expect(calls).toBe(2);
    vi.setSystemTime(1_000_000_000 + 60_000 + 15 * MIN);
    await svc.getProgrammes(xtream(), 1);
    expect(calls).toBe(3);
  });

  it("a now/next entry expires when the airing programme ends, at the latest after 15 min", async () => {
    vi.useFakeTimers();
    const t0 = 2_000_000_000;
    vi.setSystemTime(t0);
    const m = await load("full");
    let calls = 0;
    const lists: Record<string, Prog[]> = { ends: [prog(t0 - MIN, t0 + 2 * MIN)], none: [prog(t0 + 60 * MIN, t0 + 90 * MIN)] };
    const svc = m.createShortEpgService({ fetchShortEpg: async (_c, id) => (calls++, lists[id]!) });
    await svc.getNowNext(xtream(), "ends");
    await svc.getNowNext(xtream(), "none");
    vi.setSystemTime(t0 + 2 * MIN - 1);
    await svc.getNowNext(xtream(), "ends");
    expect(calls).toBe(2);
    vi.setSystemTime(t0 + 2 * MIN);
    await svc.getNowNext(xtream(), "ends");
    expect(calls).toBe(3);
    vi.setSystemTime(t0 + 15 * MIN - 1);
    await svc.getNowNext(xtream(), "none");
    expect(calls).toBe(3);
    vi.setSystemTime(t0 + 15 * MIN);
    await svc.getNowNext(xtream(), "none");
    expect(calls).toBe(4);
  });

  it("keys by playlist, host and user, never by password; clear forgets everything", async () => {
    const m = await load("full");
    let calls = 0;
    const svc = m.createShortEpgService({ fetchShortEpg: async () => (calls++, []) });
    await svc.getNowNext(xtream(), 1);
    await svc.getNowNext({ ...xtream(), pass: "other" }, 1);
    expect(calls).toBe(1);
    await svc.getNowNext(xtream("p2"), 1);
    expect(calls).toBe(2);
    svc.clear();
    await svc.getNowNext(xtream(), 1);
    expect(calls).toBe(3);
  });
});

describe("short EPG from the provider", () => {
  let provider: FakeProvider;
  beforeAll(async () => {
    provider = await startFakeProvider({});
  });
  afterAll(() => provider.close());
  beforeEach(() => {
    provider.clearFaults();
    provider.clearRequests();
  });

  async function page() {
    vi.resetModules();
    localStorage.setItem("xt_tv_effects", "lite");
    const creds = await import("../../lib/data/creds");
    const entry = await creds.addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass });
    const m = await import("../../lib/tv/tv-playback");
    const c = await m.credsForPlaylist(entry._id);
    return { m, sc: m.tvEpgCreds(entry._id, c), id: entry._id };
  }

  const liveIds = async () => {
    const res = await fetch(`${provider.urls[0]}/player_api.php?username=${provider.user}&password=${provider.pass}&action=get_live_streams`);
    return ((await res.json()) as Array<{ stream_id: number }>).map((s) => s.stream_id);
  };

  it("asks get_short_epg with stream_id and limit 4 and answers now/next", async () => {
    const { m, sc } = await page();
    const ids = await liveIds();
    const svc = m.createShortEpgService();
    const answer = await svc.getNowNext(sc, ids[0]!);
    expect(answer && (answer.current || answer.next)).toBeTruthy();
    const [req] = provider.requests({ action: "get_short_epg" });
    expect(req!.query).toMatchObject({ stream_id: String(ids[0]), limit: "4" });
    const table = await svc.getProgrammes(sc, ids[0]!);
    expect(table!.length).toBeGreaterThan(1);
    expect(provider.requests({ action: "get_simple_data_table" })).toHaveLength(1);
  });

  it.each([
    ["an HTML page", { body: "<html><body><script>alert(1)</script></body></html>", headers: { "content-type": "text/html" } }, null],
    ["a 500", { status: 500 }, null],
    ["a wrong shape", { body: JSON.stringify({ epg_listings: "nope" }) }, null],
  ])("%s is no answer, remembered for a minute", async (_name, fault, want) => {
    const { m, sc } = await page();
    provider.control({ method: "GET", action: "get_short_epg", ...fault });
    const svc = m.createShortEpgService();
    expect(await svc.getNowNext(sc, 1)).toBe(want);
    expect(await svc.getNowNext(sc, 1)).toBe(want);
    expect(provider.requests({ action: "get_short_epg" })).toHaveLength(1);
  });

  it("wrong types, bad Base64 and thousands of rows stay plain text", async () => {
    const { m, sc } = await page();
    const now = Math.floor(Date.now() / 1000);
    const rows = Array.from({ length: 5000 }, (_, i) => ({ start_timestamp: String(now - 30 + i * 60), stop_timestamp: now + 30 + i * 60, title: i === 0 ? "PGI+aGk8L2I+" : "@@notbase64@@", description: 7 }));
    provider.control({ method: "GET", action: "get_short_epg", body: JSON.stringify({ epg_listings: rows }) });
    const answer = await m.createShortEpgService().getNowNext(sc, 1);
    expect(answer!.current!.title).toBe("<b>hi</b>");
    expect(answer!.current!.desc).toBe("7");
    expect(answer!.next!.title).toBe("@@notbase64@@");
  });

  it("an M3U playlist is not asked at all", async () => {
    const { m } = await page();
    const svc = m.createShortEpgService();
    expect(await svc.getNowNext({ host: `${provider.urls[0]}/playlists/live.m3u`, port: "", user: "", pass: "", entryId: "x" }, 1)).toBeNull();
    expect(provider.requests({ action: "get_short_epg" })).toHaveLength(0);
  });
});
