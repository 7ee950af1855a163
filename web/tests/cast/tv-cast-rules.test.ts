// The sender core's rules that need no receiver: addresses, device input,
// stored records, the cast and its backup, the settle window, log snapshots.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as cast from "../../lib/cast/tv-cast";

const device = (over: Partial<cast.TvDevice> = {}): cast.TvDevice => ({
  id: "a".repeat(32),
  name: "Living room",
  host: "192.168.1.20",
  port: 47815,
  key: "",
  createdAt: 1,
  lastSeenAt: 1,
  ...over,
});

const session = (over: Partial<cast.CastSession> = {}): cast.CastSession => ({
  deviceId: "d1",
  deviceName: "TV",
  host: "192.168.1.20",
  port: 47815,
  key: "",
  title: "Film",
  isLive: false,
  startedAt: 1000,
  ...over,
});

function countEvents(name: string) {
  const seen = { n: 0 };
  const h = () => seen.n++;
  document.addEventListener(name, h);
  return { seen, off: () => document.removeEventListener(name, h) };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("addresses", () => {
  it.each([
    [["fe80::1", "192.168.1.20"], undefined, ["192.168.1.20"]],
    [["fe80::1"], undefined, ["fe80::1"]],
    [["a", "b", "c"], 2, ["c", "a", "b"]],
    [["a", "b", "c"], 5, ["a", "b", "c"]],
    [["a", "b", "c"], -1, ["a", "b", "c"]],
    [["169.254.3.4", "10.0.0.2", "[fe80::2]"], 0, ["10.0.0.2"]],
    [[], 0, []],
  ])("candidateHostOrder(%j, %s) → %j", (hosts, pinned, want) => {
    expect(cast.candidateHostOrder(hosts, pinned)).toEqual(want);
  });

  it.each([
    ["fe80::1", "[fe80::1]"],
    ["[fe80::1]", "[fe80::1]"],
    ["192.168.1.2", "192.168.1.2"],
  ])("formatHostForUrl(%s) → %s", (h, want) => expect(cast.formatHostForUrl(h)).toBe(want));

  it.each([
    ["[fe80::1]", true],
    ["fe80::1", true],
    ["febf::1", true],
    ["169.254.0.1", true],
    ["fec0::1", false],
    ["::1", false],
    ["192.168.1.1", false],
    ["169.254.1", false],
  ])("isLinkLocalHost(%s) → %s", (h, want) => expect(cast.isLinkLocalHost(h)).toBe(want));

  it("deviceHostOrder follows the pin; known-host entries keep stored order without brackets", () => {
    const d = device({ hosts: ["10.0.0.1", "10.0.0.2", "[fd00::5]"], pinnedHostIndex: 1 });
    expect(cast.deviceHostOrder(d)).toEqual(["10.0.0.2", "10.0.0.1", "[fd00::5]"]);
    expect(cast.deviceKnownHostEntries(d)).toEqual(["10.0.0.1:47815", "10.0.0.2:47815", "fd00::5:47815"]);
    expect(cast.deviceKnownHostEntries(device())).toEqual(["192.168.1.20:47815"]);
  });
});

describe("validateDeviceInput", () => {
  it.each([
    [{ host: "http://tv.local", port: 47815, code: "123456" }, { ok: false, reason: "host" }],
    [{ host: "10.0.0.5:47815", port: 47815, code: "123456" }, { ok: false, reason: "host" }],
    [{ host: "fe80::1", port: 47815, code: "123456" }, { ok: false, reason: "host" }],
    [{ host: "tv room", port: 47815, code: "123456" }, { ok: false, reason: "host" }],
    [{ host: "  ", port: 47815, code: "123456" }, { ok: false, reason: "host" }],
    [{ host: "10.0.0.5", port: 0, code: "123456" }, { ok: false, reason: "port" }],
    [{ host: "10.0.0.5", port: 65536, code: "123456" }, { ok: false, reason: "port" }],
    [{ host: "10.0.0.5", port: "47815.5", code: "123456" }, { ok: false, reason: "port" }],
    [{ host: "10.0.0.5", port: "", code: "123456" }, { ok: false, reason: "port" }],
    [{ host: "10.0.0.5", port: 47815, code: "12345" }, { ok: false, reason: "code" }],
    [{ host: "10.0.0.5", port: 47815, code: "12345a" }, { ok: false, reason: "code" }],
    [{ host: "bad/host", port: 47815, code: "1" }, { ok: false, reason: "host" }],
    [{ host: " 10.0.0.5 ", port: "47816", code: " 012345 " }, { ok: true, host: "10.0.0.5", port: 47816, code: "012345" }],
  ])("%j → %j", (input, want) => expect(cast.validateDeviceInput(input)).toEqual(want));
});

describe("paired receivers in page storage", () => {
  it("drops invalid records and reads broken text as empty", () => {
    localStorage.setItem(
      "xt_tv_devices",
      JSON.stringify([device({ id: "ok" }), { ...device({ id: "noport" }), port: "1" }, { ...device({ id: "badhosts" }), hosts: [1] }, null, "x"]),
    );
    expect(cast.listTvDevices().map((d) => d.id)).toEqual(["ok"]);
    localStorage.setItem("xt_tv_devices", "{not json");
    expect(cast.listTvDevices()).toEqual([]);
    localStorage.setItem("xt_tv_devices", JSON.stringify({ id: "x" }));
    expect(cast.listTvDevices()).toEqual([]);
  });

  it("save replaces by id or appends; remove always fires; touch of an unknown id fires nothing", () => {
    const ev = countEvents(cast.TV_DEVICES_EVENT);
    cast.saveTvDevice(device({ id: "1", name: "A" }));
    cast.saveTvDevice(device({ id: "2", name: "B" }));
    cast.saveTvDevice(device({ id: "1", name: "A2" }));
    expect(cast.listTvDevices().map((d) => [d.id, d.name])).toEqual([
      ["1", "A2"],
      ["2", "B"],
    ]);
    expect(ev.seen.n).toBe(3);
    cast.removeTvDevice("nope");
    expect(ev.seen.n).toBe(4);
    cast.touchTvDevice("nope");
    expect(ev.seen.n).toBe(4);
    cast.touchTvDevice("2");
    expect(ev.seen.n).toBe(5);
    expect(cast.listTvDevices()[1]!.lastSeenAt).toBeGreaterThan(1);
    ev.off();
  });

  it("never writes a key into page storage", () => {
    cast.saveTvDevice(device({ id: "k", key: "0123456789abcdef0123456789abcdef" }));
    expect(localStorage.getItem("xt_tv_devices")).not.toContain("0123456789abcdef");
    expect(cast.listTvDevices()[0]!.key).toBe("0123456789abcdef0123456789abcdef");
    cast.setCastSession(session({ deviceId: "k", key: "0123456789abcdef0123456789abcdef" }));
    expect(sessionStorage.getItem("xt_cast_session")).not.toContain("0123456789abcdef");
    expect(localStorage.getItem("xt_cast_session_backup_v1")).not.toContain("0123456789abcdef");
    expect(cast.getCastSession()!.key).toBe("0123456789abcdef0123456789abcdef");
    cast.clearCastSession();
  });
});

describe("the current cast", () => {
  it("set, update and clear fire the event; invalid stored values read as no cast", () => {
    const ev = countEvents(cast.CAST_SESSION_EVENT);
    cast.setCastSession(session());
    cast.updateCastSession({ dismissed: true, pinnedHostIndex: 1 });
    expect(cast.getCastSession()).toMatchObject({ dismissed: true, pinnedHostIndex: 1, title: "Film" });
    cast.clearCastSession();
    expect(cast.getCastSession()).toBeNull();
    expect(localStorage.getItem("xt_cast_session_backup_v1")).toBeNull();
    expect(ev.seen.n).toBe(3);
    cast.updateCastSession({ title: "x" });
    expect(ev.seen.n).toBe(3);
    sessionStorage.setItem("xt_cast_session", JSON.stringify({ ...session(), isLive: "no" }));
    expect(cast.getCastSession()).toBeNull();
    ev.off();
  });

  it("sessionAsDevice", () => {
    expect(cast.sessionAsDevice(session({ hosts: ["a", "b"], pinnedHostIndex: 1 }))).toEqual({
      id: "d1",
      name: "TV",
      host: "192.168.1.20",
      port: 47815,
      key: "",
      hosts: ["a", "b"],
      pinnedHostIndex: 1,
      createdAt: 0,
      lastSeenAt: 0,
    });
  });

  it.each([
    [0, true],
    [43_199_999, true],
    [43_200_000, false],
  ])("a backup saved %i ms ago is re-attachable: %s", (age, want) => {
    const now = 1_800_000_000_000;
    expect(cast.isReattachableBackup({ session: session(), savedAt: now - age }, now)).toBe(want);
  });

  it("refuses malformed backups", () => {
    expect(cast.isReattachableBackup({ session: session(), savedAt: "1" }, 2)).toBe(false);
    expect(cast.isReattachableBackup({ session: { ...session(), port: "1" }, savedAt: 1 }, 2)).toBe(false);
    localStorage.setItem("xt_cast_session_backup_v1", "{oops");
    expect(cast.hasReattachableCastBackup()).toBe(false);
    cast.setCastSession(session());
    expect(cast.hasReattachableCastBackup()).toBe(true);
    cast.clearCastSession();
  });
});

describe("state values", () => {
  it.each([
    [{ state: "playing", positionSeconds: 3, volume: 1.5, error: "" }, { state: "playing", positionSeconds: 3 }],
    [
      { state: "paused", positionSeconds: 1, durationSeconds: 9, title: "T", error: "E", volume: 0, muted: true, extra: 1 },
      { state: "paused", positionSeconds: 1, durationSeconds: 9, title: "T", error: "E", volume: 0, muted: true },
    ],
    [{ state: "whatever", positionSeconds: 0, muted: "yes" }, { state: "whatever", positionSeconds: 0 }],
    [{ state: "playing" }, null],
    [{ state: 1, positionSeconds: 0 }, null],
    [[], null],
    ["playing", null],
  ])("parseCastStateValue(%j) → %j", (v, want) => expect(cast.parseCastStateValue(v)).toEqual(want));

  it("isActivelyPlayingState", () => {
    expect(cast.isActivelyPlayingState({ state: "paused", positionSeconds: 0 })).toBe(true);
    expect(cast.isActivelyPlayingState({ state: "buffering", positionSeconds: 0 })).toBe(false);
    expect(cast.isActivelyPlayingState(null)).toBe(false);
  });
});

describe("receiver logs", () => {
  it("keeps the last 65,536 bytes, a cut character becoming U+FFFD", () => {
    const text = "é" + "x".repeat(65_535) + "\n" + "y".repeat(4_000);
    cast.cacheReceiverLogSnapshot("TV", "é".repeat(35_000) + "x"); // 70,001 bytes: the cut falls inside a character
    const snap = cast.getReceiverLogSnapshots()["TV"]!;
    expect(new TextEncoder().encode(snap.text).length).toBeLessThanOrEqual(65_536 + 2); // U+FFFD takes 3 bytes for the 1 it replaces;
    expect(snap.text.startsWith("\uFFFD")).toBe(true);
    expect(snap.source).toBe("fetch");
    cast.cacheReceiverLogSnapshot("TV2", text);
    expect(cast.getReceiverLogSnapshots()["TV2"]!.text.length).toBe(65_536);
    expect(cast.getReceiverLogSnapshotAt("TV2")).toBeGreaterThan(0);
    expect(cast.getReceiverLogSnapshotAt("none")).toBeNull();
  });

  it("streamed lines: blanks change nothing, only the last 400 stay, source stream", () => {
    cast.appendStreamedReceiverLog("Room", ["  ", "", 5 as unknown as string]);
    expect(cast.getStreamedReceiverLog("Room")).toEqual([]);
    expect(cast.getReceiverLogSnapshots()["Room"]).toBeUndefined();
    cast.appendStreamedReceiverLog("Room", Array.from({ length: 450 }, (_, i) => `line ${i}`));
    const lines = cast.getStreamedReceiverLog("Room");
    expect(lines.length).toBe(400);
    expect(lines[0]).toBe("line 50");
    expect(cast.getReceiverLogSnapshots()["Room"]!.source).toBe("stream");
    expect(cast.getReceiverLogTail("Room")).toEqual(["line 445", "line 446", "line 447", "line 448", "line 449"]);
  });

  it("falls back to memory when page storage refuses", () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    try {
      cast.cacheReceiverLogSnapshot("Full", "a\n\n  b  \n");
    } finally {
      spy.mockRestore();
    }
    expect(cast.getReceiverLogTail("Full")).toEqual(["a", "b"]);
  });
});

describe("sender name", () => {
  it.each([
    ["Mozilla/5.0 (Linux; Android 14)", "Tolva IPTV App on Android"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Tolva IPTV App on Windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Tolva IPTV App on macOS"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Tolva IPTV App on Linux"],
    ["Something", "Tolva IPTV App"],
  ])("%s → %s", (ua, want) => {
    const spy = vi.spyOn(navigator, "userAgent", "get").mockReturnValue(ua);
    try {
      expect(cast.senderDeviceName()).toBe(want);
    } finally {
      spy.mockRestore();
    }
  });
});

describe("flow rules", () => {
  const ids = Array.from({ length: 1200 }, (_, i) => `c${i}`);
  it.each([
    ["c1100", 700, 400],
    ["c10", 0, 10],
    ["c1199", 700, 499],
    ["c250", 0, 250],
    ["c600", 350, 250],
  ])("buildLiveCastContext over 1200 channels at %s starts at %i, index %i", (id, start, index) => {
    const w = cast.buildLiveCastContext("p", ids, id)!;
    expect(w.channelIds.length).toBe(500);
    expect(w.channelIds[0]).toBe(`c${start}`);
    expect(w.index).toBe(index);
    expect(w.channelIds[w.index]).toBe(id);
  });

  it("buildLiveCastContext keeps a short list whole and refuses an unknown channel", () => {
    expect(cast.buildLiveCastContext("p", ["a", "b"], "b")).toEqual({ playlistId: "p", channelIds: ["a", "b"], index: 1 });
    expect(cast.buildLiveCastContext("p", ids, "nope")).toBeUndefined();
  });

  it.each([
    ["https://a/b.m3u8", null],
    ["http://a/b", null],
    ["RTSP://cam/1", "cast-uncastable-scheme:rtsp"],
    ["udp://@239.0.0.1:1234", "cast-uncastable-scheme:udp"],
    ["noscheme", "cast-uncastable-scheme:noscheme"],
    ["://x", null],
  ])("castUncastableScheme(%s) → %s", (url, want) => expect(cast.castUncastableScheme(url)).toBe(want));

  it.each([
    [null, "proceed"],
    [{ level: "ok" }, "proceed"],
    [{ level: "warn" }, "toast"],
    [{ level: "crit" }, "block-confirm"],
    [{ level: "other" }, "proceed"],
  ])("decideConnLimitGateAction(%j) → %s", (w, want) => expect(cast.decideConnLimitGateAction(w)).toBe(want));

  it("matchDiscoveredReceiver prefers the id, then the name", () => {
    const found = [
      { name: "Living room", host: "10.0.0.2", port: 47815, hosts: ["10.0.0.2"] },
      { name: "Other", host: "10.0.0.3", port: 47815, id: "a".repeat(32), hosts: ["10.0.0.3"] },
    ];
    expect(cast.matchDiscoveredReceiver(device(), found)?.host).toBe("10.0.0.3");
    expect(cast.matchDiscoveredReceiver(device({ id: "x" }), found)?.host).toBe("10.0.0.2");
    expect(cast.matchDiscoveredReceiver(device({ id: "x", name: "None" }), found)).toBeNull();
  });

  it("isCastRoutingActive follows the cast and its dismissal", () => {
    expect(cast.isCastRoutingActive()).toBe(false);
    cast.setCastSession(session());
    expect(cast.isCastRoutingActive()).toBe(true);
    cast.updateCastSession({ dismissed: true });
    expect(cast.isCastRoutingActive()).toBe(false);
    cast.clearCastSession();
  });
});
