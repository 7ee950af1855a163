import { afterEach, describe, expect, it } from "vitest";
import { convertFileSrc, hasHost, invoke, listen } from "../../lib/platform/host";

afterEach(() => {
  delete window.__XT_HOST__;
});

describe("host bridge wrapper", () => {
  it("rejects with a clear text when no host is injected", async () => {
    expect(hasHost()).toBe(false);
    await expect(invoke("warmup_status")).rejects.toBe("native host unavailable");
    await expect(listen("xt:warmup-done", () => {})).rejects.toBe("native host unavailable");
  });

  it("passes commands and rejections through unchanged", async () => {
    const calls: Array<[string, unknown]> = [];
    window.__XT_HOST__ = {
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        return cmd === "sandbox_runtime" ? Promise.resolve(null) : Promise.reject(`Command ${cmd} not found`);
      },
      listen: async () => () => {},
      windowLabel: "main",
      webviewLabel: "main",
    };
    await expect(invoke("sandbox_runtime")).resolves.toBeNull();
    await expect(invoke("Warmup_status", { a: 1 })).rejects.toBe("Command Warmup_status not found");
    expect(calls).toEqual([["sandbox_runtime", {}], ["Warmup_status", { a: 1 }]]);
  });
});

describe("convertFileSrc", () => {
  it("asks the host for the asset address once and keeps every byte of the path in one segment", async () => {
    const asked: string[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (input: RequestInfo | URL) => {
      asked.push(String(input));
      return new Response("http://127.0.0.1:4000/abc123/");
    }) as typeof fetch;
    try {
      for (const p of ["/home/u/Downloads/a b.mkv", "/home/u/Downloads/100% #1?.mp4", "/home/u/Vidéos/日本.webm"]) {
        const url = new URL(await convertFileSrc(p));
        expect(url.origin).toBe("http://127.0.0.1:4000");
        expect(url.search + url.hash).toBe("");
        const segment = url.pathname.slice("/abc123/".length);
        expect(segment).not.toContain("/");
        expect(decodeURIComponent(segment)).toBe(p);
      }
      expect(asked).toEqual(["tolva://localhost/__asset-base"]);
    } finally {
      globalThis.fetch = realFetch;
    }
  });
});
