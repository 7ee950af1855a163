// The "Play on TV" picker: the paired TVs and the receivers a LAN scan finds,
// with pairing of a new one by address and six-digit code. Resolves once with
// the chosen (or newly paired) TvDevice, or null when the user closes it.

// This file is the picker's wiring; its concerns live in device-picker/,
// around one state per opening (device-picker/state.ts).

import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles, injectStyleOnce } from "../kit/dialog-styles";
import { hasHost, invoke } from "../platform/host";
import { LOCALE_CHANGED_EVENT } from "../platform/i18n";
import { deviceKnownHostEntries, listTvDevices, type TvDevice } from "./tv-cast";
import { buildContent } from "./device-picker/content";
import { bindPairing } from "./device-picker/pairing";
import { render } from "./device-picker/rows";
import { scan } from "./device-picker/scan";
import type { Picker, PickerPage, TvDevicePickerOptions } from "./device-picker/state";
import { DIALOG_ID, STYLE_ID, STYLES } from "./device-picker/styles";

export type { TvDevicePickerOptions } from "./device-picker/state";

let dialogEl: HTMLDialogElement | null = null;
let detachNav: (() => void) | undefined;

function findOrCreateDialog(): HTMLDialogElement {
  if (dialogEl && dialogEl.isConnected) return dialogEl;
  detachNav?.();
  ensureDialogStyles();
  injectStyleOnce(STYLE_ID, STYLES);
  const d = document.createElement("dialog");
  d.id = DIALOG_ID;
  d.className = "xt-dialog";
  d.setAttribute("aria-labelledby", `${DIALOG_ID}-title`);
  document.body.append(d);
  dialogEl = d;
  return d;
}

export function openTvDevicePicker(options: TvDevicePickerOptions = {}): Promise<TvDevice | null> {
  return new Promise<TvDevice | null>((resolve) => {
    if (typeof document === "undefined" || !document.body) return resolve(null);
    const d = findOrCreateDialog();
    const saved = options.mode === "add" ? [] : listTvDevices();
    const p: Picker = {
      dialog: d,
      options,
      saved,
      knownHosts: listTvDevices().flatMap(deviceKnownHostEntries),
      found: [],
      scanning: false,
      scanFailed: false,
      ownAddresses: new Set(),
      reach: new Map(),
      probed: new Set(),
      generation: 0,
      chosen: null,
      cancelScan: null,
      done: false,
    };

    const ui = buildContent(d, options, saved);
    const pg: PickerPage = { p, ui, hooks: { finish } };

    bindPairing(pg);
    ui.rescan.addEventListener("click", () => scan(pg, true));

    // ---- closing ----
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        finish(null);
      }
    };
    const onBackdrop = (e: MouseEvent) => {
      if (e.target === d) finish(null);
    };
    const onClose = () => finish(null);
    const onLocale = () => {
      if (p.done) return;
      teardown();
      openTvDevicePicker(options).then(resolve, () => resolve(null));
    };
    const teardown = () => {
      p.done = true;
      p.cancelScan?.();
      d.removeEventListener("keydown", onKey);
      d.removeEventListener("click", onBackdrop);
      d.removeEventListener("close", onClose);
      document.removeEventListener(LOCALE_CHANGED_EVENT, onLocale);
      try {
        if (d.open) d.close();
      } catch {
        d.removeAttribute("open");
      }
    };
    function finish(result: TvDevice | null) {
      if (p.done) return;
      teardown();
      resolve(result);
    }
    ui.closeBtn.addEventListener("click", () => finish(null));
    d.addEventListener("keydown", onKey);
    d.addEventListener("click", onBackdrop);
    d.addEventListener("close", onClose);
    document.addEventListener(LOCALE_CHANGED_EVENT, onLocale);

    render(pg);
    scan(pg, false);
    detachNav?.();
    detachNav = attachDialogSpatialNav(d, {
      defaultElement: `#${DIALOG_ID} [data-role="saved"], #${DIALOG_ID} [data-role="found"], #${DIALOG_ID} [data-role="toggle"]:not([hidden]), #${DIALOG_ID}-host`,
    });
    try {
      if (!d.open) d.showModal();
    } catch {
      finish(null);
      return;
    }

    if (hasHost()) {
      invoke<{ port?: unknown; ips?: unknown }>("receiver_status").then(
        (status) => {
          if (typeof status?.port !== "number" || !Array.isArray(status.ips) || status.ips.length === 0) return;
          for (const ip of status.ips) if (typeof ip === "string") p.ownAddresses.add(`${ip}:${status.port}`);
          render(pg);
        },
        () => {},
      );
    }
    const first = ui.list.querySelector<HTMLElement>('[data-role="saved"]') ?? ui.list.querySelector<HTMLElement>('[data-role="found"]');
    (first ?? ui.hostF.input).focus();
  });
}
