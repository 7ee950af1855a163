import { afterEach, describe, expect, it } from "vitest";
import { hasHost, invoke, listen } from "../lib/host";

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
