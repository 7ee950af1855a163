import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  TV_VIEW_MOUNTED_EVENT,
  cacheTvViewForTests,
  resetTvRouterForTests,
  routeKeyOf,
  setTvHandoff,
  startTvRouter,
  takeTvHandoff,
  tvRouterStateForTests,
  type TvView,
} from "../../lib/tv/router";

function shell(view: string): HTMLElement {
  document.body.innerHTML = `<main id="tv-main" data-tv-view="${view}"><section data-tv-view-root></section></main>`;
  return document.querySelector("[data-tv-view-root]") as HTMLElement;
}

const fire = (name: string) => document.dispatchEvent(new Event(name));
const flush = () => new Promise((r) => setTimeout(r, 0));

function recorder() {
  const seen: Array<{ view: string; path: string }> = [];
  const on = (e: Event) => seen.push((e as CustomEvent).detail);
  document.addEventListener(TV_VIEW_MOUNTED_EVENT, on);
  return { seen, stop: () => document.removeEventListener(TV_VIEW_MOUNTED_EVENT, on) };
}

function fakeView(opts: { prepaints?: boolean } = {}) {
  const calls = { mount: 0, unmount: 0, prepaint: 0, release: 0 };
  const view: TvView = {
    mount(root) {
      calls.mount++;
      root.setAttribute("data-mounted", "1");
      return () => {
        calls.unmount++;
      };
    },
    ...(opts.prepaints
      ? {
          prepaint() {
            calls.prepaint++;
            return true;
          },
          releasePrepaint() {
            calls.release++;
          },
        }
      : {}),
  };
  return { view, calls };
}

beforeEach(() => {
  resetTvRouterForTests();
  startTvRouter();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("TV view router", () => {
  it("maps link paths to router keys", () => {
    expect(routeKeyOf("/tv")).toBe("home");
    expect(routeKeyOf("/tv/")).toBe("home");
    expect(routeKeyOf("/tv/movies/detail/")).toBe("movies-detail");
    expect(routeKeyOf("/tv/unknown")).toBe(null);
    expect(routeKeyOf("/movies")).toBe(null);
  });

  it("the handoff is taken once", () => {
    setTvHandoff({ kind: "vod", id: 3 });
    setTvHandoff({ kind: "vod", id: 4 });
    expect(takeTvHandoff()).toEqual({ kind: "vod", id: 4 });
    expect(takeTvHandoff()).toBe(null);
  });

  it("a swap takes the mounted view down before the next mounts, and one event per mount", async () => {
    const home = fakeView();
    const movies = fakeView();
    cacheTvViewForTests("home", home.view);
    cacheTvViewForTests("movies", movies.view);
    const rec = recorder();
    shell("home");
    fire("astro:page-load");
    await flush();
    expect(home.calls.mount).toBe(1);
    fire("astro:before-swap");
    expect(home.calls.unmount).toBe(1);
    shell("movies");
    fire("astro:after-swap");
    fire("astro:page-load");
    await flush();
    expect(movies.calls.mount).toBe(1);
    expect(rec.seen.map((d) => d.view)).toEqual(["home", "movies"]);
    rec.stop();
  });

  it("a mount whose swap generation changed while loading gives up (fast double navigation)", async () => {
    const second = fakeView();
    cacheTvViewForTests("movies", second.view);
    const rec = recorder();
    // The first route's module (series) is not cached: its load is still pending when the next swap begins.
    shell("series");
    fire("astro:page-load");
    fire("astro:before-swap");
    shell("movies");
    fire("astro:after-swap");
    fire("astro:page-load");
    await new Promise((r) => setTimeout(r, 50));
    expect(second.calls.mount).toBe(1);
    expect(rec.seen.map((d) => d.view)).toEqual(["movies"]);
    rec.stop();
  });

  it("a prepaint is adopted by the mount without release, or released exactly once by the next swap", async () => {
    const grid = fakeView({ prepaints: true });
    cacheTvViewForTests("movies", grid.view);
    const root = shell("movies");
    fire("astro:after-swap");
    expect(root.getAttribute("data-prepainted")).toBe("1");
    expect(tvRouterStateForTests().pendingPrepaint).toBe("movies");
    fire("astro:page-load");
    await flush();
    expect(root.hasAttribute("data-prepainted")).toBe(false);
    expect(grid.calls.release).toBe(0);

    fire("astro:before-swap");
    const again = shell("movies");
    fire("astro:after-swap");
    expect(again.getAttribute("data-prepainted")).toBe("1");
    fire("astro:before-swap");
    fire("astro:before-swap");
    expect(grid.calls.release).toBe(1);
  });

  it("a mount that throws records nothing and sends no event", async () => {
    cacheTvViewForTests("home", {
      mount() {
        throw new Error("broken");
      },
    });
    const rec = recorder();
    shell("home");
    fire("astro:page-load");
    await flush();
    expect(rec.seen).toEqual([]);
    expect(tvRouterStateForTests().mounted).toBe(false);
    rec.stop();
  });

  it("passes the full URL to mount and the pathname in the event", async () => {
    let seenUrl = "";
    cacheTvViewForTests("movies-detail", {
      mount(_root, ctx) {
        seenUrl = ctx.url.search;
        return () => {};
      },
    });
    history.replaceState(null, "", "/tv/movies/detail?id=12");
    const rec = recorder();
    shell("movies-detail");
    fire("astro:page-load");
    await flush();
    expect(seenUrl).toBe("?id=12");
    expect(rec.seen).toEqual([{ view: "movies-detail", path: "/tv/movies/detail" }]);
    rec.stop();
  });
});
