// The receiver page script over the page's own markup, against the real
// receiver of tolva-bridge in its own network namespace, with the sender
// modules pairing and casting to it over HTTP.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import { RECEIVER, sleep, invoke } from "../support/receiver-support";
import { scaled } from "../support/time-scale";

let host: BridgeHost;
let page: import("../../lib/receiver/receiver-page").ReceiverPageHandle;
let cast: typeof import("../../lib/cast/tv-cast");
let desc: typeof import("../../lib/player/tv-cast-descriptor");
let logger: typeof import("../../lib/platform/log").logger;
let port = 0;

async function until<T>(read: () => T | null | undefined | false | Promise<T | null | undefined | false>, what: string, ms = 10_000): Promise<T> {
  const end = Date.now() + scaled(ms);
  for (;;) {
    const v = await read();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}
const $ = (id: string) => document.getElementById(id)!;

function pageMarkup(): string {
  const text = readFileSync(path.resolve(__dirname, "../../pages/receiver.astro"), "utf8");
  return text.slice(text.indexOf('<section id="receiver-idle"'), text.lastIndexOf("</section>") + "</section>".length);
}

describe.skipIf(!bridgeAvailable)("receiver page against the real receiver", () => {
  beforeAll(async () => {
    host = installBridgeHost({ netnsAddresses: [`${RECEIVER}/24`] });
    document.body.innerHTML = pageMarkup();
    localStorage.setItem("xt_receiver_name", "Kitchen TV");
    vi.resetModules();
    cast = await import("../../lib/cast/tv-cast");
    desc = await import("../../lib/player/tv-cast-descriptor");
    logger = (await import("../../lib/platform/log")).logger;
    page = (await import("../../lib/receiver/receiver-page")).initReceiverPage();
    await page.started;
    port = (await invoke<{ port: number }>("receiver_status")).port;
  }, 30_000);

  afterAll(async () => {
    await invoke("receiver_stop").catch(() => {});
    await host?.close();
  }, 30_000);

  it("starts the receiver and shows its name and the pair code in two groups", async () => {
    expect(host.calls).toContain("receiver_start");
    const status = await invoke<{ name: string; pairCode: string }>("receiver_status");
    expect(status.name).toBe("Kitchen TV");
    expect($("receiver-device-name").textContent).toBe("Kitchen TV");
    expect($("receiver-ready").hidden).toBe(false);
    expect($("receiver-pair-code").textContent).toBe(`${status.pairCode.slice(0, 3)} ${status.pairCode.slice(3)}`);
  });

  it("ranks the addresses: IPv4 only, 192.168 first, the others as also reachable", () => {
    page.applyReceiverStatus({ enabled: true, name: "Kitchen TV", port: 47815, ips: ["fe80::1", "10.0.0.2", "192.168.1.5"], pairCode: "012345", pairCodeExpiresInSeconds: 0 });
    expect($("receiver-addresses").textContent).toBe("192.168.1.5:47815Also reachable: 10.0.0.2:47815");
    expect($("receiver-pair-code").textContent).toBe("012 345");
    expect(document.getElementById("receiver-ambient-address")!.textContent).toBe("192.168.1.5:47815");
    page.applyReceiverStatus({ enabled: true, name: "Kitchen TV", port: 47815, ips: ["fd00::2", "fd00::1"], pairCode: null });
    expect($("receiver-addresses").textContent).toBe("fd00::2:47815Also reachable: fd00::1:47815");
    expect($("receiver-pair-code").textContent).toBe("");
  });

  it("a paired sender's play with a loopback source is reported as a bad descriptor; the pairing screen stays", async () => {
    const code = (await invoke<{ pairCode: string }>("receiver_regenerate_code")).pairCode;
    await sleep(800);
    const device = await cast.pairTvDevice({ host: RECEIVER, port, code });
    await until(() => $("receiver-paired-flash").hidden === false, "the paired flash");
    expect($("receiver-paired-flash").textContent).toBe(`Paired with ${cast.senderDeviceName()}`);
    await cast.castPlay(device, desc.buildVodCastDescriptor({ src: "http://127.0.0.1:9/film.mp4", title: "Film" }));
    const state = await until(async () => {
      const s = await cast.fetchCastState(device);
      return s?.state === "error" ? s : null;
    }, "the error report");
    expect(state).toMatchObject({ state: "error", error: "bad-descriptor", positionSeconds: 0 });
    expect($("receiver-idle").hidden).toBe(false);
    expect($("receiver-player").hidden).toBe(true);
  }, 30_000);

  it("forwards log lines in one batch of the last 64", async () => {
    await sleep(500);
    const before = host.calls.filter((c) => c === "receiver_log_lines").length;
    for (let i = 0; i < 100; i++) logger.info(`line ${i}`);
    await until(() => host.calls.filter((c) => c === "receiver_log_lines").length > before, "a flush", 5000);
    await sleep(600);
    expect(host.calls.filter((c) => c === "receiver_log_lines").length).toBe(before + 1);
  }, 30_000);
});
