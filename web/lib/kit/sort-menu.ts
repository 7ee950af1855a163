// Styled drop-down in front of a hidden native select. Pages keep reading and
// writing the select (value and "change" events); the menu mirrors it both
// ways, adds optional on/off toggles and secondary choices (a language filter).

export const SORT_MENU_REFRESH_EVENT = "xt:sort-menu-refresh";

const CHECK_SVG =
  '<svg class="sort-menu__check" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M5 12l5 5l10 -10"/></svg>';

interface Menu {
  root: HTMLElement;
  select: HTMLSelectElement;
  button: HTMLElement;
  panel: HTMLElement;
  value: HTMLElement;
  options: HTMLElement[];
  toggles: HTMLElement[];
  hasToggles: boolean;
}

const menus = new Set<Menu>();
const enhanced = new WeakSet<Element>();

/** Replaces the `value` property so assignments from the page re-sync the menu at once. */
function watchValue(select: HTMLSelectElement, onSet: () => void): void {
  const proto = Object.getPrototypeOf(select) as object;
  let desc: PropertyDescriptor | undefined;
  for (let p: object | null = proto; p && !desc; p = Object.getPrototypeOf(p)) desc = Object.getOwnPropertyDescriptor(p, "value");
  if (!desc?.get || !desc.set) return;
  const { get, set } = desc;
  Object.defineProperty(select, "value", {
    configurable: true,
    enumerable: true,
    get() {
      return get.call(this);
    },
    set(v: string) {
      set.call(this, v);
      onSet();
    },
  });
}

function optionLabel(el: HTMLElement): string {
  return (el.querySelector("[data-sort-menu-label]")?.textContent ?? el.textContent ?? "").trim();
}

function sync(m: Menu): void {
  const v = m.select.value;
  let label = "";
  for (const o of m.options) {
    const on = o.getAttribute("data-value") === v;
    o.setAttribute("aria-selected", on ? "true" : "false");
    if (o.hasAttribute("aria-checked")) o.setAttribute("aria-checked", on ? "true" : "false");
    if (on) label = optionLabel(o);
  }
  if (!label) label = (m.select.selectedOptions?.[0]?.textContent ?? "").trim();
  m.value.textContent = label;
}

function syncSecondary(select: HTMLSelectElement, group: Element): void {
  for (const b of group.querySelectorAll<HTMLElement>("[data-value]")) {
    const on = b.getAttribute("data-value") === select.value;
    b.setAttribute("aria-selected", on ? "true" : "false");
    if (b.hasAttribute("aria-checked")) b.setAttribute("aria-checked", on ? "true" : "false");
  }
}

function navigable(m: Menu): HTMLElement[] {
  return Array.from(
    m.panel.querySelectorAll<HTMLElement>('[role="option"],[role="menuitemradio"],[role="menuitemcheckbox"]'),
  ).filter((el) => !el.closest("[hidden]"));
}

function isOpen(m: Menu): boolean {
  return m.button.getAttribute("aria-expanded") === "true";
}

function close(m: Menu, refocus = true): void {
  if (!isOpen(m)) return;
  m.button.setAttribute("aria-expanded", "false");
  m.panel.hidden = true;
  if (refocus) m.button.focus();
}

function open(m: Menu): void {
  for (const other of menus) if (other !== m) close(other, false);
  m.button.setAttribute("aria-expanded", "true");
  m.panel.hidden = false;
  requestAnimationFrame(() => {
    const items = navigable(m);
    const target = items.find((el) => el.getAttribute("aria-selected") === "true") ?? items[0];
    target?.focus();
    const nav = (window as unknown as { SpatialNavigation?: { makeFocusable?: () => void } }).SpatialNavigation;
    try {
      nav?.makeFocusable?.();
    } catch {
      // Focus navigation is optional here.
    }
  });
}

function choose(m: Menu, value: string): void {
  if (m.select.value !== value) {
    m.select.value = value;
    m.select.dispatchEvent(new Event("change", { bubbles: true }));
  }
  sync(m);
}

function chooseSecondary(select: HTMLSelectElement, value: string): void {
  if (select.value !== value) {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  }
}

function buildSecondary(m: Menu, select: HTMLSelectElement): void {
  const id = select.id;
  if (!id) return;
  const section = m.root.querySelector<HTMLElement>(`[data-sort-menu-secondary-section="${CSS.escape(id)}"]`);
  const group = m.root.querySelector<HTMLElement>(`[data-sort-menu-secondary-options="${CSS.escape(id)}"]`);
  if (!group) return;
  group.replaceChildren();
  for (const opt of Array.from(select.options)) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "sort-menu__option";
    b.tabIndex = -1;
    b.setAttribute("role", m.hasToggles ? "menuitemradio" : "option");
    if (m.hasToggles) b.setAttribute("aria-checked", "false");
    b.setAttribute("data-value", opt.value);
    const text = document.createElement("span");
    text.setAttribute("data-sort-menu-label", "");
    text.textContent = opt.textContent?.trim() || opt.value;
    b.append(text);
    b.insertAdjacentHTML("beforeend", CHECK_SVG);
    b.addEventListener("click", () => {
      chooseSecondary(select, opt.value);
      close(m);
    });
    group.append(b);
  }
  if (section) section.hidden = select.options.length <= 1;
  syncSecondary(select, group);
}

function enhance(root: HTMLElement): void {
  if (enhanced.has(root)) return;
  const select = root.querySelector<HTMLSelectElement>("select[data-sort-menu-select]");
  const button = root.querySelector<HTMLElement>("[data-sort-menu-button]");
  const panel = root.querySelector<HTMLElement>("[data-sort-menu-panel]");
  const value = root.querySelector<HTMLElement>("[data-sort-menu-value]");
  if (!select || !button || !panel || !value) return;
  enhanced.add(root);
  const options = Array.from(panel.querySelectorAll<HTMLElement>("[data-value]")).filter(
    (el) => !el.closest("[data-sort-menu-secondary-options]"),
  );
  const toggles = Array.from(panel.querySelectorAll<HTMLElement>("[data-sort-menu-toggle]"));
  const m: Menu = { root, select, button, panel, value, options, toggles, hasToggles: toggles.length > 0 };
  menus.add(m);
  const secondaries = Array.from(root.querySelectorAll<HTMLSelectElement>("select[data-sort-menu-select-secondary]"));

  watchValue(select, () => sync(m));
  select.addEventListener("change", () => sync(m));
  for (const s of secondaries) {
    const group = () => root.querySelector(`[data-sort-menu-secondary-options="${CSS.escape(s.id)}"]`);
    watchValue(s, () => {
      const g = group();
      if (g) syncSecondary(s, g);
    });
    s.addEventListener("change", () => {
      const g = group();
      if (g) syncSecondary(s, g);
    });
    s.addEventListener(SORT_MENU_REFRESH_EVENT, () => buildSecondary(m, s));
    buildSecondary(m, s);
  }

  const markToggles = () =>
    root.setAttribute("data-toggles-active", toggles.some((t) => t.getAttribute("aria-checked") === "true") ? "true" : "false");
  if (toggles.length) {
    const obs = new MutationObserver(markToggles);
    for (const t of toggles) obs.observe(t, { attributes: true, attributeFilter: ["aria-checked"] });
  }
  markToggles();

  button.addEventListener("click", (e) => {
    e.preventDefault();
    if (isOpen(m)) close(m);
    else open(m);
  });
  button.addEventListener("keydown", (e) => {
    if (["ArrowDown", "ArrowUp", "Enter", " "].includes(e.key)) {
      e.preventDefault();
      e.stopPropagation();
      if (!isOpen(m)) open(m);
    }
  });
  for (const o of options) {
    o.addEventListener("click", () => {
      choose(m, o.getAttribute("data-value") ?? "");
      close(m);
    });
  }
  for (const t of toggles) {
    t.addEventListener("click", () => {
      t.setAttribute("aria-checked", t.getAttribute("aria-checked") === "true" ? "false" : "true");
    });
  }
  panel.addEventListener("keydown", (e) => {
    const items = navigable(m);
    const i = items.indexOf(document.activeElement as HTMLElement);
    const go = (n: number) => items.length && items[((n % items.length) + items.length) % items.length]!.focus();
    switch (e.key) {
      case "Escape":
        close(m);
        break;
      case "Tab":
        close(m, false);
        return;
      case "ArrowDown":
        go(i + 1);
        break;
      case "ArrowUp":
        go(i < 0 ? items.length - 1 : i - 1);
        break;
      case "ArrowLeft":
      case "ArrowRight":
        close(m);
        break;
      case "Home":
        go(0);
        break;
      case "End":
        go(items.length - 1);
        break;
      case "Enter":
      case " ":
        if (i >= 0) items[i]!.click();
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  });
  const outside = (e: Event) => {
    if (isOpen(m) && e.target instanceof Node && !root.contains(e.target)) close(m, false);
  };
  document.addEventListener("pointerdown", outside, true);
  document.addEventListener("mousedown", outside, true);
  document.addEventListener("focusin", outside, true);
  sync(m);
}

/** Enhances every sort menu of the page; menus already set up are skipped. */
export function initSortMenus(doc: Document = document): void {
  const run = () => {
    for (const el of doc.querySelectorAll<HTMLElement>("[data-sort-menu]")) enhance(el);
  };
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", run, { once: true });
  else run();
}
