// Films and series sorted into 18 fixed genres from the provider's free-text
// genres and category names (in many languages), genres noted on detail pages,
// and an optional sweep of TMDB's most popular titles per genre.

import { isTmdbActive } from "../platform/app-settings";
import { CACHE_REVALIDATED_EVENT, getCached, hydrate, setCached } from "./cache";
import { logger } from "../platform/log";
import { tmdbDiscoverByGenre } from "../provider/tmdb";
import { matchByTitleYear } from "../platform/tmdb-match";
import { normalizeText } from "../platform/text";

export type GenreKind = "vod" | "series";

export interface Genre {
  id: string;
  labelKey: string;
  tmdbMovieIds: readonly number[];
  tmdbTvIds: readonly number[];
}

export interface GenreIndex {
  sets: Map<string, Set<number>>;
  classifiedCount: number;
  totalCount: number;
  classifiedIds: Set<number>;
}

export const GENRE_CATEGORY_PREFIX = "__genre__:";
export const GENRE_INDEX_CHANGED_EVENT = "xt:genre-index-changed";

const COALESCE_MS = 250;
const NOTES_SAVE_MS = 800;
const NOTES_TTL_MS = 34_560_000_000;
const SWEEP_TTL_MS = 604_800_000;
const MAX_PAGES = 25;
const SWEEP_PARALLEL = 3;

type Row = [id: string, movie: number[], tv: number[], words: string];
const ROWS: Row[] = [
  ["action", [28], [10759], "action, aktion, accion, acción, azione, acao, ação, aksiyon, actie, akcja, боевик, δραση, δράση, اكشن, أكشن"],
  ["adventure", [12], [10759], "adventure, abenteuer, aventure, aventura, avventura, macera, avontuur, przygoda, przygodowy, приключения, περιπετεια, περιπέτεια, مغامرة"],
  ["animation", [16], [16], "animation, animatie, animacion, animación, animazione, animacao, animação, animasyon, animacja, мультфильм, анимация, κινουμενα σχεδια, κινούμενα σχέδια, رسوم متحركة"],
  ["comedy", [35], [35], "comedy, komodie, komödie, comedie, comédie, comedia, commedia, komedi, komedia, комедия, κωμωδια, κωμωδία, كوميديا"],
  ["crime", [80], [80], "crime, krimi, kriminalfilm, policier, crimen, poliziesco, suc, suç, misdaad, kryminal, kryminał, криминал, εγκλημα, έγκλημα, جريمة"],
  ["documentary", [99], [99], "documentary, dokumentation, doku, documentaire, documental, documentario, documentário, belgesel, dokumentalny, документальный, ντοκιμαντερ, ντοκιμαντέρ, وثائقي"],
  ["drama", [18], [18], "drama, drame, dramma, dram, dramat, драма, δραμα, δράμα, دراما"],
  ["family", [10751], [10751, 10762], "family, familie, famille, familia, famiglia, família, aile, familijny, rodzinny, семейный, οικογενεια, οικογένεια, عائلي"],
  ["fantasy", [14], [10765], "fantasy, fantastique, fantasia, fantasía, fantastik, φαντασιας, φαντασίας, خيال"],
  ["history", [36], [], "history, historical, geschichte, historie, histoire, historia, storia, história, tarih, geschiedenis, historyczny, истории, история, ιστορια, ιστορία, تاريخي"],
  ["horror", [27], [], "horror, horreur, terror, orrore, korku, ужасы, τρομου, τρόμου, τρομος, τρόμος, رعب"],
  ["music", [10402], [], "music, musical, musik, musique, musica, música, muzik, müzik, muziek, muzyczny, музыка, μουσικη, μουσική, موسيقى"],
  ["mystery", [9648], [9648], "mystery, mystere, mystère, misterio, mistero, mistério, gizem, mysterie, tajemnica, мистика, μυστηριο, μυστήριο, غموض"],
  ["romance", [10749], [], "romance, romantik, liebesfilm, romantico, romantik film, romans, мелодрама, романтика, ρομαντικο, ρομαντικό, رومانسي"],
  ["sci-fi", [878], [10765], "sci fi, scifi, science fiction, ciencia ficcion, ciencia ficción, fantascienza, ficcao cientifica, ficção científica, bilim kurgu, фантастика, επιστημονικη φαντασια, επιστημονική φαντασία, خيال علمي"],
  ["thriller", [53], [], "thriller, suspenso, suspense, gerilim, триллер, θριλερ, θρίλερ, اثارة, إثارة"],
  ["war", [10752], [10768], "war, krieg, guerre, guerra, savas, savaş, oorlog, wojenny, военный, πολεμος, πόλεμος, حرب"],
  ["western", [37], [37], "western, faroeste, vahsi bati, vahşi batı, γουεστερν, γουέστερν, غربي"],
];

export const GENRES: readonly Genre[] = Object.freeze(
  ROWS.map(([id, movie, tv]) => Object.freeze({ id, labelKey: "genres." + id, tmdbMovieIds: Object.freeze(movie), tmdbTvIds: Object.freeze(tv) })),
);

const words = (text: string) => normalizeText(text.replace(/[&+]/g, " ")).split(" ").filter(Boolean);

// First word of a phrase → the phrases starting with it, with their genre's table position.
const PHRASES = new Map<string, Array<{ genre: number; rest: string[] }>>();
ROWS.forEach(([, , , list], genre) => {
  for (const phrase of list.split(",")) {
    const w = words(phrase);
    if (!w.length) continue;
    const entry = { genre, rest: w.slice(1) };
    const bucket = PHRASES.get(w[0]);
    if (bucket) bucket.push(entry);
    else PHRASES.set(w[0], [entry]);
  }
});

/** The genre ids a text names, in table order. Linear in the text's length. */
export function classifyGenreText(text: unknown): string[] {
  if (typeof text !== "string" || !text) return [];
  const w = words(text);
  const hit = new Array<boolean>(ROWS.length).fill(false);
  for (let i = 0; i < w.length; i++) {
    const bucket = PHRASES.get(w[i]);
    if (!bucket) continue;
    for (const { genre, rest } of bucket) {
      if (hit[genre]) continue;
      let ok = true;
      for (let k = 0; k < rest.length && ok; k++) ok = w[i + 1 + k] === rest[k];
      if (ok) hit[genre] = true;
    }
  }
  const out: string[] = [];
  hit.forEach((h, i) => h && out.push(ROWS[i][0]));
  return out;
}

type Notes = Record<string, string[]>;

const indexes = new Map<string, Promise<GenreIndex>>();
const notesByKey = new Map<string, Notes>();
const notesLoads = new Map<string, Promise<Notes>>();
const saveTimers = new Map<string, ReturnType<typeof setTimeout>>();
const announceTimers = new Map<string, ReturnType<typeof setTimeout>>();
const sweeping = new Set<string>();
let listening = false;

const pairKey = (playlistId: string, kind: GenreKind) => playlistId + "\u0000" + kind;
const notesKind = (kind: GenreKind) => "genre_notes_" + kind;

function listen(): void {
  if (listening || typeof document === "undefined") return;
  listening = true;
  document.addEventListener(CACHE_REVALIDATED_EVENT, (event) => {
    const detail = (event as CustomEvent).detail as { entryId?: string; kind?: string } | null;
    const kind = detail?.kind;
    if (!detail?.entryId || (kind !== "vod" && kind !== "series")) return;
    if (indexes.delete(pairKey(detail.entryId, kind))) announce(detail.entryId, kind);
  });
}

function announce(playlistId: string, kind: GenreKind): void {
  const key = pairKey(playlistId, kind);
  if (announceTimers.has(key)) return;
  announceTimers.set(
    key,
    setTimeout(() => {
      announceTimers.delete(key);
      try {
        document.dispatchEvent(new CustomEvent(GENRE_INDEX_CHANGED_EVENT, { detail: { playlistId, kind } }));
      } catch {
        // ignored
      }
    }, COALESCE_MS),
  );
}

function loadNotes(playlistId: string, kind: GenreKind): Promise<Notes> {
  const key = pairKey(playlistId, kind);
  const known = notesByKey.get(key);
  if (known) return Promise.resolve(known);
  let running = notesLoads.get(key);
  if (!running) {
    running = (async () => {
      try {
        await hydrate(playlistId, notesKind(kind));
      } catch {
        // read as empty
      }
      const data = getCached<unknown>(playlistId, notesKind(kind))?.data;
      const notes: Notes = {};
      if (data && typeof data === "object" && !Array.isArray(data)) {
        for (const [id, list] of Object.entries(data as Record<string, unknown>)) {
          if (Array.isArray(list)) notes[id] = list.filter((g): g is string => typeof g === "string");
        }
      }
      if (!notesByKey.has(key)) notesByKey.set(key, notes);
      return notesByKey.get(key)!;
    })().finally(() => notesLoads.delete(key));
    notesLoads.set(key, running);
  }
  return running;
}

function saveNotes(playlistId: string, kind: GenreKind, delayMs: number): void {
  const key = pairKey(playlistId, kind);
  const pending = saveTimers.get(key);
  if (pending) clearTimeout(pending);
  const write = () => {
    saveTimers.delete(key);
    const notes = notesByKey.get(key);
    if (notes) setCached(playlistId, notesKind(kind), notes, NOTES_TTL_MS);
  };
  if (delayMs <= 0) write();
  else saveTimers.set(key, setTimeout(write, delayMs));
}

async function catalogueList(playlistId: string, kind: GenreKind): Promise<Array<Record<string, unknown>>> {
  try {
    await hydrate(playlistId, kind);
  } catch {
    // read as empty
  }
  const data = getCached<unknown>(playlistId, kind)?.data;
  return Array.isArray(data) ? (data.filter((x) => x && typeof x === "object") as Array<Record<string, unknown>>) : [];
}

function numericId(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() ? Number(value) : NaN;
  return Number.isFinite(n) ? n : null;
}

function addToIndex(index: GenreIndex, id: number, genres: readonly string[], classify: boolean): void {
  for (const g of genres) {
    let set = index.sets.get(g);
    if (!set) index.sets.set(g, (set = new Set()));
    set.add(id);
  }
  if (classify && genres.length && !index.classifiedIds.has(id)) {
    index.classifiedIds.add(id);
    index.classifiedCount++;
  }
}

async function buildIndex(playlistId: string, kind: GenreKind): Promise<GenreIndex> {
  const [items, notes] = await Promise.all([catalogueList(playlistId, kind), loadNotes(playlistId, kind)]);
  const index: GenreIndex = { sets: new Map(), classifiedCount: 0, totalCount: items.length, classifiedIds: new Set() };
  for (const g of GENRES) index.sets.set(g.id, new Set());
  const categoryMemo = new Map<string, string[]>();
  for (const item of items) {
    const id = numericId(item.id);
    if (id === null) continue;
    const own = classifyGenreText(item.genre);
    const noted = notes[String(id)] ?? [];
    addToIndex(index, id, noted.length ? [...new Set([...own, ...noted])] : own, true);
    const category = typeof item.category === "string" ? item.category : "";
    if (category) {
      let fromCategory = categoryMemo.get(category);
      if (!fromCategory) categoryMemo.set(category, (fromCategory = classifyGenreText(category)));
      addToIndex(index, id, fromCategory, false);
    }
  }
  return index;
}

export function getGenreIndex(playlistId: string, kind: GenreKind): Promise<GenreIndex> {
  listen();
  const key = pairKey(playlistId, kind);
  let index = indexes.get(key);
  if (!index) {
    index = buildIndex(playlistId, kind);
    indexes.set(key, index);
    index.catch(() => {
      if (indexes.get(key) === index) indexes.delete(key);
    });
  }
  return index;
}

/** Adds genres to items' notes; answers the ids whose note changed. */
async function noteGenres(playlistId: string, kind: GenreKind, ids: readonly number[], genres: readonly string[]): Promise<number[]> {
  const key = pairKey(playlistId, kind);
  const notes = await loadNotes(playlistId, kind);
  const changed: number[] = [];
  let next: Notes | null = null;
  for (const id of ids) {
    const old = (next ?? notes)[String(id)] ?? [];
    const merged = [...old];
    for (const g of genres) if (!merged.includes(g)) merged.push(g);
    if (merged.length === old.length) continue;
    next ??= { ...notes };
    next[String(id)] = merged;
    changed.push(id);
  }
  if (!next) return changed;
  notesByKey.set(key, next);
  const built = indexes.get(key);
  if (built) {
    const index = await built.catch(() => null);
    if (index) for (const id of changed) addToIndex(index, id, genres, true);
  }
  return changed;
}

export async function noteDetailGenres(playlistId: string, kind: GenreKind, itemId: unknown, genreText: unknown): Promise<void> {
  try {
    if (!playlistId || typeof itemId !== "number" || !Number.isFinite(itemId)) return;
    const genres = classifyGenreText(genreText);
    if (!genres.length) return;
    const changed = await noteGenres(playlistId, kind, [itemId], genres);
    if (!changed.length) return;
    saveNotes(playlistId, kind, NOTES_SAVE_MS);
    announce(playlistId, kind);
  } catch (e) {
    logger.warn("[xt:genre-index] note detail genres failed:", e);
  }
}

/** Walks one TMDB genre's discover pages; null when a page failed. */
async function walkGenre(kind: GenreKind, tmdbGenre: number): Promise<{ items: Array<{ tmdbId: number; name: string; year: string }>; ok: boolean }> {
  const items: Array<{ tmdbId: number; name: string; year: string }> = [];
  for (let page = 1; page <= MAX_PAGES; page++) {
    const answer = await tmdbDiscoverByGenre(kind, tmdbGenre, page);
    if (!answer) return { items, ok: false };
    items.push(...answer.items);
    if (page >= answer.totalPages) break;
  }
  return { items, ok: true };
}

function matchDiscovered(catalogue: Array<Record<string, unknown>>, discovered: Array<{ tmdbId: number; name: string; year: string }>): number[] {
  const ids = new Set(discovered.map((d) => d.tmdbId));
  const matched = new Set<number>();
  const byTitle: Array<{ id: number; name: string; year: unknown }> = [];
  for (const item of catalogue) {
    const id = numericId(item.id);
    if (id === null) continue;
    const tmdb = item.tmdb;
    if (typeof tmdb === "number" && tmdb > 0) {
      if (ids.has(tmdb)) matched.add(id);
      continue;
    }
    byTitle.push({ id, name: typeof item.name === "string" ? item.name : "", year: item.year });
  }
  const items = discovered.map((d) => ({ title: d.name, year: d.year }));
  for (const entry of matchByTitleYear(items, byTitle)) matched.add(entry.id);
  return [...matched];
}

export async function sweepGenreBoost(playlistId: string, kind: GenreKind, genreId: string): Promise<void> {
  if (!playlistId || !isTmdbActive()) return;
  const genre = GENRES.find((g) => g.id === genreId);
  if (!genre) return;
  const running = `${pairKey(playlistId, kind)}\u0000${genreId}`;
  if (sweeping.has(running)) return;
  sweeping.add(running);
  const recordKind = `genre_sweep_${kind}_${genreId}`;
  try {
    await hydrate(playlistId, recordKind);
    const record = getCached<{ matched?: unknown }>(playlistId, recordKind);
    if (record && !record.stale) {
      const m = record.data?.matched;
      const matched = typeof m === "number" && Number.isFinite(m) ? m : 1;
      const notes = await loadNotes(playlistId, kind);
      const noted = Object.values(notes).some((list) => list.includes(genreId));
      if (!(matched > 0 && !noted)) return;
    }
    const tmdbIds = kind === "vod" ? genre.tmdbMovieIds : genre.tmdbTvIds;
    if (!tmdbIds.length) {
      setCached(playlistId, recordKind, { sweptAt: Date.now(), matched: 0 }, SWEEP_TTL_MS);
      return;
    }
    const walks: Array<{ items: Array<{ tmdbId: number; name: string; year: string }>; ok: boolean }> = [];
    for (let i = 0; i < tmdbIds.length; i += SWEEP_PARALLEL) {
      walks.push(...(await Promise.all(tmdbIds.slice(i, i + SWEEP_PARALLEL).map((id) => walkGenre(kind, id)))));
    }
    const discovered = walks.flatMap((w) => w.items);
    const matched = matchDiscovered(await catalogueList(playlistId, kind), discovered);
    if (matched.length) {
      const changed = await noteGenres(playlistId, kind, matched, [genreId]);
      saveNotes(playlistId, kind, 0);
      if (changed.length) announce(playlistId, kind);
    }
    if (walks.every((w) => w.ok)) setCached(playlistId, recordKind, { sweptAt: Date.now(), matched: matched.length }, SWEEP_TTL_MS);
  } catch (e) {
    logger.warn("[xt:genre-index] genre boost sweep failed:", kind, genreId, e);
  } finally {
    sweeping.delete(running);
  }
}
