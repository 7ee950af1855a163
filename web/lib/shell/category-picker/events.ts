// The category picker's inputs: the trigger, dialog, list, search, sort, mode,
// selection and sync controls, and the document events that rebuild or relabel it.
import { attachDialogSpatialNav } from "../../kit/dialog-spatial-nav";
import { LOCALE_CHANGED_EVENT } from "../../platform/i18n";
import { setAllowedCategories, setCategoryMode, setCategorySort, setSyncEpgWithLive } from "../../data/preferences";
import { close, onClosed, onListClick, onListKey, open, setActiveCat } from "./dialog";
import { applySearch, loadGenres, rerender } from "./list";
import { paintCheck, relabel } from "./rows";
import { allowed, filterKind, isOpen, pid, type PickerState } from "./state";

export function bindControls(s: PickerState): void {
  const { trigger, closeBtn, dialog, listEl, search, sortButtons, modeButtons, showSelectedBtn, selectAllBtn, clearBtn, syncInput, options } = s;
  trigger?.addEventListener("click", () => open(s));
  closeBtn?.addEventListener("click", () => close(s));
  dialog?.addEventListener("close", () => onClosed(s));
  dialog?.addEventListener("click", (ev) => {
    if (ev.target === dialog) close(s);
  });
  listEl?.addEventListener("click", (ev) => onListClick(s, ev));
  listEl?.addEventListener("keydown", (ev) => onListKey(s, ev));
  // The web view's search field takes every Escape for itself (it clears the
  // field), so a modal picker would need two presses: with nothing to clear,
  // Escape closes the picker.
  search?.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape" && !ev.isComposing && search.value === "") {
      ev.preventDefault();
      close(s);
    }
  });
  search?.addEventListener("input", () => {
    if (s.searchTimer) clearTimeout(s.searchTimer);
    s.searchTimer = setTimeout(() => applySearch(s), 120);
  });
  for (const b of sortButtons)
    b.addEventListener("click", () => {
      if (pid(s)) setCategorySort(pid(s), filterKind(s), b.dataset.sort ?? "default");
    });
  for (const b of modeButtons)
    b.addEventListener("click", () => {
      if (pid(s)) setCategoryMode(pid(s), filterKind(s), b.dataset.mode ?? "hide");
    });
  showSelectedBtn?.addEventListener("click", () => {
    s.showSelectedOnly = !s.showSelectedOnly;
    showSelectedBtn.setAttribute("aria-pressed", s.showSelectedOnly ? "true" : "false");
    applySearch(s);
  });
  selectAllBtn?.addEventListener("click", () => {
    const p = pid(s);
    if (!p || !listEl) return;
    const ids = new Set(allowed(s));
    for (const r of listEl.querySelectorAll<HTMLElement>('[data-row-kind="regular"]')) if (!r.hidden) ids.add(r.dataset.val ?? "");
    setAllowedCategories(p, filterKind(s), [...ids]);
  });
  clearBtn?.addEventListener("click", () => {
    if (pid(s)) setAllowedCategories(pid(s), filterKind(s), []);
  });
  syncInput?.addEventListener("change", () => {
    if (!pid(s)) return;
    setSyncEpgWithLive(pid(s), syncInput.checked);
    options.onSyncToggle?.(syncInput.checked);
  });
  if (dialog) attachDialogSpatialNav(dialog, { defaultElement: search ? `#${search.id}` : undefined });
}

export function listenDocument(s: PickerState): void {
  const { listEl, options } = s;
  const listen = (name: string, fn: EventListener, target: EventTarget = document): void => {
    target.addEventListener(name, fn);
    s.listeners.push([name, fn]);
  };

  const forThisPicker = (ev: Event) => {
    const d = (ev as CustomEvent).detail ?? {};
    return d.playlistId === pid(s) && d.kind === filterKind(s);
  };

  for (const name of ["xt:hidden-categories-changed", "xt:category-mode-changed", "xt:category-sort-changed"])
    listen(name, (ev) => {
      if (forThisPicker(ev)) rerender(s);
    });
  listen("xt:allowed-categories-changed", (ev) => {
    if (!forThisPicker(ev)) return;
    const cat = (ev as CustomEvent).detail?.categoryId;
    const b =
      typeof cat === "string" && listEl
        ? [...listEl.querySelectorAll<HTMLElement>('[data-action="check"]')].find((x) => x.dataset.name === cat)
        : undefined;
    if (b && isOpen(s)) {
      paintCheck(b, cat, allowed(s).has(cat));
      applySearch(s);
    } else rerender(s);
  });
  if (s.genreKind)
    listen("xt:genre-index-changed", (ev) => {
      const d = (ev as CustomEvent).detail ?? {};
      if (d.playlistId === pid(s) && d.kind === s.genreKind) {
        s.genresDirty = true;
        if (isOpen(s)) void loadGenres(s);
      }
    });
  listen(LOCALE_CHANGED_EVENT, () => {
    relabel(s);
    rerender(s);
  });
  listen(options.activeCatChangedEvent, (ev) => {
    const v = (ev as CustomEvent).detail;
    if (typeof v === "string" && v !== s.active) setActiveCat(s, v, { silent: true });
  });
  if (options.kind === "epg") {
    listen("xt:epg-sync-changed", (ev) => {
      if ((ev as CustomEvent).detail?.playlistId === pid(s)) rerender(s);
    });
    listen("xt:active-changed", () => rerender(s));
  }
}
