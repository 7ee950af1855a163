// Focus sections of the focus-navigation library for dialogs and pop-up menus:
// while one is open, arrow keys and a remote's D-pad stay inside it, and the
// page-wide section "main" is switched off. Every library call is guarded; with
// the library absent (not loaded yet) everything here does nothing.

import type { SpatialNavigationApi } from "./spatial-navigation-lib";

export interface SpatialSectionOptions {
  id?: string;
  selector?: string;
  defaultElement?: string;
}

export interface SpatialSectionHandle {
  open(): void;
  close(): void;
  teardown(): void;
}

const DEFAULT_ITEMS = [
  "button", "a", "[role='tab']", "[tabindex]:not([tabindex='-1'])", "input", "select", "textarea", "summary",
];

const registered = new Set<string>();
let count = 0;

function library(): SpatialNavigationApi | null {
  if (typeof window === "undefined") return null;
  const sn = window.SpatialNavigation;
  return sn && typeof sn.add === "function" ? sn : null;
}

/** How many dialog sections are registered right now (the page-wide count). */
export function dialogSectionCount(): number {
  return count;
}

function register(id: string, selector: string, defaultElement?: string): void {
  const sn = library();
  if (!sn || registered.has(id)) return;
  try {
    sn.remove(id);
  } catch {
    // no such section
  }
  try {
    sn.add({ id, selector, restrict: "self-only", enterTo: "default-element", defaultElement: defaultElement || selector });
  } catch {
    return;
  }
  registered.add(id);
  count++;
  if (count === 1) {
    try {
      sn.disable("main");
    } catch {
      // no main section on this page
    }
  }
  try {
    sn.makeFocusable();
  } catch {
    // focusability is a nicety
  }
}

function unregister(id: string): void {
  const sn = library();
  if (!sn || !registered.has(id)) return;
  try {
    sn.remove(id);
  } catch {
    // already gone
  }
  registered.delete(id);
  count--;
  if (count === 0) {
    try {
      sn.enable("main");
    } catch {
      // no main section on this page
    }
  }
}

/** A section for a pop-up that is not a dialog element; open registers it, close and teardown unregister. */
export function createSpatialNavSection(options: SpatialSectionOptions): SpatialSectionHandle {
  const id = options.id ?? "";
  const selector = options.selector ?? "";
  return {
    open: () => {
      if (id && selector) register(id, selector, options.defaultElement);
    },
    close: () => unregister(id),
    teardown: () => unregister(id),
  };
}

function focusInto(dialog: HTMLElement, selector: string, defaultElement?: string): void {
  const active = document.activeElement;
  if (active && dialog.contains(active)) return;
  let target: HTMLElement | null = null;
  try {
    if (defaultElement) target = document.querySelector<HTMLElement>(defaultElement);
    if (!target) target = document.querySelector<HTMLElement>(selector);
  } catch {
    target = null;
  }
  if (!target) return;
  try {
    target.focus({ focusVisible: true } as FocusOptions);
  } catch {
    // focus is best effort
  }
}

/**
 * Keeps a focus section registered exactly while the dialog is open (however it
 * was opened). Returns the teardown, or nothing for a missing dialog or one
 * without an id.
 */
export function attachDialogSpatialNav(
  dialog: HTMLElement | null | undefined,
  options: SpatialSectionOptions = {},
): (() => void) | undefined {
  if (!dialog || !dialog.id) return undefined;
  const id = options.id || `${dialog.id}-section`;
  const selector = options.selector ?? DEFAULT_ITEMS.map((item) => `#${dialog.id} ${item}`).join(", ");

  const onOpen = () => {
    register(id, selector, options.defaultElement);
    focusInto(dialog, selector, options.defaultElement);
  };
  const onClose = () => unregister(id);

  let wasOpen = dialog.hasAttribute("open");
  const observer = new MutationObserver(() => {
    const open = dialog.hasAttribute("open");
    if (open === wasOpen) return;
    wasOpen = open;
    if (open) onOpen();
    else onClose();
  });
  observer.observe(dialog, { attributes: true, attributeFilter: ["open"] });
  dialog.addEventListener("close", onClose);

  const beforeSwap = () => unregister(id);
  const afterSwap = () => {
    if (!dialog.isConnected) teardown();
  };
  document.addEventListener("astro:before-swap", beforeSwap);
  document.addEventListener("astro:after-swap", afterSwap);

  let done = false;
  function teardown(): void {
    if (done) return;
    done = true;
    observer.disconnect();
    dialog!.removeEventListener("close", onClose);
    document.removeEventListener("astro:before-swap", beforeSwap);
    document.removeEventListener("astro:after-swap", afterSwap);
    unregister(id);
  }

  if (wasOpen) onOpen();
  return teardown;
}
