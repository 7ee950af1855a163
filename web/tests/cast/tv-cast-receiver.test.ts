// The sender core against the real receiver of tolva-bridge. The bridge runs
// in its own network namespace: the receiver (0.0.0.0) answers on 10.200.0.1,
// 10.250.0.1 has no route (refused at once) and 10.201.0.0/24 is routed into
// lo where nothing takes it (a connection that never answers). The sender's
// requests go through the bridge's HTTP plugin, so they stay in there too.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import { RECEIVER, sleep, invoke } from "../support/receiver-support";

type Cast = typeof import("../../lib/cast/tv-cast");
type Descriptor = typeof import("../../lib/player/tv-cast-descriptor");

const NO_ROUTE = "10.250.0.1";
const SILENT = "10.201.0.2";

let host: BridgeHost;
let cast: Cast;
let desc: Descriptor;
let port = 0;
const events: { event: string; payload: unknown }[] = [];

interface Status {
  enabled: boolean;
  port: number | null;
  pairCode: string | null;
  pairedDevices: { deviceName: string }[];
}

async function freshCode(): Promise<string> {
  const s = await invoke<Status>("receiver_regenerate_code");
  await sleep(800); // the receiver refuses attempts under 750 ms apart
  return s.pairCode!;
}

async function pair(hosts?: string[]) {
  const code = await freshCode();
  return cast.pairTvDevice({ host: hosts?.[0] ?? RECEIVER, port, code, hosts });
}

describe.skipIf(!bridgeAvailable)("cast sender against the real receiver", () => {
  beforeAll(async () => {
    host = installBridgeHost({ netnsAddresses: [`${RECEIVER}/24`], netnsCommands: ["ip route add 10.201.0.0/24 dev lo"] });
    for (const name of ["xt:receiver-play", "xt:receiver-control", "xt:receiver-paired"]) {
      await window.__XT_HOST__!.listen(name, (e) => events.push({ event: name, payload: e.payload }));
    }
    vi.resetModules();
    cast = await import("../../lib/cast/tv-cast");
    desc = await import("../../lib/player/tv-cast-descriptor");
    await cast.tvKeysReady();
    const status = await invoke<Status>("receiver_start", { name: "Bedroom TV" });
    port = status.port!;
    expect(port).toBeGreaterThanOrEqual(47815);
  }, 30_000);

  afterAll(async () => {
    await invoke("receiver_stop").catch(() => {});
    await host?.close();
  }, 30_000);

  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
    events.length = 0;
  });

  it("probes /info without a key", async () => {
    const info = await cast.probeTvDevice(NO_ROUTE, port, [NO_ROUTE, RECEIVER]);
    expect(info).toMatchObject({ v: 1, app: "tolva-iptv", name: "Bedroom TV" });
    expect(typeof info === "object" && info?.id).toMatch(/^[0-9a-f]{32}$/);
    expect(await cast.probeTvDevice(NO_ROUTE, port)).toBeNull();
  }, 30_000);

  it("pairs over the second address, keeps the key out of page storage and in the credential store", async () => {
    const device = await pair([NO_ROUTE, RECEIVER]);
    expect(device).toMatchObject({ name: "Bedroom TV", host: RECEIVER, port, hosts: [NO_ROUTE, RECEIVER], pinnedHostIndex: 1 });
    expect(device.id).toMatch(/^[0-9a-f]{32}$/);
    expect(device.key).toMatch(/^[0-9a-f]{32}$/);
    expect(localStorage.getItem("xt_tv_devices")).not.toContain(device.key);
    expect(cast.listTvDevices()[0]!.key).toBe(device.key);
    const stored = await invoke<Record<string, string | null>>("plugin:credentials|get_many", { names: [cast.TV_KEYS_ITEM] });
    expect(JSON.parse(stored[cast.TV_KEYS_ITEM]!)[device.id]).toBe(device.key);
    const status = await invoke<Status>("receiver_status");
    expect(status.pairedDevices.map((d) => d.deviceName)).toContain(cast.senderDeviceName());
    expect(events.some((e) => e.event === "xt:receiver-paired")).toBe(true);

    // pairing again renews the key under the same id
    const again = await pair();
    expect(again.id).toBe(device.id);
    expect(again.key).not.toBe(device.key);
    expect(cast.listTvDevices().length).toBe(1);
    expect(await cast.probeTvDeviceAuthorized(again)).toBe("online");
  }, 30_000);

  it("refuses a wrong code, a too-fast attempt and the lock-out after five wrong codes", async () => {
    const right = await freshCode();
    const wrong = right === "000000" ? "111111" : "000000";
    await expect(cast.pairTvDevice({ host: RECEIVER, port, code: wrong })).rejects.toThrow("badCode");
    await expect(cast.pairTvDevice({ host: RECEIVER, port, code: right })).rejects.toThrow("rateLimited");
    for (let i = 0; i < 4; i++) {
      await sleep(800);
      await expect(cast.pairTvDevice({ host: RECEIVER, port, code: wrong })).rejects.toThrow("badCode");
    }
    await sleep(800);
    await expect(cast.pairTvDevice({ host: RECEIVER, port, code: right })).rejects.toThrow("rateLimited");
    await expect(cast.pairTvDevice({ host: NO_ROUTE, port, code: right })).rejects.toThrow("unreachable");
    // a new code lifts the lock-out
    await pair();
  }, 60_000);

  it("fails over to the address that answers, pins it on the device and on the cast", async () => {
    const device = await pair();
    const moved = { ...device, hosts: [NO_ROUTE, RECEIVER], pinnedHostIndex: 0 };
    cast.saveTvDevice(moved);
    cast.setCastSession({ deviceId: device.id, deviceName: device.name, host: NO_ROUTE, port, key: device.key, title: "x", isLive: false, startedAt: 1, hosts: moved.hosts, pinnedHostIndex: 0 });
    await cast.castPause(moved);
    expect(cast.listTvDevices()[0]!.pinnedHostIndex).toBe(1);
    expect(cast.getCastSession()!.pinnedHostIndex).toBe(1);
    expect(cast.deviceHostOrder(cast.listTvDevices()[0]!)[0]).toBe(RECEIVER);
    expect(events.at(-1)).toMatchObject({ event: "xt:receiver-control", payload: { action: "pause" } });
  }, 30_000);

  it("a /play time-out does not move on; a /pause time-out does", async () => {
    const device = await pair();
    const slow = { ...device, hosts: [SILENT, RECEIVER], pinnedHostIndex: 0 };
    const request = desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/film.mp4`, title: "Film" });
    const started = Date.now();
    await expect(cast.castPlay(slow, request)).rejects.toMatchObject({ name: "TimeoutError" });
    expect(Date.now() - started).toBeGreaterThanOrEqual(7900);
    expect(events.some((e) => e.event === "xt:receiver-play")).toBe(false);
    expect(cast.getCastSession()).toBeNull();
    await cast.castPause(slow);
    expect(events.at(-1)).toMatchObject({ event: "xt:receiver-control" });
  }, 40_000);

  it("a wrong key gives CastAuthError and no further address", async () => {
    const device = await pair();
    const stale = { ...device, key: "f".repeat(32) };
    await expect(cast.castResume(stale)).rejects.toBeInstanceOf(cast.CastAuthError);
    await expect(cast.castResume(stale)).rejects.toThrow("unauthorized");
    expect(await cast.probeTvDeviceAuthorized(stale)).toBe("unauthorized");
    expect(await cast.fetchCastState(stale)).toBeNull();
    expect(await cast.probeTvDeviceAuthorized({ ...device, host: NO_ROUTE })).toBe("unreachable");
  }, 30_000);

  it("plays, follows the reported state, seeks, sets the volume, reads logs and stops", async () => {
    const device = await pair();
    const request = desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/film.mkv`, title: "Film <b>", resumeSeconds: 30, durationSeconds: 5400 });
    await cast.castPlay(device, request, { vodContext: { playlistId: "p", vodId: "7" } });
    const play = events.find((e) => e.event === "xt:receiver-play")!.payload as { descriptor: Record<string, unknown>; deviceName: string };
    expect(play.descriptor).toMatchObject({ src: request.src, mime: "video/x-matroska", title: "Film <b>", resumeSeconds: 30 });
    expect(play.deviceName).toBe(cast.senderDeviceName());
    expect(cast.getCastSession()).toMatchObject({ deviceId: device.id, title: "Film <b>", isLive: false, vodContext: { vodId: "7" } });
    expect(cast.isCastPlaySettling()).toBe(true);

    await invoke("receiver_report_state", { payload: { state: "playing", positionSeconds: 31, durationSeconds: 5400, title: "Film <b>" } });
    expect(await cast.fetchCastState(device)).toMatchObject({ state: "playing", positionSeconds: 31, durationSeconds: 5400 });
    await cast.castSeek(device, 120);
    expect(events.at(-1)!.payload).toMatchObject({ action: "seek", seconds: 120 });
    await cast.castSetVolume(device, 1.7, true);
    expect(events.at(-1)!.payload).toMatchObject({ action: "volume", level: 1, muted: true });
    expect(await cast.fetchCastStateWithFallback(device)).toMatchObject({ volume: 1, muted: true });
    expect(typeof (await cast.fetchReceiverLogs(device))).toBe("string");
    await cast.castStop(device);
    expect(events.at(-1)!.payload).toMatchObject({ action: "stop" });
    expect(cast.getCastSession()).toBeNull();
    expect(await cast.castRetryLast(device)).toBe(false);
  }, 30_000);

  it("a play answered after Stop leaves no cast; Stop against no receiver clears and rejects", async () => {
    const device = await pair();
    const request = desc.buildLiveCastDescriptor({ src: `http://${RECEIVER}:9/live.m3u8`, title: "News" });
    const playing = cast.castPlay(device, request, { liveContext: { playlistId: "p", channelIds: ["1", "2"], index: 0 } });
    cast.clearCastSession();
    await playing;
    expect(cast.getCastSession()).toBeNull();
    await cast.castPlay(device, request);
    expect(cast.getCastSession()!.isLive).toBe(true);
    await expect(cast.castStop({ ...device, host: NO_ROUTE })).rejects.toBeTruthy();
    expect(cast.getCastSession()).toBeNull();
  }, 30_000);
});
