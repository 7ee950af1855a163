// The guide channel mapping dialog and its guide-channel picker: every live
// channel with how it joins the guide (override, own tvg-id, name, none), and
// setting or clearing a channel's override.

import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { getActiveEntry, safeHttpUrl, ACTIVE_CHANGED_EVENT } from "../data/creds";
import { classifyTvgIdSource, effectiveTvgId, EPG_LOADED_EVENT, getAvailableEpgChannels } from "../data/epg-data";
import { escapeHtml } from "../platform/format";
import { LOCALE_CHANGED_EVENT, getLocale, translate } from "../platform/i18n";
import { ICON_INFO } from "../platform/icons";
import { ensureOverridesReady, readCachedLiveChannels } from "../data/live-catalog";
import { CHANNEL_EPG_CHANGED_EVENT, clearChannelEpgOverride, getChannelEpgOverride, setChannelEpgOverride } from "../data/preferences";
import { getDensityFactor } from "../platform/app-settings";
import { normalizeText } from "../platform/text";
import type { ChannelRecord } from "../data/tmdb-backfill";
import { matchesTokens, passesFilter, PICKER_MAX_ROWS, scoreGuideChannels, tokensOf, type MappingFilter, type TvgIdSource } from "./mapping";

const HIGHLIGHT_MS = 1200;
const OVERSCAN = 6;

const PILL: Record<TvgIdSource, [string, string]> = {
  override: ["epg.map.statusOverridden", "accent"],
  "tvg-id": ["epg.map.statusAuto", "good"],
  name: ["epg.map.statusAutoName", "warn"],
  none: ["epg.map.statusUnmapped", "bad"],
};

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

let playlistId = "";
let channels: ChannelRecord[] = [];
let searchTexts = new Map<number, string>();
let filtered: ChannelRecord[] = [];
let filter: MappingFilter = "all";
let picking: ChannelRecord | null = null;
let lastChanged: number | null = null;
let highlightTimer: ReturnType<typeof setTimeout> | undefined;
let renderToken = 0;
let searchTimer: ReturnType<typeof setTimeout> | undefined;
let pickTimer: ReturnType<typeof setTimeout> | undefined;
let scrollQueued = false;

const rowPx = () => Math.max(44, Math.round(60 * getDensityFactor()));
const fmt = (n: number) => new Intl.NumberFormat(getLocale()).format(n);

function applyFilter(): void {
  const tokens = tokensOf($<HTMLInputElement>("epg-map-search")?.value ?? "");
  filtered = channels.filter((c) => passesFilter(filter, classifyTvgIdSource(c, playlistId)) && matchesTokens(searchTexts.get(c.id) ?? "", tokens));
}

function rowHtml(c: ChannelRecord, idx: number, h: number): string {
  const source = classifyTvgIdSource(c, playlistId);
  const own = c.tvgId ? escapeHtml(c.tvgId) : escapeHtml(translate("epg.map.noTvgId"));
  const override = getChannelEpgOverride(playlistId, c.id);
  let sub = own;
  if (override) sub = `${own} <span class="epg-map__to accent">↪ ${escapeHtml(override)}</span>`;
  else if (source === "name") {
    const eff = effectiveTvgId(c, playlistId);
    if (eff !== (c.tvgId ?? "").toLowerCase()) sub = `${own} <span class="epg-map__to warn">↪ ${escapeHtml(eff)}</span>`;
  }
  const logo = c.logo ? safeHttpUrl(c.logo) : "";
  const [pillKey, tone] = PILL[source];
  return `<button type="button" class="epg-map__row" data-channel-id="${escapeHtml(String(c.id))}"${lastChanged === c.id ? ' data-just-changed="true"' : ""} style="top:${idx * h}px;height:${h}px">${
    logo ? `<img class="epg-map__logo" src="${escapeHtml(logo)}" alt="" loading="lazy" referrerpolicy="no-referrer">` : '<span class="epg-map__logo"></span>'
  }<span class="epg-map__text"><span class="epg-map__name">${escapeHtml(c.name)}</span><span class="epg-map__sub">${sub}</span></span><span class="epg-map__pill ${tone}">${escapeHtml(translate(pillKey))}</span></button>`;
}

function renderRows(): void {
  const list = $("epg-map-list");
  const spacer = list?.querySelector<HTMLElement>(".epg-map__spacer");
  if (!list || !spacer) return;
  const token = ++renderToken;
  const h = rowPx();
  const height = list.clientHeight || 400;
  const first = Math.max(0, Math.floor(list.scrollTop / h) - OVERSCAN);
  const last = Math.min(filtered.length, Math.ceil((list.scrollTop + height) / h) + OVERSCAN);
  if (token !== renderToken) return;
  let html = "";
  for (let i = first; i < last; i++) html += rowHtml(filtered[i]!, i, h);
  spacer.innerHTML = html;
}

/** A new search or filter starts from the top; an override change or a language switch keeps the list where it is. */
function renderList(keepScroll = false): void {
  const list = $("epg-map-list");
  const status = $("epg-map-status");
  if (!list || !status) return;
  applyFilter();
  const top = keepScroll ? list.scrollTop : 0;
  if (!filtered.length) {
    const key = channels.length ? "epg.map.listEmpty" : "epg.map.listEmptyPlaylist";
    list.scrollTop = 0;
    list.innerHTML = `<div class="epg-map__empty"><span class="lt-icon">${ICON_INFO}</span><p>${escapeHtml(translate(key))}</p></div>`;
    status.textContent = translate("epg.map.listStatus", { shown: fmt(0), total: fmt(channels.length) });
    return;
  }
  list.innerHTML = `<div class="epg-map__spacer" style="height:${filtered.length * rowPx()}px"></div>`;
  list.scrollTop = top;
  renderRows();
  status.textContent = translate("epg.map.listStatus", { shown: fmt(filtered.length), total: fmt(channels.length) });
}

function renderPicker(): void {
  const list = $("epg-pick-list");
  const status = $("epg-pick-status");
  if (!list || !status) return;
  const all = getAvailableEpgChannels(playlistId);
  if (!all.length) {
    list.innerHTML = `<div class="epg-map__empty"><span class="lt-icon">${ICON_INFO}</span><p>${escapeHtml(translate("epg.map.noEpgChannels"))}</p></div>`;
    status.textContent = "";
    return;
  }
  const ranked = scoreGuideChannels(all, $<HTMLInputElement>("epg-pick-search")?.value ?? "");
  if (!ranked.length) {
    list.innerHTML = `<div class="epg-map__empty"><span class="lt-icon">${ICON_INFO}</span><p>${escapeHtml(translate("epg.map.pickerEmpty"))}</p></div>`;
    status.textContent = translate("epg.map.pickerStatus", { shown: fmt(0), total: fmt(all.length) });
    return;
  }
  const current = picking ? getChannelEpgOverride(playlistId, picking.id).toLowerCase() : "";
  const shown = ranked.slice(0, PICKER_MAX_ROWS);
  list.innerHTML = shown
    .map(
      (e) =>
        `<button type="button" class="epg-pick__row${e.tvgId === current ? " current" : ""}" data-tvg-id="${escapeHtml(e.tvgId)}"${e.tvgId === current ? ' aria-current="true"' : ""}><span class="epg-map__text"><span class="epg-map__name">${escapeHtml(e.name)}</span><span class="epg-map__sub">${escapeHtml(e.tvgId)}</span></span><span class="epg-pick__count">${escapeHtml(translate("epg.map.programmeCount", { count: fmt(e.count) }))}</span></button>`,
    )
    .join("");
  status.textContent = translate("epg.map.pickerStatus", { shown: fmt(shown.length), total: fmt(all.length) });
}

function markChanged(id: number): void {
  lastChanged = id;
  clearTimeout(highlightTimer);
  highlightTimer = setTimeout(() => {
    lastChanged = null;
    if ($<HTMLDialogElement>("epg-map-dialog")?.open) renderRows();
  }, HIGHLIGHT_MS);
}

function openPicker(c: ChannelRecord): void {
  picking = c;
  const override = getChannelEpgOverride(playlistId, c.id);
  const clear = $<HTMLButtonElement>("epg-pick-clear");
  if (clear) clear.disabled = !override;
  const cur = $("epg-pick-current");
  if (cur) cur.textContent = translate("epg.map.pickerCurrent", { channel: c.name, tvgId: override || (c.tvgId ?? "").toLowerCase() || translate("epg.map.noTvgId") });
  const search = $<HTMLInputElement>("epg-pick-search");
  if (search) search.value = c.name;
  $<HTMLDialogElement>("epg-pick-dialog")?.showModal();
  search?.focus();
  search?.select();
  renderPicker();
}

export async function openMappingDialog(): Promise<void> {
  const dialog = $<HTMLDialogElement>("epg-map-dialog");
  const list = $("epg-map-list");
  if (!dialog || !list) return;
  list.innerHTML = `<p class="epg-map__loading">${escapeHtml(translate("common.loading"))}</p>`;
  const status = $("epg-map-status");
  if (status) status.textContent = "";
  if (!dialog.open) dialog.showModal();
  const entry = await getActiveEntry().catch(() => null);
  playlistId = entry?._id ?? "";
  channels = [];
  if (entry) {
    await ensureOverridesReady();
    channels = readCachedLiveChannels(entry._id);
  }
  requestAnimationFrame(() => {
    if (!dialog.open) return;
    searchTexts = new Map(channels.map((c) => [c.id, normalizeText(`${c.name} ${c.tvgId ?? ""}`)]));
    renderList();
    $("epg-map-search")?.focus();
  });
}

function closeBoth(): void {
  $<HTMLDialogElement>("epg-pick-dialog")?.close();
  $<HTMLDialogElement>("epg-map-dialog")?.close();
}

export function wireMappingDialog(): void {
  const dialog = $<HTMLDialogElement>("epg-map-dialog");
  const pick = $<HTMLDialogElement>("epg-pick-dialog");
  if (!dialog || !pick) return;
  $("epg-map-open")?.addEventListener("click", () => void openMappingDialog());
  $("epg-map-close")?.addEventListener("click", () => dialog.close());
  $("epg-pick-close")?.addEventListener("click", () => pick.close());
  for (const d of [dialog, pick]) d.addEventListener("click", (e) => e.target === d && d.close());
  attachDialogSpatialNav(dialog, { defaultElement: "#epg-map-search" });
  attachDialogSpatialNav(pick, { defaultElement: "#epg-pick-search" });
  $("epg-map-search")?.addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => renderList(), 80);
  });
  $("epg-pick-search")?.addEventListener("input", () => {
    clearTimeout(pickTimer);
    pickTimer = setTimeout(renderPicker, 80);
  });
  $("epg-map-filter")?.addEventListener("click", (e) => {
    const btn = (e.target as HTMLElement).closest<HTMLElement>("[data-filter]");
    if (!btn) return;
    filter = btn.dataset.filter as MappingFilter;
    for (const b of $("epg-map-filter")!.querySelectorAll<HTMLElement>("[data-filter]")) b.setAttribute("aria-checked", String(b === btn));
    renderList();
  });
  const list = $("epg-map-list");
  list?.addEventListener("scroll", () => {
    if (scrollQueued) return;
    scrollQueued = true;
    requestAnimationFrame(() => {
      scrollQueued = false;
      renderRows();
    });
  });
  list?.addEventListener("click", (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>("[data-channel-id]");
    const c = row && channels.find((x) => String(x.id) === row.dataset.channelId);
    if (c) openPicker(c);
  });
  $("epg-pick-list")?.addEventListener("click", (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>("[data-tvg-id]");
    if (!row || !picking) return;
    markChanged(picking.id);
    setChannelEpgOverride(playlistId, picking.id, row.dataset.tvgId!);
    pick.close();
  });
  $("epg-pick-clear")?.addEventListener("click", () => {
    if (!picking) return;
    markChanged(picking.id);
    clearChannelEpgOverride(playlistId, picking.id);
    pick.close();
  });
  document.addEventListener(CHANNEL_EPG_CHANGED_EVENT, () => dialog.open && renderList(true));
  for (const name of [EPG_LOADED_EVENT, LOCALE_CHANGED_EVENT]) {
    document.addEventListener(name, () => {
      if (pick.open) renderPicker();
      else if (dialog.open) renderList(true);
    });
  }
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => {
    closeBoth();
    playlistId = "";
    channels = [];
    picking = null;
  });
}
