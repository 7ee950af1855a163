// The person filter of a catalogue grid (?person=…&personId=…), the person
// suggestions under the search box, and the grid position kept across a
// back navigation or a reload.

import { getSpatialNavigation } from "../kit/spatial-navigation";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { personCatalogIds, searchPeople } from "../data/person-search";
import type { CatalogEntryLike } from "../platform/tmdb-match";

export interface PersonSignature {
  person: string;
  personId: number | null;
}

export interface GridState {
  search: string;
  renderedCount: number;
  scrollY: number;
  personSignature: PersonSignature | null;
  savedAt: number;
}

export const GRID_STATE_TTL_MS = 1_800_000;
const SUGGEST_MIN_CHARS = 2;
const SUGGEST_DEBOUNCE_MS = 300;
const SUGGEST_MAX = 3;

export function personSignatureFromSearch(search: string): PersonSignature | null {
  const q = new URLSearchParams(search);
  const person = (q.get("person") ?? "").trim();
  if (!person) return null;
  const id = Number(q.get("personId"));
  return { person, personId: Number.isFinite(id) && id > 0 ? id : null };
}

import { personSearchHref } from "../data/person-search";
export { personSearchHref };

const sameSignature = (a: PersonSignature | null, b: PersonSignature | null) =>
  (!a && !b) || (!!a && !!b && a.person === b.person && (a.personId ?? null) === (b.personId ?? null));

const nonNegativeInt = (v: unknown) => {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/** A stored state as read back: counts floored, bad values zeroed; null when unreadable. */
export function parseGridState(text: string | null): GridState | null {
  if (!text) return null;
  try {
    const raw = JSON.parse(text) as Record<string, unknown>;
    if (!raw || typeof raw !== "object") return null;
    const sig = raw.personSignature as Record<string, unknown> | null | undefined;
    return {
      search: typeof raw.search === "string" ? raw.search : "",
      renderedCount: nonNegativeInt(raw.renderedCount),
      scrollY: nonNegativeInt(raw.scrollY),
      personSignature:
        sig && typeof sig === "object" && typeof sig.person === "string" && sig.person.trim()
          ? { person: sig.person.trim(), personId: Number(sig.personId) > 0 ? Number(sig.personId) : null }
          : null,
      savedAt: Number(raw.savedAt) || 0,
    };
  } catch {
    return null;
  }
}

export interface PersonFilterOptions {
  contentKind: "vod" | "series";
  rowId: string;
  labelId: string;
  clearButtonId: string;
  logTag: string;
  getActivePlaylistId(): string;
  getCatalogEntries(): readonly CatalogEntryLike[];
  applyFilter(): void;
}

export interface PersonFilter {
  isActive(): boolean;
  getTitleIds(): Set<number> | null;
  guardUnresolved(): boolean;
  clear(): void;
  render(): void;
}

export function createPersonFilter(o: PersonFilterOptions): PersonFilter {
  const sig = personSignatureFromSearch(location.search);
  let active = !!sig;
  let name = sig?.person ?? "";
  let personId = sig?.personId ?? null;
  let ids: Set<number> | null = null;
  let resolving = false;
  let generation = 0;
  const row = document.getElementById(o.rowId);
  const label = document.getElementById(o.labelId);

  function render(): void {
    if (!row) return;
    if (!active) {
      row.hidden = true;
      return;
    }
    if (label) label.textContent = translate("list.personFilter", { name });
    row.hidden = false;
  }

  function reset(): void {
    active = false;
    name = "";
    personId = null;
    ids = null;
    try {
      const url = new URL(location.href);
      url.searchParams.delete("person");
      url.searchParams.delete("personId");
      history.replaceState(history.state, "", url.pathname + url.search + url.hash);
    } catch {
      // address left as it is
    }
    render();
  }

  async function resolve(): Promise<void> {
    resolving = true;
    const mine = ++generation;
    let failed = false;
    try {
      const found = await personCatalogIds({
        kind: o.contentKind,
        playlistId: o.getActivePlaylistId(),
        personName: name,
        tmdbPersonId: personId,
        catalogEntries: o.getCatalogEntries(),
      });
      if (mine === generation) ids = found;
    } catch (err) {
      failed = true;
      logger.warn(`[${o.logTag}] person filter resolution failed:`, err);
    } finally {
      resolving = false;
      if (mine === generation) {
        if (failed) reset();
        o.applyFilter();
      }
    }
  }

  document.getElementById(o.clearButtonId)?.addEventListener("click", () => clear());

  function clear(): void {
    if (!active) return;
    generation++;
    reset();
    o.applyFilter();
  }

  return {
    isActive: () => active,
    getTitleIds: () => ids,
    guardUnresolved() {
      if (!active || ids) return false;
      if (!resolving) void resolve();
      return true;
    },
    clear,
    render,
  };
}

export function attachPersonSuggestions(o: {
  searchEl: HTMLInputElement | null;
  insertBeforeEl: HTMLElement | null;
  basePath: string;
  getActivePlaylistId(): string;
}): { clear(): void } {
  const row = document.createElement("div");
  row.className = "cg-person-suggest";
  row.hidden = true;
  o.insertBeforeEl?.parentElement?.insertBefore(row, o.insertBeforeEl);
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const clear = () => {
    generation++;
    row.replaceChildren();
    row.hidden = true;
  };

  const initials = (name: string) =>
    name
      .split(/\s+/)
      .filter(Boolean)
      .slice(0, 2)
      .map((w) => w[0]!.toUpperCase())
      .join("");

  async function lookup(text: string): Promise<void> {
    const pid = o.getActivePlaylistId();
    if (!pid) {
      clear();
      return;
    }
    const mine = ++generation;
    try {
      const people = await searchPeople(pid, text, SUGGEST_MAX);
      if (mine !== generation) return;
      if (!people.length) {
        clear();
        return;
      }
      const chips = people.map((p) => {
        const a = document.createElement("a");
        a.className = "cg-person-chip";
        a.href = personSearchHref(o.basePath, p.name, p.tmdbId);
        const avatar = document.createElement("span");
        avatar.className = "cg-person-chip__avatar";
        const fallback = () => {
          avatar.replaceChildren(initials(p.name));
        };
        if (p.profileUrl) {
          const img = document.createElement("img");
          img.alt = "";
          img.loading = "lazy";
          img.referrerPolicy = "no-referrer";
          img.addEventListener("error", fallback, { once: true });
          img.src = p.profileUrl;
          avatar.append(img);
        } else fallback();
        const t = document.createElement("span");
        t.textContent = translate("list.personFilter", { name: p.name });
        a.append(avatar, t);
        return a;
      });
      row.replaceChildren(...chips);
      row.hidden = false;
      getSpatialNavigation()?.makeFocusable?.();
    } catch {
      if (mine === generation) clear();
    }
  }

  o.searchEl?.addEventListener("input", () => {
    if (timer) clearTimeout(timer);
    const text = (o.searchEl?.value ?? "").trim();
    if (text.length < SUGGEST_MIN_CHARS) {
      timer = null;
      clear();
      return;
    }
    timer = setTimeout(() => {
      timer = null;
      void lookup(text);
    }, SUGGEST_DEBOUNCE_MS);
  });
  return { clear };
}

export interface GridStateRestoreOptions {
  routeKind: "movies" | "series";
  pageSize: number;
  getActivePlaylistId(): string;
  getGridEl(): HTMLElement | null;
  getSearchEl(): HTMLInputElement | null;
  getFilteredLength(): number;
  getRenderedCount(): number;
  appendNextPage(): void;
  getPersonSignature(): PersonSignature | null;
}

function navigationType(): string {
  try {
    const entry = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
    return entry?.type ?? "navigate";
  } catch {
    return "navigate";
  }
}

export function createGridStateRestore(o: GridStateRestoreOptions): { attemptRestore(): void; consumePending(): void; reset(): void } {
  let attempted = false;
  let pending: GridState | null = null;
  const key = (pid: string) => `xt_grid_state:${o.routeKind}:${pid}`;

  window.addEventListener("pagehide", () => {
    const pid = o.getActivePlaylistId();
    if (!pid) return;
    const grid = o.getGridEl();
    const state: GridState = {
      search: o.getSearchEl()?.value ?? "",
      renderedCount: o.getRenderedCount(),
      scrollY: Math.max(window.scrollY || 0, grid?.scrollTop ?? 0),
      personSignature: o.getPersonSignature(),
      savedAt: Date.now(),
    };
    if (!state.search && state.renderedCount <= o.pageSize && state.scrollY < 100) return;
    try {
      sessionStorage.setItem(key(pid), JSON.stringify(state));
    } catch {
      // storage unavailable
    }
  });

  return {
    attemptRestore() {
      if (attempted) return;
      attempted = true;
      const type = navigationType();
      if (type !== "back_forward" && type !== "reload") return;
      const pid = o.getActivePlaylistId();
      if (!pid) return;
      let text: string | null = null;
      try {
        text = sessionStorage.getItem(key(pid));
        sessionStorage.removeItem(key(pid));
      } catch {
        return;
      }
      const state = parseGridState(text);
      if (!state || Date.now() - state.savedAt > GRID_STATE_TTL_MS) return;
      if (!sameSignature(state.personSignature, o.getPersonSignature())) return;
      pending = state;
      const search = o.getSearchEl();
      if (search) search.value = state.search;
    },
    consumePending() {
      const state = pending;
      if (!state) return;
      pending = null;
      const target = Math.min(state.renderedCount, o.getFilteredLength());
      while (o.getRenderedCount() < target) {
        const before = o.getRenderedCount();
        o.appendNextPage();
        if (o.getRenderedCount() === before) break;
      }
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          window.scrollTo(0, state.scrollY);
          const grid = o.getGridEl();
          if (grid) grid.scrollTop = state.scrollY;
        }),
      );
    },
    reset() {
      pending = null;
    },
  };
}
