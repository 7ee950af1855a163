// Motion layer of the settings page: a highlight that glides to the chosen
// button of every segmented control, a rail under the current navigation
// link, and a short pulse of the card where a setting was committed. Nothing
// moves with reduced motion or performance mode on.
import { ACTIVE_CHANGED_EVENT } from "../data/creds";

function animationsOff(): boolean {
  return (
    window.matchMedia("(prefers-reduced-motion: reduce)").matches ||
    document.documentElement.getAttribute("data-perf-mode") === "on"
  );
}

function chosenIn(group: Element): HTMLElement | null {
  return group.querySelector<HTMLElement>('[aria-pressed="true"], [aria-checked="true"]');
}

function place(el: HTMLElement, host: HTMLElement, target: HTMLElement | null, glide: boolean): void {
  if (!target || target.offsetParent === null) {
    el.setAttribute("data-hidden", "true");
    return;
  }
  el.removeAttribute("data-hidden");
  el.setAttribute("data-gliding", glide && !animationsOff() ? "true" : "false");
  const hr = host.getBoundingClientRect();
  const tr = target.getBoundingClientRect();
  // Physical coordinates (the highlight sits at left/top 0), so right-to-left needs no case of its own.
  const x = tr.left - hr.left - host.clientLeft + host.scrollLeft;
  const y = tr.top - hr.top - host.clientTop + host.scrollTop;
  el.style.transform = `translate(${x}px, ${y}px)`;
  el.style.width = `${tr.width}px`;
  el.style.height = `${tr.height}px`;
}

function initPillGroup(group: HTMLElement, ro: ResizeObserver | null): void {
  if (group.hasAttribute("data-pill-group")) return;
  group.setAttribute("data-pill-group", "init");
  const pill = document.createElement("span");
  pill.className = "overdrive-pill";
  pill.setAttribute("aria-hidden", "true");
  group.prepend(pill);
  const update = (glide: boolean) => place(pill, group, chosenIn(group), glide);
  (group as HTMLElement & { __pill?: (g: boolean) => void }).__pill = update;
  requestAnimationFrame(() => {
    update(false);
    group.setAttribute("data-pill-group", "ready");
  });
  new MutationObserver(() => update(true)).observe(group, {
    subtree: true,
    attributes: true,
    attributeFilter: ["aria-pressed", "aria-checked"],
  });
  ro?.observe(group);
  for (const b of group.querySelectorAll("button")) ro?.observe(b);
}

export function startSettingsMotion(): void {
  const stack = document.querySelector<HTMLElement>(".settings-stack");
  if (!stack) return;
  const ro =
    typeof ResizeObserver !== "undefined"
      ? new ResizeObserver((entries) => {
          for (const e of entries) {
            const g = (e.target as HTMLElement).closest<HTMLElement & { __pill?: (g: boolean) => void }>("[data-pill-group]");
            g?.__pill?.(false);
          }
        })
      : null;
  const scan = () => {
    for (const g of stack.querySelectorAll<HTMLElement>('[role="radiogroup"]')) initPillGroup(g, ro);
  };
  scan();
  new MutationObserver(scan).observe(stack, { subtree: true, childList: true });
  // Hidden cards shown later need a placement once they render.
  new MutationObserver(() => {
    for (const g of stack.querySelectorAll<HTMLElement & { __pill?: (g: boolean) => void }>("[data-pill-group]")) g.__pill?.(false);
  }).observe(stack, { subtree: true, attributes: true, attributeFilter: ["class", "open"] });

  startNavRail(ro);
  startCommitPulse(stack);
}

function startNavRail(ro: ResizeObserver | null): void {
  const nav = document.querySelector<HTMLElement>(".settings-nav");
  if (!nav || nav.hasAttribute("data-rail-ready")) return;
  nav.setAttribute("data-rail-ready", "");
  const rail = document.createElement("span");
  rail.className = "settings-nav-rail";
  rail.setAttribute("aria-hidden", "true");
  nav.prepend(rail);
  const update = (glide: boolean) => {
    const current = nav.querySelector<HTMLElement>('.settings-nav-link[aria-current="true"]');
    if (current?.getAttribute("data-danger") === "true") rail.setAttribute("data-danger", "true");
    else rail.removeAttribute("data-danger");
    place(rail, nav, current, glide);
  };
  new MutationObserver(() => update(true)).observe(nav, { subtree: true, attributes: true, attributeFilter: ["aria-current", "class"] });
  window.addEventListener("resize", () => update(false));
  nav.parentElement?.addEventListener("scroll", () => update(false), { passive: true });
  ro?.observe(nav);
  requestAnimationFrame(() => update(false));
}

const PULSE_MS = 760;
const PULSE_GAP_MS = 280;
const lastPulse = new WeakMap<Element, number>();

function pulseHost(from: Element): Element | null {
  return (
    from.closest(".settings-surface") ??
    from.closest(".icon-mark-host") ??
    from.closest(".settings-group > div.rounded-2xl, .settings-group > details")
  );
}

export function pulse(from: Element | null): void {
  if (!from || animationsOff()) return;
  const host = pulseHost(from);
  if (!host) return;
  const now = performance.now();
  if (now - (lastPulse.get(host) ?? -Infinity) < PULSE_GAP_MS) return;
  lastPulse.set(host, now);
  host.classList.remove("settings-commit-pulse");
  void (host as HTMLElement).offsetWidth;
  host.classList.add("settings-commit-pulse");
  setTimeout(() => host.classList.remove("settings-commit-pulse"), PULSE_MS);
}

function startCommitPulse(stack: HTMLElement): void {
  stack.addEventListener("change", (e) => {
    const t = e.target as Element;
    if (!t.matches("select, input, textarea") || t.closest('[role="radiogroup"]')) return;
    pulse(t);
  });
  new MutationObserver((records) => {
    for (const r of records) {
      const t = r.target as Element;
      if (r.oldValue !== "true" && t.getAttribute(r.attributeName!) === "true" && t.closest('[role="radiogroup"]')) pulse(t);
    }
  }).observe(stack, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ["aria-pressed", "aria-checked"] });
  stack.addEventListener("click", (e) => {
    const b = (e.target as Element).closest("#ua-save, #settings-clear-cache");
    if (b) pulse(b);
  });
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => pulse(document.getElementById("settings-playlists-list")));
}
