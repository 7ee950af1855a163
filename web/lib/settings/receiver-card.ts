// The settings page's "TV receiver" card (inside the Casting surface): turns
// receiving on and off, chooses the start-on-receiver-screen setting, names
// the receiver, shows its addresses and pair code (hidden until revealed),
// lists and removes the paired senders, and opens the receiver screen. The
// firewall warning belongs to Windows and is never queried elsewhere.

import {
  getEffectiveReceiverDeviceName,
  getReceiverBootEnabled,
  getReceiverId,
  getReceiverDeviceName,
  getReceiverModeEnabled,
  setReceiverBootEnabled,
  setReceiverDeviceName,
  setReceiverModeEnabled,
} from "../platform/app-settings";
import { confirmDialog } from "../kit/confirm-dialog";
import { injectStyleOnce } from "../kit/dialog-styles";
import { castCardSummary, el } from "./cast-card";
import { hasHost, invoke, listen } from "../platform/host";
import { translate } from "../platform/i18n";
import { ICON_COPY, inline, tablerNodes } from "../platform/icons";
import eyeGlyph from "@tabler/icons/outline/eye.svg?raw";
import eyeOffGlyph from "@tabler/icons/outline/eye-off.svg?raw";
import { logger } from "../platform/log";
import { formatPairCode, formatReceiverAddress, rankReceiverAddresses } from "../cast/receiver-shared";
import { advertiseReceiver, stopAdvertisingReceiver } from "../cast/receiver-discovery";
import { startReceiverKeepAlive, stopReceiverKeepAlive } from "../cast/receiver-keep-alive";

interface PairedDeviceLike {
  key?: unknown;
  deviceName?: unknown;
  createdAt?: unknown;
}

interface StatusLike {
  enabled?: unknown;
  name?: unknown;
  port?: unknown;
  ips?: unknown;
  pairCode?: unknown;
  pairedDevices?: unknown;
}

const STYLE_ID = "_xt_receiver_card_styles";
const NAME_WAIT_MS = 600;
// The reveal button's two faces: an open eye offers to show the code, a struck-out one to hide it.
const ICON_SHOW_CODE = inline(tablerNodes(eyeGlyph));
const ICON_HIDE_CODE = inline(tablerNodes(eyeOffGlyph));
const STYLES = `
#card-tv-receiver .rc-row{display:flex;align-items:center;justify-content:space-between;gap:1rem;padding:0.625rem 0;border-block-start:1px solid var(--color-line-soft)}
#card-tv-receiver .rc-row__text{min-width:0;display:flex;flex-direction:column;gap:0.125rem}
#card-tv-receiver .rc-seg{display:inline-flex;gap:0.25rem;padding:0.25rem;border:1px solid var(--color-line);border-radius:0.75rem}
#card-tv-receiver .rc-seg button{min-height:2rem;padding:0 0.75rem;border:1px solid transparent;border-radius:0.5rem;background:transparent;color:var(--color-fg-2);font:inherit;font-size:0.8125rem;cursor:pointer}
#card-tv-receiver .rc-seg button[aria-pressed="true"]{border-color:var(--color-accent);color:var(--color-fg);background:var(--color-accent-soft, var(--color-surface-2))}
#card-tv-receiver .rc-input{min-height:2.5rem;min-width:14rem;padding:0 0.75rem;border:1px solid var(--color-line);border-radius:0.625rem;background:var(--color-bg);color:var(--color-fg);font:inherit;font-size:0.875rem}
#card-tv-receiver .rc-block{margin-block-start:0.5rem;padding:0.75rem;border-radius:0.75rem;background:var(--color-surface-2);display:flex;flex-direction:column;gap:0.625rem}
#card-tv-receiver .rc-status{font-size:0.875rem;font-weight:600}
#card-tv-receiver .rc-label{font-size:0.75rem;color:var(--color-fg-3)}
#card-tv-receiver .rc-addresses{display:flex;flex-wrap:wrap;gap:0.375rem}
#card-tv-receiver .rc-address{display:inline-flex;align-items:center;gap:0.375rem;min-height:2rem;padding:0 0.625rem;border:1px solid var(--color-line);border-radius:999px;background:var(--color-surface);color:var(--color-fg);font:inherit;font-size:0.8125rem;font-variant-numeric:tabular-nums;cursor:pointer;direction:ltr}
#card-tv-receiver .rc-code-row{display:flex;align-items:center;gap:0.5rem;flex-wrap:wrap}
#card-tv-receiver .rc-code{font-size:1.5rem;font-weight:700;letter-spacing:0.12em;font-variant-numeric:tabular-nums;direction:ltr;color:var(--color-fg-3)}
#card-tv-receiver .rc-code[data-revealed="true"]{color:var(--color-accent)}
#card-tv-receiver .rc-paired{display:flex;flex-direction:column;gap:0.375rem;margin:0;padding:0;list-style:none}
#card-tv-receiver .rc-paired li{display:flex;align-items:center;gap:0.75rem;justify-content:space-between}
#card-tv-receiver .rc-paired__name{font-size:0.875rem;font-weight:600}
#card-tv-receiver .rc-paired__date{font-size:0.75rem;color:var(--color-fg-3)}
#card-tv-receiver .hidden{display:none !important}
`;

const t = (key: string, vars?: Record<string, unknown>) => translate(key, vars);

function seg(id: string, cls: string, attr: string, labelKey: string): HTMLElement {
  const wrap = el("div", { id, class: "rc-seg", role: "group", "aria-label": t(labelKey) });
  for (const v of ["on", "off"]) {
    wrap.append(el("button", { type: "button", class: cls, [attr]: v, "aria-pressed": "false" }, t(`settings.receiver.${v}`)));
  }
  return wrap;
}

function row(titleKey: string, helperKey: string | null, control: HTMLElement): HTMLElement {
  const r = el("div", { class: "rc-row" });
  const text = el("div", { class: "rc-row__text" });
  text.append(el("span", { class: "settings-row__title" }, t(titleKey)));
  if (helperKey) text.append(el("span", { class: "settings-row__helper" }, t(helperKey)));
  r.append(text, control);
  return r;
}

function buildMarkup(host: HTMLElement): void {
  const details = el("details", { id: "card-tv-receiver-details", class: "settings-details" });
  const summary = castCardSummary({
    titleKey: "settings.receiver.title",
    helperKey: "settings.receiver.helperLong",
    helperId: "receiver-summary-helper",
    statusId: "receiver-summary-status",
    badgeId: "receiver-live-badge",
    badgeKey: "settings.receiver.on",
  });
  const nameInput = el("input", { id: "receiver-device-name-input", class: "rc-input", type: "text", autocomplete: "off", placeholder: t("settings.receiver.deviceNamePlaceholder") });
  const block = el("div", { id: "receiver-status-block", class: "rc-block hidden" });
  const firewall = el("div", { id: "receiver-firewall-warning", class: "settings-note settings-note--warn hidden" });
  firewall.append(
    el("p", { id: "receiver-firewall-warning-title" }),
    el("p", { id: "receiver-firewall-warning-body" }),
    el("button", { id: "receiver-firewall-allow-btn", type: "button", class: "btn" }, t("settings.receiver.firewall.allow")),
  );
  const codeRow = el("div", { class: "rc-code-row" });
  codeRow.append(
    el("span", { id: "receiver-pair-code-display", class: "rc-code", "data-revealed": "false" }, "••• •••"),
    el("button", { id: "receiver-code-reveal", type: "button", class: "btn" }),
    el("button", { id: "receiver-regenerate-btn", type: "button", class: "btn" }, t("settings.receiver.regenerate")),
  );
  block.append(
    el("p", { id: "receiver-status-line-text", class: "rc-status" }),
    el("p", { id: "receiver-discoverable-line", class: "settings-row__helper hidden" }),
    firewall,
    el("span", { class: "rc-label" }, t("settings.receiver.addressLabel")),
    el("div", { id: "receiver-addresses-list", class: "rc-addresses" }),
    el("span", { class: "rc-label" }, t("settings.receiver.code")),
    codeRow,
    el("span", { class: "rc-label" }, t("settings.receiver.pairedDevices")),
    el("ul", { id: "receiver-paired-list", class: "rc-paired" }),
    el("p", { id: "receiver-no-devices", class: "settings-row__helper hidden" }, t("settings.receiver.noDevices")),
  );
  const actions = el("div", { class: "settings-actions" });
  actions.append(el("button", { id: "receiver-open-screen", type: "button", class: "btn" }, t("settings.receiver.openScreen")));
  details.append(
    summary,
    row("settings.receiver.label", "settings.receiver.helperLong", seg("receiver-mode-toggle", "receiver-mode-btn", "data-receiver", "settings.receiver.label")),
    row("settings.receiver.boot.title", "settings.receiver.boot.helper", seg("receiver-boot-toggle", "receiver-boot-btn", "data-receiver-boot", "settings.receiver.boot.label")),
    row("settings.receiver.deviceName", "settings.receiver.deviceNameHelper", nameInput),
    block,
    el("p", { id: "settings-receiver-screensaver-hint", class: "hidden" }),
    actions,
  );
  host.replaceChildren(details);
}

export function startReceiverCard(): void {
  const host = document.getElementById("card-tv-receiver");
  if (!host || !hasHost() || host.dataset.started === "1") return;
  host.dataset.started = "1";
  injectStyleOnce(STYLE_ID, STYLES);
  buildMarkup(host);
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  const details = $<HTMLDetailsElement>("card-tv-receiver-details");
  const nameInput = $<HTMLInputElement>("receiver-device-name-input");
  let revealed = false;
  let code = "";
  let running = false;
  let nameTimer: ReturnType<typeof setTimeout> | null = null;

  const markButtons = () => {
    for (const b of document.querySelectorAll<HTMLElement>(".receiver-mode-btn")) b.setAttribute("aria-pressed", String((b.dataset.receiver === "on") === getReceiverModeEnabled()));
    for (const b of document.querySelectorAll<HTMLElement>(".receiver-boot-btn")) b.setAttribute("aria-pressed", String((b.dataset.receiverBoot === "on") === getReceiverBootEnabled()));
  };
  const summaryLine = () => {
    const showStatus = running && !details.open;
    $("receiver-summary-status").classList.toggle("hidden", !showStatus);
    $("receiver-summary-helper").classList.toggle("hidden", showStatus);
  };
  const drawCode = () => {
    const display = $("receiver-pair-code-display");
    display.textContent = revealed ? formatPairCode(code) : "••• •••";
    display.dataset.revealed = String(revealed);
    const btn = $("receiver-code-reveal");
    const face = el("span", { class: "btn-icon", "aria-hidden": "true", "data-role": "reveal-icon", "data-icon": revealed ? "hide" : "show" });
    face.innerHTML = revealed ? ICON_HIDE_CODE : ICON_SHOW_CODE; // built-in icon markup
    btn.replaceChildren(face, el("span", {}, t(revealed ? "settings.receiver.hideCode" : "settings.receiver.showCode")));
  };

  function apply(status: StatusLike): void {
    const name = typeof status.name === "string" ? status.name : "";
    nameInput.placeholder = nameInput.value ? t("settings.receiver.deviceNamePlaceholder") : name || t("settings.receiver.deviceNamePlaceholder");
    running = status.enabled === true;
    $("receiver-status-block").classList.toggle("hidden", !running);
    $("receiver-live-badge").classList.toggle("hidden", !running);
    $("receiver-summary-status").textContent = running ? t("settings.receiver.statusReceiving", { name }) : "";
    summaryLine();
    if (!running) {
      $("receiver-firewall-warning").classList.add("hidden");
      return;
    }
    $("receiver-status-line-text").textContent = t("settings.receiver.statusVisibleAs", { name });
    const port = typeof status.port === "number" ? status.port : null;
    const list = $("receiver-addresses-list");
    list.replaceChildren();
    const ips = Array.isArray(status.ips) ? status.ips.filter((x): x is string => typeof x === "string") : [];
    for (const ip of rankReceiverAddresses(ips)) {
      const text = formatReceiverAddress(ip, port);
      const b = el("button", { type: "button", class: "rc-address", title: t("settings.receiver.copyAddress"), "aria-label": `${t("settings.receiver.copyAddress")} ${text}` });
      b.append(el("span", {}, text));
      const ic = el("span", { "aria-hidden": "true" });
      ic.innerHTML = ICON_COPY; // built-in icon markup
      b.append(ic);
      b.addEventListener("click", async () => {
        try {
          const { writeClipboardText } = await import("../platform/clipboard");
          await writeClipboardText(text);
          const { toastSuccess } = await import("../kit/toast");
          toastSuccess(t("toast.copyOk"));
        } catch (e) {
          logger.warn("[settings:receiver] clipboard write failed:", e instanceof Error ? e.message : String(e));
        }
      });
      list.append(b);
    }
    code = typeof status.pairCode === "string" ? status.pairCode : "";
    drawCode();
    const paired = (Array.isArray(status.pairedDevices) ? status.pairedDevices : []) as PairedDeviceLike[];
    const ul = $("receiver-paired-list");
    ul.replaceChildren();
    for (const d of paired) {
      const deviceName = typeof d.deviceName === "string" ? d.deviceName : "";
      const li = el("li");
      const text = el("div", { class: "rc-row__text" });
      const created = typeof d.createdAt === "string" ? new Date(d.createdAt) : null;
      text.append(el("span", { class: "rc-paired__name" }, deviceName));
      if (created && !Number.isNaN(created.getTime())) text.append(el("span", { class: "rc-paired__date" }, t("settings.receiver.pairedOn", { date: created.toLocaleDateString() })));
      const remove = el("button", { type: "button", class: "btn", "data-role": "revoke" }, t("settings.receiver.revoke"));
      const key = typeof d.key === "string" ? d.key : "";
      remove.addEventListener("click", async () => {
        const ok = await confirmDialog({ message: t("settings.receiver.revokeConfirm", { deviceName }), confirmLabel: t("settings.receiver.revoke"), destructive: true });
        if (!ok) return;
        try {
          await invoke("receiver_revoke_device", { key });
          await refresh();
        } catch (e) {
          logger.warn("[settings:receiver] receiver_revoke_device failed:", e);
        }
      });
      li.append(text, remove);
      ul.append(li);
    }
    $("receiver-no-devices").classList.toggle("hidden", paired.length > 0);
  }

  async function refresh(): Promise<void> {
    try {
      apply(await invoke<StatusLike>("receiver_status"));
    } catch (e) {
      logger.warn("[settings:receiver] receiver_status failed:", e);
    }
  }

  async function switchMode(on: boolean): Promise<void> {
    setReceiverModeEnabled(on);
    markButtons();
    if (on) {
      const name = getEffectiveReceiverDeviceName();
      let status: StatusLike;
      try {
        status = await invoke<StatusLike>("receiver_start", name ? { name } : {});
      } catch (e) {
        logger.warn("[settings:receiver] receiver_start failed:", e);
        setReceiverModeEnabled(false);
        markButtons();
        const { toastError } = await import("../kit/toast");
        toastError(t("settings.receiver.startFailed"));
        return;
      }
      if (!getReceiverModeEnabled()) {
        await invoke("receiver_stop").catch((e) => logger.warn("[settings:receiver] receiver_stop failed:", e));
        await refresh();
        return;
      }
      apply(status);
      // The mobile keep-alive and advertising calls; they do nothing on this platform.
      startReceiverKeepAlive(name);
      if (typeof status?.port === "number") advertiseReceiver(name, status.port, getReceiverId());
      return;
    }
    try {
      await invoke("receiver_stop");
      await refresh();
      stopReceiverKeepAlive();
      stopAdvertisingReceiver();
    } catch (e) {
      logger.warn("[settings:receiver] receiver_stop failed:", e);
    }
  }

  for (const b of document.querySelectorAll<HTMLElement>(".receiver-mode-btn")) b.addEventListener("click", () => void switchMode(b.dataset.receiver === "on"));
  for (const b of document.querySelectorAll<HTMLElement>(".receiver-boot-btn"))
    b.addEventListener("click", () => {
      setReceiverBootEnabled(b.dataset.receiverBoot === "on");
      markButtons();
    });
  nameInput.value = getReceiverDeviceName();
  nameInput.addEventListener("input", () => {
    if (nameTimer !== null) clearTimeout(nameTimer);
    nameTimer = setTimeout(async () => {
      nameTimer = null;
      const name = nameInput.value;
      setReceiverDeviceName(name);
      if (!getReceiverModeEnabled()) return;
      try {
        apply(await invoke<StatusLike>("receiver_set_name", { name }));
      } catch (e) {
        logger.warn("[settings:receiver] receiver_set_name failed:", e);
      }
    }, NAME_WAIT_MS);
  });
  $("receiver-code-reveal").addEventListener("click", () => {
    revealed = !revealed;
    drawCode();
  });
  $("receiver-regenerate-btn").addEventListener("click", async () => {
    try {
      apply(await invoke<StatusLike>("receiver_regenerate_code"));
      const { toastSuccess } = await import("../kit/toast");
      toastSuccess(t("settings.receiver.regenerated"));
    } catch (e) {
      logger.warn("[settings:receiver] receiver_regenerate_code failed:", e);
    }
  });
  $("receiver-open-screen").addEventListener("click", () => location.assign("/receiver"));
  details.addEventListener("toggle", summaryLine);
  markButtons();
  drawCode();
  void refresh();
  void listen<StatusLike>("xt:receiver-status", (e) => apply(e.payload ?? {})).catch(() => {});
  void listen("xt:receiver-paired", () => void refresh()).catch(() => {});
}
