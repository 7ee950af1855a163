// The Play on TV picker and flows in the page against the real receiver of
// tolva-bridge, run in its own network namespace (see tv-cast-receiver.test.ts
// for the addresses). The scan is the real receiver_discover: saved TVs are
// found through their known-host entries.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import { RECEIVER, sleep, until, invoke } from "../support/receiver-support";

type Cast = typeof import("../../lib/cast/tv-cast");
type Picker = typeof import("../../lib/cast/tv-device-dialog");
type Desc = typeof import("../../lib/player/tv-cast-descriptor");

const NO_ROUTE = "10.250.0.1";

let host: BridgeHost;
let cast: Cast;
let play: typeof import("../../lib/cast/tv-cast-play");
let picker: Picker;
let desc: Desc;
let port = 0;
const events: { event: string; payload: unknown }[] = [];

const dialog = () => document.getElementById("tv-device-picker") as HTMLDialogElement;
const q = <T extends HTMLElement>(sel: string) => dialog().querySelector<T>(sel);
const text = (sel: string) => q(sel)?.textContent ?? "";
const input = (name: string) => q<HTMLInputElement>(`#tv-device-picker-${name}`)!;
const toasts = () => [...document.querySelectorAll("#_xt_toast_container li")].map((li) => li.textContent ?? "");

async function code(): Promise<string> {
  const s = await invoke<{ pairCode: string }>("receiver_regenerate_code");
  await sleep(800);
  return s.pairCode;
}

function submit(values: { host?: string; port?: string; code?: string }) {
  if (values.host !== undefined) input("host").value = values.host;
  if (values.port !== undefined) input("port").value = values.port;
  if (values.code !== undefined) input("code").value = values.code;
  q<HTMLFormElement>("form")!.requestSubmit();
}

async function pairDirect() {
  return cast.pairTvDevice({ host: RECEIVER, port, code: await code() });
}

describe.skipIf(!bridgeAvailable)("Play on TV picker and flows against the real receiver", () => {
  beforeAll(async () => {
    host = installBridgeHost({ netnsAddresses: [`${RECEIVER}/24`], netnsCommands: ["ip route add 10.201.0.0/24 dev lo"] });
    for (const name of ["xt:receiver-play", "xt:receiver-control"]) {
      await window.__XT_HOST__!.listen(name, (e) => events.push({ event: name, payload: e.payload }));
    }
    vi.resetModules();
    cast = await import("../../lib/cast/tv-cast");
    play = await import("../../lib/cast/tv-cast-play");
    picker = await import("../../lib/cast/tv-device-dialog");
    desc = await import("../../lib/player/tv-cast-descriptor");
    await cast.tvKeysReady();
    port = (await invoke<{ port: number }>("receiver_start", { name: "Bedroom TV" })).port;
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
  afterEach(() => {
    if (dialog()?.open) dialog().close();
    document.querySelectorAll("#_xt_toast_container li").forEach((li) => li.remove());
  });

  it("with no receiver running the finished scan says so and shows the hint", async () => {
    await invoke("receiver_stop");
    try {
      const chosen = picker.openTvDevicePicker();
      await until(() => !q(".tvp-spinner"), "the finished scan", 20_000);
      expect(text(".tvp-scan__text")).toBe("No TVs found on your network.");
      expect(q(".tvp-hint")!.hidden).toBe(false);
      expect(q(".tvp-list")!.hidden).toBe(true);
      q<HTMLButtonElement>(".tvp-close")!.click();
      expect(await chosen).toBeNull();
    } finally {
      port = (await invoke<{ port: number }>("receiver_start", { name: "Bedroom TV" })).port;
    }
  }, 60_000);

  it("without a saved TV: the form shows at once, a found TV fills it, input is checked, a wrong code is refused and the right one pairs", async () => {
    const chosen = picker.openTvDevicePicker({ contentTitle: "Film <b>" });
    expect(dialog().open).toBe(true);
    expect(text(".tvp-title")).toBe("Play on TV");
    expect(text(".tvp-sub")).toBe("Film <b>");
    expect(q("form")!.hidden).toBe(false);
    expect(input("port").value).toBe("47815");
    // The sweep finds this namespace's receiver on the other addresses of its /24 (all local to lo);
    // the first scan's sweep ran within the minute, so "Scan again" forces one.
    await until(() => !q(".tvp-spinner"), "the first scan", 20_000);
    expect(q('[data-role="rescan"]')!.hidden).toBe(false);
    q<HTMLButtonElement>('[data-role="rescan"]')!.click();
    expect(q('[data-role="rescan"]')!.hidden).toBe(true);
    const found = await until(() => q<HTMLButtonElement>('[data-role="found"]'), "a found TV", 20_000);
    expect(found.querySelector(".tvp-name")!.textContent).toBe("Bedroom TV");
    await until(() => found.isConnected && found.querySelector('[data-role="reach"]')!.textContent === "Online", "its reachability");
    found.click();
    expect(input("host").value).toMatch(/^10\.200\.0\.\d+$/);
    expect(input("port").value).toBe(String(port));
    expect(document.activeElement).toBe(input("code"));

    submit({ host: "http://tv", code: "123456" });
    expect(text("#tv-device-picker-host-error")).toBe("Enter the TV's IP address or hostname, without http:// or slashes.");
    submit({ host: "10.200.0.3", port: "70000" });
    expect(text("#tv-device-picker-port-error")).toBe("Port must be a number between 1 and 65535.");
    expect(text("#tv-device-picker-host-error")).toBe("");
    submit({ port: String(port), code: "12345" });
    expect(text("#tv-device-picker-code-error")).toBe("The pair code is the 6 digits shown on the TV.");

    const right = await code();
    submit({ code: right === "000000" ? "111111" : "000000" });
    await until(() => text('[role="alert"]') === "That code didn't match. Check the TV screen.", "the refusal");
    expect(dialog().open).toBe(true);
    await sleep(800);
    submit({ code: right });
    const device = await chosen;
    // paired through the found receiver's own address list, with its id
    expect(device).toMatchObject({ name: "Bedroom TV", port });
    expect(device!.id).toMatch(/^[0-9a-f]{32}$/);
    expect(device!.hosts!.length).toBeGreaterThan(1);
    expect(dialog().open).toBe(false);
  }, 60_000);

  it("a saved TV found by the scan shows Online, sorts first and is chosen after its probe", async () => {
    const device = await pairDirect();
    cast.saveTvDevice({ id: "gone", name: "Old TV", host: NO_ROUTE, port, key: "", createdAt: 1, lastSeenAt: Date.now() });
    const chosen = picker.openTvDevicePicker();
    expect(q("form")!.hidden).toBe(true);
    expect(q('[data-role="toggle"]')!.hidden).toBe(false);
    await until(() => !q(".tvp-spinner"), "the finished scan", 20_000);
    const rows = [...dialog().querySelectorAll('[data-role="saved"]')].map((r) => r.querySelector(".tvp-name")!.textContent);
    expect(rows).toEqual(["Bedroom TV", "Old TV"]);
    expect(q('[data-role="saved"] .tvp-meta')!.textContent).toBe("Online");
    expect(text(".tvp-scan__text")).toBe("No new TVs found.");

    // the unreachable one shows its row error, then is forgotten
    const old = dialog().querySelectorAll<HTMLButtonElement>('[data-role="saved"]')[1]!;
    old.click();
    await until(() => old.querySelector<HTMLElement>('[data-role="row-error"]')!.hidden === false, "the row error");
    expect(old.disabled).toBe(false);
    dialog().querySelectorAll<HTMLButtonElement>('[data-role="forget"]')[1]!.click();
    expect(cast.listTvDevices().map((d) => d.id)).toEqual([device.id]);
    expect(dialog().querySelectorAll('[data-role="saved"]').length).toBe(1);

    q<HTMLButtonElement>('[data-role="saved"]')!.click();
    expect((await chosen)!.id).toBe(device.id);
  }, 60_000);

  it("Escape, the close button and the backdrop resolve null; prefills fill the form", async () => {
    const a = picker.openTvDevicePicker({ mode: "add", prefillHost: "10.0.0.9", prefillPort: 47816 });
    expect(text(".tvp-title")).toBe("Add a TV");
    expect([input("host").value, input("port").value]).toEqual(["10.0.0.9", "47816"]);
    dialog().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(await a).toBeNull();
    const b = picker.openTvDevicePicker();
    q<HTMLButtonElement>(".tvp-close")!.click();
    expect(await b).toBeNull();
    const c = picker.openTvDevicePicker();
    dialog().dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(await c).toBeNull();
  }, 30_000);

  it("playOnTv casts on the chosen TV with a toast; later plays route to the cast; Stop ends it", async () => {
    const device = await pairDirect();
    let stopped = 0;
    const flow = play.playOnTv({
      contentTitle: "Film",
      contentHref: "/movies/detail?id=7",
      vodContext: { playlistId: "p", vodId: "7" },
      stopLocal: () => {
        stopped++;
        return false; // nothing stopped: no wait
      },
      buildDescriptor: () => desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/film.mp4`, title: "Film" }),
    });
    await until(() => q('[data-role="saved"]'), "the saved row");
    q<HTMLButtonElement>('[data-role="saved"]')!.click();
    expect(await flow).toBe(true);
    expect(stopped).toBe(1);
    expect(cast.getCastSession()).toMatchObject({ deviceId: device.id, contentHref: "/movies/detail?id=7", vodContext: { vodId: "7" } });
    await until(() => toasts().some((t) => t.includes("Playing on Bedroom TV")), "the toast");
    expect(cast.isCastRoutingActive()).toBe(true);

    const routed = await play.routePlayToCast({
      holdsProviderConnection: true,
      quiet: true,
      liveContext: { playlistId: "p", channelIds: ["1", "2"], index: 1 },
      buildDescriptor: () => desc.buildLiveCastDescriptor({ src: `http://${RECEIVER}:9/2.m3u8`, title: "News" }),
    });
    expect(routed).toBe(true);
    expect(cast.getCastSession()).toMatchObject({ title: "News", isLive: true, liveContext: { index: 1 } });
    expect((events.filter((e) => e.event === "xt:receiver-play").at(-1)!.payload as { descriptor: { title: string } }).descriptor.title).toBe("News");

    await cast.castStop(cast.sessionAsDevice(cast.getCastSession()!));
    expect(await play.routePlayToCast({ buildDescriptor: () => null })).toBe(false);
  }, 60_000);

  it("a superseded builder ends silently; an uncastable scheme and an empty builder toast", async () => {
    const device = await pairDirect();
    cast.setCastSession({ deviceId: device.id, deviceName: device.name, host: device.host, port, key: device.key, title: "x", isLive: false, startedAt: Date.now() });
    expect(await play.routePlayToCast({ buildDescriptor: () => cast.CAST_SUPERSEDED })).toBe(false);
    expect(toasts()).toEqual([]);
    expect(await play.routePlayToCast({ buildDescriptor: () => cast.castUncastableScheme("udp://@239.0.0.1:1234") })).toBe(false);
    await until(() => toasts().some((t) => t.includes('"udp://"') && t.includes("Bedroom TV")), "the scheme toast");
    expect(await play.routePlayToCast({ buildDescriptor: () => null })).toBe(false);
    await until(() => toasts().some((t) => t.includes("Couldn't play on Bedroom TV.")), "the failure toast");
    cast.clearCastSession();
  }, 30_000);

  it("a refused key offers Pair again; a failed first cast restores local playback", async () => {
    const device = await pairDirect();
    const stale = { ...device, key: "e".repeat(32) };
    cast.saveTvDevice(stale);
    let restored = 0;
    cast.setCastSession({ deviceId: device.id, deviceName: device.name, host: device.host, port, key: stale.key, title: "", isLive: false, startedAt: Date.now(), connectedOnly: true });
    const ok = await play.routePlayToCast({
      restoreLocal: () => restored++,
      buildDescriptor: () => desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/a.mp4`, title: "A" }),
    });
    expect(ok).toBe(false);
    await until(() => toasts().some((t) => t.includes("Bedroom TV no longer trusts this device.")), "the auth toast");
    expect(document.querySelector("#_xt_toast_container button")?.textContent).toContain("Pair again");
    expect(restored).toBe(0); // a cast exists: local playback stays stopped
    cast.clearCastSession();
  }, 30_000);

  it("castConnect makes a connect-only cast; re-attach brings back a playing cast and drops an idle one", async () => {
    const device = await pairDirect();
    expect(await play.castConnect(device)).toBe(true);
    expect(cast.getCastSession()).toMatchObject({ deviceId: device.id, title: "", connectedOnly: true });
    expect(await play.castConnect({ ...device, host: NO_ROUTE })).toBe(false);

    // a restart: the window's cast is gone, the backup stays
    await cast.castPlay(device, desc.buildVodCastDescriptor({ src: `http://${RECEIVER}:9/b.mp4`, title: "B" }));
    cast.updateCastSession({ dismissed: true });
    sessionStorage.clear();
    await invoke("receiver_report_state", { payload: { state: "playing", positionSeconds: 3 } });
    const back = await cast.tryReattachCastSession();
    expect(back).toMatchObject({ deviceId: device.id, title: "B", dismissed: true, host: RECEIVER });
    expect(await cast.tryReattachCastSession()).toBeNull(); // a cast exists now

    sessionStorage.clear();
    await invoke("receiver_report_state", { payload: { state: "idle", positionSeconds: 0 } });
    expect(await cast.tryReattachCastSession()).toBeNull();
    expect(localStorage.getItem("xt_cast_session_backup_v1")).toBeNull();
  }, 60_000);
});
