// The settings page's Play on TV card against the real receiver of
// tolva-bridge in its own network namespace.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import { RECEIVER, sleep, until, invoke } from "../support/receiver-support";

const NO_ROUTE = "10.250.0.1";
let host: BridgeHost;
let cast: typeof import("../../lib/cast/tv-cast");
let play: typeof import("../../lib/cast/tv-cast-play");
let desc: typeof import("../../lib/player/tv-cast-descriptor");
let device: import("../../lib/cast/tv-cast").TvDevice;

const $ = (id: string) => document.getElementById(id)!;
const statusOf = (id: string) => document.querySelector<HTMLElement>(`[data-device-id="${id}"] [data-role="status"]`)!;

describe.skipIf(!bridgeAvailable)("Play on TV settings card against the real receiver", () => {
  beforeAll(async () => {
    host = installBridgeHost({ netnsAddresses: [`${RECEIVER}/24`] });
    document.body.innerHTML = `<div id="card-casting"><div id="card-tv-receiver"></div><div id="card-play-on-tv"></div></div>`;
    vi.resetModules();
    cast = await import("../../lib/cast/tv-cast");
    play = await import("../../lib/cast/tv-cast-play");
    desc = await import("../../lib/player/tv-cast-descriptor");
    await cast.tvKeysReady();
    const port = (await invoke<{ port: number }>("receiver_start", { name: "Hall TV" })).port;
    const code = (await invoke<{ pairCode: string }>("receiver_regenerate_code")).pairCode;
    await sleep(800);
    device = await cast.pairTvDevice({ host: RECEIVER, port, code });
    cast.saveTvDevice({ ...device, id: "stale", name: "Old key TV", key: "d".repeat(32), lastSeenAt: 1 });
    cast.saveTvDevice({ ...device, id: "away", name: "Away TV", host: NO_ROUTE, key: "c".repeat(32), lastSeenAt: 2 });
    (await import("../../lib/settings/play-on-tv-card")).startPlayOnTvCard();
  }, 30_000);

  afterAll(async () => {
    await invoke("receiver_stop").catch(() => {});
    await host?.close();
  }, 30_000);

  it("lists the TVs newest first and checks each when opened", async () => {
    const names = [...document.querySelectorAll("#play-on-tv-list .potv-name")].map((e) => e.textContent);
    expect(names).toEqual(["Hall TV", "Away TV", "Old key TV"]);
    expect(statusOf(device.id).textContent).toBe("Checking…");
    expect($("play-on-tv-empty").classList.contains("hidden")).toBe(true);
    const details = $("card-play-on-tv-details") as HTMLDetailsElement;
    details.open = true;
    details.dispatchEvent(new Event("toggle"));
    await until(() => statusOf(device.id).dataset.state === "online", "online");
    await until(() => statusOf("stale").dataset.state === "unauthorized", "needs pairing");
    await until(() => statusOf("away").dataset.state === "unreachable", "not reachable");
    expect(statusOf("stale").textContent).toBe("Needs pairing again");
    expect(statusOf("away").textContent).toBe("Not reachable");
  }, 30_000);

  it("shows the cast with its Stop button; a connect-only cast reads Connected to", async () => {
    expect($("play-on-tv-session").classList.contains("hidden")).toBe(true);
    await cast.castPlay(device, desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/a.mp4`, title: "Film" }));
    expect($("play-on-tv-session").classList.contains("hidden")).toBe(false);
    expect($("play-on-tv-session-line").textContent).toBe("Casting to Hall TV");
    expect($("play-on-tv-session-title").textContent).toBe("Film");
    expect($("play-on-tv-summary-status").textContent).toBe("Casting to Hall TV");
    expect($("play-on-tv-live-badge").classList.contains("hidden")).toBe(false);
    $("play-on-tv-stop").click();
    await until(() => $("play-on-tv-session").classList.contains("hidden"), "the cast to end");
    expect(cast.getCastSession()).toBeNull();
    await play.castConnect(device);
    expect($("play-on-tv-session-line").textContent).toBe("Connected to Hall TV");
    expect($("play-on-tv-summary-status").textContent).toBe("Casting to Hall TV");
    cast.clearCastSession();
  }, 30_000);

  it("Remove asks first and then forgets the TV here", async () => {
    document.querySelector<HTMLButtonElement>('[data-device-id="away"] [data-role="remove"]')!.click();
    const dialog = await until(() => document.querySelector<HTMLDialogElement>("dialog[open]"), "the confirm dialog");
    expect(dialog.textContent).toContain("Remove Away TV from this device?");
    dialog.querySelector<HTMLButtonElement>('[data-role="confirm"]')!.click();
    await until(() => !document.querySelector('[data-device-id="away"]'), "the row to go");
    expect(cast.listTvDevices().map((d) => d.id)).not.toContain("away");
  }, 30_000);
});
