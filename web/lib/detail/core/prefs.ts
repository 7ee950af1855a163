// The favourite and watch-later buttons: their state from the preferences,
// their clicks, and the preference change events of this title.
import { isFavorite, isOnWatchlist, toggleFavorite, toggleWatchlist } from "../../data/preferences";
import { translate } from "../../platform/i18n";
import type { CoreContext, DetailItem } from "./state";

export const prefMeta = <C extends DetailItem>(ctx: CoreContext<C>) => ({
  name: ctx.isFallback(ctx.s.item?.name) ? "" : (ctx.s.item?.name ?? ctx.s.item?.title ?? ""),
  logo: ctx.s.item?.logo || ctx.s.item?.cover || ctx.s.item?.stream_icon || undefined,
});
export function refreshFav<C extends DetailItem>(ctx: CoreContext<C>): void {
  const { s, el, cfg } = ctx;
  if (!el.fav) return;
  const on = !!s.pid && isFavorite(s.pid, cfg.kind, cfg.id);
  el.fav.textContent = translate(on ? "detail.action.removeFavorite" : "detail.action.addFavorite");
  el.fav.setAttribute("aria-pressed", on ? "true" : "false");
  el.fav.classList.toggle("is-on", on);
}
export function refreshWatch<C extends DetailItem>(ctx: CoreContext<C>): void {
  const { s, el, cfg } = ctx;
  if (!el.watch) return;
  const on = !!s.pid && isOnWatchlist(s.pid, cfg.kind, cfg.id);
  if (el.watchLabel) el.watchLabel.textContent = translate(on ? "detail.watchlist.on" : "detail.action.watchLater");
  el.watch.setAttribute("aria-pressed", on ? "true" : "false");
  el.watch.classList.toggle("is-on", on);
}
/** The buttons toggle the preferences and follow their change events. */
export function installPrefButtons<C extends DetailItem>(ctx: CoreContext<C>): void {
  const { s, el, cfg } = ctx;
  el.fav?.addEventListener("click", () => {
    if (s.item && s.pid) toggleFavorite(s.pid, cfg.kind, cfg.id, prefMeta(ctx));
  });
  el.watch?.addEventListener("click", () => {
    if (s.item && s.pid) toggleWatchlist(s.pid, cfg.kind, cfg.id, prefMeta(ctx));
  });
  const mine = (e: Event) => {
    const d = (e as CustomEvent).detail ?? {};
    return d.playlistId === s.pid && d.kind === cfg.kind && String(d.id) === String(cfg.id);
  };
  document.addEventListener("xt:favorites-changed", (e) => mine(e) && refreshFav(ctx));
  document.addEventListener("xt:watchlist-changed", (e) => mine(e) && refreshWatch(ctx));
}
