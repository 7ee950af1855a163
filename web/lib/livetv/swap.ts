// Source swaps of the page's player, one at a time, each on a fresh media
// element. This web view keeps one media pipeline per element across loads;
// a new source attached right after the old one was torn down can fail its
// first pushes ("Failed to push buffer") and, on quick zaps, block the main
// thread for good inside the pipeline. So a swap waits until the attached
// source has settled (it can play, it failed, or it had its time), then
// mounts the player on a new element and attaches the source there. A swap
// asked for while another waits replaces it: the last one wins, the ones in
// between are never attached.
import { logger } from "../platform/log";
import type { PlayerHandle } from "../player/player-runtime";
import { page } from "./state";

const TAG = "[xt:livetv]";
const HAVE_FUTURE_DATA = 3;
const NETWORK_EMPTY = 0;

export const SWAP = {
  /** Longest wait for the attached source to settle before it is torn down anyway. */
  settleCapMs: 3000,
};

interface SwapRequest {
  liveui: boolean;
  apply: (handle: PlayerHandle) => void;
  isStale: () => boolean;
  resolve: (handle: PlayerHandle | null) => void;
}

let pending: SwapRequest | null = null;
let running = false;
let lastAttach: { media: HTMLMediaElement | null; at: number } | null = null;
/** Handles that carried a source: the next swap mounts a fresh element instead. */
const carried = new WeakSet<PlayerHandle>();

type FreshMount = (liveui: boolean) => Promise<PlayerHandle | null>;
let mountFresh: FreshMount = async () => null;

/** The page's mount of a player on a fresh element (set once by the tune module). */
export function setFreshMount(fn: FreshMount): void {
  mountFresh = fn;
}

/** True when `handle` carried a source since it was mounted. */
export const hasCarriedSource = (handle: PlayerHandle): boolean => carried.has(handle);

/** The attached source can play, failed, was emptied, or is not the one last attached. */
function settled(media: HTMLMediaElement | null): boolean {
  if (!media || !lastAttach || lastAttach.media !== media) return true;
  return media.readyState >= HAVE_FUTURE_DATA || !!media.error || media.networkState === NETWORK_EMPTY;
}

/** Waits (bounded) until the source attached to `handle` has settled. */
export function awaitSettled(handle: PlayerHandle | null): Promise<void> {
  const media = handle?.getMediaElement() ?? null;
  if (!media || settled(media)) return Promise.resolve();
  const left = SWAP.settleCapMs - (Date.now() - (lastAttach?.at ?? 0));
  if (left <= 0) return Promise.resolve();
  const events = ["canplay", "playing", "error", "emptied"];
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      for (const e of events) media.removeEventListener(e, done);
      resolve();
    };
    const timer = setTimeout(done, left);
    for (const e of events) media.addEventListener(e, done);
  });
}

async function run(): Promise<void> {
  running = true;
  try {
    while (pending) {
      const req = pending;
      pending = null;
      await awaitSettled(page.playerHandle);
      if (pending || req.isStale()) {
        req.resolve(null);
        continue;
      }
      let handle: PlayerHandle | null = null;
      try {
        handle = await mountFresh(req.liveui);
      } catch (e) {
        logger.warn(`${TAG} mounting the player failed:`, e);
      }
      // One more turn of the event loop: the old element's teardown tasks run first.
      await new Promise((r) => setTimeout(r, 0));
      if (!handle || pending || req.isStale()) {
        req.resolve(null);
        continue;
      }
      carried.add(handle);
      lastAttach = { media: handle.getMediaElement(), at: Date.now() };
      try {
        req.apply(handle);
      } catch (e) {
        logger.warn(`${TAG} setting the source failed:`, e);
      }
      req.resolve(handle);
    }
  } finally {
    running = false;
  }
}

/**
 * Runs `apply` (which sets the new source) on a player mounted on a fresh
 * element once the previous source has settled. Resolves with that player, or
 * null when a later swap replaced this one or `isStale` turned true meanwhile.
 */
export function swapSource(apply: (handle: PlayerHandle) => void, isStale: () => boolean, opts: { liveui?: boolean } = {}): Promise<PlayerHandle | null> {
  return new Promise((resolve) => {
    pending?.resolve(null);
    pending = { liveui: opts.liveui ?? true, apply, isStale, resolve };
    if (!running) void run();
  });
}
