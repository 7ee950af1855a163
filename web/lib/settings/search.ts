// Settings search: every word of the query must occur in a card's text (its
// group title included); missed cards, groups and navigation links hide, a
// matched details card opens, and "/" anywhere focuses the field.
import { LOCALE_CHANGED_EVENT } from "../platform/i18n";

const CARD_SELECTOR = "[data-settings-item], article, details.changelog-outer";

export interface SearchCard { key: string; el: HTMLElement; text: string }
export interface SearchGroup {
  id: string;
  el: HTMLElement;
  link: HTMLElement | null;
  title: string;
  cards: SearchCard[];
  selfText: string;
}

const norm = (s: string | null | undefined) => (s ?? "").replace(/\s+/g, " ").trim().toLowerCase();

/** Outermost cards of a group: an element inside an already collected card is skipped. */
export function collectCards(group: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const el of group.querySelectorAll<HTMLElement>(CARD_SELECTOR)) {
    if (out.some((c) => c.contains(el))) continue;
    out.push(el);
  }
  return out;
}

export function queryTerms(value: string): string[] {
  return value.toLowerCase().trim().split(/\s+/).filter(Boolean);
}

export function matchesAll(text: string, terms: string[]): boolean {
  return terms.every((t) => text.includes(t));
}

export function startSettingsSearch(): void {
  const input = document.getElementById("settings-search-input") as HTMLInputElement | null;
  const stack = document.querySelector<HTMLElement>(".settings-stack");
  if (!input || !stack) return;
  const clear = document.getElementById("settings-search-clear");
  const empty = document.getElementById("settings-search-empty");
  const nav = document.querySelector(".settings-nav");

  const groups: SearchGroup[] = [...stack.querySelectorAll<HTMLElement>(":scope > .settings-group")].map((el) => ({
    id: el.id,
    el,
    link: nav?.querySelector<HTMLElement>(`.settings-nav-link[href="#${el.id}"]`) ?? null,
    title: "",
    cards: collectCards(el).map((c, i) => ({ key: c.id || `${el.id}__card-${i}`, el: c, text: "" })),
    selfText: "",
  }));
  const subLinks = nav ? [...nav.querySelectorAll<HTMLElement>(".settings-subnav-link")] : [];

  function reindex(): void {
    for (const g of groups) {
      g.title = norm(g.el.querySelector(".settings-group__title")?.textContent);
      for (const c of g.cards) c.text = norm(`${g.title} ${c.el.textContent ?? ""}`);
      g.selfText = g.cards.length ? "" : norm(`${g.title} ${g.el.textContent ?? ""}`);
    }
  }

  function run(): void {
    const terms = queryTerms(input!.value);
    clear?.classList.toggle("hidden", input!.value === "");
    if (!terms.length) {
      stack!.removeAttribute("data-search-active");
      for (const g of groups) {
        g.el.removeAttribute("data-search");
        g.link?.removeAttribute("data-search-miss");
        for (const c of g.cards) c.el.removeAttribute("data-search");
      }
      for (const l of subLinks) l.removeAttribute("data-search-miss");
      empty?.classList.add("hidden");
      return;
    }
    stack!.setAttribute("data-search-active", "true");
    let any = false;
    const groupHit = new Map<string, boolean>();
    for (const g of groups) {
      let hit = false;
      if (!g.cards.length) hit = matchesAll(g.selfText, terms);
      else {
        for (const c of g.cards) {
          if (c.el.classList.contains("hidden")) {
            c.el.removeAttribute("data-search");
            continue;
          }
          const m = matchesAll(c.text, terms);
          c.el.setAttribute("data-search", m ? "match" : "miss");
          if (m) {
            hit = true;
            if (c.el instanceof HTMLDetailsElement) c.el.open = true;
          }
        }
      }
      groupHit.set(g.id, hit);
      if (hit) any = true;
      g.el.setAttribute("data-search", hit ? "match" : "miss");
      if (g.link) {
        if (hit) g.link.removeAttribute("data-search-miss");
        else g.link.setAttribute("data-search-miss", "");
      }
    }
    for (const l of subLinks) {
      const target = document.getElementById((l.getAttribute("href") ?? "").slice(1));
      const setMiss = (miss: boolean) => (miss ? l.setAttribute("data-search-miss", "") : l.removeAttribute("data-search-miss"));
      if (!target) setMiss(false);
      else if (target.classList.contains("hidden")) setMiss(true);
      else if (target.getAttribute("data-search") === "match" || target.querySelector('[data-search="match"]')) setMiss(false);
      else if (!target.hasAttribute("data-search") && !target.querySelector("[data-search]")) {
        const g = target.closest<HTMLElement>(".settings-group");
        setMiss(!(g && groupHit.get(g.id)));
      } else setMiss(true);
    }
    empty?.classList.toggle("hidden", any);
  }

  reindex();

  // Islands and lists fill in after start: re-index on their changes for a while.
  if (typeof MutationObserver !== "undefined") {
    let pending = false;
    const mo = new MutationObserver(() => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        reindex();
        if (input.value.trim()) run();
      });
    });
    mo.observe(stack, { subtree: true, childList: true });
    setTimeout(() => mo.disconnect(), 3000);
  } else {
    setTimeout(() => {
      reindex();
      if (input.value.trim()) run();
    }, 600);
  }
  document.addEventListener(LOCALE_CHANGED_EVENT, () => {
    reindex();
    if (input.value.trim()) run();
  });

  input.addEventListener("input", run);
  input.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && input.value) {
      e.preventDefault();
      input.value = "";
      run();
    }
  });
  clear?.addEventListener("click", () => {
    input.value = "";
    run();
    input.focus();
  });
  document.addEventListener("keydown", (e) => {
    if (e.key !== "/" || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    const a = document.activeElement as HTMLElement | null;
    if (a && (a.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName))) return;
    e.preventDefault();
    input.focus();
    input.select();
  });
}
