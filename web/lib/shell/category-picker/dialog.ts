// The category picker's dialog: choosing a category (stored, announced), opening
// and closing, and the clicks and keys on the list's rows and row buttons.
import { translate } from "../../platform/i18n";
import { setCategoryAllowed, setCategoryHidden } from "../../data/preferences";
import { showToast } from "../../kit/toast";
import { build, applySearch, loadGenres } from "./list";
import { mark, relabel } from "./rows";
import { allowed, filterKind, pid, type PickerState } from "./state";

export function setActiveCat(s: PickerState, value: string, opts: { silent?: boolean } = {}): void {
  if (value === s.active) {
    relabel(s);
    mark(s);
    return;
  }
  s.active = value;
  try {
    if (value) localStorage.setItem(s.options.activeCatStorageKey, value);
    else localStorage.removeItem(s.options.activeCatStorageKey);
  } catch {
    // The choice holds for this page.
  }
  relabel(s);
  mark(s);
  if (!opts.silent) {
    document.dispatchEvent(new CustomEvent(s.options.activeCatChangedEvent, { detail: value }));
    s.options.onActiveCatChange?.(value);
  }
}

export function open(s: PickerState): void {
  if (!s.dialog) return;
  if (s.dirty) build(s);
  if (s.genresDirty) void loadGenres(s);
  if (!s.dialog.open) {
    try {
      s.dialog.showModal();
    } catch {
      s.dialog.setAttribute("open", "");
    }
  }
  s.trigger?.setAttribute("aria-expanded", "true");
  setTimeout(() => {
    window.SpatialNavigation?.makeFocusable?.();
    s.search?.focus();
    s.search?.select();
  }, 0);
}

export function close(s: PickerState): void {
  if (s.dialog?.open) s.dialog.close();
}

export function onClosed(s: PickerState): void {
  relabel(s);
  if (s.search) s.search.value = "";
  applySearch(s);
  s.trigger?.setAttribute("aria-expanded", "false");
  s.trigger?.focus();
}

function choose(s: PickerState, r: HTMLElement, thenClose: boolean): void {
  setActiveCat(s, r.dataset.val ?? "");
  if (thenClose) setTimeout(() => close(s), 0);
}

export function onListClick(s: PickerState, ev: Event): void {
  const target = ev.target as HTMLElement;
  const btn = target.closest<HTMLElement>("[data-action]");
  const p = pid(s);
  if (btn) {
    ev.stopPropagation();
    const name = btn.dataset.name ?? "";
    switch (btn.dataset.action) {
      case "toggle-hidden":
        s.hiddenExpanded = !s.hiddenExpanded;
        build(s);
        return;
      case "hide":
        if (!p) return;
        setCategoryHidden(p, filterKind(s), name, true);
        showToast({
          title: translate("list.toast.hidCategory", { label: name }),
          description: translate("stream.toast.hiddenInSettings"),
          duration: 4000,
        });
        if (s.active === name) setActiveCat(s, "");
        return;
      case "unhide":
        if (p) setCategoryHidden(p, filterKind(s), name, false);
        return;
      case "check":
        if (p) setCategoryAllowed(p, filterKind(s), name, !allowed(s).has(name));
        return;
    }
    return;
  }
  const r = target.closest<HTMLElement>('[role="option"]');
  if (r) choose(s, r, true);
}

export function onListKey(s: PickerState, ev: KeyboardEvent): void {
  if (ev.key !== "Enter" && ev.key !== " ") return;
  const target = ev.target as HTMLElement;
  if (target.getAttribute("role") !== "option") return;
  ev.preventDefault();
  choose(s, target, true);
}
