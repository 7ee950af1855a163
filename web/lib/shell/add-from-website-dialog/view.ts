// The "Add from website" dialog's views: the address field, the progress line,
// the stream rows with their badges, the naming step and the failure message.
import { safeHttpUrl } from "../../data/creds";
import { escapeHtml } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { ICON_WORLD } from "../../platform/icons";
import type { Session, View } from "./session";
import { candidateShortName, candidateWhere } from "./urls";

const t = (key: string, vars?: Record<string, unknown>) => escapeHtml(translate(key, vars));

const header = (id: string) => `
  <div class="xt-afw__head">
    <span class="xt-afw__icon" aria-hidden="true">${ICON_WORLD}</span>
    <div>
      <h2 class="xt-afw__title" id="${id}-title">${t("sniffer.dialog.title")}</h2>
      <p class="xt-afw__sub">${t("sniffer.dialog.subtitle")}</p>
    </div>
  </div>`;

const btn = (role: string, key: string, primary = false, extra = "", vars?: Record<string, unknown>) =>
  `<button type="button" class="xt-afw__btn" data-role="${role}"${primary ? " data-primary" : ""}${extra}>${t(key, vars)}</button>`;

const rowMeta = (s: Session, i: number) => {
  const c = s.candidates[i];
  const badges = [
    `<span class="xt-afw__badge" data-kind="${c.kind}">${t(c.kind === "hls" ? "sniffer.results.hls" : "sniffer.results.dash")}</span>`,
  ];
  if (c.isMaster || s.masters.has(i)) badges.push(`<span class="xt-afw__badge xt-afw__badge--master" data-role="master">${t("sniffer.results.master")}</span>`);
  const label = s.labels.get(i);
  if (label) badges.push(`<span class="xt-afw__chip" data-role="quality">${escapeHtml(label)}</span>`);
  return `<span class="xt-afw__line">${badges.join("")}<span class="xt-afw__name">${escapeHtml(candidateShortName(c.url))}</span></span>
    <span class="xt-afw__where">${escapeHtml(candidateWhere(c.url))}</span>`;
};

export function render(s: Session): void {
  const { d, id } = s;
  if (s.closed) return;
  let content = header(id);
  let focus = "button";
  switch (s.view.name) {
    case "input":
      content += `
        <div class="xt-afw__field">
          <label class="xt-afw__label" for="${id}-url">${t("sniffer.urlLabel")}</label>
          <input id="${id}-url" type="url" inputmode="url" spellcheck="false" autocomplete="off" placeholder="${t("sniffer.urlPlaceholder")}" value="${escapeHtml(s.view.url)}" />
          <p class="xt-afw__error" role="alert" data-role="error">${s.view.error ? escapeHtml(s.view.error) : ""}</p>
        </div>
        <div class="xt-afw__footer">${btn("cancel", "common.cancel")}${btn("start", "sniffer.startBtn", true)}</div>`;
      focus = `#${id}-url`;
      break;
    case "progress":
      content += `
        <div class="xt-afw__progress" role="status" aria-live="polite" data-role="progress" data-stage="${s.view.stage}">
          <span class="xt-afw__spinner" aria-hidden="true"></span>
          <span>${t(s.view.stage === "loading" ? "sniffer.progress.loading" : "sniffer.progress.waiting")}</span>
        </div>
        <div class="xt-afw__footer">${btn("cancel", "common.cancel")}</div>`;
      break;
    case "results": {
      const rows = s.candidates
        .map(
          (c, i) => `
          <li class="xt-afw__row" data-index="${i}">
            <input type="checkbox" class="xt-afw__check" data-role="select" data-index="${i}" aria-label="${t("sniffer.results.selectAria", { name: candidateShortName(c.url) })}"${s.selection.has(i) ? " checked" : ""} />
            <button type="button" class="xt-afw__pick" data-role="pick" data-index="${i}">${rowMeta(s, i)}</button>
          </li>`,
        )
        .join("");
      content += `
        <p class="xt-afw__label">${t("sniffer.results.title")}</p>
        <ul class="xt-afw__list" data-role="results">${rows}</ul>
        <div class="xt-afw__footer">${btn("cancel", "common.cancel")}${btn("add-selected", "sniffer.results.addSelected", true, s.selection.size ? "" : " hidden", { count: s.selection.size })}</div>`;
      focus = `#${id} [data-role="pick"]`;
      break;
    }
    case "name": {
      const logo = safeHttpUrl(s.favicon ?? "");
      content += `
        <div class="xt-afw__named">
          ${logo ? `<img class="xt-afw__logo" data-role="logo" alt="${t("sniffer.name.logoAlt")}" src="${escapeHtml(logo)}" />` : ""}
          <div class="xt-afw__field" style="flex:1">
            <label class="xt-afw__label" for="${id}-name">${t("sniffer.name.label")}</label>
            <input id="${id}-name" type="text" autocomplete="off" placeholder="${t("sniffer.name.placeholder")}" value="${escapeHtml(s.view.defaultName)}" />
          </div>
        </div>
        <p class="xt-afw__hint">${t("sniffer.name.hint")}</p>
        <div class="xt-afw__footer">${btn("back", "sniffer.backBtn")}${btn("save-custom", "sniffer.saveToCustomBtn")}${btn("save", "sniffer.saveBtn", true)}</div>`;
      focus = `#${id}-name`;
      break;
    }
    case "failure": {
      const key = s.view.reason === "drm" ? "sniffer.error.drm" : s.view.reason === "launch" ? "sniffer.error.launch" : "sniffer.error.empty";
      content += `
        <p class="xt-afw__message" role="alert" data-role="failure" data-reason="${s.view.reason}">${t(key)}</p>
        <div class="xt-afw__footer">${btn("back", "sniffer.backBtn")}${btn("cancel", "common.cancel")}</div>`;
      break;
    }
  }
  d.innerHTML = `<div class="xt-afw__body">${content}</div>`;
  const logo = d.querySelector<HTMLImageElement>('[data-role="logo"]');
  logo?.addEventListener("error", () => logo.remove(), { once: true });
  const target = d.querySelector<HTMLElement>(focus) ?? d.querySelector<HTMLElement>("button");
  // The render's own focus is no request to probe a row.
  s.rendering = true;
  try {
    target?.focus();
  } finally {
    s.rendering = false;
  }
}

export function refreshRow(s: Session, i: number): void {
  if (s.view.name !== "results") return;
  const pick = s.d.querySelector<HTMLElement>(`[data-role="pick"][data-index="${i}"]`);
  if (pick) pick.innerHTML = rowMeta(s, i);
}

export function show(s: Session, next: View): void {
  s.view = next;
  render(s);
}
