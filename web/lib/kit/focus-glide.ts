// Two keyboard aids of every desktop page: the focus glide (an accent frame
// that slides to the focused element while the user moves by keyboard) and
// the "?" keyboard help dialog.

import { PERF_MODE_EVENT, getPerfMode } from "../platform/app-settings";
import { injectStyleOnce } from "./dialog-styles";
import { isTextEntry } from "./spatial-navigation";
import { translate } from "../platform/i18n";

export const GLIDE_MAX_WIDTH = 720;
export const GLIDE_MAX_HEIGHT = 480;
export const GLIDE_SLIDE_MS = 220;
export const GLIDE_SETTLE_MS = 600;
const GLIDE_EASE = "cubic-bezier(0.22, 1, 0.36, 1)";
const NEVER_TAGS = new Set(["BODY", "HTML", "MAIN", "ASIDE", "ARTICLE", "SECTION", "NAV", "HEADER", "FOOTER"]);
const TRACKING_CLASS = "xt-glide-tracking";

/** Whether focus on `el` may carry the glide (size limits apart). */
export function glideEligible(el: Element): boolean {
  if (!el.isConnected || NEVER_TAGS.has(el.tagName)) return false;
  if (el.closest('[data-focus-glide="off"]')) return false;
  return true;
}

function withinLimits(r: { width: number; height: number }): boolean {
  return r.width > 0 && r.height > 0 && r.width <= GLIDE_MAX_WIDTH && r.height <= GLIDE_MAX_HEIGHT;
}

function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

interface Glide {
  uninstall(): void;
}

function createGlide(): Glide {
  let el: HTMLDivElement | null = null;
  let target: Element | null = null;
  let pending = 0;
  let settleFrame = 0;
  let animation: Animation | null = null;
  let pointerMode = false;
  const radii = new WeakMap<Element, number>();

  const node = (): HTMLDivElement => {
    if (el?.isConnected) return el;
    el = document.createElement("div");
    el.className = "xt-focus-glide";
    el.setAttribute("aria-hidden", "true");
    el.dataset.visible = "false";
    el.style.opacity = "0";
    document.body.append(el);
    return el;
  };

  const radiusOf = (t: Element): number => {
    let r = radii.get(t);
    if (r === undefined) {
      r = parseFloat(getComputedStyle(t).borderTopLeftRadius);
      if (!Number.isFinite(r)) r = 12;
      radii.set(t, r);
    }
    return Math.max(8, r);
  };

  const hide = () => {
    cancelAnimationFrame(settleFrame);
    settleFrame = 0;
    animation?.cancel();
    animation = null;
    document.documentElement.classList.remove(TRACKING_CLASS);
    if (el) {
      el.dataset.visible = "false";
      el.style.opacity = "0";
    }
    target = null;
  };

  // Puts the frame on `t`; false when it cannot carry one.
  const place = (t: Element, animate: boolean): boolean => {
    const r = t.getBoundingClientRect();
    if (!withinLimits(r)) {
      hide();
      return false;
    }
    const g = node();
    const frame = {
      transform: `translate(${Math.round(r.left)}px, ${Math.round(r.top)}px)`,
      width: `${Math.round(r.width)}px`,
      height: `${Math.round(r.height)}px`,
      borderRadius: `${radiusOf(t)}px`,
    };
    const wasVisible = g.dataset.visible === "true";
    if (animate && wasVisible && !reducedMotion() && typeof g.animate === "function") {
      const from = {
        transform: g.style.transform,
        width: g.style.width,
        height: g.style.height,
        borderRadius: g.style.borderRadius,
      };
      animation?.cancel();
      animation = g.animate([from, frame], { duration: GLIDE_SLIDE_MS, easing: GLIDE_EASE });
    }
    Object.assign(g.style, frame, { opacity: "1" });
    g.dataset.visible = "true";
    document.documentElement.classList.add(TRACKING_CLASS);
    return true;
  };

  const settle = (t: Element) => {
    cancelAnimationFrame(settleFrame);
    const end = performance.now() + (animation ? GLIDE_SLIDE_MS : 0) + GLIDE_SETTLE_MS;
    const tick = () => {
      if (target !== t || !t.isConnected) return;
      if (!animation || animation.playState === "finished") place(t, false);
      if (performance.now() < end) settleFrame = requestAnimationFrame(tick);
    };
    settleFrame = requestAnimationFrame(tick);
  };

  const onFocusIn = (e: FocusEvent) => {
    const t = e.target as Element | null;
    cancelAnimationFrame(pending);
    if (pointerMode || !t || !glideEligible(t)) return hide();
    pending = requestAnimationFrame(() => {
      pending = 0;
      if (!t.isConnected) return hide();
      if (place(t, true)) {
        target = t;
        settle(t);
      }
    });
  };
  const onFocusOut = () => {
    requestAnimationFrame(() => {
      const a = document.activeElement;
      if (!a || a === document.body) hide();
    });
  };
  const onPointer = () => {
    pointerMode = true;
    hide();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Tab" || e.key.startsWith("Arrow") || e.key === "Enter" || e.key === " ") pointerMode = false;
  };
  const onMove = () => {
    if (target) place(target, false);
  };

  document.addEventListener("focusin", onFocusIn, true);
  document.addEventListener("focusout", onFocusOut, true);
  document.addEventListener("pointerdown", onPointer, true);
  document.addEventListener("pointermove", onPointer, true);
  document.addEventListener("keydown", onKey, true);
  window.addEventListener("scroll", onMove, true);
  window.addEventListener("resize", onMove);
  return {
    uninstall() {
      hide();
      cancelAnimationFrame(pending);
      document.removeEventListener("focusin", onFocusIn, true);
      document.removeEventListener("focusout", onFocusOut, true);
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("pointermove", onPointer, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("scroll", onMove, true);
      window.removeEventListener("resize", onMove);
      el?.remove();
      el = null;
    },
  };
}

let glide: Glide | null = null;
let glideWatching = false;

/** Installed only on a window at least 48em wide at page start, and never in performance mode. */
export function installDesktopFocusGlide(): void {
  if (glideWatching) return;
  if (typeof matchMedia === "function" && !matchMedia("(min-width: 48em)").matches) return;
  glideWatching = true;
  if (!getPerfMode()) glide = createGlide();
  document.addEventListener(PERF_MODE_EVENT, (e) => {
    const on = !!(e as CustomEvent<{ value?: boolean }>).detail?.value;
    if (on) {
      glide?.uninstall();
      glide = null;
    } else glide ??= createGlide();
  });
}

// ---- keyboard help ----

export const KEYBOARD_HELP_ID = "xt-keyboard-help";

type Row = [keys: string[][], joiner: "slash" | "to" | null, desc: string];

// Keys of one row: alternatives (outer) of combinations (inner).
const SECTIONS: Array<[string, Row[]]> = [
  [
    "keyboardHelp.section.global",
    [
      [[["Ctrl", "K"]], null, "keyboardHelp.desc.openSearch"],
      [[["?"]], null, "keyboardHelp.desc.showHelp"],
      [[["Esc"]], null, "keyboardHelp.desc.closeDialogs"],
    ],
  ],
  [
    "keyboardHelp.section.livetvList",
    [
      [[["0"], ["9"]], "to", "keyboardHelp.desc.jumpChannelNumber"],
      [[["Enter"]], null, "keyboardHelp.desc.commitNumber"],
      [[["["], ["Ch-"]], "slash", "keyboardHelp.desc.previousChannel"],
      [[["]"], ["Ch+"]], "slash", "keyboardHelp.desc.nextChannel"],
      [[["\\"]], null, "keyboardHelp.desc.lastChannel"],
      [[["↑"], ["↓"]], "slash", "keyboardHelp.desc.moveRow"],
      [[["PgUp"], ["PgDn"]], "slash", "keyboardHelp.desc.movePage"],
      [[["Home"], ["End"]], "slash", "keyboardHelp.desc.firstLast"],
    ],
  ],
  ["keyboardHelp.section.moviesSeries", [[[["R"]], null, "keyboardHelp.desc.surpriseMe"]]],
  [
    "keyboardHelp.section.castRemote",
    [
      [[["Space"], ["K"]], "slash", "keyboardHelp.desc.playPause"],
      [[["M"]], null, "keyboardHelp.desc.muteToggle"],
      [[["P"], ["N"]], "slash", "keyboardHelp.desc.castPrevNext"],
      [[["C"]], null, "keyboardHelp.desc.castChannels"],
      [[["Esc"]], null, "keyboardHelp.desc.castBack"],
    ],
  ],
  [
    "keyboardHelp.section.player",
    [
      [[["Space"]], null, "keyboardHelp.desc.playPause"],
      [[["M"]], null, "keyboardHelp.desc.muteToggle"],
      [[["F"]], null, "keyboardHelp.desc.fullscreenToggle"],
      [[["J"]], null, "keyboardHelp.desc.seekBack"],
      [[["L"]], null, "keyboardHelp.desc.seekForward"],
      [[["Z"], ["X"]], "slash", "keyboardHelp.desc.subtitleDelay"],
      [[["Ctrl", "Shift", "S"]], null, "keyboardHelp.desc.statsOverlay"],
    ],
  ],
];

const HELP_STYLES = `
#${KEYBOARD_HELP_ID}{width:min(34rem,calc(100vw - 2rem));max-height:min(80vh,38rem);padding:0;border:1px solid var(--color-line);border-radius:1rem;background:var(--color-surface);color:var(--color-fg);font-family:var(--font-sans)}
#${KEYBOARD_HELP_ID}[open]{display:flex;flex-direction:column}
#${KEYBOARD_HELP_ID}::backdrop{background:rgb(0 0 0 / 0.6)}
#${KEYBOARD_HELP_ID} .kh-head{display:flex;align-items:center;gap:.5rem;padding:1rem 1rem .5rem 1.25rem}
#${KEYBOARD_HELP_ID} .kh-title{flex:1;margin:0;font-size:1rem;font-weight:600}
#${KEYBOARD_HELP_ID} .kh-close{display:grid;place-items:center;width:2rem;height:2rem;border:0;border-radius:.5rem;background:none;color:var(--color-fg-2);font-size:1.25rem;cursor:pointer}
#${KEYBOARD_HELP_ID} .kh-close:hover,#${KEYBOARD_HELP_ID} .kh-close:focus-visible{background:var(--color-surface-2);color:var(--color-fg)}
#${KEYBOARD_HELP_ID} .kh-body{overflow:auto;padding:0 1.25rem 1.25rem}
#${KEYBOARD_HELP_ID} h3{margin:1rem 0 .375rem;font-size:.6875rem;font-weight:600;letter-spacing:.12em;text-transform:uppercase;color:var(--color-fg-3)}
:root[dir="rtl"] #${KEYBOARD_HELP_ID} h3{letter-spacing:0}
#${KEYBOARD_HELP_ID} ul{margin:0;padding:0;list-style:none}
#${KEYBOARD_HELP_ID} li{display:flex;align-items:center;justify-content:space-between;gap:1rem;padding:.375rem 0;border-bottom:1px solid var(--color-line-soft);font-size:.875rem;color:var(--color-fg-2)}
#${KEYBOARD_HELP_ID} li:last-child{border-bottom:0}
#${KEYBOARD_HELP_ID} .kh-keys{display:flex;align-items:center;gap:.25rem;flex:none;color:var(--color-fg-3);font-size:.75rem}
#${KEYBOARD_HELP_ID} kbd{min-width:1.5rem;padding:.125rem .375rem;border:1px solid var(--color-line);border-bottom-width:2px;border-radius:.375rem;background:var(--color-surface-2);color:var(--color-fg);font-family:var(--font-sans);font-size:.75rem;text-align:center}
`;

function keysCell(row: Row): HTMLElement {
  const [alternatives, joiner] = row;
  const cell = document.createElement("span");
  cell.className = "kh-keys";
  cell.dir = "ltr";
  alternatives.forEach((combo, i) => {
    if (i > 0) {
      const j = document.createElement("span");
      j.textContent = joiner === "to" ? translate("keyboardHelp.joiner.to") : translate("keyboardHelp.joiner.slash") || "/";
      cell.append(j);
    }
    combo.forEach((key, k) => {
      if (k > 0) cell.append("+");
      const cap = document.createElement("kbd");
      cap.textContent = key;
      cell.append(cap);
    });
  });
  return cell;
}

let returnFocus: Element | null = null;

function buildHelp(): HTMLDialogElement {
  injectStyleOnce(`${KEYBOARD_HELP_ID}-styles`, HELP_STYLES);
  const dialog = document.createElement("dialog");
  dialog.id = KEYBOARD_HELP_ID;
  dialog.setAttribute("aria-labelledby", `${KEYBOARD_HELP_ID}-title`);
  const head = document.createElement("div");
  head.className = "kh-head";
  const title = document.createElement("h2");
  title.className = "kh-title";
  title.id = `${KEYBOARD_HELP_ID}-title`;
  title.textContent = translate("keyboardHelp.title");
  const close = document.createElement("button");
  close.type = "button";
  close.className = "kh-close";
  close.setAttribute("aria-label", translate("common.close"));
  close.textContent = "×";
  close.addEventListener("click", () => dialog.close());
  head.append(title, close);
  const body = document.createElement("div");
  body.className = "kh-body";
  for (const [heading, rows] of SECTIONS) {
    const h = document.createElement("h3");
    h.textContent = translate(heading);
    const list = document.createElement("ul");
    for (const row of rows) {
      const li = document.createElement("li");
      const desc = document.createElement("span");
      desc.textContent = translate(row[2]);
      li.append(desc, keysCell(row));
      list.append(li);
    }
    body.append(h, list);
  }
  dialog.append(head, body);
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) dialog.close();
  });
  dialog.addEventListener("close", () => {
    const back = returnFocus;
    returnFocus = null;
    if (back instanceof HTMLElement && back.isConnected) back.focus();
  });
  document.body.append(dialog);
  return dialog;
}

export function openKeyboardHelp(): void {
  const dialog = (document.getElementById(KEYBOARD_HELP_ID) as HTMLDialogElement | null) ?? buildHelp();
  if (dialog.open) return;
  returnFocus = document.activeElement;
  dialog.showModal();
  requestAnimationFrame(() => {
    window.SpatialNavigation?.makeFocusable();
    dialog.querySelector<HTMLButtonElement>(".kh-close")?.focus();
  });
}

let helpInstalled = false;

export function installKeyboardHelp(): void {
  if (helpInstalled) return;
  helpInstalled = true;
  document.addEventListener("keydown", (e) => {
    if (e.key !== "?" || e.ctrlKey || e.altKey || e.metaKey) return;
    const t = e.target as HTMLElement | null;
    // Any form field keeps its "?" (a check box or a list as much as a text field).
    if (t && (isTextEntry(t) || ["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName) || t.isContentEditable)) return;
    if ((document.getElementById(KEYBOARD_HELP_ID) as HTMLDialogElement | null)?.open) return;
    e.preventDefault();
    openKeyboardHelp();
  });
}
