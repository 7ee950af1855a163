// Navigation of the settings page: scroll-spy over the groups and their
// sub-entries, clicks that scroll smoothly and move focus from the keyboard,
// deep links that pin their target while the content above still lays out,
// and the conditional sub-entries that show only while their card renders.

const WIDE = "(min-width: 64em)";
const FOCUSABLE = "a, button, input, select, textarea, [tabindex]:not([tabindex='-1'])";
const ANCHOR_FRACTION = 0.22;

export interface NavGroup {
  id: string;
  el: HTMLElement;
  links: HTMLAnchorElement[];
  subs: { id: string; link: HTMLAnchorElement }[];
}

// A deep link's pin: how long the content must keep its size, and the longest it holds.
const PIN_QUIET_MS = 1000;
const PIN_CAP_MS = 10_000;

export function scrollContainer(): HTMLElement {
  const main = document.querySelector<HTMLElement>("main");
  if (main) {
    const o = getComputedStyle(main).overflowY;
    if (o === "auto" || o === "scroll") return main;
  }
  return (document.scrollingElement as HTMLElement) ?? document.documentElement;
}

interface Box { top: number; bottom: number; height: number }

function viewBox(container: HTMLElement): Box {
  const isDoc = container === document.scrollingElement || container === document.documentElement;
  if (isDoc) return { top: 0, bottom: window.innerHeight, height: window.innerHeight };
  const r = container.getBoundingClientRect();
  return { top: r.top, bottom: r.top + container.clientHeight, height: container.clientHeight };
}

/** The group current at this scroll position (see the page's rules). */
export function currentGroupId(groups: { id: string; el: HTMLElement }[], container: HTMLElement): string | null {
  if (!groups.length) return null;
  if (container.scrollHeight - container.clientHeight - container.scrollTop <= 4) return groups[groups.length - 1]!.id;
  const box = viewBox(container);
  const anchor = box.top + box.height * ANCHOR_FRACTION;
  let best: string | null = null;
  let bestDist = Infinity;
  for (const g of groups) {
    const r = g.el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.bottom < box.top) continue;
    if (r.top > box.bottom) break;
    const d = Math.abs(r.top - anchor);
    if (d < bestDist) {
      bestDist = d;
      best = g.id;
    }
  }
  return best ?? groups[0]!.id;
}

/** The current sub-entry target among `ids` (visible one nearest the anchor, else the last passed, else the first). */
export function currentSubId(ids: string[], container: HTMLElement): string | null {
  const box = viewBox(container);
  const anchor = box.top + box.height * ANCHOR_FRACTION;
  let candidate: string | null = null;
  let best: string | null = null;
  let bestDist = Infinity;
  for (const id of ids) {
    const el = document.getElementById(id);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.bottom < box.top) {
      candidate = id;
      continue;
    }
    if (r.top > box.bottom) break;
    const d = Math.abs(r.top - anchor);
    if (d < bestDist) {
      bestDist = d;
      best = id;
    }
  }
  return best ?? candidate ?? ids[0] ?? null;
}

export function collectNavGroups(): NavGroup[] {
  const nav = document.querySelector(".settings-nav");
  const out: NavGroup[] = [];
  for (const el of document.querySelectorAll<HTMLElement>(".settings-stack > .settings-group")) {
    const links = nav ? [...nav.querySelectorAll<HTMLAnchorElement>(`.settings-nav-link[href="#${el.id}"]`)] : [];
    const subList = links[0]?.nextElementSibling?.classList.contains("settings-subnav") ? links[0].nextElementSibling : null;
    const subs = subList
      ? [...subList.querySelectorAll<HTMLAnchorElement>(".settings-subnav-link")].map((link) => ({
          id: (link.getAttribute("href") ?? "").slice(1),
          link,
        }))
      : [];
    out.push({ id: el.id, el, links, subs });
  }
  return out;
}

export function startSettingsNav(): void {
  const groups = collectNavGroups();
  if (!groups.length) return;
  const container = scrollContainer();
  const scrollTarget: EventTarget = container === document.scrollingElement ? window : container;
  let suspended = false;
  let currentGroup: string | null = null;
  let currentSub: string | null = null;

  const groupOf = (id: string) => groups.find((g) => g.id === id || g.subs.some((s) => s.id === id)) ?? null;

  function mark(groupId: string | null, subId: string | null): void {
    if (groupId !== currentGroup) {
      currentGroup = groupId;
      for (const g of groups) for (const l of g.links) {
        if (g.id === groupId) l.setAttribute("aria-current", "true");
        else l.removeAttribute("aria-current");
      }
      document.dispatchEvent(new CustomEvent("xt:settings-nav-current", { detail: { id: groupId } }));
    }
    if (subId !== currentSub) {
      currentSub = subId;
      for (const g of groups) for (const s of g.subs) {
        if (s.id === subId && g.id === groupId) s.link.setAttribute("aria-current", "true");
        else s.link.removeAttribute("aria-current");
      }
    }
  }

  function visibleSubIds(g: NavGroup): string[] {
    return g.subs.filter((s) => !s.link.closest("li")?.classList.contains("hidden")).map((s) => s.id);
  }

  function evaluate(): void {
    if (suspended) return;
    const gid = currentGroupId(groups, container);
    const g = groups.find((x) => x.id === gid);
    const sid = g && g.subs.length ? currentSubId(visibleSubIds(g), container) : null;
    mark(gid, sid);
  }

  let framePending = false;
  scrollTarget.addEventListener(
    "scroll",
    () => {
      if (framePending) return;
      framePending = true;
      requestAnimationFrame(() => {
        framePending = false;
        evaluate();
      });
    },
    { passive: true },
  );

  // Scroll-spy waits until a page-started scroll has settled: 200 ms without a scroll event, 2,500 ms at most.
  let settleTimer: ReturnType<typeof setTimeout> | undefined;
  let settleCap: ReturnType<typeof setTimeout> | undefined;
  function release(): void {
    clearTimeout(settleTimer);
    clearTimeout(settleCap);
    scrollTarget.removeEventListener("scroll", onSettleScroll);
    suspended = false;
  }
  function onSettleScroll(): void {
    clearTimeout(settleTimer);
    settleTimer = setTimeout(release, 200);
  }
  function settle(): void {
    suspended = true;
    clearTimeout(settleTimer);
    clearTimeout(settleCap);
    scrollTarget.addEventListener("scroll", onSettleScroll, { passive: true });
    settleTimer = setTimeout(release, 200);
    settleCap = setTimeout(release, 2500);
  }

  function scrollToTop(el: HTMLElement, behavior: ScrollBehavior): void {
    const box = viewBox(container);
    const margin = parseFloat(getComputedStyle(el).scrollMarginTop) || 0;
    const top = container.scrollTop + el.getBoundingClientRect().top - box.top - margin;
    container.scrollTo({ top: Math.max(0, top), behavior });
  }

  function focusInto(target: HTMLElement): void {
    const first = target.querySelector<HTMLElement>(FOCUSABLE);
    if (first) first.focus({ preventScroll: true });
    else {
      target.setAttribute("tabindex", "-1");
      target.focus({ preventScroll: true });
    }
  }

  const prefersReduced = () => window.matchMedia("(prefers-reduced-motion: reduce)").matches;

  function go(target: HTMLElement, groupId: string, subId: string | null, e: MouseEvent): void {
    e.preventDefault();
    suspended = true;
    mark(groupId, subId);
    history.replaceState(history.state, "", `#${target.id}`);
    if (target instanceof HTMLDetailsElement) target.open = true;
    scrollToTop(target, prefersReduced() ? "auto" : "smooth");
    if (e.detail === 0 || document.documentElement.getAttribute("data-tv") === "1") focusInto(target);
    settle();
  }

  for (const g of groups) {
    for (const l of g.links) {
      l.addEventListener("click", (e) => {
        const first = visibleSubIds(g)[0] ?? null;
        go(g.el, g.id, first, e);
      });
    }
    for (const s of g.subs) {
      s.link.addEventListener("click", (e) => {
        const target = document.getElementById(s.id);
        if (!target) return;
        go(target, g.id, s.id, e);
      });
    }
  }

  // Below 64em the strip scrolls sideways with the wheel.
  const scroller = document.querySelector<HTMLElement>(".settings-nav-scroller");
  scroller?.addEventListener(
    "wheel",
    (e) => {
      if (window.matchMedia(WIDE).matches || e.deltaY === 0 || e.shiftKey) return;
      if (scroller.scrollWidth <= scroller.clientWidth) return;
      scroller.scrollLeft += e.deltaY;
      e.preventDefault();
    },
    { passive: false },
  );

  startConditionalSubEntries(() => {
    if (!suspended) {
      currentSub = null;
      evaluate();
    }
  });

  // Deep link on load, and when a link of this page changes the hash later.
  const followHash = (): boolean => {
    const hash = decodeURIComponent(location.hash.slice(1));
    const hashGroup = hash ? groups.find((g) => g.id === hash) : undefined;
    const hashSubGroup = hash && !hashGroup ? groupOf(hash) : null;
    const hashTarget = hash ? document.getElementById(hash) : null;
    if (hashGroup) {
      mark(hashGroup.id, visibleSubIds(hashGroup)[0] ?? null);
      requestAnimationFrame(() => pin(hashGroup.el));
      return true;
    }
    if (hashSubGroup && hashTarget) {
      mark(hashSubGroup.id, hash);
      if (hashTarget instanceof HTMLDetailsElement) hashTarget.open = true;
      requestAnimationFrame(() => pin(hashTarget));
      return true;
    }
    return false;
  };
  if (!followHash()) evaluate();
  window.addEventListener("hashchange", () => void followHash());

  function pin(target: HTMLElement): void {
    suspended = true;
    scrollToTop(target, "auto");
    // The content above the target: every child of the scroller (the header, then the columns).
    const content = [...container.children];
    if (typeof ResizeObserver === "undefined" || !content.length) {
      suspended = false;
      return;
    }
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const stopEvents = ["wheel", "touchstart", "pointerdown", "keydown"] as const;
    // Where the pin last put the scroller: a scroll to anywhere else (the scrollbar, a script) ends the pin.
    let pinnedTop = container.scrollTop;
    const onScroll = () => {
      if (Math.abs(container.scrollTop - pinnedTop) > 2) stop();
    };
    const stop = () => {
      ro.disconnect();
      clearTimeout(quiet);
      clearTimeout(cap);
      for (const ev of stopEvents) window.removeEventListener(ev, stop, true);
      container.removeEventListener("scroll", onScroll);
      suspended = false;
    };
    // The pin ends once the content has kept its size for a second, after ten seconds at most, at
    // the user's first input, or when something else scrolls. Cards fill from the host and the
    // network one by one, and on a busy machine a quarter of a second between two of them is common.
    // While the scroller cannot yet bring the target to the top (the content below it is still too
    // short), a quiet second does not end the pin: the cards still to come are what it waits for.
    const shortBelow = () => {
      const max = container.scrollHeight - container.clientHeight;
      const off = target.getBoundingClientRect().top - viewBox(container).top - (parseFloat(getComputedStyle(target).scrollMarginTop) || 0);
      return off > 2 && container.scrollTop >= max - 1;
    };
    const quietEnd = () => {
      if (shortBelow()) quiet = setTimeout(quietEnd, PIN_QUIET_MS);
      else stop();
    };
    const ro = new ResizeObserver(() => {
      scrollToTop(target, "auto");
      pinnedTop = container.scrollTop;
      clearTimeout(quiet);
      quiet = setTimeout(quietEnd, PIN_QUIET_MS);
    });
    for (const el of content) ro.observe(el);
    quiet = setTimeout(quietEnd, PIN_QUIET_MS);
    const cap = setTimeout(stop, PIN_CAP_MS);
    for (const ev of stopEvents) window.addEventListener(ev, stop, { capture: true, passive: true });
    container.addEventListener("scroll", onScroll, { passive: true });
  }
}

/** Shows each conditional sub-entry only while its target renders. */
export function startConditionalSubEntries(onChange?: () => void): void {
  const items = [...document.querySelectorAll<HTMLLIElement>(".settings-nav li[data-conditional]")];
  if (!items.length) return;
  const update = () => {
    let changed = false;
    for (const li of items) {
      const id = (li.querySelector("a")?.getAttribute("href") ?? "").slice(1);
      const target = id ? document.getElementById(id) : null;
      const shown = !!target && target.offsetParent !== null;
      if (li.classList.contains("hidden") === shown) {
        li.classList.toggle("hidden", !shown);
        changed = true;
      }
    }
    if (changed) onChange?.();
  };
  update();
  const stack = document.querySelector(".settings-stack");
  if (!stack || typeof MutationObserver === "undefined") return;
  let pending = false;
  new MutationObserver(() => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      update();
    });
  }).observe(stack, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "hidden", "style"] });
}
