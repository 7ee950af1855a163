// The channel edit dialog: rename, re-logo, renumber or hide one live channel
// through a per-playlist override that stays on this device and survives a
// playlist refresh (it is keyed by a stable channel key, not by position).

import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles, injectStyleOnce } from "../kit/dialog-styles";
import { translate } from "../platform/i18n";
import {
  CHANNEL_NUMBER_MAX,
  OVERRIDE_LOGO_MAX_LENGTH,
  channelOverrideKey,
  clearChannelOverride,
  getChannelOverride,
  overrideSourceFields,
  sanitizeOverrideLogo,
  setChannelOverride,
} from "../data/preferences";
import { showToast } from "../kit/toast";

export interface ChannelEditOptions {
  playlistId: string;
  channel: { name?: string | null; chno?: number | null; tvgId?: string | null; [k: string]: unknown };
  isM3U: boolean;
  providerName?: string | null;
  providerLogo?: string | null;
}

export interface ChannelEditResult {
  changed: boolean;
  reverted: boolean;
  hidden: boolean;
}

export const CHANNEL_EDIT_DIALOG_ID = "xt-channel-edit-dialog";
const NAME_MAX = 120;
const PREVIEW_DEBOUNCE_MS = 400;
const STYLE_ID = "_xt_channel_edit_styles";
const STYLES = `
.xt-chedit{width:min(30rem, calc(100vw - 2rem))}
.xt-chedit form{display:flex;flex-direction:column;gap:0.875rem;padding:1.25rem}
.xt-chedit__head{display:flex;gap:0.75rem;align-items:flex-start}
.xt-chedit__logo{flex:none;width:2.5rem;height:2.5rem;border-radius:0.5rem;background:var(--color-surface-3);object-fit:contain}
.xt-chedit__eyebrow{margin:0;font-size:0.6875rem;letter-spacing:0.1em;text-transform:uppercase;color:var(--color-fg-3)}
.xt-chedit__title{margin:0.125rem 0 0;font-size:1.0625rem;font-weight:600;overflow-wrap:anywhere}
.xt-chedit__note,.xt-chedit__hint,.xt-chedit__status{margin:0.25rem 0 0;font-size:0.75rem;color:var(--color-fg-3)}
.xt-chedit__status[data-bad="true"]{color:var(--color-bad)}
.xt-chedit label{display:flex;flex-direction:column;gap:0.25rem;font-size:0.8125rem;color:var(--color-fg-2)}
.xt-chedit input[type="text"],.xt-chedit input[type="url"],.xt-chedit input[type="number"]{min-height:2.5rem;padding:0 0.75rem;border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-bg);color:var(--color-fg);font:inherit;font-size:0.875rem}
.xt-chedit input:focus-visible{outline:none;border-color:var(--color-accent);box-shadow:0 0 0 3px var(--color-accent-soft)}
.xt-chedit__logo-row{display:flex;gap:0.75rem;align-items:center}
.xt-chedit__logo-row label{flex:1;min-width:0}
.xt-chedit__preview{flex:none;width:64px;height:64px;border-radius:0.75rem;background:var(--color-surface-2);display:flex;align-items:center;justify-content:center;overflow:hidden}
.xt-chedit__preview img{max-width:100%;max-height:100%;object-fit:contain}
.xt-chedit__check{flex-direction:row !important;align-items:center;gap:0.5rem !important;color:var(--color-fg) !important}
.xt-chedit__footer{display:flex;gap:0.5rem;justify-content:flex-end;flex-wrap:wrap}
.xt-chedit__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer}
.xt-chedit__btn:hover,.xt-chedit__btn:focus-visible{background:var(--color-surface-2);outline:none}
.xt-chedit__btn:focus-visible{border-color:var(--color-accent)}
.xt-chedit__btn[data-role="save"]{border-color:var(--color-accent);background:var(--color-accent);color:var(--color-bg);font-weight:600}
.xt-chedit__btn[data-role="reset"]{margin-inline-end:auto;color:var(--color-bad)}
.xt-chedit__btn:disabled{opacity:0.45;cursor:default}
`;

const NOTHING: ChannelEditResult = { changed: false, reverted: false, hidden: false };
let settleOpen: ((r: ChannelEditResult) => void) | null = null;

function ensureStyles(): void {
  ensureDialogStyles();
  injectStyleOnce(STYLE_ID, STYLES);
}

function esc(v: unknown): string {
  return String(v ?? "").replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function openChannelEditDialog(options: ChannelEditOptions): Promise<ChannelEditResult> {
  const { playlistId, channel, isM3U } = options;
  const key = channelOverrideKey(channel, isM3U);
  if (!playlistId || !key) return Promise.resolve({ ...NOTHING });
  settleOpen?.({ ...NOTHING });
  settleOpen = null;
  document.getElementById(CHANNEL_EDIT_DIALOG_ID)?.remove();
  ensureStyles();

  const stored = getChannelOverride(playlistId, key);
  const providerName = options.providerName || stored?.srcName || String(channel.name ?? "");
  const providerLogo = options.providerLogo || null;
  const d = document.createElement("dialog");
  d.id = CHANNEL_EDIT_DIALOG_ID;
  d.className = "xt-dialog xt-chedit";
  d.setAttribute("aria-labelledby", `${CHANNEL_EDIT_DIALOG_ID}-title`);
  const ownNumber = typeof channel.chno === "number" && Number.isFinite(channel.chno) ? String(channel.chno) : "";
  d.innerHTML =
    `<form method="dialog" novalidate>` +
    `<div class="xt-chedit__head">` +
    (providerLogo ? `<img class="xt-chedit__logo" alt="" referrerpolicy="no-referrer" data-role="provider-logo" />` : "") +
    `<div><p class="xt-chedit__eyebrow">${esc(translate("channelEdit.title"))}</p>` +
    `<h2 class="xt-chedit__title" id="${CHANNEL_EDIT_DIALOG_ID}-title">${esc(providerName)}</h2>` +
    `<p class="xt-chedit__note">${esc(translate("channelEdit.subtitle"))}</p></div></div>` +
    `<label>${esc(translate("channelEdit.nameLabel"))}<input type="text" data-role="name" maxlength="${NAME_MAX}" autocomplete="off" /></label>` +
    `<div class="xt-chedit__logo-row"><label>${esc(translate("channelEdit.logoLabel"))}` +
    `<input type="url" data-role="logo" maxlength="${OVERRIDE_LOGO_MAX_LENGTH}" placeholder="https://…" autocomplete="off" />` +
    `<span class="xt-chedit__status" data-role="logo-status" role="status"></span></label>` +
    `<div class="xt-chedit__preview" data-role="preview"></div></div>` +
    `<label>${esc(translate("channelEdit.numberLabel"))}<input type="number" data-role="chno" min="1" step="1" max="${CHANNEL_NUMBER_MAX}" placeholder="${esc(ownNumber)}" /></label>` +
    `<div><label class="xt-chedit__check"><input type="checkbox" data-role="hidden" />${esc(translate("channelEdit.hideLabel"))}</label>` +
    `<p class="xt-chedit__hint">${esc(translate("channelEdit.hideHint"))}</p></div>` +
    `<div class="xt-chedit__footer">` +
    `<button type="button" class="xt-chedit__btn" data-role="reset">${esc(translate("settings.channelOverrides.revert"))}</button>` +
    `<button type="button" class="xt-chedit__btn" data-role="cancel">${esc(translate("common.cancel"))}</button>` +
    `<button type="submit" class="xt-chedit__btn" data-role="save">${esc(translate("common.save"))}</button></div></form>`;
  const q = <T extends HTMLElement>(role: string) => d.querySelector<T>(`[data-role="${role}"]`)!;
  const nameIn = q<HTMLInputElement>("name");
  const logoIn = q<HTMLInputElement>("logo");
  const chnoIn = q<HTMLInputElement>("chno");
  const hiddenIn = q<HTMLInputElement>("hidden");
  const status = q<HTMLElement>("logo-status");
  const preview = q<HTMLElement>("preview");
  const reset = q<HTMLButtonElement>("reset");
  nameIn.placeholder = providerName;
  nameIn.value = stored?.name ?? "";
  logoIn.value = stored?.logo ?? "";
  chnoIn.value = stored?.chno ? String(stored.chno) : "";
  hiddenIn.checked = !!stored?.hidden;
  reset.disabled = !stored;
  if (providerLogo) d.querySelector<HTMLImageElement>('[data-role="provider-logo"]')!.src = providerLogo;

  const setStatus = (text: string, bad = false) => {
    status.textContent = text;
    status.dataset.bad = bad ? "true" : "false";
  };
  let previewSeq = 0;
  const runPreview = () => {
    const seq = ++previewSeq;
    const typed = logoIn.value.trim();
    const src = typed || providerLogo || "";
    preview.replaceChildren();
    if (!src) return setStatus("");
    const safe = sanitizeOverrideLogo(src);
    if (!safe) return setStatus(translate("channelEdit.logoInvalid"), true);
    setStatus(translate("channelEdit.logoLoading"));
    const img = new Image();
    img.alt = "";
    img.referrerPolicy = "no-referrer";
    img.onload = () => {
      if (seq === previewSeq) setStatus(translate(typed ? "channelEdit.logoPreview" : "channelEdit.logoProvider"));
    };
    img.onerror = () => {
      if (seq !== previewSeq) return;
      img.remove();
      setStatus(translate("channelEdit.logoFailed"), true);
    };
    img.src = safe;
    preview.appendChild(img);
  };
  let previewTimer: ReturnType<typeof setTimeout> | null = null;
  logoIn.addEventListener("input", () => {
    if (previewTimer) clearTimeout(previewTimer);
    previewTimer = setTimeout(runPreview, PREVIEW_DEBOUNCE_MS);
  });

  return new Promise<ChannelEditResult>((resolve) => {
    let result: ChannelEditResult = { ...NOTHING, hidden: !!stored?.hidden };
    let detach: (() => void) | undefined;
    let done = false;
    const settle = (r: ChannelEditResult) => {
      if (done) return;
      done = true;
      if (previewTimer) clearTimeout(previewTimer);
      detach?.();
      if (settleOpen === settleThis) settleOpen = null;
      d.remove();
      resolve(r);
    };
    const settleThis = (r: ChannelEditResult) => settle(r);
    settleOpen = settleThis;
    const close = () => {
      try {
        if (d.open) d.close();
        else settle(result);
      } catch {
        settle(result);
      }
    };
    d.addEventListener("close", () => settle(result));
    d.addEventListener("cancel", (ev) => {
      ev.preventDefault();
      close();
    });
    q("cancel").addEventListener("click", close);
    reset.addEventListener("click", () => {
      const before = getChannelOverride(playlistId, key);
      clearChannelOverride(playlistId, key);
      result = { changed: true, reverted: true, hidden: false };
      close();
      if (before)
        showToast({
          title: translate("channelEdit.revertToast", { name: providerName }),
          duration: 6000,
          action: { label: translate("common.undo"), onClick: () => setChannelOverride(playlistId, key, { ...before }) },
        });
    });
    d.querySelector("form")!.addEventListener("submit", (ev) => {
      ev.preventDefault();
      const logo = logoIn.value.trim();
      if (logo && !sanitizeOverrideLogo(logo)) {
        setStatus(translate("channelEdit.logoInvalid"), true);
        logoIn.focus();
        logoIn.select();
        return;
      }
      const name = nameIn.value.replace(/\s+/g, " ").trim();
      const chno = chnoIn.value.trim() === "" ? null : Number(chnoIn.value);
      const src = overrideSourceFields({ ...channel, name: providerName });
      setChannelOverride(playlistId, key, {
        name: name && name !== providerName ? name : null,
        logo: logo || null,
        chno: chno !== null && Number.isFinite(chno) ? chno : null,
        hidden: hiddenIn.checked,
        srcName: src.srcName,
        srcTvgId: src.srcTvgId,
      });
      result = { changed: true, reverted: false, hidden: hiddenIn.checked };
      close();
    });
    document.body.appendChild(d);
    detach = attachDialogSpatialNav(d, { defaultElement: `#${CHANNEL_EDIT_DIALOG_ID} [data-role="name"]` });
    try {
      d.showModal();
    } catch {
      settle({ ...NOTHING });
      return;
    }
    runPreview();
    nameIn.focus();
    nameIn.select();
  });
}
