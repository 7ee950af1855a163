// The shell's cast pill against the real receiver of tolva-bridge in its own
// network namespace: the pill follows the receiver's reported state (polled:
// the page's own socket cannot reach into the namespace) and its buttons
// reach the receiver.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import { RECEIVER, sleep, until, invoke } from "../support/receiver-support";

let host: BridgeHost;
let cast: typeof import("../../lib/cast/tv-cast");
let play: typeof import("../../lib/cast/tv-cast-play");
let desc: typeof import("../../lib/player/tv-cast-descriptor");
let device: import("../../lib/cast/tv-cast").TvDevice;
const events: { event: string; payload: Record<string, unknown> }[] = [];

const pill = () => document.getElementById("xt-cast-pill");
const role = (r: string) => pill()?.querySelector<HTMLElement>(`[data-role="${r}"]`) ?? null;
const click = (r: string) => role(r)!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
const report = (payload: Record<string, unknown>) => invoke("receiver_report_state", { payload });
const lastControl = () => events.filter((e) => e.event === "xt:receiver-control").at(-1)?.payload;
const toasts = () => [...document.querySelectorAll("#_xt_toast_container li")].map((li) => li.textContent ?? "");

async function startFilm(title = "Film") {
  await cast.castPlay(device, desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/film.mp4`, title, durationSeconds: 5400 }), {
    vodContext: { playlistId: "p", vodId: "7" },
  });
  await report({ state: "playing", positionSeconds: 31, durationSeconds: 5400, title });
  await until(() => role("time")?.textContent === "0:31 / 1:30:00", "the pill's time");
}

describe.skipIf(!bridgeAvailable)("cast pill against the real receiver", () => {
  beforeAll(async () => {
    host = installBridgeHost({ netnsAddresses: [`${RECEIVER}/24`] });
    await window.__XT_HOST__!.listen("xt:receiver-control", (e) => events.push({ event: "xt:receiver-control", payload: e.payload as Record<string, unknown> }));
    vi.stubGlobal("WebSocket", undefined); // the feed polls (logged once per cast)
    vi.resetModules();
    cast = await import("../../lib/cast/tv-cast");
    play = await import("../../lib/cast/tv-cast-play");
    desc = await import("../../lib/player/tv-cast-descriptor");
    await cast.tvKeysReady();
    const port = (await invoke<{ port: number }>("receiver_start", { name: "Den TV" })).port;
    const code = (await invoke<{ pairCode: string }>("receiver_regenerate_code")).pairCode;
    await sleep(800);
    device = await cast.pairTvDevice({ host: RECEIVER, port, code });
    sessionStorage.setItem("xt_cast_reattach_done", "1");
    (await import("../../lib/cast/cast-pill")).initCastControls();
  }, 30_000);

  afterAll(async () => {
    vi.unstubAllGlobals();
    await invoke("receiver_stop").catch(() => {});
    await host?.close();
  }, 30_000);

  beforeEach(() => {
    events.length = 0;
    document.querySelectorAll("#_xt_toast_container li").forEach((li) => li.remove());
  });

  it("shows the cast, follows the state, pauses, jumps back and stops on the second press", async () => {
    await startFilm();
    expect(role("device-name")!.textContent).toBe("Den TV");
    expect(role("title")!.textContent).toBe("Film");
    expect(pill()!.getAttribute("aria-label")).toBe("Casting to Den TV");
    expect(role("live")!.hidden).toBe(true);
    expect(role("progress")!.style.width).not.toBe("");

    click("playpause");
    expect(role("playpause")!.getAttribute("aria-label")).toBe("Resume"); // flipped before the receiver confirms
    await until(() => lastControl()?.action === "pause", "the pause");
    await report({ state: "paused", positionSeconds: 31, durationSeconds: 5400 }); // what the receiver page reports
    await until(() => role("playpause")!.getAttribute("aria-label") === "Resume", "the paused state");

    click("back30");
    await until(() => lastControl()?.action === "seek", "the seek");
    expect(lastControl()!.seconds).toBe(1);
    expect(role("time")!.textContent).toBe("0:01 / 1:30:00");

    click("stop");
    expect(role("stop")!.dataset.armed).toBe("true");
    expect(role("stop")!.getAttribute("aria-label")).toBe("Press again to stop casting");
    click("stop");
    await until(() => lastControl()?.action === "stop", "the stop");
    await until(() => !pill(), "the pill to leave");
    expect(cast.getCastSession()).toBeNull();
    await until(() => toasts().some((t) => t.includes("Stopped playback on Den TV")), "the stop toast");
  }, 40_000);

  it("Stop disarms by itself after 3 s; Hide keeps the cast and marks it dismissed", async () => {
    await startFilm("Second");
    click("stop");
    expect(role("stop")!.dataset.armed).toBe("true");
    await sleep(3200);
    expect(role("stop")!.dataset.armed).toBe("false");
    click("dismiss");
    await until(() => !pill(), "the pill to leave");
    expect(cast.getCastSession()).toMatchObject({ title: "Second", dismissed: true });
    expect(cast.isCastRoutingActive()).toBe(false);
    await until(() => toasts().some((t) => t.includes("Still casting")), "the hide toast");
    cast.clearCastSession();
  }, 40_000);

  it("a receiver error shows the error status with Retry and one toast", async () => {
    await startFilm("Third");
    await report({ state: "error", positionSeconds: 0, error: "decoder broke" });
    await until(() => pill()!.dataset.status === "error", "the error status");
    expect(role("retry")!.hidden).toBe(false);
    expect(role("playpause")!.hidden).toBe(true);
    expect(role("title")!.textContent).toBe("Playback error");
    await until(() => toasts().some((t) => t.includes("Playback failed on Den TV: decoder broke")), "the error toast");
    await sleep(2500);
    expect(toasts().filter((t) => t.includes("decoder broke")).length).toBe(1);
    await report({ state: "playing", positionSeconds: 2, durationSeconds: 5400 });
    await until(() => pill()!.dataset.status === "ok", "recovery");
    expect(role("retry")!.hidden).toBe(true);
    await cast.castStop(device);
    await until(() => !pill(), "the pill to leave");
  }, 40_000);

  it("writes a cast film's viewing progress: at once when paused, completed when ended, never under 1 s", async () => {
    const prefs = await import("../../lib/data/preferences");
    await cast.castPlay(device, desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/p.mp4`, title: "Progress film", durationSeconds: 6000 }), {
      vodContext: { playlistId: "pl1", vodId: "42" },
    });
    await until(() => pill(), "the pill");
    await report({ state: "paused", positionSeconds: 1200, durationSeconds: 6000 });
    await until(() => prefs.getProgress("pl1", "vod", "42")?.position === 1200, "the progress write");
    expect(prefs.getProgress("pl1", "vod", "42")).toMatchObject({ duration: 6000, name: "Progress film" });
    await report({ state: "ended", positionSeconds: 6000, durationSeconds: 6000 });
    await until(() => prefs.getProgress("pl1", "vod", "42")?.completed === true, "completed");

    await cast.castPlay(device, desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/q.mp4`, title: "Short", durationSeconds: 600 }), {
      vodContext: { playlistId: "pl1", vodId: "43" },
    });
    await report({ state: "paused", positionSeconds: 0.5, durationSeconds: 600 });
    await sleep(2500);
    expect(prefs.getProgress("pl1", "vod", "43")).toBeNull();
    await cast.castStop(device);
    await until(() => !pill(), "the pill to leave");
  }, 40_000);

  it("a connect-only cast prompts to pick something and offers no transport", async () => {
    await report({ state: "idle", positionSeconds: 0 });
    expect(await play.castConnect(device)).toBe(true);
    await until(() => pill(), "the pill");
    expect(role("title")!.textContent).toBe("Connected - pick something to play");
    expect(role("playpause")!.hidden).toBe(true);
    expect(role("back30")!.hidden).toBe(true);
    expect(role("progress")!.hidden).toBe(true);
    await sleep(2500); // an idle receiver does not end a connect-only cast
    expect(pill()).not.toBeNull();
    cast.clearCastSession();
    await until(() => !pill(), "the pill to leave");
  }, 40_000);

  // Last: the receiver is gone for the rest of the file.
  it("a receiver that stops answering: Reconnecting… with the transport disabled, then the pill leaves and the cast ends", async () => {
    await startFilm("Gone");
    await invoke("receiver_stop");
    await until(() => pill()?.dataset.status === "reconnecting", "the reconnecting status", 15_000);
    expect(role("title")!.textContent).toBe("Reconnecting…");
    expect([role("back30"), role("playpause")].map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true]);
    await until(() => !pill(), "the pill to leave", 20_000);
    expect(cast.getCastSession()).toBeNull();
  }, 40_000);
});
