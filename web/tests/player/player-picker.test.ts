// The player picker over an injected host whose launcher commands a test
// answers: rows, panels, chips, tests, auto-detect and first-load discovery.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptedHost, type ScriptedHost } from "../support/scripted-host";

let host: ScriptedHost;
let Picker: typeof import("../../components/player/PlayerPicker.svelte").default;
let S: typeof import("../../lib/platform/app-settings");

// The environment flags are read once when the modules load: the host first.
beforeAll(async () => {
  host = scriptedHost();
  host.install();
  Picker = (await import("../../components/player/PlayerPicker.svelte")).default;
  S = await import("../../lib/platform/app-settings");
});

let target: HTMLElement;
let picker: ReturnType<typeof mount> | null = null;
let discovered: { mpv: string[]; vlc: string[] };
let probe: (args: Record<string, unknown>) => unknown;

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = "";
  host.calls.length = 0;
  discovered = { mpv: [], vlc: [] };
  probe = () => ({ version: "mpv 0.35.1" });
  host.answer = (cmd, args) => (cmd === "discover_external_players" ? discovered : cmd === "launch_external_player" ? probe(args) : null);
  target = document.createElement("div");
  document.body.append(target);
});
afterEach(() => {
  if (picker) unmount(picker);
  picker = null;
});

const $ = <T extends Element = HTMLElement>(sel: string) => target.querySelector<T>(sel);
const toasts = () => [...document.querySelectorAll(".xt-toast__title")].map((t) => t.textContent);
async function open() {
  picker = mount(Picker, { target });
  flushSync();
  await vi.waitFor(() => expect(host.count("discover_external_players") + (S.getPlayerPath("mpv") && S.getPlayerPath("vlc") ? 1 : 0)).toBeGreaterThan(0));
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
}
function choose(name: string, value: string) {
  const radio = $<HTMLInputElement>(`input[name="${name}"][value="${value}"]`)!;
  radio.checked = true;
  radio.dispatchEvent(new Event("change", { bubbles: true }));
  flushSync();
}
function type(sel: string, text: string) {
  const input = $<HTMLInputElement>(sel)!;
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
}

describe("PlayerPicker", () => {
  it("five backend rows with the active pill; VLC without a path has its reuse box disabled until a path is typed", async () => {
    await open();
    expect([...target.querySelectorAll<HTMLElement>("[data-backend]")].map((r) => r.dataset.backend)).toEqual(["artplayer", "videojs", "shaka", "mpv", "vlc"]);
    expect($('[data-backend="artplayer"] [data-role="active"]')!.textContent).toBe("Active");
    expect($('[data-backend="vlc"] [data-role="status"]')!.textContent).toBe("Not detected");
    expect($('[data-role="panel"]')).toBeNull();
    choose("player-backend", "vlc");
    expect(S.getPlayerBackend()).toBe("vlc");
    expect($('[data-role="panel"]')!.dataset.kind).toBe("vlc");
    expect($<HTMLInputElement>('[data-role="path"]')!.placeholder).toBe("/usr/bin/vlc");
    expect($<HTMLInputElement>('[data-role="reuse"]')!.disabled).toBe(true);
    type('[data-role="path"]', "/usr/bin/vlc ");
    expect(S.getPlayerPath("vlc")).toBe("/usr/bin/vlc");
    expect($<HTMLInputElement>('[data-role="reuse"]')!.disabled).toBe(false);
    // Another page changing the backend is followed.
    S.setPlayerBackend("shaka");
    flushSync();
    expect($('[data-backend="shaka"] [data-role="active"]')).not.toBeNull();
    expect($('[data-role="panel"]')).toBeNull();
  });

  it("Detect remembers the version (\"OK\" when empty); typing drops it; a failure shows Not found and its toast", async () => {
    localStorage.setItem("xt_player_backend", "mpv");
    localStorage.setItem("xt_player_path_mpv", "/usr/bin/mpv");
    localStorage.setItem("xt_player_path_vlc", "/usr/bin/vlc");
    await open();
    probe = () => ({ version: "" });
    $<HTMLButtonElement>('[data-role="detect"]')!.click();
    await vi.waitFor(() => expect(localStorage.getItem("xt_player_detect_status_mpv")).toBe("ok"));
    expect(localStorage.getItem("xt_player_detected_mpv")).toBe("OK");
    expect(host.calls.find((c) => c.cmd === "launch_external_player")!.args).toEqual({ path: "/usr/bin/mpv", args: [], mode: "detect" });
    await vi.waitFor(() => expect(toasts()).toContain("MPV: OK"));
    choose("player-backend", "vlc");
    choose("player-backend", "mpv");
    // The chip shows on rows that are not the current backend.
    choose("player-backend", "artplayer");
    expect($('[data-backend="mpv"] [data-role="status"]')!.textContent).toBe("Ready · OK");
    choose("player-backend", "mpv");
    type('[data-role="path"]', "/opt/mpv");
    expect(localStorage.getItem("xt_player_detect_status_mpv")).toBeNull();
    expect(localStorage.getItem("xt_player_detected_mpv")).toBeNull();
    probe = () => {
      throw "NOT_FOUND:no such file";
    };
    $<HTMLButtonElement>('[data-role="detect"]')!.click();
    await vi.waitFor(() => expect(localStorage.getItem("xt_player_detect_status_mpv")).toBe("fail"));
    await vi.waitFor(() => expect(toasts()).toContain("MPV not found at /opt/mpv. Install it or set a custom path."));
    choose("player-backend", "artplayer");
    expect($('[data-backend="mpv"] [data-role="status"]')!.textContent).toBe("Not found");
  });

  it("the preferred-player group shows only with both paths set", async () => {
    localStorage.setItem("xt_player_path_mpv", "/usr/bin/mpv");
    await open();
    expect($('[data-role="external-pref"]')).toBeNull();
    choose("player-backend", "vlc");
    type('[data-role="path"]', "/usr/bin/vlc");
    expect($('[data-role="external-pref"]')).not.toBeNull();
    choose("external-player-pref", "ask");
    expect(S.getExternalPlayerPref()).toBe("ask");
  });

  it("auto-detect with nothing installed toasts and leaves the path; with a find it fills and tests it", async () => {
    localStorage.setItem("xt_player_backend", "mpv");
    await open();
    const firstLoad = host.count("discover_external_players");
    expect(firstLoad).toBe(1);
    $<HTMLButtonElement>('[data-role="auto-detect"]')!.click();
    await vi.waitFor(() => expect(toasts()).toContain("Couldn't find MPV automatically. Browse for it manually."));
    expect(S.getPlayerPath("mpv")).toBe("");
    expect($<HTMLButtonElement>('[data-role="auto-detect"]')!.disabled).toBe(false);
    discovered = { mpv: ["/usr/bin/mpv", "/usr/local/bin/mpv"], vlc: [] };
    $<HTMLButtonElement>('[data-role="auto-detect"]')!.click();
    await vi.waitFor(() => expect(localStorage.getItem("xt_player_detected_mpv")).toBe("mpv 0.35.1"));
    flushSync();
    expect(S.getPlayerPath("mpv")).toBe("/usr/bin/mpv");
    expect($<HTMLInputElement>('[data-role="path"]')!.value).toBe("/usr/bin/mpv");
  });

  it("first load fills empty paths without testing them, and does not ask when both are set", async () => {
    discovered = { mpv: [], vlc: ["/usr/bin/vlc"] };
    await open();
    await vi.waitFor(() => expect(S.getPlayerPath("vlc")).toBe("/usr/bin/vlc"));
    expect(host.count("launch_external_player")).toBe(0);
    unmount(picker!);
    picker = null;
    S.setPlayerPath("mpv", "/usr/bin/mpv");
    host.calls.length = 0;
    await open();
    expect(host.count("discover_external_players")).toBe(0);
  });
});
