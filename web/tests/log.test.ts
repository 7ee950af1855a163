import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { logger, onLogLine, redact, redactDeep } from "../lib/log";

describe("redact", () => {
  it.each([
    // URL user info
    ["http://bob:s3cret@host.tv/x", "http://***@host.tv/x"],
    ["see //u@h and //v:w@k", "see //***@h and //***@k"],
    ["mailto-like a@b (no //) stays", "mailto-like a@b (no //) stays"],
    // credential query values, any case, empty values included
    ["http://h/get.php?username=bob&password=pw&type=m3u", "http://h/get.php?username=***&password=***&type=m3u"],
    ["x?TOKEN=abc#frag", "x?TOKEN=***#frag"],
    ["https://api/x?api_key=K1&apikey=K2&Auth=z", "https://api/x?api_key=***&apikey=***&Auth=***"],
    ["ends with apikey=", "ends with apikey=***"],
    ['{"url":"h?key=abc"}', '{"url":"h?key=***"}'],
    ["xt_user=kept monkey=kept", "xt_user=kept monkey=kept"],
    // stream paths with credentials
    ["http://h:8080/live/bob/pw/123.ts", "http://h:8080/live/***/***/123.ts"],
    ["http://h/HLS/bob/pw/1/index.m3u8", "http://h/HLS/***/***/1/index.m3u8"],
    ["http://h/hlsr/u/p/1.m3u8", "http://h/hlsr/***/***/1.m3u8"],
    // the token form hides token, user and password
    ["http://h/hlsr/tok/u/p/1/index.m3u8", "http://h/hlsr/***/***/***/1/index.m3u8"],
    ["http://h/timeshift/u/p/60/2024-01-01:10-00/5.ts", "http://h/timeshift/***/***/60/2024-01-01:10-00/5.ts"],
    ["http://h/Movie/u/p/9.mkv", "http://h/Movie/***/***/9.mkv"],
    ["http://h/vod/u/p/9.mkv", "http://h/vod/u/p/9.mkv"],
    // JSON credential values
    ['{"password":"pw","name":"n"}', '{"password":"***","name":"n"}'],
    // an escaped quote inside the value and a raw "@" inside a password stay hidden
    ['{"password":"p\\"w","name":"n"}', '{"password":"***","name":"n"}'],
    ["http://bob:p@ss@h/x", "http://***@h/x"],
    ['{ "Token" : "abc" }', '{ "Token" : "***" }'],
    ['{"key":""}', '{"key":"***"}'],
    // all rules at once
    [
      "http://a:b@h/live/u/p/1.ts?token=t",
      "http://***@h/live/***/***/1.ts?token=***",
    ],
    // the short Xtream live form
    ["http://h.tv:8080/bob/pw/123", "http://h.tv:8080/***/***/123"],
    ["open http://h/bob/pw/77.ts now", "open http://h/***/***/77.ts now"],
    ['{"u":"http://h/bob/pw/5"}', '{"u":"http://h/***/***/5"}'],
    ["http://h/bob/pw/5?x=1", "http://h/***/***/5?x=1"],
    ["http://h/img/logos/5.png", "http://h/img/logos/5.png"],
    ["http://h/a/b/c/5", "http://h/a/b/c/5"],
    ["http://h/a/b/name", "http://h/a/b/name"],
  ])("%s", (input, expected) => {
    expect(redact(input)).toBe(expected);
  });

  it("turns non-texts into text and null or undefined into the empty text", () => {
    expect(redact(null)).toBe("");
    expect(redact(undefined)).toBe("");
    expect(redact(42)).toBe("42");
    expect(redact({ toString: () => "http://u:p@h" })).toBe("http://***@h");
  });
});

describe("redactDeep", () => {
  it("copies with every text redacted", () => {
    const input = { a: ["http://u:p@h", 1, true, null], b: { c: "?token=x" } };
    const out = redactDeep(input);
    expect(out).toEqual({ a: ["http://***@h", 1, true, null], b: { c: "?token=***" } });
    expect(input.a[0]).toBe("http://u:p@h");
  });

  it("marks cycles and shared references as [circular]", () => {
    const self: Record<string, unknown> = { name: "x" };
    self.me = self;
    expect(redactDeep(self)).toEqual({ name: "x", me: "[circular]" });
    const shared = { v: 1 };
    expect(redactDeep({ one: shared, two: shared })).toEqual({ one: { v: 1 }, two: "[circular]" });
  });
});

describe("logger", () => {
  let lines: Array<[string, string]>;
  let off: () => void;
  let hostCalls: Array<[string, Record<string, unknown> | undefined]>;

  beforeEach(() => {
    lines = [];
    off = onLogLine((level, message) => lines.push([level, message]));
    hostCalls = [];
    window.__XT_HOST__ = {
      invoke: async (cmd, args) => {
        hostCalls.push([cmd, args]);
        return null;
      },
      listen: async () => () => {},
      windowLabel: "main",
      webviewLabel: "main",
    };
  });
  afterEach(() => {
    off();
    delete window.__XT_HOST__;
    vi.restoreAllMocks();
  });

  it("info reaches listeners and the log plugin redacted, never the console", () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    logger.info("[xt:api] fetch", "http://bob:pw@h/x");
    expect(lines).toEqual([["info", "[xt:api] fetch http://***@h/x"]]);
    expect(hostCalls).toEqual([["plugin:log|log", { level: "info", message: "[xt:api] fetch http://***@h/x" }]]);
    expect(err).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    expect(log).not.toHaveBeenCalled();
  });

  it("debug and log do nothing at all", () => {
    const spies = (["log", "debug", "info"] as const).map((m) => vi.spyOn(console, m).mockImplementation(() => {}));
    logger.debug("[xt:x] a");
    logger.log("[xt:x] b");
    expect(lines).toEqual([]);
    expect(hostCalls).toEqual([]);
    for (const s of spies) expect(s).not.toHaveBeenCalled();
  });

  it("error shows objects redacted on the console and forwards their JSON text", () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const creds = { user: "bob", password: "pw", n: 1 };
    const plain = { n: 2 };
    logger.error("[xt:login] failed", creds, plain, 7, null);
    const shown = err.mock.calls[0];
    expect(shown[0]).toBe("[xt:login] failed");
    expect(shown[1]).toEqual({ user: "***", password: "***", n: 1 });
    expect(shown[2]).toBe(plain); // unchanged objects are shown as they are
    expect(shown.slice(3)).toEqual([7, null]);
    expect(lines).toEqual([["error", '[xt:login] failed {"user":"***","password":"***","n":1} {"n":2} 7 null']]);
  });

  it("builds messages from errors, nested errors and values JSON cannot carry", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const e = new Error("boom http://u:p@h");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    logger.warn(e, { cause: new TypeError("inner") }, cyclic, undefined);
    const [level, message] = lines[0];
    expect(level).toBe("warn");
    expect(message).toContain("Error: boom http://***@h");
    expect(message).toContain('{"cause":{"name":"TypeError","message":"inner","stack":');
    expect(message).toContain("[object Object] undefined");
  });

  it("a throwing listener does not stop other listeners or the log plugin", () => {
    const offBad = onLogLine(() => {
      throw new Error("listener bug");
    });
    logger.info("[xt:net] ok");
    offBad();
    expect(lines).toEqual([["info", "[xt:net] ok"]]);
    expect(hostCalls.length).toBe(1);
  });

  it("never throws when the log plugin fails or no host exists", async () => {
    window.__XT_HOST__!.invoke = () => Promise.reject("Command plugin:log|log not found");
    expect(() => logger.info("[xt:x] a")).not.toThrow();
    delete window.__XT_HOST__;
    expect(() => logger.info("[xt:x] b")).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    expect(lines.map((l) => l[1])).toEqual(["[xt:x] a", "[xt:x] b"]);
  });
});
