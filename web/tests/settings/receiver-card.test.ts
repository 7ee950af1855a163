// The settings page's TV receiver card against the real receiver of
// tolva-bridge in its own network namespace, with the sender modules pairing.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";
import { RECEIVER, sleep, until, invoke } from "../support/receiver-support";
import { inline, tablerNodes } from "../../lib/platform/icons";
import eyeGlyph from "@tabler/icons/outline/eye.svg?raw";
import eyeOffGlyph from "@tabler/icons/outline/eye-off.svg?raw";

// The markup as the page's parser writes it back.
const parsedSvg = (markup: string) => {
  const box = document.createElement("div");
  box.innerHTML = markup;
  return box.innerHTML;
};

let host: BridgeHost;
let cast: typeof import("../../lib/cast/tv-cast");

const $ = (id: string) => document.getElementById(id)!;
const hidden = (id: string) => $(id).classList.contains("hidden");
const modeBtn = (v: "on" | "off") => document.querySelector<HTMLButtonElement>(`.receiver-mode-btn[data-receiver="${v}"]`)!;

describe.skipIf(!bridgeAvailable)("TV receiver settings card against the real receiver", () => {
  beforeAll(async () => {
    host = installBridgeHost({ netnsAddresses: [`${RECEIVER}/24`] });
    document.body.innerHTML = `<div id="card-casting"><div id="card-tv-receiver"></div><div id="card-play-on-tv"></div></div>`;
    localStorage.setItem("xt_receiver_mode", "0");
    localStorage.setItem("xt_receiver_name", "Study TV");
    vi.resetModules();
    cast = await import("../../lib/cast/tv-cast");
    await cast.tvKeysReady();
    (await import("../../lib/settings/receiver-card")).startReceiverCard();
  }, 30_000);

  afterAll(async () => {
    await invoke("receiver_stop").catch(() => {});
    await host?.close();
  }, 30_000);

  it("switches receiving on: status, ranked addresses with the port, code hidden until revealed", async () => {
    expect(modeBtn("off").getAttribute("aria-pressed")).toBe("true");
    expect(hidden("receiver-status-block")).toBe(true);
    modeBtn("on").click();
    await until(() => !hidden("receiver-status-block"), "the running receiver");
    expect(localStorage.getItem("xt_receiver_mode")).not.toBe("0");
    expect($("receiver-status-line-text").textContent).toBe("This device is visible as Study TV");
    expect(hidden("receiver-live-badge")).toBe(false);
    expect($("receiver-summary-status").textContent).toBe("Receiving as Study TV");
    expect(hidden("receiver-summary-status")).toBe(false); // the card is closed
    expect($("receiver-pair-code-display").textContent).toBe("••• •••");
    // The reveal button's icon and label follow the code: an open eye to show it, a struck-out eye to hide it.
    const face = () => $("receiver-code-reveal").querySelector<HTMLElement>('[data-role="reveal-icon"]');
    const faces = { show: inline(tablerNodes(eyeGlyph)), hide: inline(tablerNodes(eyeOffGlyph)) };
    const expectFace = (icon: "show" | "hide", label: string) => {
      expect(face()?.dataset.icon).toBe(icon);
      expect(face()?.innerHTML).toBe(parsedSvg(faces[icon]));
      expect($("receiver-code-reveal").textContent).toBe(label);
    };
    expectFace("show", "Show pair code");
    $("receiver-code-reveal").click();
    const status = await invoke<{ pairCode: string; port: number }>("receiver_status");
    expect($("receiver-pair-code-display").textContent).toBe(`${status.pairCode.slice(0, 3)} ${status.pairCode.slice(3)}`);
    expectFace("hide", "Hide pair code");
    $("receiver-regenerate-btn").click();
    const next = await until(() => {
      const shown = $("receiver-pair-code-display").textContent!.replace(" ", "");
      return shown !== status.pairCode && /^\d{6}$/.test(shown) ? shown : null;
    }, "the new code, still revealed");
    expect(next).toMatch(/^\d{6}$/);
    expect(hidden("receiver-firewall-warning")).toBe(true); // never queried off Windows
  }, 30_000);

  it("lists a sender that pairs and removes it after asking; its next command is refused", async () => {
    expect(hidden("receiver-no-devices")).toBe(false);
    const s = await invoke<{ pairCode: string; port: number }>("receiver_regenerate_code");
    await sleep(800);
    const device = await cast.pairTvDevice({ host: RECEIVER, port: s.port, code: s.pairCode });
    await until(() => document.querySelector("#receiver-paired-list .rc-paired__name")?.textContent === cast.senderDeviceName(), "the paired row");
    expect(hidden("receiver-no-devices")).toBe(true);
    expect($("card-tv-receiver").innerHTML).not.toContain(device.key);
    document.querySelector<HTMLButtonElement>('#receiver-paired-list [data-role="revoke"]')!.click();
    const dialog = await until(() => document.querySelector<HTMLDialogElement>("dialog[open]"), "the confirm dialog");
    expect(dialog.textContent).toContain(`Remove ${cast.senderDeviceName()}? It will need to pair again.`);
    dialog.querySelector<HTMLButtonElement>('[data-role="confirm"]')!.click();
    await until(() => !document.querySelector("#receiver-paired-list li"), "the row to go");
    await expect(cast.castPause(device)).rejects.toBeInstanceOf(cast.CastAuthError);
  }, 30_000);

  it("renames after 600 ms without input, and switching off stops the receiver", async () => {
    const input = $("receiver-device-name-input") as HTMLInputElement;
    input.value = "Attic TV";
    input.dispatchEvent(new Event("input"));
    await sleep(300);
    expect(localStorage.getItem("xt_receiver_name")).toBe("Study TV");
    await until(() => $("receiver-status-line-text").textContent === "This device is visible as Attic TV", "the new name");
    expect(localStorage.getItem("xt_receiver_name")).toBe("Attic TV");
    modeBtn("off").click();
    await until(() => hidden("receiver-status-block"), "the stopped receiver");
    expect((await invoke<{ enabled: boolean }>("receiver_status")).enabled).toBe(false);
    expect(hidden("receiver-live-badge")).toBe(true);
  }, 30_000);
});
