// A two-level list for the cast remote: groups, then their items, with a search
// field, a count, rows rendered in batches of 40 as the list scrolls, a mark on
// the item playing on the receiver, and a back button. It tunes the receiver
// when an item is chosen; a source supplies the data.

import { injectStyleOnce } from "../kit/dialog-styles";
import { makeDebounced } from "../platform/debounce";
import { escapeHtml } from "../platform/format";
import { getLocale, translate } from "../platform/i18n";
import { ICON_ARROW_LEFT, ICON_SEARCH } from "../platform/icons";
import { logger } from "../platform/log";
import { tvButton, tvEl, tvImage, tvTextLines } from "../kit/tv-dom";

export interface CastPickerItem {
  id: string;
  title: string;
  subtitle?: string;
  logoUrl?: string | null;
  logoLookup?: { name: string; tvgId: string | null };
}

export interface CastPickerGroup {
  key: string;
  label: string;
  icon?: string | null;
  items: CastPickerItem[];
}

export interface CastPickerLabels {
  heading: string;
  searchPlaceholder: string;
  results: string;
  backToGroups: string;
  loading: string;
  empty: string;
  noMatch: string;
  failed: string;
  tuneFailed: string;
}

export interface CastPickerSource {
  labels: CastPickerLabels;
  load: () => Promise<CastPickerGroup[]>;
  search?: (query: string) => CastPickerItem[];
  playingId: () => string | null;
  activate: (item: CastPickerItem, ids: string[]) => Promise<boolean>;
}

export interface CastPickerPanel {
  focusFirst: () => void;
  goBack: () => boolean;
  reset: () => void;
  refreshNowPlaying: () => void;
  destroy: () => void;
}

const BATCH = 40;
const SEARCH_DEBOUNCE_MS = 140;
const STYLE_ID = "_xt_cast_picker_styles";
const STYLES = `
.xt-cpp{display:flex;flex-direction:column;min-height:0;height:100%;gap:0.5rem}
.xt-cpp [hidden]{display:none !important}
.xt-cpp-head{display:flex;align-items:center;gap:0.5rem;min-width:0}
.xt-cpp-back{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:50%;background:transparent;color:var(--color-fg);font-size:1.1rem;cursor:pointer}
.xt-cpp-back:hover{background:var(--color-surface-2)}
:dir(rtl) .xt-cpp-back svg{transform:scaleX(-1)}
.xt-cpp-heading{flex:1;min-width:0;margin:0;font-size:1rem;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.xt-cpp-count{flex:none;font-size:0.8125rem;color:var(--color-fg-3);font-variant-numeric:tabular-nums}
.xt-cpp-search-row{display:flex;align-items:center;gap:0.5rem;padding:0 0.75rem;height:2.5rem;border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-surface-2);color:var(--color-fg-3)}
.xt-cpp-search-row:focus-within{border-color:var(--color-accent)}
.xt-cpp-search{flex:1;min-width:0;border:0;background:transparent;color:var(--color-fg);font:inherit;font-size:0.9375rem;outline:none}
.xt-cpp-list{flex:1;min-height:0;overflow-y:auto;overscroll-behavior:contain;display:flex;flex-direction:column;gap:0.125rem;padding-block-end:0.5rem}
.xt-cpp-row{display:flex;align-items:center;gap:0.75rem;width:100%;min-height:3rem;padding:0.375rem 0.625rem;border:1px solid transparent;border-radius:0.75rem;background:transparent;color:var(--color-fg);font:inherit;text-align:start;cursor:pointer}
.xt-cpp-row:hover{background:var(--color-surface-2)}
.xt-cpp-row:focus-visible{outline:none;border-color:var(--color-accent);background:var(--color-surface-2)}
.xt-cpp-row[data-now-playing="true"]{background:var(--color-accent-soft);color:var(--color-fg)}
.xt-cpp-row[data-now-playing="true"] .xt-cpp-title{color:var(--color-accent);font-weight:600}
.xt-cpp-icon{flex:none;width:1.5rem;display:inline-flex;justify-content:center;color:var(--color-fg-2);font-size:1.1rem}
.xt-cpp-logo{flex:none;width:40px;height:40px;border-radius:0.5rem;background:var(--color-surface-3);display:inline-flex;align-items:center;justify-content:center;overflow:hidden}
.xt-cpp-logo img{width:100%;height:100%;object-fit:contain}
.xt-cpp-text{flex:1;min-width:0;display:flex;flex-direction:column;line-height:1.3}
.xt-cpp-title{white-space:nowrap;overflow:hidden;text-overflow:ellipsis;font-size:0.9375rem}
.xt-cpp-sub{white-space:nowrap;overflow:hidden;text-overflow:ellipsis;font-size:0.8125rem;color:var(--color-fg-3)}
.xt-cpp-n{flex:none;font-size:0.8125rem;color:var(--color-fg-3);font-variant-numeric:tabular-nums}
.xt-cpp-sentinel{flex:none;height:16px}
.xt-cpp-status{margin:0;padding:1rem 0.5rem;text-align:center;font-size:0.875rem;color:var(--color-fg-3)}
`;

const count = (n: number) => {
  try {
    return n.toLocaleString(getLocale());
  } catch {
    return String(n);
  }
};

export function mountCastPickerPanel(
  container: HTMLElement,
  options: {
    source: CastPickerSource;
    onBack: () => void;
    onTuneStart?: () => void;
    onTuneEnd?: (ok: boolean) => void;
  },
): CastPickerPanel {
  injectStyleOnce(STYLE_ID, STYLES);
  const { source } = options;
  const labels = source.labels;
  container.innerHTML = `<div class="xt-cpp">
  <div class="xt-cpp-head">
    <button type="button" class="xt-cpp-back" data-role="panel-back">${ICON_ARROW_LEFT}</button>
    <h3 class="xt-cpp-heading" data-role="panel-heading"></h3>
    <span class="xt-cpp-count" data-role="panel-count"></span>
  </div>
  <label class="xt-cpp-search-row" data-role="panel-search-row">${ICON_SEARCH}<input type="search" class="xt-cpp-search" data-role="panel-search" autocomplete="off" spellcheck="false" autocapitalize="off"></label>
  <div class="xt-cpp-list" data-role="panel-list"></div>
  <p class="xt-cpp-status" data-role="panel-status" role="status" hidden></p>
</div>`;
  const el = <T extends HTMLElement>(role: string) => container.querySelector<T>(`[data-role="${role}"]`)!;
  const back = el<HTMLButtonElement>("panel-back");
  const heading = el("panel-heading");
  const countEl = el("panel-count");
  const searchRow = el("panel-search-row");
  const search = el<HTMLInputElement>("panel-search");
  const list = el("panel-list");
  const status = el("panel-status");
  search.placeholder = labels.searchPlaceholder;
  search.setAttribute("aria-label", labels.searchPlaceholder);
  searchRow.hidden = !source.search;

  let groups: CastPickerGroup[] = [];
  let loaded = false;
  let mode: "groups" | "items" = "groups";
  let openGroup: CastPickerGroup | null = null;
  let query = "";
  let shown: CastPickerItem[] = [];
  let rendered = 0;
  let activating = false;
  let destroyed = false;
  let sentinel: HTMLElement | null = null;
  const observer =
    typeof IntersectionObserver === "function"
      ? new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && renderBatch(), { root: list, rootMargin: "200px" })
      : null;

  const setStatus = (text: string) => {
    status.textContent = text;
    status.hidden = !text;
  };
  const setBack = (label: string) => {
    back.setAttribute("aria-label", label);
    back.title = label;
  };

  const row = (item: CastPickerItem): HTMLButtonElement => {
    const b = tvButton("xt-cpp-row channel-row", { "data-item-id": item.id, "data-now-playing": source.playingId() === item.id && "true" });
    if ("logoUrl" in item || item.logoLookup) {
      const cell = tvEl("span", "xt-cpp-logo");
      const lookup = item.logoLookup;
      const fallback = () => {
        if (lookup) void import("../data/logo-fallback").then((m) => m.requestLogoFallback(cell, lookup)).catch(() => {});
      };
      if (item.logoUrl) {
        const img = tvImage();
        img.addEventListener("error", () => {
          img.remove();
          fallback();
        }, { once: true });
        img.src = item.logoUrl;
        cell.append(img);
      } else fallback();
      b.append(cell);
    }
    b.append(tvTextLines({ text: "xt-cpp-text", label: "xt-cpp-title", desc: "xt-cpp-sub" }, item.title, item.subtitle));
    return b;
  };

  function renderBatch(): void {
    if (destroyed || !sentinel || rendered >= shown.length) return;
    const end = Math.min(shown.length, rendered + BATCH);
    const frag = document.createDocumentFragment();
    for (let i = rendered; i < end; i++) frag.append(row(shown[i]!));
    sentinel.before(frag);
    rendered = end;
    if (rendered >= shown.length) {
      observer?.disconnect();
      sentinel.remove();
      sentinel = null;
    }
  }

  const showList = (items: CastPickerItem[], title: string) => {
    heading.textContent = title;
    countEl.textContent = items.length ? count(items.length) : "";
    observer?.disconnect();
    shown = items;
    rendered = 0;
    sentinel = document.createElement("div");
    sentinel.className = "xt-cpp-sentinel";
    sentinel.dataset.role = "panel-sentinel";
    list.replaceChildren(sentinel);
    renderBatch();
    list.scrollTop = 0;
    if (sentinel && observer) observer.observe(sentinel);
    setStatus(items.length ? "" : query ? labels.noMatch : labels.empty);
  };

  const render = () => {
    if (destroyed) return;
    if (query && source.search) {
      setBack(translate("common.back"));
      showList(source.search(query), labels.results);
      return;
    }
    if (mode === "items" && openGroup) {
      setBack(labels.backToGroups);
      showList(openGroup.items, openGroup.label);
      return;
    }
    observer?.disconnect();
    sentinel = null;
    shown = [];
    heading.textContent = labels.heading;
    countEl.textContent = "";
    setBack(translate("cast.remote.backToRemote"));
    list.replaceChildren(
      ...groups.map((g) => {
        const b = document.createElement("button");
        b.type = "button";
        b.className = "xt-cpp-row";
        b.dataset.groupKey = g.key;
        b.innerHTML = `<span class="xt-cpp-icon">${g.icon ?? ""}</span><span class="xt-cpp-text"><span class="xt-cpp-title">${escapeHtml(g.label)}</span></span><span class="xt-cpp-n">${count(g.items.length)}</span>`;
        return b;
      }),
    );
    list.scrollTop = 0;
    setStatus(groups.length ? "" : labels.empty);
  };

  const focusFirst = () => (list.querySelector<HTMLElement>("button") ?? back).focus();

  const activate = async (id: string) => {
    if (activating) return;
    const item = shown.find((i) => i.id === id);
    if (!item) return;
    activating = true;
    options.onTuneStart?.();
    const ids = shown.map((i) => i.id);
    let ok = false;
    try {
      ok = await source.activate(item, ids);
    } catch (e) {
      logger.warn("[xt:tv-cast-picker] activate failed:", e instanceof Error ? e.message : String(e));
      ok = false;
    }
    activating = false;
    if (destroyed) return;
    if (!ok) void import("../kit/toast").then(({ showToast }) => showToast({ title: labels.tuneFailed })).catch(() => {});
    options.onTuneEnd?.(ok);
  };

  const onClick = (e: Event) => {
    const target = (e.target as Element | null)?.closest<HTMLElement>("button");
    if (!target || !list.contains(target)) return;
    const key = target.dataset.groupKey;
    if (key !== undefined) {
      openGroup = groups.find((g) => g.key === key) ?? null;
      if (!openGroup) return;
      mode = "items";
      render();
      focusFirst();
      return;
    }
    if (target.dataset.itemId !== undefined) void activate(target.dataset.itemId);
  };
  const onFocusIn = (e: FocusEvent) => {
    const target = e.target as HTMLElement | null;
    if (target && sentinel && target.dataset.itemId !== undefined && target.nextElementSibling === sentinel) renderBatch();
  };
  const debounced = makeDebounced(() => {
    if (destroyed) return;
    query = search.value.trim();
    render();
  }, SEARCH_DEBOUNCE_MS);
  const onInput = () => debounced();

  const goBack = (): boolean => {
    if (query) {
      query = "";
      search.value = "";
      render();
      return true;
    }
    if (mode === "items" && groups.length > 1) {
      mode = "groups";
      openGroup = null;
      render();
      return true;
    }
    return false;
  };
  const onBackClick = () => {
    if (!goBack()) options.onBack();
  };

  list.addEventListener("click", onClick);
  list.addEventListener("focusin", onFocusIn);
  search.addEventListener("input", onInput);
  back.addEventListener("click", onBackClick);

  setBack(translate("cast.remote.backToRemote"));
  heading.textContent = labels.heading;
  setStatus(labels.loading);
  void (async () => {
    try {
      const result = await source.load();
      if (destroyed) return;
      groups = result;
      loaded = true;
      if (groups.length === 1) {
        mode = "items";
        openGroup = groups[0]!;
      }
      render();
      // Focused before the list existed: move on to its first row.
      if (document.activeElement === back) focusFirst();
    } catch (e) {
      if (destroyed) return;
      logger.warn("[xt:tv-cast-picker] load failed:", e instanceof Error ? e.message : String(e));
      setStatus(labels.failed);
    }
  })();

  return {
    focusFirst,
    goBack,
    reset() {
      query = "";
      search.value = "";
      if (groups.length > 1) {
        mode = "groups";
        openGroup = null;
      }
      if (loaded && groups.length) render();
    },
    refreshNowPlaying() {
      const playing = source.playingId();
      for (const b of list.querySelectorAll<HTMLElement>("[data-item-id]")) {
        if (b.dataset.itemId === playing) b.dataset.nowPlaying = "true";
        else delete b.dataset.nowPlaying;
      }
    },
    destroy() {
      destroyed = true;
      observer?.disconnect();
      list.removeEventListener("click", onClick);
      list.removeEventListener("focusin", onFocusIn);
      search.removeEventListener("input", onInput);
      back.removeEventListener("click", onBackClick);
      container.replaceChildren();
    },
  };
}
