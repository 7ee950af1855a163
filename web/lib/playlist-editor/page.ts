// The custom playlist editor (/playlist-editor?id=…): the source browser on
// one side, the playlist's groups and channels on the other, four dialogs.
// Every change is one undo step and is saved automatically; leaving the page
// saves what changed since the last save, and nothing when nothing changed.

import { getDensityFactor } from "../platform/app-settings";
import { invalidateEntry } from "../data/cache";
import { ensureLive, loadCustomPlaylistSources } from "../data/catalog";
import { confirmDialog } from "../kit/confirm-dialog";
import { setCachedImage } from "../kit/img-cache";
import { ENTRIES_UPDATED_EVENT, entryToCreds, getEntries, updateEntry, type PlaylistEntry } from "../data/creds";
import {
  addCustomChannels,
  loadCustomDoc,
  removeCustomChannels,
  renameCustomGroup,
  reorderCustomGroups,
  resolveCustomChannels,
  saveCustomDoc,
  type CustomChannel,
  type CustomPlaylistDoc,
} from "../data/custom-playlist";
import { moveCustomChannel } from "../data/custom-playlist";
import { loadStreamProbe } from "../data/diagnostic";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { applyTranslations, initI18n, LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { ICON_ARROW_DOWN, ICON_ARROW_UP, ICON_GRIP, ICON_PENCIL, ICON_TRASH } from "../platform/icons";
import { logger, redact } from "../platform/log";
import type { ChannelRecord } from "../data/tmdb-backfill";
import { toastError, toastSuccess, toastWarn } from "../kit/toast";
import {
  additionsFor,
  applyDetails,
  applySelection,
  countMatches,
  currentName,
  detailsOf,
  directChannelFromForm,
  filterSourceChannels,
  groupsToRender,
  moveWithinGroup,
  replaceInNames,
  sourceCategories,
  swapGroups,
  UndoHistory,
  type SelectionState,
} from "./model";

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

type LinkStatus = "pending" | "ok" | "fail";

interface EditorState {
  id: string;
  entry: PlaylistEntry | null;
  doc: CustomPlaylistDoc;
  undo: UndoHistory;
  resolvedDoc: CustomPlaylistDoc | null;
  resolved: Map<string, ChannelRecord>;
  sourceId: string;
  catalog: ChannelRecord[];
  view: ChannelRecord[];
  selection: SelectionState;
  editingKey: string | null;
  links: Map<string, LinkStatus>;
  checking: AbortController | null;
  progress: { done: number; total: number };
  /** The document differs from the last one saved (or could not be saved). */
  dirty: boolean;
  /** The name typed but not yet saved. */
  pendingTitle: string | null;
}

const state: EditorState = {
  id: "",
  entry: null,
  doc: { version: 1, nextId: 1, groups: [], channels: [] },
  undo: new UndoHistory(),
  resolvedDoc: null,
  resolved: new Map(),
  sourceId: "",
  catalog: [],
  view: [],
  selection: { selected: new Set(), anchor: -1 },
  editingKey: null,
  links: new Map(),
  checking: null,
  progress: { done: 0, total: 0 },
  dirty: false,
  pendingTitle: null,
};

/** For tests in the real web view. */
declare global {
  interface Window {
    __xtEditor?: { state: EditorState; flush: () => Promise<void> };
  }
}

// ---- timers ----

function debounced(fn: () => void, ms: number): { schedule: () => void; cancel: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    schedule: () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        fn();
      }, ms);
    },
    cancel: () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}

const saveTimer = debounced(() => void saveNow(), 300);
const resolveTimer = debounced(() => void resolveAndRender(), 250);
const titleTimer = debounced(() => void saveTitle(), 400);
const searchTimer = debounced(() => applyFilter(), 150);

// ---- save ----

async function saveNow(): Promise<void> {
  saveTimer.cancel();
  if (!state.entry || !state.dirty) return;
  const doc = state.doc;
  try {
    const ok = await saveCustomDoc(state.id, doc);
    if (!ok) {
      toastError(translate("editor.toastSaveFailed"));
      return;
    }
    if (state.doc === doc) state.dirty = false;
    invalidateEntry(state.id);
    document.dispatchEvent(new CustomEvent(ENTRIES_UPDATED_EVENT));
  } catch (e) {
    logger.warn("[xt:editor] save failed:", message(e));
    toastError(translate("editor.toastSaveFailed"));
  }
}

async function saveTitle(): Promise<void> {
  titleTimer.cancel();
  const title = state.pendingTitle;
  if (!state.entry || title === null) return;
  state.pendingTitle = null;
  if (!title || title === state.entry.title) return;
  state.entry.title = title;
  try {
    await updateEntry(state.id, { title });
  } catch (e) {
    logger.warn("[xt:editor] title save failed:", message(e));
    toastError(translate("editor.toastSaveFailed"));
  }
}

async function flush(): Promise<void> {
  if (!state.entry) return;
  try {
    await Promise.all([saveTitle(), saveNow()]);
  } catch (e) {
    logger.warn("[xt:editor] teardown flush failed:", message(e));
  }
}

// ---- commit and undo ----

function commit(next: CustomPlaylistDoc): void {
  if (!state.undo.push(state.doc, next)) return;
  apply(next);
}

function apply(doc: CustomPlaylistDoc): void {
  state.doc = doc;
  state.dirty = true;
  $("editor-channel-count").textContent = translate("editor.channelCount", { count: doc.channels.length });
  renderPlaylist();
  updateUndo();
  saveTimer.schedule();
  resolveTimer.schedule();
}

function undo(): void {
  const previous = state.undo.pop();
  if (!previous) return;
  apply(previous);
}

function updateUndo(): void {
  $<HTMLButtonElement>("editor-undo-btn").disabled = state.undo.size === 0;
}

// ---- resolution ----

async function resolveAndRender(): Promise<void> {
  const doc = state.doc;
  let records: ChannelRecord[];
  try {
    const sources = await loadCustomPlaylistSources(doc);
    if (state.doc !== doc) return;
    records = resolveCustomChannels(doc, sources);
  } catch (e) {
    logger.warn("[xt:editor] resolve failed:", message(e));
    return;
  }
  if (state.doc !== doc) return;
  // resolveCustomChannels answers in group order; keys come back through ids.
  const byId = new Map(doc.channels.map((c) => [c.id, c.key]));
  const map = new Map<string, ChannelRecord>();
  for (const r of records) {
    const key = byId.get(r.id);
    if (key !== undefined) map.set(key, r);
  }
  state.resolved = map;
  state.resolvedDoc = doc;
  renderPlaylist();
}

// ---- the playlist ----

function iconButton(label: string, icon: string, onClick: () => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "editor-icon-btn";
  b.title = label;
  b.setAttribute("aria-label", label);
  b.innerHTML = icon;
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    onClick();
  });
  return b;
}

function linkMark(key: string): HTMLElement {
  const mark = document.createElement("span");
  mark.className = "editor-link-mark";
  const status = state.links.get(key);
  if (!status) {
    mark.setAttribute("aria-hidden", "true");
    return mark;
  }
  const label = translate(status === "pending" ? "editor.linkStatusChecking" : status === "ok" ? "editor.linkStatusOk" : "editor.linkStatusFail");
  mark.dataset.status = status;
  mark.setAttribute("role", "img");
  mark.setAttribute("aria-label", label);
  mark.title = label;
  return mark;
}

/** A row's logo box: the logo loaded lazily through the image cache, without referrer, gone when it fails. */
export function channelLogo(url: string | null | undefined): HTMLElement {
  const logo = document.createElement("span");
  logo.className = "editor-logo";
  if (url) {
    const img = document.createElement("img");
    img.loading = "lazy";
    img.referrerPolicy = "no-referrer";
    img.alt = "";
    img.addEventListener("error", () => img.remove(), { once: true });
    logo.append(img);
    setCachedImage(img, url, "logo");
  }
  return logo;
}

function channelRow(channel: CustomChannel, index: number, count: number, groups: readonly string[]): HTMLElement {
  const record = state.resolved.get(channel.key);
  const row = document.createElement("li");
  row.className = "editor-row";
  row.draggable = true;
  row.dataset.key = channel.key;

  const grip = document.createElement("span");
  grip.className = "editor-grip";
  grip.title = translate("editor.dragHandleLabel");
  grip.innerHTML = ICON_GRIP;
  row.append(grip, linkMark(channel.key));

  row.append(channelLogo(record?.logo || channel.overrides?.logo));

  const name = document.createElement("input");
  name.type = "text";
  name.className = "field-input editor-name";
  // Channel names are mostly Latin text: their own direction keeps "[FR] Name" in order in Arabic and Urdu.
  name.dir = "auto";
  name.value = channel.overrides?.name || record?.name || "";
  name.placeholder = record?.name || "";
  name.setAttribute("aria-label", translate("editor.nameLabel"));
  name.addEventListener("change", () => {
    const text = name.value.trim();
    commitPatch(channel.key, text || null);
  });
  row.append(name);

  if (record?.unresolved) {
    const badge = document.createElement("span");
    badge.className = "editor-badge";
    badge.textContent = translate("editor.unresolvedBadge");
    row.append(badge);
  }

  const select = document.createElement("select");
  select.className = "field-input editor-group-select";
  select.setAttribute("aria-label", translate("editor.moveToGroupLabel"));
  for (const g of groups) {
    const o = document.createElement("option");
    o.value = g;
    o.textContent = g;
    o.selected = g === channel.group;
    select.append(o);
  }
  select.addEventListener("change", () => {
    if (select.value && select.value !== channel.group) commit(moveCustomChannel(state.doc, channel.key, null, select.value));
  });
  row.append(select);

  const up = iconButton(translate("editor.moveUp"), ICON_ARROW_UP, () => commit(moveWithinGroup(state.doc, channel.key, -1)));
  up.disabled = index === 0;
  const down = iconButton(translate("editor.moveDown"), ICON_ARROW_DOWN, () => commit(moveWithinGroup(state.doc, channel.key, 1)));
  down.disabled = index === count - 1;
  const details = iconButton(translate("editor.editDetails"), ICON_PENCIL, () => openDetails(channel.key));
  const remove = iconButton(translate("editor.removeChannel"), ICON_TRASH, () => void removeChannel(channel.key));
  remove.classList.add("editor-icon-btn--danger");
  row.append(up, down, details, remove);

  row.addEventListener("dragstart", (e) => {
    row.dataset.dragging = "true";
    e.dataTransfer?.setData("text/plain", channel.key);
    if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
  });
  row.addEventListener("dragend", () => (row.dataset.dragging = "false"));
  row.addEventListener("dragover", (e) => {
    e.preventDefault();
    e.stopPropagation();
    row.dataset.dropTarget = "true";
  });
  row.addEventListener("dragleave", () => (row.dataset.dropTarget = "false"));
  row.addEventListener("drop", (e) => {
    e.preventDefault();
    e.stopPropagation();
    row.dataset.dropTarget = "false";
    const key = e.dataTransfer?.getData("text/plain");
    if (key && key !== channel.key) commit(moveCustomChannel(state.doc, key, channel.key, channel.group));
  });
  return row;
}

// Rows are kept between renders and reused while what they show is the same
// (the channel, its place in the group, the group list, the resolved name and
// logo, the link status), so a move or an undo rebuilds only the rows it changed.
interface KeptRow {
  look: string;
  channel: CustomChannel;
  row: HTMLElement;
}
let keptRows = new Map<string, KeptRow>();
let nextKeptRows = new Map<string, KeptRow>();

function rowFor(channel: CustomChannel, index: number, count: number, groups: readonly string[]): HTMLElement {
  const record = state.resolved.get(channel.key);
  const look = JSON.stringify([index, count, groups, record?.name ?? null, record?.logo ?? null, !!record?.unresolved, state.links.get(channel.key) ?? null]);
  const kept = keptRows.get(channel.key);
  const row = kept && kept.channel === channel && kept.look === look ? kept.row : channelRow(channel, index, count, groups);
  nextKeptRows.set(channel.key, { look, channel, row });
  return row;
}

function commitPatch(key: string, name: string | null): void {
  const channel = state.doc.channels.find((c) => c.key === key);
  if (!channel || (channel.overrides?.name ?? null) === name) return;
  commit({ ...state.doc, channels: state.doc.channels.map((c) => (c.key === key ? { ...c, overrides: { ...c.overrides, name } } : c)) });
}

async function removeChannel(key: string): Promise<void> {
  const channel = state.doc.channels.find((c) => c.key === key);
  if (!channel) return;
  const ok = await confirmDialog({
    title: translate("editor.removeChannel"),
    message: translate("editor.removeChannelConfirm", { name: currentName(channel, state.resolved) }),
    confirmLabel: translate("common.delete"),
    destructive: true,
  });
  if (ok) commit(removeCustomChannels(state.doc, [key]));
}

function groupHead(section: HTMLElement, name: string, size: number, index: number, total: number): HTMLElement {
  const head = document.createElement("header");
  head.className = "editor-group-head";
  const field = document.createElement("input");
  field.type = "text";
  field.className = "field-input editor-group-name";
  field.value = name;
  field.placeholder = translate("editor.groupNamePlaceholder");
  field.setAttribute("aria-label", translate("editor.groupNamePlaceholder"));
  field.addEventListener("change", () => {
    const next = field.value.trim();
    if (!next || next === name) {
      field.value = name;
      return;
    }
    commit(renameCustomGroup(state.doc, name, next));
  });
  const count = document.createElement("span");
  count.className = "editor-group-count";
  count.textContent = String(size);
  const up = iconButton(translate("editor.moveGroupUp"), ICON_ARROW_UP, () => moveGroup(name, -1));
  up.disabled = index === 0;
  const down = iconButton(translate("editor.moveGroupDown"), ICON_ARROW_DOWN, () => moveGroup(name, 1));
  down.disabled = index === total - 1;
  head.append(field, count, up, down);
  dropToGroupEnd(head, section, name);
  return head;
}

// A drop on the header or the list itself (not on a row) goes to the group's end.
function dropToGroupEnd(target: HTMLElement, section: HTMLElement, name: string): void {
  target.addEventListener("dragover", (e) => {
    e.preventDefault();
    section.dataset.dropTarget = "true";
  });
  target.addEventListener("dragleave", () => (section.dataset.dropTarget = "false"));
  target.addEventListener("drop", (e) => {
    e.preventDefault();
    section.dataset.dropTarget = "false";
    const key = e.dataTransfer?.getData("text/plain");
    if (key) commit(moveCustomChannel(state.doc, key, null, name));
  });
}

/**
 * Puts `wanted` as the children of `parent` with the fewest moves: elements
 * already in place stay attached, so the web view lays out only what changed.
 */
function placeChildren(parent: Element, wanted: readonly Element[]): void {
  for (let i = 0; i < wanted.length; i++) {
    const el = wanted[i]!;
    const here = parent.children[i] ?? null;
    if (here !== el) parent.insertBefore(el, here);
  }
  while (parent.children.length > wanted.length) parent.lastElementChild!.remove();
}

// Group sections are kept by name like the rows; a header is rebuilt when its
// count or place changes.
interface KeptSection {
  look: string;
  section: HTMLElement;
  head: HTMLElement;
  list: HTMLElement;
}
let keptSections = new Map<string, KeptSection>();
let nextKeptSections = new Map<string, KeptSection>();

function groupSection(name: string, channels: CustomChannel[], index: number, total: number, groups: readonly string[]): HTMLElement {
  const look = JSON.stringify([channels.length, index, total]);
  let kept = keptSections.get(name);
  if (!kept) {
    const section = document.createElement("section");
    section.className = "editor-group";
    section.dataset.group = name;
    const head = groupHead(section, name, channels.length, index, total);
    const list = document.createElement("ol");
    list.className = "editor-rows";
    dropToGroupEnd(list, section, name);
    section.append(head, list);
    kept = { look, section, head, list };
  } else if (kept.look !== look) {
    const head = groupHead(kept.section, name, channels.length, index, total);
    kept.head.replaceWith(head);
    kept = { ...kept, look, head };
  }
  nextKeptSections.set(name, kept);
  placeChildren(kept.list, channels.map((c, i) => rowFor(c, i, channels.length, groups)));
  return kept.section;
}

function moveGroup(name: string, direction: -1 | 1): void {
  const groups = state.doc.groups;
  const at = groups.indexOf(name);
  const next = swapGroups(groups, at, direction);
  if (next.every((g, i) => g === groups[i])) return;
  commit(reorderCustomGroups(state.doc, next));
}

function renderPlaylist(): void {
  const datalist = $("editor-groups-datalist");
  datalist.replaceChildren(...state.doc.groups.map((g) => Object.assign(document.createElement("option"), { value: g })));
  const host = $("editor-groups");
  const sections = groupsToRender(state.doc);
  $("editor-empty-state").hidden = sections.length > 0;
  const groups = state.doc.groups.length ? state.doc.groups : sections.map((s) => s.name);
  // Keep the focus on the same field across the re-render when it can be found again.
  const active = document.activeElement as HTMLElement | null;
  const activeKey = active?.closest<HTMLElement>(".editor-row")?.dataset.key;
  const activeClass = active?.className;
  nextKeptRows = new Map();
  nextKeptSections = new Map();
  placeChildren(host, sections.map((s, i) => groupSection(s.name, s.channels, i, sections.length, groups)));
  keptRows = nextKeptRows;
  keptSections = nextKeptSections;
  nextKeptRows = new Map();
  nextKeptSections = new Map();
  if (activeKey && activeClass) {
    const row = host.querySelector<HTMLElement>(`.editor-row[data-key="${CSS.escape(activeKey)}"]`);
    const again = row && [...row.querySelectorAll<HTMLElement>("input, select, button")].find((el) => el.className === activeClass && !(el as HTMLButtonElement).disabled);
    again?.focus();
  }
}

// During a link check only the status marks change: they are swapped in
// place, at most once a frame, instead of rebuilding every row.
let marksFrame = 0;
function updateLinkMarksSoon(): void {
  if (marksFrame) return;
  marksFrame = requestAnimationFrame(() => {
    marksFrame = 0;
    for (const row of document.querySelectorAll<HTMLElement>("#editor-groups .editor-row")) {
      const key = row.dataset.key;
      const mark = row.querySelector(".editor-link-mark");
      if (!key || !mark) continue;
      const status = state.links.get(key);
      if ((mark as HTMLElement).dataset.status === status) continue;
      mark.replaceWith(linkMark(key));
    }
  });
}

// ---- source browser ----

function rowHeight(): number {
  return Math.max(44, Math.round(56 * getDensityFactor()));
}

function sourceMessage(text: string | null): void {
  const empty = $("editor-source-empty");
  empty.textContent = text ?? "";
  empty.hidden = text === null;
  $("editor-source-list").hidden = text !== null;
}

function fillSourceSelect(entries: PlaylistEntry[]): void {
  const select = $<HTMLSelectElement>("editor-source-select");
  const sources = entries.filter((e) => e && e._id !== state.id && e.type !== "custom");
  select.replaceChildren();
  if (sources.length === 0) {
    const o = new Option(translate("editor.noSources"), "");
    select.append(o);
    select.disabled = true;
    sourceMessage(translate("editor.noSources"));
    return;
  }
  select.disabled = false;
  select.append(new Option(translate("editor.sourceSelectPlaceholder"), ""));
  for (const e of sources) select.append(new Option(e.title || e._id, e._id));
  sourceMessage(translate("editor.selectSourcePrompt"));
}

function updateSelectionLine(): void {
  const n = state.selection.selected.size;
  $("editor-source-selected-count").textContent = n ? translate("editor.selectedCount", { count: n }) : "";
  $<HTMLButtonElement>("editor-add-selected-btn").disabled = n === 0 || !state.sourceId;
}

async function chooseSource(id: string): Promise<void> {
  state.sourceId = id;
  state.selection = { selected: new Set(), anchor: -1 };
  state.catalog = [];
  state.view = [];
  updateSelectionLine();
  const category = $<HTMLSelectElement>("editor-source-category");
  if (!id) {
    category.replaceChildren();
    sourceMessage(translate("editor.selectSourcePrompt"));
    return;
  }
  sourceMessage(translate("common.loading"));
  let entry: PlaylistEntry | undefined;
  try {
    entry = (await getEntries()).find((e) => e && e._id === id);
  } catch (e) {
    logger.warn("[xt:editor] getEntries failed:", message(e));
    toastError(translate("editor.toastLoadFailed"));
  }
  if (state.sourceId !== id) return;
  let catalog: ChannelRecord[] = [];
  if (entry) {
    try {
      catalog = await ensureLive(entryToCreds(entry), id, { includeHidden: true });
    } catch (e) {
      logger.warn("[xt:editor] source load failed:", message(e));
    }
  }
  if (state.sourceId !== id) return;
  state.catalog = Array.isArray(catalog) ? catalog : [];
  category.replaceChildren(new Option(translate("list.allCategories"), ""), ...sourceCategories(state.catalog).map((c) => new Option(c, c)));
  applyFilter();
}

function applyFilter(): void {
  searchTimer.cancel();
  state.selection.anchor = -1;
  const search = $<HTMLInputElement>("editor-source-search").value;
  const category = $<HTMLSelectElement>("editor-source-category").value;
  state.view = filterSourceChannels(state.catalog, search, category);
  $("editor-source-list").scrollTop = 0;
  renderSourceList();
}

function renderSourceList(): void {
  if (state.view.length === 0) {
    sourceMessage(state.sourceId ? translate("editor.sourceEmpty") : translate("editor.selectSourcePrompt"));
    return;
  }
  sourceMessage(null);
  const list = $("editor-source-list");
  const h = rowHeight();
  $("editor-source-spacer").style.height = `${state.view.length * h}px`;
  const height = list.clientHeight || 400;
  const first = Math.max(0, Math.floor(list.scrollTop / h) - 6);
  const last = Math.min(state.view.length, Math.ceil((list.scrollTop + height) / h) + 6);
  const viewport = $("editor-source-viewport");
  viewport.style.transform = `translateY(${first * h}px)`;
  const rows: HTMLElement[] = [];
  for (let i = first; i < last; i++) rows.push(sourceRow(state.view[i]!, i, h));
  viewport.replaceChildren(...rows);
}

function sourceRow(channel: ChannelRecord, index: number, height: number): HTMLElement {
  const row = document.createElement("div");
  row.className = "editor-source-row";
  row.tabIndex = 0;
  row.dataset.index = String(index);
  row.style.height = `${height}px`;
  const selected = state.selection.selected.has(channel.id);
  row.dataset.selected = String(selected);
  row.setAttribute("aria-selected", String(selected));
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = selected;
  box.tabIndex = -1;
  box.setAttribute("aria-label", channel.name || "");
  const text = document.createElement("span");
  text.className = "editor-source-text";
  const name = document.createElement("span");
  name.className = "editor-source-name";
  name.textContent = channel.name || "";
  const cat = document.createElement("span");
  cat.className = "editor-source-cat";
  cat.textContent = channel.category || "";
  text.append(name, cat);
  row.append(box, text);
  const pick = (shift: boolean) => {
    applySelection(state.selection, state.view, index, shift);
    updateSelectionLine();
    renderSourceList();
    $("editor-source-viewport").querySelector<HTMLElement>(`[data-index="${index}"]`)?.focus();
  };
  row.addEventListener("click", (e) => {
    e.preventDefault();
    pick(e.shiftKey);
  });
  row.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      pick(e.shiftKey);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      focusSourceRow(index + (e.key === "ArrowDown" ? 1 : -1));
    }
  });
  return row;
}

function focusSourceRow(index: number): void {
  if (index < 0 || index >= state.view.length) return;
  const list = $("editor-source-list");
  const h = rowHeight();
  const top = index * h;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (top + h > list.scrollTop + list.clientHeight) list.scrollTop = top + h - list.clientHeight;
  renderSourceList();
  $("editor-source-viewport").querySelector<HTMLElement>(`[data-index="${index}"]`)?.focus();
}

async function addSelected(): Promise<void> {
  const id = state.sourceId;
  const catalog = state.catalog;
  if (!id || state.selection.selected.size === 0) return;
  let entry: PlaylistEntry | undefined;
  try {
    entry = (await getEntries()).find((e) => e && e._id === id);
  } catch (e) {
    logger.warn("[xt:editor] getEntries failed:", message(e));
    toastError(translate("editor.toastLoadFailed"));
    return;
  }
  if (!entry || state.sourceId !== id || state.catalog !== catalog) return;
  const items = additionsFor(entry, catalog, state.selection.selected, $<HTMLInputElement>("editor-source-target-group").value);
  if (items.length === 0) return;
  const { doc } = addCustomChannels(state.doc, items);
  state.selection = { selected: new Set(), anchor: -1 };
  updateSelectionLine();
  renderSourceList();
  commit(doc);
  toastSuccess(translate("editor.toastAdded", { count: items.length }));
}

// ---- dialogs ----

function openDialog(id: string): HTMLDialogElement {
  const d = $<HTMLDialogElement>(id);
  if (!d.open) d.showModal();
  return d;
}

function wireDialog(id: string, defaultElement: string, onSubmit: (d: HTMLDialogElement) => void): void {
  const d = $<HTMLDialogElement>(id);
  attachDialogSpatialNav(d, { defaultElement: `#${defaultElement}` });
  d.querySelector("[data-role=cancel]")?.addEventListener("click", () => d.close());
  d.querySelector("form")?.addEventListener("submit", (e) => {
    e.preventDefault();
    onSubmit(d);
  });
}

function openNewGroup(): void {
  $<HTMLInputElement>("editor-new-group-name").value = "";
  openDialog("editor-new-group-dialog");
}

function submitNewGroup(d: HTMLDialogElement): void {
  d.close();
  const name = $<HTMLInputElement>("editor-new-group-name").value.trim();
  if (!name) return;
  if (state.doc.groups.includes(name)) {
    toastWarn(translate("editor.toastGroupExists", { name }));
    const section = [...document.querySelectorAll<HTMLElement>(".editor-group")].find((s) => s.dataset.group === name);
    section?.scrollIntoView({ behavior: "smooth", block: "center" });
    section?.querySelector<HTMLInputElement>(".editor-group-name")?.focus();
    return;
  }
  commit({ ...state.doc, groups: [...state.doc.groups, name] });
  toastSuccess(translate("editor.toastGroupCreated", { name }));
}

function openAddUrl(): void {
  $<HTMLFormElement>("editor-add-url-form").reset();
  $("editor-url-error").hidden = true;
  $<HTMLSelectElement>("editor-url-manifest").value = "";
  openDialog("editor-add-url-dialog");
}

function submitAddUrl(d: HTMLDialogElement): void {
  const v = (id: string) => $<HTMLInputElement>(id).value;
  const item = directChannelFromForm({
    url: v("editor-url-url"),
    name: v("editor-url-name"),
    group: v("editor-url-group"),
    logo: v("editor-url-logo"),
    userAgent: v("editor-url-ua"),
    referer: v("editor-url-referer"),
    manifest: v("editor-url-manifest"),
    license: v("editor-url-license"),
  });
  if (!item) {
    const error = $("editor-url-error");
    error.textContent = translate("editor.addUrlError");
    error.hidden = false;
    return;
  }
  commit(addCustomChannels(state.doc, [item]).doc);
  d.close();
  toastSuccess(translate("editor.toastUrlAdded"));
}

function openDetails(key: string): void {
  const channel = state.doc.channels.find((c) => c.key === key);
  if (!channel) return;
  state.editingKey = key;
  const f = detailsOf(channel);
  $<HTMLInputElement>("editor-edit-name").value = f.name;
  $<HTMLInputElement>("editor-edit-logo").value = f.logo;
  $<HTMLInputElement>("editor-edit-chno").value = f.chno;
  $<HTMLInputElement>("editor-edit-tvgid").value = f.tvgId;
  $<HTMLSelectElement>("editor-edit-catchup-mode").value = f.catchupMode;
  $<HTMLInputElement>("editor-edit-catchup-days").value = f.catchupDays;
  $<HTMLInputElement>("editor-edit-catchup-source").value = f.catchupSource;
  openDialog("editor-channel-edit-dialog");
}

function submitDetails(d: HTMLDialogElement): void {
  d.close();
  const key = state.editingKey;
  state.editingKey = null;
  if (!key) return;
  const v = (id: string) => $<HTMLInputElement>(id).value;
  commit(
    applyDetails(state.doc, key, {
      name: v("editor-edit-name"),
      logo: v("editor-edit-logo"),
      chno: v("editor-edit-chno"),
      tvgId: v("editor-edit-tvgid"),
      catchupMode: v("editor-edit-catchup-mode"),
      catchupDays: v("editor-edit-catchup-days"),
      catchupSource: v("editor-edit-catchup-source"),
    }),
  );
}

function updateRenamePreview(): void {
  const find = $<HTMLInputElement>("editor-bulk-rename-find").value;
  const n = countMatches(state.doc, state.resolved, find);
  $("editor-bulk-rename-preview").textContent = find ? translate("editor.bulkRenameMatchCount", { count: n }) : "";
  $<HTMLButtonElement>("editor-bulk-rename-submit").disabled = !find || n === 0;
}

function openBulkRename(): void {
  $<HTMLFormElement>("editor-bulk-rename-form").reset();
  updateRenamePreview();
  openDialog("editor-bulk-rename-dialog");
}

function submitBulkRename(d: HTMLDialogElement): void {
  const find = $<HTMLInputElement>("editor-bulk-rename-find").value;
  if (!find) return;
  const { doc, changed } = replaceInNames(state.doc, state.resolved, find, $<HTMLInputElement>("editor-bulk-rename-replace").value);
  if (!changed) return;
  d.close();
  commit(doc);
  toastSuccess(translate("editor.toastBulkRenamed", { count: changed }));
}

// ---- link check ----

function updateCheckButton(): void {
  const button = $<HTMLButtonElement>("editor-check-links-btn");
  const label = $("editor-check-links-label");
  if (state.checking) {
    label.textContent = translate("editor.checkLinksProgress", state.progress);
    button.title = translate("common.cancel");
    button.setAttribute("aria-pressed", "true");
  } else {
    label.textContent = translate("editor.checkLinksBtn");
    button.removeAttribute("title");
    button.removeAttribute("aria-pressed");
  }
}

async function checkLinks(): Promise<void> {
  if (state.checking) {
    state.checking.abort();
    return;
  }
  state.links.clear();
  const work: Array<{ key: string; url: string }> = [];
  for (const c of state.doc.channels) {
    const r = state.resolved.get(c.key);
    if (r && !r.unresolved && r.url) work.push({ key: c.key, url: r.url });
  }
  for (const w of work) state.links.set(w.key, "pending");
  const ctl = new AbortController();
  state.checking = ctl;
  state.progress = { done: 0, total: work.length };
  updateCheckButton();
  renderPlaylist();
  const probe = await loadStreamProbe();
  let ok = 0;
  let fail = 0;
  const worker = async () => {
    while (work.length > 0 && !ctl.signal.aborted) {
      const item = work.shift()!;
      const answer = await probe(item.url, ctl.signal, "media").catch(() => ({ ok: false, status: 0 }));
      if (ctl.signal.aborted) {
        state.links.delete(item.key);
        return;
      }
      state.links.set(item.key, answer.ok || answer.status === 206 ? "ok" : "fail");
      if (answer.ok || answer.status === 206) ok++;
      else fail++;
      state.progress.done++;
      updateCheckButton();
      updateLinkMarksSoon();
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, work.length) }, worker));
  const aborted = ctl.signal.aborted;
  if (aborted) for (const w of work) state.links.delete(w.key);
  state.checking = null;
  updateCheckButton();
  renderPlaylist();
  if (aborted) toastWarn(translate("editor.toastCheckLinksCancelled", { ok, fail }));
  else toastSuccess(translate("editor.toastCheckLinksDone", { ok, fail }));
}

// ---- export ----

async function exportPlaylist(): Promise<void> {
  const button = $<HTMLButtonElement>("editor-export-btn");
  if (button.disabled || !state.entry) return;
  button.disabled = true;
  try {
    await saveNow();
    const [{ buildM3UEntriesForEntry, saveM3UText, sanitizeFilename }, { serializeM3U }] = await Promise.all([
      import("../data/export-m3u"),
      import("../provider/m3u-serializer"),
    ]);
    const entry = state.entry;
    const { entries, skippedCount } = await buildM3UEntriesForEntry(entry);
    if (!entries.length) {
      toastError(translate("editor.toastExportEmpty"));
      return;
    }
    const text = serializeM3U(entries, { epgUrl: entry.epgUrl ? entry.epgUrl : null });
    const saved = await saveM3UText(`${sanitizeFilename(entry.title || "playlist")}.m3u`, text);
    if (saved.cancelled) return;
    toastSuccess(translate("editor.toastExportDone"), saved.savedTo ? { description: saved.savedTo } : undefined);
    if (skippedCount > 0) toastError(translate("editor.toastExportSkipped", { count: skippedCount }));
  } catch (e) {
    logger.warn("[xt:editor] export failed:", message(e));
    toastError(translate("editor.toastExportFail"), { description: redact(message(e)) });
  } finally {
    button.disabled = false;
  }
}

// ---- start ----

function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.isContentEditable;
}

function wire(): void {
  $("editor-undo-btn").addEventListener("click", undo);
  document.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "z") {
      if (isEditable(e.target) || document.querySelector("dialog[open]")) return;
      e.preventDefault();
      undo();
    }
  });
  $<HTMLInputElement>("editor-title-input").addEventListener("input", (e) => {
    state.pendingTitle = (e.target as HTMLInputElement).value.trim();
    titleTimer.schedule();
  });
  $("editor-new-group-btn").addEventListener("click", openNewGroup);
  $("editor-add-url-btn").addEventListener("click", openAddUrl);
  $("editor-bulk-rename-btn").addEventListener("click", openBulkRename);
  $("editor-check-links-btn").addEventListener("click", () => void checkLinks());
  $("editor-export-btn").addEventListener("click", () => void exportPlaylist());
  $("editor-bulk-rename-find").addEventListener("input", updateRenamePreview);
  wireDialog("editor-new-group-dialog", "editor-new-group-name", submitNewGroup);
  wireDialog("editor-add-url-dialog", "editor-url-url", submitAddUrl);
  wireDialog("editor-channel-edit-dialog", "editor-edit-name", submitDetails);
  wireDialog("editor-bulk-rename-dialog", "editor-bulk-rename-find", submitBulkRename);
  $<HTMLSelectElement>("editor-source-select").addEventListener("change", (e) => void chooseSource((e.target as HTMLSelectElement).value));
  $("editor-source-search").addEventListener("input", () => searchTimer.schedule());
  $("editor-source-category").addEventListener("change", applyFilter);
  $("editor-add-selected-btn").addEventListener("click", () => void addSelected());
  let scrollFrame = 0;
  $("editor-source-list").addEventListener("scroll", () => {
    if (scrollFrame) return;
    scrollFrame = requestAnimationFrame(() => {
      scrollFrame = 0;
      renderSourceList();
    });
  });
  window.addEventListener("pagehide", () => void flush());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") void flush();
  });
  document.addEventListener(LOCALE_CHANGED_EVENT, () => {
    applyTranslations();
    $("editor-channel-count").textContent = translate("editor.channelCount", { count: state.doc.channels.length });
    updateCheckButton();
    renderPlaylist();
    renderSourceList();
  });
}

function showLoadError(): void {
  $("editor-not-found-title").textContent = translate("editor.loadErrorTitle");
  $("editor-not-found-body").textContent = translate("editor.loadErrorBody");
  $("editor-not-found").hidden = false;
}

export async function startPlaylistEditor(): Promise<void> {
  try {
    await initI18n();
  } catch {
    // English stays
  }
  applyTranslations();
  if (navigator.webdriver) window.__xtEditor = { state, flush };
  const root = document.documentElement;
  try {
    await open();
  } finally {
    root.dataset.editorReady = "true";
  }
}

async function open(): Promise<void> {
  state.id = new URLSearchParams(location.search).get("id") ?? "";
  let entries: PlaylistEntry[];
  try {
    entries = await getEntries();
  } catch (e) {
    logger.warn("[xt:editor] getEntries failed:", message(e));
    showLoadError();
    return;
  }
  const entry = entries.find((e) => e && e._id === state.id && e.type === "custom");
  if (!entry) {
    $("editor-not-found").hidden = false;
    return;
  }
  let doc: CustomPlaylistDoc;
  try {
    doc = await loadCustomDoc(state.id);
  } catch (e) {
    logger.warn("[xt:editor] loadCustomDoc failed:", message(e));
    toastError(translate("editor.toastLoadFailed"));
    showLoadError();
    return;
  }
  state.entry = entry;
  state.doc = doc;
  $("editor-main").hidden = false;
  invalidateEntry(state.id);
  $<HTMLInputElement>("editor-title-input").value = entry.title;
  $("editor-channel-count").textContent = translate("editor.channelCount", { count: doc.channels.length });
  fillSourceSelect(entries);
  updateSelectionLine();
  updateCheckButton();
  renderPlaylist();
  wire();
  updateUndo();
  await resolveAndRender();
}
