// The title's record and provider document: the active playlist opened, the
// record read without the catalogue and adopted from it, the provider document
// fetched and stored, and the reset before a (re)load.
import { getCached, hydrate, setCached } from "../../data/cache";
import { getActiveEntry, loadCreds } from "../../data/creds";
import { setHeroBackdrop } from "../../data/morph-detail";
import { ensureLoaded } from "../../data/preferences";
import { xtreamApiFetch } from "../../data/xtream-api";
import { translate } from "../../platform/i18n";
import { setDetailFact, showDetailSkeleton } from "../detail-chrome";
import { drawHero, fatal, setTitle } from "./hero";
import { emptyFacts, type CoreContext, type DetailItem } from "./state";
import { isObj, str, type Obj } from "./values";

/** This title's record without reading the catalogue: from memory when it is there, else from its own stored copy. */
export async function quickRecord<C extends DetailItem>(ctx: CoreContext<C>, pid: string): Promise<C | undefined> {
  const { cfg } = ctx;
  const inMemory = getCached<C[]>(pid, cfg.kind)?.data;
  if (Array.isArray(inMemory)) return inMemory.find(ctx.sameId);
  await hydrate(pid, ctx.recordKey(cfg.id)).catch(() => {});
  const stored = getCached<C>(pid, ctx.recordKey(cfg.id))?.data;
  return isObj(stored) && ctx.sameId(stored) ? stored : undefined;
}

/** The catalogue's record taken into the shown title: its name wins, missing fields are filled. */
export function adoptRecord<C extends DetailItem>(ctx: CoreContext<C>, rec: C): void {
  const { s, el } = ctx;
  const item = s.item;
  if (!item) return;
  const r = rec as unknown as Record<string, unknown>;
  const name = str(r.name);
  if (name && !ctx.isFallback(name) && name !== item.name) {
    item.name = name;
    setTitle(ctx, name);
  }
  const fields = item as unknown as Record<string, unknown>;
  for (const k of ["year", "category", "plot", "rating", "title", "cover", "stream_icon"] as const) {
    if (!fields[k] && str(r[k])) fields[k] = str(r[k]);
  }
  const logo = str(r.logo);
  if (!item.logo && logo) {
    item.logo = logo;
    if (!s.poster) {
      s.poster = logo;
      setHeroBackdrop(el.ambient, logo);
      if (s.heroDrawn) drawHero(ctx, true);
    }
  }
}

/**
 * The active playlist, preferences, credentials and this title's record
 * (without the catalogue, see quickRecord); null when a newer load took over
 * or there is no playlist (the failure state is shown).
 */
export async function openPlaylist<C extends DetailItem>(ctx: CoreContext<C>, gen: number): Promise<{ record: C | undefined } | null> {
  const { s } = ctx;
  const entry = await getActiveEntry();
  if (gen !== s.gen) return null;
  if (!entry) {
    fatal(ctx, translate("detail.error.noPlaylist"));
    return null;
  }
  s.fatal = false;
  s.pid = entry._id;
  await ensureLoaded();
  s.creds = await loadCreds();
  if (gen !== s.gen) return null;
  const record = await quickRecord(ctx, s.pid);
  if (gen !== s.gen) return null;
  return { record };
}

/** The provider document (get_vod_info / get_series_info), stored for a week; throws on a failed answer. */
export async function fetchDocument<C extends DetailItem>(ctx: CoreContext<C>, action: string, params: Record<string, string>, ttlMs: number): Promise<Obj> {
  const { s, cfg } = ctx;
  const res = await xtreamApiFetch(action, params);
  if (!res.ok) throw new Error(await res.text().catch(() => `HTTP ${res.status}`));
  const doc = await res.json();
  if (!isObj(doc)) throw new Error(`${action}: not a document`);
  if (s.pid) setCached(s.pid, ctx.infoKey(cfg.id), doc, ttlMs);
  return doc;
}

/**
 * The stored provider document read to the end: the load's first peek waits
 * only briefly, so a failed fetch looks again before it reports no details.
 */
export async function storedDocument<C extends DetailItem>(ctx: CoreContext<C>): Promise<Obj | null> {
  const { s, cfg } = ctx;
  if (!s.pid) return null;
  await hydrate(s.pid, ctx.infoKey(cfg.id)).catch(() => {});
  const doc = getCached(s.pid, ctx.infoKey(cfg.id))?.data;
  return isObj(doc) ? doc : null;
}

/** Back to the skeleton before a (re)load; the page clears its own parts. */
export function resetLook<C extends DetailItem>(ctx: CoreContext<C>): void {
  const { s, el, cfg, factIds } = ctx;
  s.item = null;
  s.catalog = null;
  s.poster = s.providerBackdrop = s.enrichBackdrop = null;
  s.heroDrawn = false;
  s.heroPoster = null;
  s.providerPlot = s.cachedShown = s.cachedThin = false;
  s.railFromCache = Promise.resolve(false);
  s.credits = null;
  s.facts = emptyFacts();
  s.trailer = "";
  cfg.onTrailer();
  showDetailSkeleton({ titleEl: el.title, metaEl: el.meta, plotEl: el.plot });
  for (const e of [el.meta, el.plot, el.title]) if (e) e.textContent = "";
  for (const e of [el.langs, el.director, el.tagline, el.castList, el.similarList, el.peopleList]) e?.replaceChildren();
  for (const e of [el.langs, el.director, el.tagline, el.cast, el.similar, el.people]) e?.setAttribute("hidden", "");
  setDetailFact(factIds.genre, "");
  setDetailFact(factIds.rating, "");
}
