// Whether a cast session takes the page's playback. The cast module loads on
// first use; every tune and catch-up start asks it before anything is mounted
// here, so by the time a local player exists the synchronous answer is exact.
import { page } from "./state";

type CastModule = typeof import("../cast/tv-cast");
let cast: CastModule | null = null;
let loading: Promise<CastModule> | null = null;

export function castModule(): Promise<CastModule> {
  if (cast) return Promise.resolve(cast);
  loading ??= import("../cast/tv-cast").then((m) => (cast = m));
  return loading;
}

/** True while a cast session plays what this page would play; false until the cast module is loaded. */
export function castRoutingActive(): boolean {
  if (!cast) {
    void castModule().catch(() => undefined);
    return false;
  }
  return cast.isCastRoutingActive();
}

/** The receiver's channel list for a cast of `id`: the visible channels, or the channel alone when it is not among them. */
export function liveCastContext(m: CastModule, id: number) {
  const pid = page.activePlaylistId;
  if (!pid) return undefined;
  const ids = page.visibleChannels.map((v) => String(v.id));
  return m.buildLiveCastContext(pid, ids.includes(String(id)) ? ids : [String(id)], String(id));
}
