// The cast remote against the real receiver of tolva-bridge in its own network
// namespace: the sheet follows the receiver's reported state (polled; the
// page's socket cannot reach into the namespace), and its controls, the picker
// and previous/next reach the receiver.
import "fake-indexeddb/auto";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import { RECEIVER, sleep, until, invoke } from "../support/receiver-support";

let host: BridgeHost;
let cast: typeof import("../../lib/cast/tv-cast");
let play: typeof import("../../lib/cast/tv-cast-play");
let desc: typeof import("../../lib/player/tv-cast-descriptor");
let remote: typeof import("../../lib/cast/tv-cast-remote");
let device: import("../../lib/cast/tv-cast").TvDevice;
let pid = "";
const events: { event: string; payload: Record<string, unknown> }[] = [];

const sheet = () => document.getElementById("tv-cast-remote") as HTMLDialogElement | null;
const role = (r: string) => sheet()!.querySelector<HTMLElement>(`[data-role="${r}"]`)!;
const text = (r: string) => role(r).textContent ?? "";
const click = (r: string) => role(r).dispatchEvent(new MouseEvent("click", { bubbles: true }));
const key = (k: string) => sheet()!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
const report = (payload: Record<string, unknown>) => invoke("receiver_report_state", { payload });
const controls = (action: string) => events.filter((e) => e.event === "xt:receiver-control" && e.payload.action === action).map((e) => e.payload);
const plays = () => events.filter((e) => e.event === "xt:receiver-play").map((e) => e.payload.descriptor as { title: string; src: string });
const toasts = () => [...document.querySelectorAll("#_xt_toast_container li")].map((li) => li.textContent ?? "");

async function film(title = "Film") {
  await cast.castPlay(device, desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/film.mp4`, title, durationSeconds: 5400 }), {
    vodContext: { playlistId: pid, vodId: "7" },
  });
  cast.updateCastSession({ contentHref: "/movies/detail?id=7" });
}
async function liveCast(channelIds: string[], index: number) {
  await cast.castPlay(device, desc.buildLiveCastDescriptor({ src: `http://${RECEIVER}:8080/live/u/p/${channelIds[index]}.m3u8`, title: "News 1" }), {
    liveContext: { playlistId: pid, channelIds, index },
  });
}

describe.skipIf(!bridgeAvailable)("cast remote against the real receiver", () => {
  beforeAll(async () => {
    host = installBridgeHost({ netnsAddresses: [`${RECEIVER}/24`] });
    for (const name of ["xt:receiver-control", "xt:receiver-play"]) {
      await window.__XT_HOST__!.listen(name, (e) => events.push({ event: name, payload: e.payload as Record<string, unknown> }));
    }
    vi.stubGlobal("WebSocket", undefined);
    vi.resetModules();
    cast = await import("../../lib/cast/tv-cast");
    play = await import("../../lib/cast/tv-cast-play");
    desc = await import("../../lib/player/tv-cast-descriptor");
    remote = await import("../../lib/cast/tv-cast-remote");
    await cast.tvKeysReady();
    const port = (await invoke<{ port: number }>("receiver_start", { name: "Den TV" })).port;
    const code = (await invoke<{ pairCode: string }>("receiver_regenerate_code")).pairCode;
    await sleep(800);
    device = await cast.pairTvDevice({ host: RECEIVER, port, code });
    const creds = await import("../../lib/data/creds");
    const e = await creds.addEntry({ type: "xtream", serverUrl: `http://${RECEIVER}:8080`, username: "u", password: "p" });
    await creds.selectEntry(e._id);
    pid = e._id;
    await (await import("../../lib/data/preferences")).ensureLoaded();
    const ch = (id: number, name: string, category: string) => ({ id, name, category, logo: null, norm: name.toLowerCase() });
    (await import("../../lib/data/cache")).setCached(pid, "live", [ch(1001, "News 1", "News"), ch(1002, "News 2", "News"), ch(1003, "Sport 1", "Sport")], 600_000);
  }, 30_000);

  afterAll(async () => {
    vi.unstubAllGlobals();
    await invoke("receiver_stop").catch(() => {});
    await host?.close();
  }, 30_000);

  beforeEach(async () => {
    if (sheet()?.open) sheet()!.close();
    const s = cast.getCastSession();
    if (s) await cast.castStop(cast.sessionAsDevice(s)).catch(() => {});
    await report({ state: "idle", positionSeconds: 0 });
    events.length = 0;
    document.querySelectorAll("#_xt_toast_container li").forEach((li) => li.remove());
  });

  it("a film: state and scrubber follow the receiver, jumps and seeks hold off old positions, ended reads Playing", async () => {
    await film();
    remote.openCastRemote();
    expect(sheet()!.open).toBe(true);
    expect(text("title")).toBe("Film");
    expect(text("device-name")).toBe("Den TV");
    expect(role("scrubber").hidden).toBe(false);
    expect(role("picker-entry").hidden).toBe(true);
    expect(text("footer-open")).toBe("Open Film");
    expect(role("prev").getAttribute("aria-label")).toBe("Previous (P)");
    expect((role("prev") as HTMLButtonElement).disabled).toBe(true);
    await report({ state: "playing", positionSeconds: 10, durationSeconds: 5400 });
    await until(() => text("position-time") === "00:10", "the position");
    expect(text("state")).toBe("Playing");
    expect(text("duration-time")).toBe("1:30:00");
    expect((role("seek-range") as HTMLInputElement).max).toBe("5400");
    click("back30");
    await until(() => controls("seek").length === 1, "the seek");
    expect(controls("seek")[0]!.seconds).toBe(0);
    // The receiver still says 10 s: within 2.5 s of the seek that is ignored.
    await sleep(1200);
    expect(text("position-time")).toBe("00:00");
    await report({ state: "paused", positionSeconds: 20 });
    await until(() => text("position-time") === "00:20", "the position after the hold", 8000);
    expect(text("state")).toBe("Paused");
    expect(role("playpause").dataset.paused).toBe("true");
    expect((role("seek-range") as HTMLInputElement).max).toBe("5400");
    click("playpause");
    await until(() => controls("resume").length === 1, "the resume");
    await report({ state: "ended", positionSeconds: 5400, durationSeconds: 5400 });
    await until(() => text("position-time") === "1:30:00", "the end");
    expect(text("state")).toBe("Playing");
  }, 60_000);

  it("Stop casting: one press arms and reverts after 3 s; another click disarms; two presses stop and close", async () => {
    await film("Stop me");
    remote.openCastRemote();
    click("footer-stop");
    expect(text("footer-stop")).toBe("Press again to stop casting");
    await sleep(3200);
    expect(text("footer-stop")).toBe("Stop casting");
    click("footer-stop");
    click("forward30");
    expect(text("footer-stop")).toBe("Stop casting");
    await until(() => controls("seek").length === 1, "the forward jump");
    expect(controls("seek")[0]!.seconds).toBe(30);
    expect(cast.getCastSession()).not.toBeNull();
    click("footer-stop");
    click("footer-stop");
    expect(sheet()!.open).toBe(false);
    await until(() => controls("stop").length === 1, "the stop");
    expect(cast.getCastSession()).toBeNull();
    await until(() => toasts().some((t) => t.includes("Stopped playback on Den TV")), "the stop toast");
  }, 30_000);

  it("volume: hidden until reported; mute and the slider send one debounced request each; a report older than the change does not undo it", async () => {
    await film();
    remote.openCastRemote();
    expect(role("volume-row").dataset.known).toBe("false");
    await report({ state: "playing", positionSeconds: 1, volume: 0.5, muted: false });
    await until(() => role("volume-row").dataset.known === "true", "the volume row");
    expect((role("volume-range") as HTMLInputElement).value).toBe("0.5");
    key("m");
    expect(role("mute").getAttribute("aria-label")).toBe("Unmute");
    await until(() => controls("volume").length === 1, "the mute");
    expect(controls("volume")[0]).toMatchObject({ level: 0.5, muted: true });
    // The receiver reports the mute while the slider moves: that answer must not
    // replace the level about to be sent.
    await report({ state: "playing", positionSeconds: 1, volume: 0.5, muted: true });
    const range = role("volume-range") as HTMLInputElement;
    for (const v of ["0.6", "0.7", "0.8"]) {
      range.value = v;
      range.dispatchEvent(new Event("input"));
    }
    (await import("../../lib/cast/tv-cast-state-feed")).pokeCastStateFeed();
    await until(() => controls("volume").length === 2, "the slider");
    await sleep(400);
    expect(controls("volume")).toHaveLength(2);
    expect(controls("volume")[1]).toMatchObject({ level: 0.8, muted: false });
  }, 30_000);

  it("an error with no log lines shows the error block without the log; Retry plays the last request again", async () => {
    await film("Broken");
    remote.openCastRemote();
    await report({ state: "error", positionSeconds: 0, error: "codec <x>" });
    await until(() => !role("error-block").hidden, "the error block");
    expect(text("state")).toBe("Playback error");
    expect(text("error-line")).toBe("The TV couldn't play this: codec <x>");
    expect(role("error-log").hidden).toBe(true);
    click("retry");
    await until(() => plays().filter((p) => p.title === "Broken").length === 2, "the retried play");
    await report({ state: "loading", positionSeconds: 0 });
    await until(() => role("error-block").hidden, "the error block hidden");
    expect(text("state")).toBe("Loading…");
    expect(role("busy").hidden).toBe(false);
  }, 30_000);

  it("idle right after the cast began keeps the remote; idle after playing closes it; opening twice leaves one sheet", async () => {
    await film();
    remote.openCastRemote();
    remote.openCastRemote();
    expect(document.querySelectorAll("#tv-cast-remote")).toHaveLength(1);
    expect(sheet()!.open).toBe(true);
    await report({ state: "idle", positionSeconds: 0 });
    await sleep(2500);
    expect(sheet()!.open).toBe(true);
    await report({ state: "playing", positionSeconds: 3 });
    await until(() => text("state") === "Playing", "playing");
    await sleep(CAST_SETTLE_WAIT);
    await report({ state: "idle", positionSeconds: 0 });
    await until(() => !sheet()!.open, "the remote closing", 10_000);
  }, 40_000);

  it("a connect-only cast keeps its remote open while the TV reports idle, long after the start's grace", async () => {
    expect(await play.castConnect(device)).toBe(true);
    const s = cast.getCastSession()!;
    cast.updateCastSession({ startedAtMs: (s.startedAtMs ?? Date.now()) - 60_000, startedAt: (s.startedAt ?? Date.now()) - 60_000 });
    remote.openCastRemote();
    await report({ state: "idle", positionSeconds: 0 });
    await sleep(3500); // three polls at the remote's cadence
    expect(sheet()!.open).toBe(true);
    expect(role("playpause").hidden).toBe(true);
  }, 30_000);

  it("a live cast: no scrubber or jumps, the channel names; next tunes the next channel; the picker casts a channel and returns", async () => {
    await liveCast(["1001", "1002"], 0);
    remote.openCastRemote();
    expect(role("scrubber").hidden).toBe(true);
    expect(role("back30").hidden).toBe(true);
    expect(role("live-elapsed").hidden).toBe(false);
    expect(text("live-elapsed-label")).toBe("On this channel for");
    expect(role("next").getAttribute("aria-label")).toBe("Next channel (N)");
    await until(() => text("metadata-genre-row") === "Group: News", "the channel's group");
    expect(text("picker-entry-label")).toBe("Channels");
    key("n");
    await until(() => plays().length === 2, "the next channel");
    expect(plays()[1]!.title).toBe("News 2");
    await until(() => cast.getCastSession()?.liveContext?.index === 1, "the moved window");
    key("c");
    await until(() => !role("page-channels").hidden && sheet()!.querySelectorAll("[data-group-key]").length === 3, "the channel groups");
    expect(role("page-now").hidden).toBe(true);
    sheet()!.querySelector<HTMLElement>('[data-group-key="Sport"]')!.click();
    const row = await until(() => sheet()!.querySelector<HTMLElement>('[data-item-id="1003"]'), "the sport channel");
    row.click();
    await until(() => plays().length === 3, "the picked channel");
    expect(plays()[2]!.title).toBe("Sport 1");
    await until(() => role("page-channels").hidden, "back to the controls");
    expect(cast.getCastSession()!.liveContext).toEqual({ playlistId: pid, channelIds: ["1003"], index: 0 });
    expect(text("title")).toBe("Sport 1");
  }, 40_000);

  it("connect-only with cached channels offers Channels; a film offers no picker and C does nothing", async () => {
    expect(await play.castConnect(device)).toBe(true);
    remote.openCastRemote();
    expect(text("title")).toBe("Connected - pick something to play");
    expect(role("playpause").hidden).toBe(true);
    expect(role("scrubber").hidden).toBe(true);
    await until(() => !role("picker-entry").hidden, "the picker entry");
    expect(text("picker-entry-label")).toBe("Channels");
    sheet()!.close();
    await film();
    remote.openCastRemote();
    key("c");
    await sleep(300);
    expect(role("page-channels").hidden).toBe(true);
    expect(role("picker-entry").hidden).toBe(true);
  }, 30_000);
});

const CAST_SETTLE_WAIT = 5200;
