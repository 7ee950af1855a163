// Where the cast pill sits (above the portrait bottom navigation while that
// shows, out of the way while the navigation's "More" panel is open) and the
// tooltips of its cut-off lines. No
// receiver is needed: a connect-only cast shows the pill and the layout is
// read from the page (happy-dom does no layout, so the navigation's box is set).
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

const pill = () => document.getElementById("xt-cast-pill")!;

describe("cast pill placement", () => {
  let cast: typeof import("../../lib/cast/tv-cast");
  let navBox = { top: 0, height: 0 };

  beforeAll(async () => {
    vi.stubGlobal("WebSocket", undefined);
    document.body.innerHTML = `<nav data-mobile-nav><div id="mobile-more-panel" data-open="false"></div></nav>`;
    const nav = document.querySelector<HTMLElement>("[data-mobile-nav]")!;
    nav.getBoundingClientRect = () => ({ ...navBox, bottom: navBox.top + navBox.height, left: 0, right: 0, width: 0, x: 0, y: navBox.top, toJSON: () => ({}) }) as DOMRect;
    sessionStorage.setItem("xt_cast_reattach_done", "1");
    cast = await import("../../lib/cast/tv-cast");
    cast.setCastSession({ deviceId: "tv1", deviceName: "Den TV", host: "127.0.0.1", port: 9, key: "k", title: "", isLive: false, startedAt: Date.now(), connectedOnly: true });
    (await import("../../lib/cast/cast-pill")).initCastControls();
  });
  afterAll(() => {
    cast.clearCastSession();
    vi.unstubAllGlobals();
  });

  it("keeps the stylesheet's place without a visible bottom navigation, 12 px above it when it shows", () => {
    expect(pill().style.bottom).toBe("");
    navBox = { top: window.innerHeight - 56, height: 56 };
    window.dispatchEvent(new Event("resize"));
    expect(pill().style.bottom).toBe("68px");
    navBox = { top: 0, height: 0 };
    window.dispatchEvent(new Event("resize"));
    expect(pill().style.bottom).toBe("");
  });

  it("the device name and the title carry their whole text as tooltips", () => {
    const role = (r: string) => pill().querySelector<HTMLElement>(`[data-role="${r}"]`)!;
    expect(role("device-name").title).toBe("Den TV");
    expect(role("title").title).toBe("Connected - pick something to play");
    expect(role("title").textContent).toBe("Connected - pick something to play");
  });

  it("steps aside while the More panel is open", async () => {
    const panel = document.getElementById("mobile-more-panel")!;
    panel.setAttribute("data-open", "true");
    await vi.waitFor(() => expect(pill().hasAttribute("data-more-open")).toBe(true));
    panel.setAttribute("data-open", "false");
    await vi.waitFor(() => expect(pill().hasAttribute("data-more-open")).toBe(false));
  });
});
