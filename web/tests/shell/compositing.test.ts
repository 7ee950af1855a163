import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import { clearPageStorage } from "../support/fake-host";

vi.setConfig({ testTimeout: 30_000 });

type Compositing = typeof import("../../lib/shell/compositing");
let mod: Compositing;

beforeEach(async () => {
  mod = await import("../../lib/shell/compositing");
  mod.resetCompositingPromptForTests();
  clearPageStorage();
  document.body.innerHTML = "";
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe.skipIf(!bridgeAvailable)("rendering mode against the program's commands", () => {
  let host: BridgeHost;
  beforeAll(() => {
    host = installBridgeHost();
  });
  afterAll(() => host.close());

  it("this host offers no choice: the state says so and the trial prompt stays away; a bad setting is refused", async () => {
    const state = await mod.getCompositingState();
    expect(state).toMatchObject({ platformSupported: false, setting: "auto", active: "fast", trialActive: false });
    await mod.initCompositingTrialPrompt();
    expect(document.querySelector("dialog")).toBeNull();
    await expect(mod.setCompositingMode("turbo" as never)).rejects.toThrow("invalid compositing setting 'turbo'");
    await expect(mod.setCompositingMode("safe")).resolves.toBeNull();
  });
});

describe("the trial prompt", () => {
  const trial = { platformSupported: true, detection: null, setting: "fast-trial", active: "fast", envOverride: false, trialActive: true };
  function host(failSet = false) {
    const calls: Array<[string, unknown]> = [];
    window.__XT_HOST__ = {
      windowLabel: "main",
      webviewLabel: "main",
      listen: async () => () => {},
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        calls.push([cmd, args]);
        if (cmd === "compositing_state") return trial;
        if (cmd === "compositing_set" && failSet) throw new Error("OTHER:disk full");
        return null;
      },
    } as unknown as typeof window.__XT_HOST__;
    return calls;
  }
  afterEach(() => {
    delete window.__XT_HOST__;
  });

  const answer = async (role: "confirm" | "cancel") => {
    await vi.waitFor(() => expect(document.querySelector("dialog[open]")).not.toBeNull());
    document.querySelector<HTMLButtonElement>(`dialog[open] [data-role="${role}"]`)!.click();
  };

  it.each([
    ["Keep", "confirm", false, ["compositing_state", "compositing_set:fast"], "Faster rendering kept."],
    ["Switch back", "cancel", false, ["compositing_state", "compositing_set:safe", "plugin:process|restart"], null],
    ["a failed save", "confirm", true, ["compositing_state", "compositing_set:fast"], "Couldn't save the rendering setting."],
  ] as const)("%s", async (_name, role, failSet, expected, toast) => {
    const calls = host(failSet);
    const done = mod.initCompositingTrialPrompt();
    await answer(role);
    await done;
    const seen = calls
      .map(([cmd, args]) => (cmd === "compositing_set" ? `${cmd}:${(args as { setting: string }).setting}` : cmd))
      .filter((c) => !c.startsWith("plugin:") || c === "plugin:process|restart");
    expect(seen).toEqual(expected);
    if (toast) await vi.waitFor(() => expect(document.body.textContent).toContain(toast));
    // Once per page.
    await mod.initCompositingTrialPrompt();
    expect(calls.filter(([c]) => c === "compositing_state")).toHaveLength(1);
  });
});
