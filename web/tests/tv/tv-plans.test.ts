import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { TvView } from "../../lib/tv/tv-route";

// Six plans of a feed on hosts this test build allows, as the offers module caches them.
const FEED = {
  schema: 1,
  title: "x",
  subtitle: "Plans for every budget.",
  note: "Prices include tax.",
  plans: [
    { id: "p1", name: "One month", price: "€9", wasPrice: "€12", perMonth: "€9 / month", connections: 1, badge: "New" },
    { id: "p2", name: "Three months", price: "€24", connections: 2 },
    { id: "p3", name: "Six months", price: "€42" },
    { id: "p4", name: "Year", price: "€70", connections: 3 },
    { id: "p5", name: "Family", price: "€99", connections: 4 },
    { id: "p6", name: "Bare", price: "€5" },
  ],
  links: { plans: "https://shop.tolva.test/plans", whatsapp: "https://wa.tolva.test/sales", telegram: "https://tg.tolva.test/channel" },
};

let view: TvView;
let overflow = true;

beforeAll(async () => {
  vi.stubEnv("PUBLIC_XT_OFFERS_SITE_HOSTS", "shop.tolva.test");
  vi.stubEnv("PUBLIC_XT_OFFERS_WHATSAPP_HOSTS", "wa.tolva.test");
  vi.stubEnv("PUBLIC_XT_OFFERS_TELEGRAM_HOSTS", "tg.tolva.test");
  vi.resetModules();
  view = (await import("../../lib/tv/tv-plans")).default;
  // The column's box: taller content than box while `overflow` holds.
  Object.defineProperty(HTMLElement.prototype, "scrollHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("tv-plans-left") && overflow ? 2000 : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("tv-plans-left") ? 900 : 0;
    },
  });
  // A fresh module graph (the stubbed build settings are read at import) takes a while on a loaded machine.
}, 60_000);

afterEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
  overflow = true;
});

function setup(feed: unknown = FEED) {
  localStorage.setItem("tolva.offers.v1", JSON.stringify({ at: Date.now(), offers: feed }));
  const nav = document.createElement("nav");
  nav.id = "tv-nav";
  const rail = document.createElement("a");
  rail.href = "/tv/plans";
  nav.append(rail);
  const root = document.createElement("div");
  document.body.append(nav, root);
  const unmount = view.mount(root, { view: "plans", url: new URL("http://x/tv/plans") });
  return { root, rail, unmount };
}

const keys = (root: HTMLElement) => [...root.querySelectorAll(".tv-plans-card")].map((c) => c.getAttribute("data-focus-key"));

describe("TV plans view", () => {
  it("overflowing cards are focus stops plan:0 … plan:5; once they fit, focus moves from a card to the rail link", () => {
    const { root, rail, unmount } = setup();
    expect(keys(root)).toEqual(["plan:0", "plan:1", "plan:2", "plan:3", "plan:4", "plan:5"]);
    expect(document.activeElement).toBe(root.querySelector(".tv-plans-card"));
    expect(rail.getAttribute("data-tv-nav-active")).toBe("true");
    expect(rail.getAttribute("aria-current")).toBe("page");
    root.querySelectorAll<HTMLElement>(".tv-plans-card")[2]!.focus();
    overflow = false;
    window.dispatchEvent(new Event("resize"));
    expect(keys(root)).toEqual([null, null, null, null, null, null]);
    expect([...root.querySelectorAll<HTMLElement>(".tv-plans-card")].every((c) => c.tabIndex === -1)).toBe(true);
    expect(document.activeElement).toBe(rail);
    unmount();
    expect(root.children).toHaveLength(0);
  });

  it("a focused third card is focused again after a language change", () => {
    const { root, unmount } = setup();
    root.querySelectorAll<HTMLElement>(".tv-plans-card")[2]!.focus();
    const before = root.firstElementChild;
    document.dispatchEvent(new CustomEvent("xt:locale-changed", { detail: { code: "en" } }));
    expect(root.firstElementChild).not.toBe(before);
    expect(document.activeElement?.getAttribute("data-focus-key")).toBe("plan:2");
    unmount();
  });

  it("draws every plan's texts as plain text, only those present, and the note", () => {
    const { root, unmount } = setup({
      ...FEED,
      plans: [...FEED.plans.slice(0, 5), { id: "p6", name: "<b>Bare</b>", price: "€5" }],
    });
    const cards = [...root.querySelectorAll(".tv-plans-card")];
    expect(cards).toHaveLength(6);
    const first = cards[0]!;
    expect(first.querySelector(".tv-plans-badge")!.textContent).toBe("New");
    expect(first.querySelector(".tv-plans-was")!.textContent).toBe("Was €12");
    expect(first.querySelector(".tv-plans-connections")!.textContent).toBe("1 connection");
    expect(cards[1]!.querySelector(".tv-plans-connections")!.textContent).toBe("2 connections");
    const bare = cards[5]!;
    expect([...bare.querySelectorAll("p, h2, span")].map((e) => e.className)).toEqual(["tv-plans-name", "tv-plans-price"]);
    expect(bare.querySelector(".tv-plans-name")!.textContent).toBe("<b>Bare</b>");
    expect(bare.querySelector("b")).toBeNull();
    expect(root.querySelector(".tv-plans-note")!.textContent).toBe("Prices include tax.");
    expect([...root.querySelectorAll(".tv-plans-qr")].map((f) => [f.getAttribute("data-link-kind"), !!f.querySelector("svg[aria-label]")])).toEqual([
      ["whatsapp", true],
      ["plans", true],
      ["telegram", true],
    ]);
    unmount();
  });
});
