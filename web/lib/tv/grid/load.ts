// The catalogue's load for the active playlist: the stored filter state, the
// cache first, then the provider's list, and the genre index while idle.
import { getCached, hydrate } from "../../data/cache";
import { getActiveEntry, loadCreds } from "../../data/creds";
import { getGenreIndex } from "../../data/genre-index";
import { ensureLoaded } from "../../data/preferences";
import { GENRE_CATEGORY_PREFIX } from "../../platform/tv-grid-filter";
import type { TvCardItem } from "../tv-card";
import { afterNextFrame } from "../tv-route";
import { updateBar } from "./filters";
import { filter, setCount } from "./filtering";
import { readState, type Entry } from "./model";
import type { GridState } from "./state";

export function takeList(s: GridState, list: unknown): boolean {
  if (!Array.isArray(list)) return false;
  if (list === s.catalogue && s.shownNonEmpty) return false;
  s.catalogue = list as Entry[];
  return true;
}

export async function loadGenres(s: GridState): Promise<void> {
  const forPid = s.pid;
  try {
    const index = await getGenreIndex(forPid, s.kind);
    if (!s.alive || forPid !== s.pid) return;
    s.genreSets = index.sets as unknown as Map<string, Set<number>>;
    if (s.state.category?.startsWith(GENRE_CATEGORY_PREFIX)) void filter(s);
  } catch {
    // genres stay out of the options
  }
}

export async function load(s: GridState): Promise<void> {
  const { kind, cfg, grid } = s;
  const entry = await getActiveEntry().catch(() => null);
  if (!s.alive) return;
  if (!entry) {
    s.pid = "";
    s.catalogue = [];
    grid.setEntries({ count: 0, itemAt: () => ({}) as TvCardItem });
    setCount(s, 0, 0);
    return;
  }
  s.pid = entry._id;
  s.f.lastPlaylist = s.pid;
  s.firstPass = true;
  s.creds = await loadCreds().catch(() => null);
  await ensureLoaded().catch(() => {});
  if (!s.alive) return;
  s.state = readState(s.pid, kind);
  updateBar(s);
  await afterNextFrame();
  if (!s.alive) return;
  const gen = ++s.loadGen;
  await hydrate(s.pid, kind).catch(() => {});
  if (!s.alive || gen !== s.loadGen) return;
  const cached = getCached<Entry[]>(s.pid, kind)?.data;
  const hadCache = Array.isArray(cached) && cached.length > 0;
  if (hadCache) {
    takeList(s, cached);
    await filter(s);
  } else if (!s.shownNonEmpty) grid.setLoading();
  if (!s.creds?.user || !s.creds?.pass) {
    if (!hadCache) {
      s.catalogue = [];
      await filter(s);
    }
    return;
  }
  try {
    const list = await cfg.load(s.creds, s.pid);
    if (!s.alive || gen !== s.loadGen) return;
    if (takeList(s, list)) await filter(s);
  } catch {
    if (!hadCache && s.alive && gen === s.loadGen && s.catalogue.length === 0) await filter(s);
  }
  const idle = () => void loadGenres(s);
  if (typeof requestIdleCallback === "function") requestIdleCallback(idle, { timeout: 3000 });
  else setTimeout(idle, 600);
}
