// The TV live view: channel groups, the channel list of the chosen group (a
// virtual list, so playlists with many thousands of channels stay fast) with
// its search field, and the now/next guide of the focused channel. OK on a
// channel plays it full screen through the TV player.

import { releaseImages } from "../kit/img-cache";
import type { TvView } from "./tv-route";
import { runLive } from "./live/index";
import { el, type LiveMount } from "./live/state";
import "../../styles/tv-live.css";

export { LAST_CHANNEL_PREFIX } from "./live/state";
export { BACKDROP_DECODE_WAIT_MS, BACKDROP_FADE_MS, createGuideBackdrop, type GuideBackdrop } from "./live/backdrop";
export { createVirtualList, type VirtualList, type VirtualListOptions } from "./live/virtual-list";

const view: TvView = {
  mount(root, ctx) {
    const box = el("div", "tv-live");
    const m: LiveMount = { destroyed: false, cleanups: [], box, ctx };
    root.replaceChildren(box);
    void runLive(m);

    return () => {
      m.destroyed = true;
      for (const c of m.cleanups.splice(0).reverse()) {
        try {
          c();
        } catch {
          // the rest still runs
        }
      }
      releaseImages(root);
      root.replaceChildren();
    };
  },
};

export default view;
