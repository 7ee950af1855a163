// The picker's content: heading, the list of TVs, the scan line, the empty hint
// and the pairing form (address, port, six-digit code), filled in as asked.

import { ICON_CLOSE, ICON_TV } from "../../platform/icons";
import type { TvDevice } from "../tv-cast";
import { DIALOG_ID } from "./styles";
import { el, icon, t, type PickerUi, type TvDevicePickerOptions } from "./state";

const DEFAULT_PORT = 47815;

export function buildContent(d: HTMLDialogElement, options: TvDevicePickerOptions, saved: TvDevice[]): PickerUi {
  d.replaceChildren();
  const root = el("div", "tvp");
  const head = el("div", "tvp-head");
  const headText = el("div", "tvp-head__text");
  const title = el("h2", "tvp-title", t(options.mode === "add" ? "cast.picker.addTitle" : "cast.picker.title"));
  title.id = `${DIALOG_ID}-title`;
  headText.append(title, el("p", "tvp-sub", options.contentTitle || ""));
  const closeBtn = el("button", "tvp-close");
  closeBtn.type = "button";
  closeBtn.setAttribute("aria-label", t("common.cancel"));
  closeBtn.append(icon(ICON_CLOSE, ""));
  head.append(icon(ICON_TV, "tvp-head__icon"), headText, closeBtn);

  const list = el("ul", "tvp-list");
  list.dataset.role = "list";
  const scanLine = el("div", "tvp-scan");
  const scanText = el("span", "tvp-scan__text");
  scanText.setAttribute("role", "status");
  const rescan = el("button", "tvp-btn", t("cast.picker.rescan"));
  rescan.type = "button";
  rescan.dataset.role = "rescan";
  scanLine.append(scanText, rescan);
  const hint = el("p", "tvp-hint", t("cast.picker.emptyHint"));

  const toggle = el("button", "tvp-btn", t("cast.picker.addTv"));
  toggle.type = "button";
  toggle.dataset.role = "toggle";
  const form = el("form", "tvp-form");
  form.noValidate = true;
  const field = (name: string, labelKey: string, wide: boolean, attrs: Record<string, string>) => {
    const wrap = el("div", wide ? "tvp-field tvp-field--wide" : "tvp-field");
    const input = el("input");
    input.id = `${DIALOG_ID}-${name}`;
    input.name = name;
    for (const [k, v] of Object.entries(attrs)) input.setAttribute(k, v);
    const label = el("label", "", t(labelKey));
    label.htmlFor = input.id;
    const err = el("p", "tvp-err");
    err.id = `${input.id}-error`;
    input.setAttribute("aria-describedby", err.id);
    wrap.append(label, input, err);
    return { wrap, input, err };
  };
  const hostF = field("host", "cast.picker.host", false, { type: "text", autocomplete: "off", spellcheck: "false", placeholder: "192.168.1.20" });
  const portF = field("port", "cast.picker.port", false, { type: "text", inputmode: "numeric", autocomplete: "off" });
  const codeF = field("code", "cast.picker.code", true, { type: "text", inputmode: "numeric", autocomplete: "one-time-code", maxlength: "6", placeholder: "000000" });
  const formErr = el("p", "tvp-err");
  formErr.setAttribute("role", "alert");
  const pairBtn = el("button", "tvp-btn tvp-btn--primary", t("cast.picker.pair"));
  pairBtn.type = "submit";
  const actions = el("div", "tvp-actions");
  actions.append(formErr, pairBtn);
  form.append(hostF.wrap, portF.wrap, codeF.wrap, actions);
  root.append(head, list, scanLine, hint, toggle, form);
  d.append(root);

  // Pair again names the TV: its form shows at once, filled in.
  const formShown = options.mode === "add" || saved.length === 0 || !!options.prefillHost;
  form.hidden = !formShown;
  toggle.hidden = formShown;
  hostF.input.value = options.prefillHost || "";
  portF.input.value = String(options.prefillPort || DEFAULT_PORT);

  return { closeBtn, list, scanLine, scanText, rescan, hint, toggle, form, hostF, portF, codeF, formErr, pairBtn };
}
