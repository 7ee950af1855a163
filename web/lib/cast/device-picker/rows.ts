// The picker's list and scan line: saved TVs (online first) with Forget, then
// the newly found receivers with their reachability, probed once per scan.

import { formatAgo } from "../../platform/format";
import { ICON_TRASH, ICON_TV } from "../../platform/icons";
import type { DiscoveredReceiver } from "../receiver-discovery";
import { getSpatialNavigation } from "../../kit/spatial-navigation";
import { probeTvDevice, removeTvDevice, type TvDevice } from "../tv-cast";
import { addressesOf, el, icon, matches, t, type PickerPage } from "./state";

const REACH_LIMIT_MS = 2500;

function addressText(x: { host: string; port: number; hosts?: string[] }): HTMLElement {
  const span = el("span", "tvp-addr", `${x.host}:${x.port}`);
  const extra = addressesOf(x).length - 1;
  if (extra > 0) span.append(el("span", "tvp-more", ` +${extra}`));
  return span;
}

function reachBadge(state: "online" | "busy" | "unreachable" | undefined): HTMLElement {
  const meta = el("span", "tvp-meta");
  meta.dataset.role = "reach";
  if (state) {
    const dot = el("span", "tvp-dot");
    dot.dataset.state = state;
    meta.append(dot, document.createTextNode(t(state === "online" ? "cast.picker.online" : state === "busy" ? "cast.picker.busy" : "cast.picker.unreachable")));
  }
  return meta;
}

export const render = (pg: PickerPage) => {
  const { p, ui } = pg;
  const { list, scanText, scanLine, rescan, hint } = ui;
  const options = p.options;
  if (p.done) return;
  const newFound = p.found.filter((f) => !p.ownAddresses.has(`${f.host}:${f.port}`) && !p.saved.some((s) => matches(s, f)));
  const online = (s: TvDevice) => p.found.some((f) => matches(s, f));
  const savedRows = options.mode === "add" ? [] : [...p.saved].sort((a, b) => Number(online(b)) - Number(online(a)) || b.lastSeenAt - a.lastSeenAt);
  const focusedKey = (document.activeElement as HTMLElement | null)?.dataset?.key;
  list.replaceChildren();
  for (const s of savedRows) list.append(savedRow(pg, s, online(s)));
  for (const f of newFound) list.append(foundRow(pg, f));
  const rows = savedRows.length + newFound.length;
  list.hidden = rows === 0;
  scanText.replaceChildren();
  let status = "";
  if (p.scanning) status = t("cast.picker.searching");
  else if (p.scanFailed) status = t("cast.picker.scanFailed");
  else if (rows === 0) status = t("cast.picker.noTvsFound");
  else if (newFound.length === 0) status = t("cast.picker.noNewFound");
  if (p.scanning) scanText.append(el("span", "tvp-spinner"));
  if (status) scanText.append(document.createTextNode(status));
  scanLine.hidden = !status && !p.scanning;
  rescan.hidden = p.scanning;
  hint.hidden = p.scanning || p.scanFailed || rows > 0;
  if (focusedKey) list.querySelector<HTMLElement>(`[data-key="${CSS.escape(focusedKey)}"]`)?.focus();
  try {
    getSpatialNavigation()?.makeFocusable();
  } catch {
    // spatial navigation is optional
  }
};

const savedRow = (pg: PickerPage, s: TvDevice, isOnline: boolean) => {
  const { p } = pg;
  const li = el("li", "tvp-row");
  const btn = el("button", "tvp-pick");
  btn.type = "button";
  btn.dataset.role = "saved";
  btn.dataset.key = `saved:${s.id}`;
  const ic = icon(ICON_TV, "tvp-pick__icon");
  const text = el("span", "tvp-pick__text");
  text.append(el("span", "tvp-name", s.name), addressText(s));
  if (isOnline) text.append(reachBadge("online"));
  else {
    const ago = formatAgo(s.lastSeenAt);
    if (ago) text.append(el("span", "tvp-meta", t("cast.picker.lastUsed", { when: ago })));
  }
  const err = el("span", "tvp-rowerr", t("cast.pair.unreachable"));
  err.hidden = true;
  err.dataset.role = "row-error";
  text.append(err);
  btn.append(ic, text);
  btn.addEventListener("click", async () => {
    btn.disabled = true;
    ic.dataset.busy = "";
    err.hidden = true;
    const info = await probeTvDevice(s.host, s.port, s.hosts);
    if (p.done) return;
    if (info && info !== "busy") return pg.hooks.finish(s);
    btn.disabled = false;
    delete ic.dataset.busy;
    err.textContent = t(info === "busy" ? "cast.pair.busy" : "cast.pair.unreachable");
    err.hidden = false;
  });
  const forget = el("button", "tvp-forget");
  forget.type = "button";
  forget.dataset.role = "forget";
  forget.setAttribute("aria-label", `${t("cast.picker.forget")} ${s.name}`);
  forget.title = t("cast.picker.forget");
  forget.append(icon(ICON_TRASH, ""));
  forget.addEventListener("click", () => {
    removeTvDevice(s.id);
    p.saved = p.saved.filter((x) => x.id !== s.id);
    render(pg);
  });
  li.append(btn, forget);
  return li;
};

const foundRow = (pg: PickerPage, f: DiscoveredReceiver) => {
  const { p, ui } = pg;
  const { list, hostF, portF, codeF, form, toggle } = ui;
  const li = el("li", "tvp-row");
  const btn = el("button", "tvp-pick");
  btn.type = "button";
  btn.dataset.role = "found";
  btn.dataset.key = `found:${f.id || f.host}:${f.port}`;
  const text = el("span", "tvp-pick__text");
  const addr = `${f.host}:${f.port}`;
  text.append(el("span", "tvp-name", f.name), addressText(f), reachBadge(p.reach.get(addr)));
  btn.append(icon(ICON_TV, "tvp-pick__icon"), text, el("span", "tvp-pairlabel", t("cast.picker.pair")));
  btn.addEventListener("click", () => {
    hostF.input.value = f.host;
    portF.input.value = String(f.port);
    p.chosen = { hosts: addressesOf(f), id: f.id };
    form.hidden = false;
    toggle.hidden = true;
    codeF.input.focus();
  });
  if (!p.probed.has(addr)) {
    p.probed.add(addr);
    const generation = p.generation;
    const limit = new Promise<null>((r) => setTimeout(() => r(null), REACH_LIMIT_MS));
    void Promise.race([probeTvDevice(f.host, f.port, f.hosts), limit]).then((info) => {
      if (p.done || generation !== p.generation || !list.isConnected) return;
      p.reach.set(addr, info === "busy" ? "busy" : info ? "online" : "unreachable");
      for (const b of list.querySelectorAll<HTMLElement>('[data-role="found"]')) {
        if (b.dataset.key === `found:${f.id || f.host}:${f.port}`) b.querySelector('[data-role="reach"]')?.replaceWith(reachBadge(p.reach.get(addr)));
      }
    });
  }
  li.append(btn);
  return li;
};
