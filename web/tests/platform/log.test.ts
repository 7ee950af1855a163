import fs from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { logger, onLogLine, redact, redactDeep } from "../../lib/platform/log";

// One table for both loggers: the native suite reads the same file.
interface RedactionCase {
  in: string;
  out: string;
}
const redactionTable = JSON.parse(
  fs.readFileSync(path.resolve(__dirname, "../../../tests/fixtures/redaction-cases.json"), "utf8"),
) as { groups: { name: string; cases: RedactionCase[] }[] };

describe("redact", () => {
  for (const group of redactionTable.groups) {
    it.each(group.cases.map((c) => [c.in, c.out]))(`${group.name}: %j`, (input, expected) => {
      expect(redact(input)).toBe(expected);
    });
  }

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
