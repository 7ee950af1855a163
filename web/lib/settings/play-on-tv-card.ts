// The settings page's "Play on TV" card (inside the Casting surface): the TVs
// this device is paired with and whether each still answers and still trusts
// it, adding a TV through the picker, forgetting one, and the current cast
// with its Stop button. Shown only inside the program.

import { confirmDialog } from "../kit/confirm-dialog";
import { injectStyleOnce } from "../kit/dialog-styles";
import { castCardSummary, el } from "./cast-card";
import { formatAgo } from "../platform/format";
import { hasHost } from "../platform/host";
import { translate } from "../platform/i18n";
import { ICON_TRASH, ICON_TV } from "../platform/icons";
import { logger } from "../platform/log";
import {
  CAST_SESSION_EVENT,
  castStop,
  getCastSession,
  listTvDevices,
  probeTvDeviceAuthorized,
  removeTvDevice,
  sessionAsDevice,
  TV_DEVICES_EVENT,
  type TvDevice,
} from "../cast/tv-cast";

const STYLE_ID = "_xt_play_on_tv_card_styles";
const STYLES = `
#card-play-on-tv .potv-list{display:flex;flex-direction:column;gap:0.5rem;margin:0.5rem 0 0;padding:0;list-style:none}
#card-play-on-tv .potv-row{display:flex;align-items:center;gap:0.75rem;padding:0.625rem 0.75rem;border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-surface-2)}
#card-play-on-tv .potv-icon{flex:none;display:inline-flex;color:var(--color-fg-2);font-size:1.1rem}
#card-play-on-tv .potv-text{flex:1;min-width:0;display:flex;flex-direction:column;gap:0.125rem}
#card-play-on-tv .potv-name{font-size:0.875rem;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#card-play-on-tv .potv-addr,#card-play-on-tv .potv-seen{font-size:0.75rem;color:var(--color-fg-3)}
#card-play-on-tv .potv-addr{direction:ltr;unicode-bidi:isolate;text-align:start}
#card-play-on-tv .potv-status{display:inline-flex;align-items:center;gap:0.375rem;font-size:0.75rem;color:var(--color-fg-2);white-space:nowrap}
#card-play-on-tv .potv-dot{width:0.5rem;height:0.5rem;border-radius:50%;border:1.5px solid var(--color-fg-3);box-sizing:border-box}
#card-play-on-tv .potv-dot[data-state="online"]{background:var(--color-ok, #22c55e);border-color:var(--color-ok, #22c55e)}
#card-play-on-tv .potv-dot[data-state="unauthorized"],#card-play-on-tv .potv-dot[data-state="busy"]{background:var(--color-warn);border-color:var(--color-warn)}
#card-play-on-tv .potv-session{margin:0.5rem 0 0;padding:0.75rem;border-radius:0.75rem;border:1px solid var(--color-accent);display:flex;align-items:center;gap:0.75rem}
#card-play-on-tv .potv-session__text{flex:1;min-width:0;display:flex;flex-direction:column;gap:0.125rem}
#card-play-on-tv .potv-session__line{font-size:0.875rem;font-weight:600}
#card-play-on-tv .potv-session__title{font-size:0.8rem;color:var(--color-fg-2);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#card-play-on-tv > details > .settings-row__title{margin-block-start:0.75rem}
#card-play-on-tv .hidden{display:none !important}
`;

const t = (key: string, vars?: Record<string, unknown>) => translate(key, vars);

function icon(svg: string, cls: string): HTMLElement {
  const s = el("span", { class: cls, "aria-hidden": "true" });
  s.innerHTML = svg; // built-in icon markup
  return s;
}

function buildMarkup(host: HTMLElement): void {
  const details = el("details", { id: "card-play-on-tv-details", class: "settings-details" });
  const summary = castCardSummary({
    titleKey: "settings.playOnTv.title",
    helperKey: "settings.playOnTv.helper",
    helperId: "play-on-tv-summary-helper",
    statusId: "play-on-tv-summary-status",
    badgeId: "play-on-tv-live-badge",
    badgeKey: "settings.playOnTv.badgeCasting",
  });
  const session = el("div", { id: "play-on-tv-session", class: "potv-session hidden" });
  const sText = el("div", { class: "potv-session__text" });
  sText.append(el("span", { id: "play-on-tv-session-line", class: "potv-session__line" }), el("span", { id: "play-on-tv-session-title", class: "potv-session__title" }));
  session.append(icon(ICON_TV, "potv-icon"), sText, el("button", { id: "play-on-tv-stop", type: "button", class: "btn" }, t("settings.playOnTv.stopCasting")));
  const listTitle = el("p", { class: "settings-row__title" }, t("settings.playOnTv.devices"));
  const list = el("ul", { id: "play-on-tv-list", class: "potv-list" });
  const empty = el("p", { id: "play-on-tv-empty", class: "settings-row__helper hidden" }, t("settings.playOnTv.noDevices"));
  const actions = el("div", { class: "settings-actions" });
  actions.append(el("button", { id: "play-on-tv-add", type: "button", class: "btn" }, t("settings.playOnTv.addDevice")));
  details.append(summary, session, listTitle, list, empty, actions);
  host.replaceChildren(details);
}

export function startPlayOnTvCard(): void {
  const host = document.getElementById("card-play-on-tv");
  if (!host || !hasHost() || host.dataset.started === "1") return;
  host.dataset.started = "1";
  injectStyleOnce(STYLE_ID, STYLES);
  buildMarkup(host);
  const $ = (id: string) => document.getElementById(id)!;
  const details = $("card-play-on-tv-details") as HTMLDetailsElement;
  const rows = new Map<string, HTMLElement>();
  let generation = 0;

  const renderSession = () => {
    const s = getCastSession();
    $("play-on-tv-live-badge").classList.toggle("hidden", !s);
    $("play-on-tv-summary-helper").classList.toggle("hidden", !!s);
    const status = $("play-on-tv-summary-status");
    status.classList.toggle("hidden", !s);
    status.textContent = s ? t("settings.playOnTv.castingTo", { device: s.deviceName }) : "";
    $("play-on-tv-session").classList.toggle("hidden", !s);
    if (!s) return;
    $("play-on-tv-session-line").textContent = t(s.title ? "settings.playOnTv.castingTo" : "settings.playOnTv.connectedTo", { device: s.deviceName });
    const title = $("play-on-tv-session-title");
    title.textContent = s.title;
    title.classList.toggle("hidden", !s.title);
  };

  const setStatus = (row: HTMLElement, state: "checking" | "online" | "unauthorized" | "busy" | "unreachable") => {
    const status = row.querySelector<HTMLElement>('[data-role="status"]')!;
    const dot = el("span", { class: "potv-dot", "data-state": state });
    const key = { checking: "settings.playOnTv.checking", online: "settings.playOnTv.online", unauthorized: "settings.playOnTv.needsPairing", busy: "cast.picker.busy", unreachable: "settings.playOnTv.offline" }[state];
    status.replaceChildren(dot, document.createTextNode(t(key)));
    status.dataset.state = state;
  };

  const renderList = () => {
    const devices = listTvDevices().sort((a, b) => b.lastSeenAt - a.lastSeenAt);
    const list = $("play-on-tv-list");
    list.replaceChildren();
    rows.clear();
    for (const d of devices) {
      const li = el("li", { class: "potv-row", "data-device-id": d.id });
      const text = el("div", { class: "potv-text" });
      text.append(el("span", { class: "potv-name" }, d.name), el("span", { class: "potv-addr" }, `${d.host}:${d.port}`));
      const ago = formatAgo(d.lastSeenAt);
      if (ago) text.append(el("span", { class: "potv-seen" }, t("cast.picker.lastUsed", { when: ago })));
      const status = el("span", { class: "potv-status", "data-role": "status" });
      const remove = el("button", { type: "button", class: "btn", "data-role": "remove", "aria-label": `${t("settings.playOnTv.remove")} ${d.name}` });
      remove.append(icon(ICON_TRASH, "btn-icon"), el("span", {}, t("settings.playOnTv.remove")));
      remove.addEventListener("click", () => void removeDevice(d));
      li.append(icon(ICON_TV, "potv-icon"), text, status, remove);
      setStatus(li, "checking");
      rows.set(d.id, li);
      list.append(li);
    }
    list.classList.toggle("hidden", devices.length === 0);
    $("play-on-tv-empty").classList.toggle("hidden", devices.length > 0);
  };

  const check = () => {
    const mine = ++generation;
    for (const d of listTvDevices()) {
      const row = rows.get(d.id);
      if (row) setStatus(row, "checking");
      void probeTvDeviceAuthorized(d).then((state) => {
        if (mine !== generation) return;
        const r = rows.get(d.id);
        if (r) setStatus(r, state);
      });
    }
  };

  async function removeDevice(d: TvDevice): Promise<void> {
    const ok = await confirmDialog({
      message: t("settings.playOnTv.removeConfirm", { name: d.name }),
      confirmLabel: t("settings.playOnTv.remove"),
      destructive: true,
    });
    if (ok) removeTvDevice(d.id);
  }

  $("play-on-tv-stop").addEventListener("click", async () => {
    const s = getCastSession();
    if (!s) return;
    try {
      await castStop(sessionAsDevice(s));
    } catch (e) {
      logger.warn("[settings:play-on-tv] stop failed:", e instanceof Error ? e.message : String(e));
    }
  });
  $("play-on-tv-add").addEventListener("click", async () => {
    try {
      const { openTvDevicePicker } = await import("../cast/tv-device-dialog");
      const device = await openTvDevicePicker({ mode: "add" });
      if (device) {
        renderList();
        check();
      }
    } catch (e) {
      logger.warn("[settings:play-on-tv] add failed:", e instanceof Error ? e.message : String(e));
    }
  });
  details.addEventListener("toggle", () => {
    if (details.open) check();
  });
  document.addEventListener(TV_DEVICES_EVENT, () => {
    renderList();
    if (details.open) check();
  });
  document.addEventListener(CAST_SESSION_EVENT, renderSession);
  renderList();
  renderSession();
}
