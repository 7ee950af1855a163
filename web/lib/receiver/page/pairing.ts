// The receiver's pairing screen: its start (or the status when the start fails),
// the device name, the ranked addresses and the pair code, renewed when it expires.

import { getEffectiveReceiverDeviceName } from "../../platform/app-settings";
import { hasHost, invoke } from "../../platform/host";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { formatPairCode, formatReceiverAddress, rankReceiverAddresses } from "../../cast/receiver-shared";
import { startLogForwarding, stopLogForwarding } from "./log-forward";
import { $, type ReceiverPageState, type ReceiverStatusLike } from "./state";

export function applyReceiverStatus(s: ReceiverPageState, status: ReceiverStatusLike): void {
  const name = typeof status.name === "string" ? status.name : "";
  if (status.enabled === true && name) startLogForwarding(s);
  else stopLogForwarding(s);
  if (s.renewTimer !== null) clearTimeout(s.renewTimer);
  s.renewTimer = null;
  if (name) {
    const heading = $("receiver-device-name");
    if (heading) heading.textContent = name;
    const ready = $("receiver-ready");
    if (ready) ready.hidden = false;
  }
  const port = typeof status.port === "number" ? status.port : null;
  const ips = rankReceiverAddresses(Array.isArray(status.ips) ? status.ips.filter((x): x is string => typeof x === "string") : []);
  if (ips.length) {
    s.primaryAddress = formatReceiverAddress(ips[0]!, port);
    const block = $("receiver-addresses");
    if (block) {
      const main = document.createElement("div");
      main.className = "receiver-address-primary";
      main.textContent = s.primaryAddress;
      block.replaceChildren(main);
      if (ips.length > 1) {
        const more = document.createElement("div");
        more.className = "receiver-address-more";
        more.textContent = translate("receiver.idle.alsoReachable", { list: ips.slice(1).map((a) => formatReceiverAddress(a, port)).join("  \u00b7  ") });
        block.append(more);
      }
    }
  }
  s.pairCodeText = formatPairCode(typeof status.pairCode === "string" ? status.pairCode : null);
  const codeEl = $("receiver-pair-code");
  if (codeEl) codeEl.textContent = s.pairCodeText;
  s.ambient.setPairingInfo(s.primaryAddress, s.pairCodeText);
  const expires = status.pairCodeExpiresInSeconds;
  if (typeof expires === "number" && expires > 0) {
    s.renewTimer = setTimeout(() => {
      s.renewTimer = null;
      invoke<ReceiverStatusLike>("receiver_status").then(
        (next) => applyReceiverStatus(s, next),
        (e) => logger.warn("[xt:receiver] receiver_status refresh failed:", e),
      );
    }, (expires + 1) * 1000);
  }
}

export async function startReceiver(s: ReceiverPageState): Promise<void> {
  if (!hasHost()) return;
  const name = getEffectiveReceiverDeviceName();
  try {
    applyReceiverStatus(s, await invoke<ReceiverStatusLike>("receiver_start", name ? { name } : {}));
  } catch (e) {
    logger.warn("[xt:receiver] receiver_start failed:", e);
    try {
      applyReceiverStatus(s, await invoke<ReceiverStatusLike>("receiver_status"));
    } catch (e2) {
      logger.warn("[xt:receiver] receiver_status failed:", e2);
    }
  }
}
