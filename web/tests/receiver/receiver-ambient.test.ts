import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createReceiverAmbient,
  historyAsEntries,
  normalisePushedEntries,
  normalisePushedEntry,
  pickAmbientCandidates,
  readCastHistory,
  receiverIdleMs,
  readPushedManifest,
  recordCastHistory,
  slideOf,
} from "../../lib/receiver/receiver-ambient";

import { writeAmbientHandoff } from "../../lib/receiver/ambient-handoff";
import type { AmbientEntry } from "../../lib/data/ambient-manifest";

const entry = (over: Record<string, unknown> = {}) =>
  ({ kind: "vod", id: "1", title: "Film", posterUrl: "https://img/p.jpg", backdropUrl: null, logoUrl: null, tier: "recent", ...over }) as AmbientEntry;

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("pushed entries", () => {
  it.each([
    [entry(), true],
    [entry({ kind: "live" }), false],
    [entry({ id: "" }), false],
    [entry({ title: "   " }), false],
    [entry({ posterUrl: "javascript:alert(1)" }), false],
    [entry({ posterUrl: "data:image/png;base64,AA", logoUrl: "HTTPS://img/l.png" }), true],
    [[entry()], false],
    ["x", false],
  ])("normalisePushedEntry(%j) kept: %s", (v, kept) => expect(normalisePushedEntry(v) !== null).toBe(kept));

  it("cleans URLs and tiers, and keeps at most 50 of 5,000", () => {
    expect(normalisePushedEntry(entry({ backdropUrl: "ftp://x", tier: "weird" }))).toEqual({ ...entry(), tier: "catalog" });
    const many = Array.from({ length: 5000 }, (_, i) => entry({ id: String(i) }));
    expect(normalisePushedEntries(many).length).toBe(50);
    expect(normalisePushedEntries({ length: 3 })).toEqual([]);
  });

  it("a push eight days old is ignored", () => {
    const now = 1_800_000_000_000;
    localStorage.setItem("xt_receiver_ambient_manifest", JSON.stringify({ at: now - 8 * 86_400_000, entries: [entry()] }));
    expect(readPushedManifest(now)).toBeNull();
    localStorage.setItem("xt_receiver_ambient_manifest", JSON.stringify({ at: now - 86_400_000, entries: [entry()] }));
    expect(readPushedManifest(now)?.length).toBe(1);
    localStorage.setItem("xt_receiver_ambient_manifest", "{broken");
    expect(readPushedManifest(now)).toBeNull();
  });
});

describe("sources and slides", () => {
  it("one source, the library first, never mixed", () => {
    const lib = [entry({ id: "lib" })];
    const pushed = [entry({ id: "push" })];
    const history = [{ title: "Cast", logo: "https://img/c.jpg", at: 5 }];
    expect(pickAmbientCandidates(lib, pushed, history).map((e) => e.id)).toEqual(["lib"]);
    expect(pickAmbientCandidates([], pushed, history).map((e) => e.id)).toEqual(["push"]);
    expect(pickAmbientCandidates([], null, history)).toEqual([
      { kind: "vod", id: "history:0:5", title: "Cast", posterUrl: "https://img/c.jpg", backdropUrl: null, logoUrl: null, tier: "watching" },
    ]);
    expect(historyAsEntries([])).toEqual([]);
  });

  it("the hand-off of the candidates to another platform's screensaver writes nothing here", async () => {
    await expect(writeAmbientHandoff([entry()])).resolves.toBe(false);
    expect(localStorage.length).toBe(0);
  });

  it.each([
    [entry({ backdropUrl: "https://img/b.jpg" }), { coverImageUrl: "https://img/b.jpg", posterUrl: "https://img/p.jpg", kenBurns: true }],
    [entry(), { coverImageUrl: "https://img/p.jpg", posterUrl: "https://img/p.jpg", kenBurns: false }],
    [entry({ posterUrl: null, logoUrl: "https://img/l.png" }), null],
  ])("slideOf(%j)", (e, want) => expect(slideOf(e as never)).toEqual(want));

  it("cast history: same title and logo kept once at the front, no http logo never recorded, 50 at most", () => {
    recordCastHistory({ title: " A ", logo: "https://img/a.jpg" }, 1);
    recordCastHistory({ title: "B", logo: "https://img/b.jpg" }, 2);
    recordCastHistory({ title: "A", logo: "https://img/a.jpg" }, 3);
    recordCastHistory({ title: "C", logo: "javascript:x" }, 4);
    recordCastHistory({ title: "", logo: "https://img/d.jpg" }, 5);
    expect(readCastHistory().map((h) => [h.title, h.at])).toEqual([
      ["A", 3],
      ["B", 2],
    ]);
    for (let i = 0; i < 60; i++) recordCastHistory({ title: `T${i}`, logo: "https://img/t.jpg" }, 10 + i);
    expect(readCastHistory().length).toBe(50);
    localStorage.setItem("xt_receiver_cast_history", JSON.stringify([{ title: 1 }, { title: "ok", logo: "https://x", at: 1 }]));
    expect(readCastHistory().length).toBe(1);
  });
});

describe("the controller", () => {
  function dom() {
    document.body.innerHTML = `
      <section id="idle"></section>
      <section id="amb" data-active="false" aria-hidden="true">
        <div id="la"></div><div id="lb"></div><div id="lock"></div><p id="clock"></p>
        <div id="brand" hidden><img id="mark"></div><img id="poster" hidden><span id="addr"></span><span id="code"></span>
        <div id="fg"><img id="logo" hidden><p id="title" hidden></p></div>
      </section>`;
    const $ = (id: string) => document.getElementById(id) as HTMLImageElement;
    return {
      idle: $("idle"), root: $("amb"), layerA: $("la"), layerB: $("lb"), lockup: $("lock"), clock: $("clock"), brand: $("brand"),
      brandMark: $("mark"), poster: $("poster"), address: $("addr"), code: $("code"), foreground: $("fg"), logo: $("logo"), title: $("title"),
    };
  }

  it("90 s idle while paused shows nothing; while ended the brand screen shows; a Back key only wakes it", async () => {
    vi.useFakeTimers();
    const d = dom();
    const a = createReceiverAmbient({ dom: d, getPlaylistId: async () => null });
    a.setPairingInfo("192.168.1.5:47815", "123 456");
    a.notifyPlaybackState("playing");
    a.notifyPlaybackState("paused");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(d.root.getAttribute("data-active")).toBe("false");
    a.notifyPlaybackState("ended");
    await vi.advanceTimersByTimeAsync(90_000);
    expect(d.root.getAttribute("data-active")).toBe("true");
    expect(d.idle.getAttribute("data-ambient-active")).toBe("true");
    expect(d.brand.hidden).toBe(false);
    expect(d.lockup.hidden).toBe(true);
    expect(d.address.textContent).toBe("192.168.1.5:47815");
    expect(d.clock.textContent).not.toBe("");
    const pageKeys: string[] = [];
    const onKey = (e: KeyboardEvent) => pageKeys.push(e.key);
    document.addEventListener("keydown", onKey);
    const back = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    document.dispatchEvent(back);
    expect(back.defaultPrevented).toBe(true);
    expect(pageKeys).toEqual([]);
    expect(d.root.getAttribute("data-active")).toBe("false");
    document.removeEventListener("keydown", onKey);
    a.destroy();
  });
  it("the idle delay is 90 s; only a page under automation takes a shorter test value", async () => {
    const automated = navigator.webdriver;
    const setAutomation = (value: boolean) => Object.defineProperty(navigator, "webdriver", { value, configurable: true });
    try {
      setAutomation(false);
      localStorage.setItem("xt_test_receiver_idle_ms", "2000");
      expect(receiverIdleMs()).toBe(90_000);
      setAutomation(true);
      expect(receiverIdleMs()).toBe(2000);
      for (const v of ["999", "90000", "500000", "-5", "soon", ""]) {
        localStorage.setItem("xt_test_receiver_idle_ms", v);
        expect(receiverIdleMs(), v).toBe(90_000);
      }
      localStorage.removeItem("xt_test_receiver_idle_ms");
      expect(receiverIdleMs()).toBe(90_000);

      // The real delay: nothing at 89.9 s, the screensaver at 90 s.
      setAutomation(false);
      vi.useFakeTimers();
      const d = dom();
      const a = createReceiverAmbient({ dom: d, getPlaylistId: async () => null });
      a.setPairingInfo("192.168.1.5:47815", "123 456");
      await vi.advanceTimersByTimeAsync(89_900);
      expect(d.root.getAttribute("data-active")).not.toBe("true");
      await vi.advanceTimersByTimeAsync(100);
      expect(d.root.getAttribute("data-active")).toBe("true");
      a.destroy();
    } finally {
      setAutomation(automated);
    }
  });
});
