// Short stacked messages at the top centre of the window. The module builds its
// own markup and style sheet; pages need nothing for it but the theme tokens.

import { ICON_CLOSE } from "../platform/icons";
import { translate } from "../platform/i18n";
import { USER_NOTICE_EVENT, type UserNotice } from "../platform/notice";

export type ToastVariant = "default" | "success" | "warn" | "error";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastOptions {
  title?: string;
  description?: string;
  variant?: ToastVariant;
  /** Milliseconds until the toast leaves by itself; 0 or less keeps it until dismissed. */
  duration?: number;
  action?: ToastAction;
}

export type DismissToast = () => void;

export const TOAST_DEFAULT_DURATION_MS = 4000;
export const TOAST_MAX_VISIBLE = 4;
const GAP_PX = 8;
const EASE = "cubic-bezier(0.16, 1, 0.3, 1)";
const MIN_RESUME_MS = 400;
const RATE_EASE_MS = 180;
// The exit animation lasts 180 ms; this removes the toast even if no animationend arrives.
const EXIT_FALLBACK_MS = 400;

const CONTAINER_ID = "_xt_toast_container";
const STYLE_ID = "_xt_toast_styles";

const STYLES = `
#${CONTAINER_ID}{position:fixed;left:50%;transform:translateX(-50%);top:calc(max(1rem, env(safe-area-inset-top, 0px)) + var(--xt-titlebar-h, 0px) + var(--xt-tv-overscan, 0) * 1vh);z-index:10001;display:flex;flex-direction:column;align-items:center;gap:${GAP_PX}px;margin:0;padding:0;list-style:none;pointer-events:none;width:max-content;max-width:min(28rem, calc(100vw - 2rem))}
@media (max-width:40em){#${CONTAINER_ID}{width:calc(100vw - 2rem)}}
.xt-toast{pointer-events:auto;position:relative;display:flex;align-items:stretch;width:100%;min-width:18rem;max-width:28rem;box-sizing:border-box;overflow:hidden;border-radius:0.75rem;background:var(--color-surface);color:var(--color-fg);border:1px solid var(--color-line);font-family:var(--font-sans, system-ui, sans-serif);box-shadow:0 1px 2px light-dark(rgb(0 0 0 / 0.06), rgb(0 0 0 / 0.3)),0 8px 24px light-dark(rgb(0 0 0 / 0.1), rgb(0 0 0 / 0.45));animation:xt-toast-in 200ms ${EASE} both;transition:transform 200ms ${EASE},opacity 200ms ${EASE}}
.xt-toast.is-depth-1{transform:scale(0.985);opacity:0.92}
.xt-toast.is-depth-2{transform:scale(0.97);opacity:0.78}
.xt-toast.is-depth-3{transform:scale(0.955);opacity:0.62}
.xt-toast.is-leaving{animation:xt-toast-out 180ms cubic-bezier(0.4, 0, 1, 1) forwards;pointer-events:none}
.xt-toast__accent{flex:none;width:3px;background:var(--color-accent)}
.xt-toast--success .xt-toast__accent,.xt-toast--success .xt-toast__progress{background:var(--color-ok)}
.xt-toast--warn .xt-toast__accent,.xt-toast--warn .xt-toast__progress{background:var(--color-warn)}
.xt-toast--error .xt-toast__accent,.xt-toast--error .xt-toast__progress{background:var(--color-bad)}
.xt-toast__body{flex:1;min-width:0;display:flex;flex-direction:column;gap:0.25rem;padding:0.75rem 0.5rem 0.75rem 0.875rem}
.xt-toast__title{font-size:0.8125rem;font-weight:600;line-height:1.35;overflow-wrap:anywhere}
.xt-toast__desc{font-size:var(--text-xs, 0.6875rem);color:var(--color-fg-2);line-height:1.4;white-space:pre-line;overflow-wrap:anywhere}
.xt-toast__action{align-self:flex-end;margin-top:0.25rem;min-height:1.75rem;padding:0 0.75rem;border-radius:0.5rem;border:1px solid transparent;background:var(--color-surface-2);color:var(--color-fg);font:inherit;font-size:0.75rem;font-weight:600;cursor:pointer;transition:border-color 200ms ${EASE}}
.xt-toast__action:hover,.xt-toast__action:focus-visible{border-color:var(--color-accent);outline:none}
.xt-toast__close{flex:none;align-self:flex-start;margin:0.375rem 0.375rem 0 0;width:1.75rem;height:1.75rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:0.5rem;background:transparent;color:var(--color-fg-3);font-size:0.875rem;cursor:pointer;transition:background-color 200ms ${EASE},color 200ms ${EASE}}
.xt-toast__close:hover,.xt-toast__close:focus-visible{background:var(--color-surface-2);color:var(--color-fg);outline:none}
@media (pointer:coarse){.xt-toast__action{min-height:2.75rem}.xt-toast__close{width:2.75rem;height:2.75rem}}
.xt-toast__progress{position:absolute;left:3px;right:0;bottom:0;height:2px;background:var(--color-accent);opacity:0.45;transform-origin:left center}
@keyframes xt-toast-in{from{opacity:0;translate:0 -6px}to{opacity:1;translate:0 0}}
@keyframes xt-toast-out{to{opacity:0;translate:0 -6px;scale:0.98}}
@media (prefers-reduced-motion:reduce){.xt-toast,.xt-toast.is-leaving{animation-duration:0.01ms;transition-duration:0.01ms}.xt-toast__progress{display:none}}
`;

let container: HTMLOListElement | null = null;

function reducedMotion(): boolean {
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

function ensureStyles(): void {
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  document.head.append(style);
}

function ensureContainer(): HTMLOListElement {
  if (container && document.body.contains(container)) return container;
  const list = document.createElement("ol");
  list.id = CONTAINER_ID;
  list.setAttribute("role", "region");
  list.setAttribute("aria-label", translate("common.notifications"));
  list.setAttribute("data-i18n-attr", "aria-label:common.notifications");
  document.body.append(list);
  container = list;
  return list;
}

function live(list: HTMLElement): HTMLElement[] {
  return [...list.children].filter(
    (c): c is HTMLElement => c.classList.contains("xt-toast") && !c.classList.contains("is-leaving"),
  );
}

function updateDepths(list: HTMLElement): void {
  const items = live(list);
  items.forEach((el, i) => {
    const depth = items.length - 1 - i;
    el.classList.remove("is-depth-1", "is-depth-2", "is-depth-3");
    if (depth > 0) el.classList.add(`is-depth-${Math.min(depth, 3)}`);
  });
}

const dismissers = new WeakMap<HTMLElement, DismissToast>();

function enforceLimit(list: HTMLElement): void {
  const items = live(list);
  for (let i = 0; i < items.length - TOAST_MAX_VISIBLE; i++) dismissers.get(items[i]!)?.();
}

const noop: DismissToast = () => {};

/** Shows a toast; the returned function dismisses it (again, or after it left: nothing). */
export function showToast(options: ToastOptions): DismissToast {
  try {
    if (typeof document === "undefined" || !document.body) return noop;
    const title = options?.title;
    if (!title) return noop;
    const variant: ToastVariant = options.variant ?? "default";
    const rawDuration = options.duration ?? TOAST_DEFAULT_DURATION_MS;
    const duration = Number.isFinite(rawDuration) ? rawDuration : TOAST_DEFAULT_DURATION_MS;
    const reduced = reducedMotion();

    ensureStyles();
    const list = ensureContainer();

    const item = document.createElement("li");
    item.className = "xt-toast" + (variant !== "default" ? ` xt-toast--${variant}` : "");
    item.setAttribute("role", variant === "error" ? "alert" : "status");
    item.setAttribute("aria-live", variant === "error" ? "assertive" : "polite");

    const accent = document.createElement("div");
    accent.className = "xt-toast__accent";
    const body = document.createElement("div");
    body.className = "xt-toast__body";
    const titleEl = document.createElement("div");
    titleEl.className = "xt-toast__title";
    titleEl.textContent = title;
    body.append(titleEl);
    if (options.description) {
      const desc = document.createElement("div");
      desc.className = "xt-toast__desc";
      desc.textContent = options.description;
      body.append(desc);
    }
    const action = options.action;
    let actionBtn: HTMLButtonElement | null = null;
    if (action && action.label && typeof action.onClick === "function") {
      actionBtn = document.createElement("button");
      actionBtn.type = "button";
      actionBtn.className = "xt-toast__action";
      actionBtn.textContent = action.label;
      body.append(actionBtn);
    }
    const close = document.createElement("button");
    close.type = "button";
    close.className = "xt-toast__close";
    close.setAttribute("aria-label", translate("common.dismissNotification"));
    close.setAttribute("data-i18n-attr", "aria-label:common.dismissNotification");
    close.innerHTML = ICON_CLOSE;
    item.append(accent, body, close);

    let progress: HTMLElement | null = null;
    if (duration > 0) {
      progress = document.createElement("div");
      progress.className = "xt-toast__progress";
      item.append(progress);
    }

    let timer: ReturnType<typeof setTimeout> | null = null;
    let remaining = duration;
    let startedAt = 0;
    let pausedAt: number | null = null;
    let animation: Animation | null = null;
    let rateToken = 0;
    let leaving = false;

    const startTimer = (ms: number) => {
      startedAt = Date.now();
      timer = setTimeout(dismiss, ms);
    };

    const easeRate = (from: number, to: number) => {
      const anim = animation;
      if (!anim) return;
      const token = ++rateToken;
      const t0 = Date.now();
      const step = () => {
        if (token !== rateToken) return;
        const p = Math.min(1, (Date.now() - t0) / RATE_EASE_MS);
        const rate = from + (to - from) * (1 - (1 - p) * (1 - p));
        try {
          anim.playbackRate = rate;
        } catch {
          return;
        }
        if (p < 1) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    };

    function dismiss(): void {
      if (leaving) return;
      leaving = true;
      item.classList.add("is-leaving");
      if (timer) clearTimeout(timer);
      timer = null;
      rateToken++;
      try {
        animation?.cancel();
      } catch {
        // already gone
      }
      let removed = false;
      const remove = () => {
        if (removed) return;
        removed = true;
        item.remove();
        if (list.isConnected) updateDepths(list);
      };
      item.addEventListener("animationend", (e) => {
        if (e.target === item) remove();
      });
      setTimeout(remove, EXIT_FALLBACK_MS);
      updateDepths(list);
    }
    dismissers.set(item, dismiss);

    if (duration > 0) {
      startTimer(duration);
      if (!reduced && progress && typeof progress.animate === "function") {
        try {
          animation = progress.animate([{ transform: "scaleX(1)" }, { transform: "scaleX(0)" }], {
            duration,
            easing: "linear",
            fill: "forwards",
          });
          // Cancelling on dismiss rejects `finished`; nobody waits for it.
          animation.finished?.catch(() => {});
        } catch {
          animation = null;
        }
      }
    }

    if (!reduced) {
      const pause = () => {
        if (!timer || pausedAt !== null || leaving) return;
        clearTimeout(timer);
        timer = null;
        pausedAt = Date.now();
        remaining -= pausedAt - startedAt;
        const current = animation ? animation.playbackRate : 1;
        easeRate(current, 0);
      };
      const resume = () => {
        if (pausedAt === null || leaving) return;
        pausedAt = null;
        startTimer(Math.max(MIN_RESUME_MS, remaining));
        easeRate(0, 1);
      };
      item.addEventListener("mouseenter", pause);
      item.addEventListener("focusin", pause);
      item.addEventListener("mouseleave", resume);
      item.addEventListener("focusout", (e) => {
        const next = (e as FocusEvent).relatedTarget as Node | null;
        if (!next || !item.contains(next)) resume();
      });
    }

    close.addEventListener("click", () => dismiss());
    actionBtn?.addEventListener("click", () => {
      try {
        action!.onClick();
      } finally {
        dismiss();
      }
    });

    list.append(item);
    updateDepths(list);
    enforceLimit(list);
    return dismiss;
  } catch {
    return noop;
  }
}

function withVariant(variant: ToastVariant, title: string, options?: ToastOptions): DismissToast {
  return showToast({ ...(options ?? {}), title, variant });
}

export function toastSuccess(title: string, options?: ToastOptions): DismissToast {
  return withVariant("success", title, options);
}

export function toastError(title: string, options?: ToastOptions): DismissToast {
  return withVariant("error", title, options);
}

export function toastWarn(title: string, options?: ToastOptions): DismissToast {
  return withVariant("warn", title, options);
}

// Notices of modules that show no interface (a backup server took over …) appear
// here. One listener per page; a module loaded again (tests) takes it over.
const noticeShower = Symbol.for("xt.toast.notices");
if (typeof window !== "undefined") {
  const holder = window as unknown as Record<symbol, (n: UserNotice) => void>;
  if (!holder[noticeShower]) window.addEventListener(USER_NOTICE_EVENT, (e) => holder[noticeShower]?.((e as CustomEvent<UserNotice>).detail));
  holder[noticeShower] = (notice) => {
    if (notice?.title) showToast({ title: notice.title, description: notice.description, variant: notice.variant ?? "default" });
  };
}
