import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import CloseToTrayCard from "../../components/shell/CloseToTrayCard.svelte";
import ConnectionLimitBanner from "../../components/shell/ConnectionLimitBanner.svelte";
import { setCached } from "../../lib/data/cache";
import { USER_INFO_KIND, USER_INFO_LOADED_EVENT } from "../../lib/data/account-info";
import { CLOSE_TO_TRAY_EVENT } from "../../lib/platform/app-settings";
import { clearPageStorage } from "../support/fake-host";

// Loading the page modules takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

let target: HTMLElement;
let view: ReturnType<typeof mount> | null = null;
const calls: Array<{ cmd: string; args: unknown }> = [];

beforeEach(() => {
  clearPageStorage();
  calls.length = 0;
  window.__XT_HOST__ = {
    windowLabel: "main",
    webviewLabel: "main",
    listen: async () => () => {},
    invoke: async (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      return cmd === "plugin:credentials|get_many" ? {} : null;
    },
  } as unknown as typeof window.__XT_HOST__;
  target = document.createElement("div");
  document.body.append(target);
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  target.remove();
  delete window.__XT_HOST__;
});

describe("close button preference", () => {
  it("a choice is stored and sent; a change made elsewhere moves the mark without a click", () => {
    view = mount(CloseToTrayCard, { target });
    flushSync();
    const radios = () => [...target.querySelectorAll<HTMLButtonElement>('[role="radio"]')];
    expect(radios().map((r) => r.getAttribute("aria-checked"))).toEqual(["true", "false"]);
    radios()[1]!.click();
    flushSync();
    expect(localStorage.getItem("xt_close_to_tray")).toBe("0");
    expect(calls).toContainEqual({ cmd: "set_close_to_tray", args: { enabled: false } });
    document.dispatchEvent(new CustomEvent(CLOSE_TO_TRAY_EVENT, { detail: { value: true } }));
    flushSync();
    expect(radios().map((r) => r.getAttribute("aria-checked"))).toEqual(["true", "false"]);
    expect(target.querySelector("#close-behavior-helper")?.textContent).toContain("system tray");
  });
});

describe("connection usage", () => {
  function account(active: number, max: number) {
    localStorage.setItem("xt_playlists", JSON.stringify({ selectedId: "p1", entries: [] }));
    setCached("p1", USER_INFO_KIND, { user_info: { active_cons: String(active), max_connections: String(max) } }, 3_600_000);
  }

  it.each<[number, number, string | null, string]>([
    [7, 10, "warn", "Approaching connection limit"],
    [10, 10, "crit", "Connection limit reached"],
    [1, 10, "ok", "Connection slots OK"],
  ])("%i of %i", (active, max, level, label) => {
    account(active, max);
    view = mount(ConnectionLimitBanner, { target });
    flushSync();
    const box = target.querySelector<HTMLElement>('[role="status"]')!;
    expect(box.dataset.level).toBe(level);
    expect(box.textContent).toContain(label);
    expect(box.textContent).toContain(`Using ${active} of ${max} provider slots.`);
  });

  it("nothing without a limit; the box appears when the account answer arrives", () => {
    view = mount(ConnectionLimitBanner, { target });
    flushSync();
    expect(target.querySelector('[role="status"]')).toBeNull();
    account(2, 2);
    document.dispatchEvent(new CustomEvent(USER_INFO_LOADED_EVENT, { detail: { playlistId: "p1" } }));
    flushSync();
    expect(target.querySelector<HTMLElement>('[role="status"]')?.dataset.level).toBe("crit");
  });
});
