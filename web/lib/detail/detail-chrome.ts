// Shared pieces of the film and series detail pages: the smart back link, the
// loading skeleton, trailer addresses, title and year clean-up, fact rows, the
// director line, the cast strip, people chips, the similar-titles rail and the
// row of language variants. Plain functions over values and elements handed
// in; no state, no fetches, no listeners of its own.

import { getContentLanguage, getLanguageGroupingEnabled } from "../platform/app-settings";
import { contentLanguageLabel, contentLanguagePreference, extractQualityTags, splitLanguageTag } from "../platform/content-language";
import { createEntryCard, type CardEntry } from "../shell/entry-card";
import { getLocale, translate } from "../platform/i18n";
import { ICON_USER } from "../platform/icons";
import type { LanguageVariantIndex, VariantEntry } from "../platform/language-groups";
import { getGroupLanguages } from "../data/preferences";
import { TMDB_PROFILE_SIZE, tmdbImageUrl } from "../provider/tmdb";

// The trailer address helpers and the person link live below the screens; callers import them from here too.
export { trailerUrlFromId, youtubeVideoId } from "../provider/third-party";
export { personSearchHref } from "../data/person-search";


const show = (el: Element | null | undefined) => el?.removeAttribute("hidden");
const hide = (el: Element | null | undefined) => el?.setAttribute("hidden", "");

/** Back through history when the user came from the list page, else the link's own address. */
export function bindSmartBack(link: HTMLAnchorElement | null | undefined, listPath: string): void {
  if (!link) return;
  link.addEventListener("click", (e) => {
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    if (window.history.length <= 1) return;
    let from: URL;
    try {
      from = new URL(document.referrer);
    } catch {
      return;
    }
    if (from.origin !== window.location.origin || from.pathname !== listPath) return;
    e.preventDefault();
    window.history.back();
  });
}

export function showDetailSkeleton(els: { titleEl?: HTMLElement | null; metaEl?: HTMLElement | null; plotEl?: HTMLElement | null }): void {
  for (const el of document.querySelectorAll("[data-detail-skeleton]")) show(el);
  hide(els.titleEl);
  hide(els.metaEl);
  hide(els.plotEl);
}

export function stripLanguageTag(title: string | null | undefined): string {
  if (!title) return title ?? "";
  const { tag, rest } = splitLanguageTag(title);
  return tag ? rest : title;
}

/** The first year 1900–2099 in the text, else the text trimmed. */
export function extractYear(text: unknown): string {
  const t = String(text ?? "");
  const m = /(19|20)\d{2}/.exec(t);
  return m ? m[0] : t.trim();
}

/** Element content as a text node serialises: &, no-break space, < and > escaped; quotes kept. */
export function escapeHtml(value: unknown): string {
  return String(value ?? "").replace(/[&\u00a0<>]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&nbsp;"));
}

export function setDetailFact(id: string, value: string | null | undefined): void {
  const el = document.getElementById(id);
  if (!el) return;
  const v = value ?? "";
  if (!v) {
    hide(el);
    return;
  }
  const slot = el.querySelector('[data-role="fact-value"]');
  if (slot) slot.textContent = v;
  show(el);
}

export function collectPersonNames(credits: { directorName?: string | null; castNames?: readonly string[] | null } | null | undefined): string[] {
  const out: string[] = [];
  for (const raw of [credits?.directorName ?? "", ...(credits?.castNames ?? [])]) {
    const name = String(raw ?? "").trim();
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

export type PersonHrefBuilder = (name: string, personId?: number | null) => string;

export function renderDirectorLine(el: HTMLElement | null | undefined, name: string | null | undefined, personId: number | null | undefined, buildHref: PersonHrefBuilder): void {
  if (!el || !name) return;
  const label = document.createTextNode(`${translate("detail.director")}: `);
  let who: Node;
  if (personId && personId > 0) {
    const a = document.createElement("a");
    a.href = buildHref(name, personId);
    a.className = "detail-person-link";
    a.textContent = name;
    who = a;
  } else who = document.createTextNode(name);
  el.replaceChildren(label, who);
  show(el);
}

export function showTextIfAny(el: HTMLElement | null | undefined, text: string | null | undefined): void {
  if (!el || !text) return;
  el.textContent = text;
  show(el);
}

export interface CastMember {
  name: string;
  character?: string | null;
  profilePath?: string | null;
  tmdbPersonId?: number | null;
}

function userIcon(): HTMLSpanElement {
  const s = document.createElement("span");
  s.className = "detail-cast__icon";
  s.setAttribute("aria-hidden", "true");
  s.innerHTML = ICON_USER;
  return s;
}

export function renderCastList(o: {
  castSection: HTMLElement | null | undefined;
  castListEl: HTMLElement | null | undefined;
  cast: readonly CastMember[] | null | undefined;
  buildPersonHref: PersonHrefBuilder;
}): void {
  if (!o.castSection || !o.castListEl || !o.cast?.length) return;
  o.castListEl.replaceChildren();
  for (const m of o.cast) {
    const linked = !!m.tmdbPersonId && m.tmdbPersonId > 0;
    const card = document.createElement(linked ? "a" : "div");
    card.className = linked ? "detail-cast__card detail-cast__card--link" : "detail-cast__card";
    if (linked) (card as HTMLAnchorElement).href = o.buildPersonHref(m.name, m.tmdbPersonId);
    const avatar = document.createElement("span");
    avatar.className = "detail-cast__avatar";
    const path = m.profilePath ?? "";
    const src = path ? (path.startsWith("http") ? path : tmdbImageUrl(path, TMDB_PROFILE_SIZE)) : null;
    if (src) {
      const img = document.createElement("img");
      img.alt = "";
      img.loading = "lazy";
      img.decoding = "async";
      img.referrerPolicy = "no-referrer";
      img.addEventListener("error", () => img.replaceWith(userIcon()), { once: true });
      img.src = src;
      avatar.append(img);
    } else avatar.append(userIcon());
    const name = document.createElement("span");
    name.className = "detail-cast__name";
    name.textContent = m.name;
    const role = document.createElement("span");
    role.className = "detail-cast__role";
    role.textContent = m.character ?? "";
    card.append(avatar, name, role);
    o.castListEl.append(card);
  }
  show(o.castSection);
}

const PEOPLE_CHIPS = 8;

export function renderPeopleChips(o: {
  row: HTMLElement | null | undefined;
  listEl: HTMLElement | null | undefined;
  names: readonly string[];
  buildPersonHref: PersonHrefBuilder;
}): void {
  if (!o.row || !o.listEl) return;
  o.listEl.replaceChildren();
  if (!o.names.length) {
    hide(o.row);
    return;
  }
  for (const name of o.names.slice(0, PEOPLE_CHIPS)) {
    const a = document.createElement("a");
    a.className = "detail-chip";
    a.href = o.buildPersonHref(name);
    a.textContent = name;
    o.listEl.append(a);
  }
  show(o.row);
}

export interface RailEntry extends CardEntry {
  year?: unknown;
  category?: unknown;
}

export function renderSimilarRail<T extends RailEntry>(o: {
  section: HTMLElement | null | undefined;
  listEl: HTMLElement | null | undefined;
  matches: readonly T[] | null | undefined;
  kind: "vod" | "series";
  activePlaylistId: string;
  detailHrefBase: string;
  fallbackTitleKey: string;
}): void {
  if (!o.section || !o.listEl || !o.matches?.length) return;
  o.listEl.replaceChildren();
  o.matches.forEach((entry, idx) => {
    const col = document.createElement("div");
    col.className = "detail-rail__item";
    col.append(
      createEntryCard({
        entry,
        idx,
        kind: o.kind,
        activePlaylistId: o.activePlaylistId,
        detailHref: (e) => `${o.detailHrefBase}?id=${encodeURIComponent(String(e.id))}`,
        fallbackTitle: (e) => translate(o.fallbackTitleKey, { id: e.id }),
        metaText: (e) => [e.year, e.category].filter((v) => v !== null && v !== undefined && String(v) !== "").map(String).join(" • "),
      }),
    );
    o.listEl!.append(col);
  });
  show(o.section);
}

export type GroupingIndexGetter<E> = (playlistId: string, entries: readonly E[]) => LanguageVariantIndex;

export function languageGroupKeyResolver<E extends VariantEntry>(
  playlistId: string | null | undefined,
  entries: readonly E[] | null | undefined,
  getIndex: GroupingIndexGetter<E>,
): ((entry: E) => string) | undefined {
  if (!playlistId || !entries?.length) return undefined;
  const index = getIndex(playlistId, entries);
  return (entry) => index.keyOf(Number(entry.id)) ?? `e:${entry.id}`;
}

export function renderLanguageVariants<E extends VariantEntry>(o: {
  langsEl: HTMLElement | null | undefined;
  item: { id: number | string; name?: string | null } | null | undefined;
  kind: "vod" | "series";
  activePlaylistId: string | null | undefined;
  catalog: readonly E[] | null | undefined;
  getGroupingIndexFor: GroupingIndexGetter<E>;
  detailHrefBase: string;
  groupingAllowed?: boolean;
}): void {
  const el = o.langsEl;
  if (!el || !o.item || !o.activePlaylistId || !o.catalog?.length) return;
  const clear = () => {
    el.replaceChildren();
    hide(el);
  };
  const allowed = o.groupingAllowed ?? getLanguageGroupingEnabled();
  if (!allowed || !getGroupLanguages(o.activePlaylistId, o.kind)) return clear();
  const index = o.getGroupingIndexFor(o.activePlaylistId, o.catalog);
  const itemId = Number(o.item.id);
  const key = index.keyOf(itemId);
  const group = key === undefined ? undefined : index.group(key);
  if (!group || group.entryIds.length < 2) return clear();

  const names = new Map<number, string>();
  const wanted = new Set(group.entryIds);
  for (const e of o.catalog) {
    const id = Number(e.id);
    if (!wanted.has(id) || names.has(id)) continue;
    names.set(id, typeof e.name === "string" ? e.name : "");
    if (names.size === wanted.size) break;
  }

  const byTag = new Map<string | null, number[]>();
  for (const id of group.entryIds) {
    const tag = index.tagOf(id) ?? null;
    const list = byTag.get(tag);
    if (list) list.push(id);
    else byTag.set(tag, [id]);
  }
  const ownTag = index.tagOf(itemId) ?? null;
  const locale = getLocale();
  const order: string[] = [];
  const add = (t: string | null | undefined) => {
    if (t && !order.includes(t)) order.push(t);
  };
  add(ownTag);
  for (const t of contentLanguagePreference(getContentLanguage() || null, locale)) add(t);
  for (const t of group.tags) add(t);
  const tagOrder: Array<string | null> = [...order, null];

  const labels: Array<{ id: number; label: string }> = [];
  for (const tag of tagOrder) {
    const members = byTag.get(tag);
    if (!members?.length) continue;
    const chosen = new Map<string, { id: number; tokens: string[]; at: number }>();
    members.forEach((id, at) => {
      const tokens = extractQualityTags(names.get(id) ?? "");
      const sig = tokens.join("-");
      if (!chosen.has(sig) || id === itemId) chosen.set(sig, { id, tokens, at: chosen.get(sig)?.at ?? at });
    });
    const picked = [...chosen.values()].sort((a, b) => a.tokens.length - b.tokens.length || a.at - b.at);
    const base = tag === null ? translate("detail.lang.unknown") : contentLanguageLabel(tag, locale);
    for (const p of picked) labels.push({ id: p.id, label: p.tokens.length ? `${base} · ${p.tokens.join(" ")}` : base });
  }
  if (labels.length < 2) return clear();

  el.replaceChildren();
  for (const { id, label } of labels) {
    if (id === itemId) {
      const s = document.createElement("span");
      s.className = "detail-lang detail-lang--current";
      s.setAttribute("aria-current", "true");
      s.textContent = label;
      el.append(s);
    } else {
      const a = document.createElement("a");
      a.className = "detail-lang";
      a.href = `${o.detailHrefBase}?id=${encodeURIComponent(String(id))}`;
      a.textContent = label;
      el.append(a);
    }
  }
  show(el);
}
