// The offers feed: text cleaning, link checks and the feed's validation as
// tables, the loader (one request in flight, the 6-hour cache, fall-backs,
// a hostile feed), the card's rendering, and QR codes decoded back to their
// links with rsvg-convert and zbarimg.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const SITE = "tolva.test";
const WA = ["wa.test", "api.wa.test"];
const TG = "tg.test";

async function load() {
  vi.resetModules();
  vi.stubEnv("PUBLIC_XT_OFFERS_FEED_URL", `https://${SITE}/app-offers.json`);
  vi.stubEnv("PUBLIC_XT_OFFERS_SITE_HOSTS", `${SITE},www.${SITE}`);
  vi.stubEnv("PUBLIC_XT_OFFERS_WHATSAPP_HOSTS", WA.join(","));
  vi.stubEnv("PUBLIC_XT_OFFERS_TELEGRAM_HOSTS", TG);
  vi.stubEnv("PUBLIC_XT_OFFERS_PLANS_URL", `https://${SITE}/pricing`);
  vi.stubEnv("PUBLIC_XT_OFFERS_WHATSAPP_URL", `https://${WA[0]}/15550100?text=plan`);
  vi.stubEnv("PUBLIC_XT_OFFERS_TELEGRAM_URL", `https://${TG}/tolva`);
  vi.stubEnv("PUBLIC_XT_OFFERS_TRIAL_URL", `https://${WA[0]}/15550100?text=trial`);
  return import("../../lib/provider/tolva-offers");
}

const feed = (over: Record<string, unknown> = {}) => ({
  schema: 1,
  title: "Plans",
  subtitle: "  Watch   more\tfor less ",
  plans: [{ id: "m1", name: "Monthly", price: "$9", connections: 1 }],
  links: { plans: `https://www.${SITE}/pricing`, whatsapp: `https://${WA[1]}/send?phone=1`, telegram: `https://${TG}/x` },
  ...over,
});

// The build settings are read when the module loads: stub them, then load it once for every case.
let m: Awaited<ReturnType<typeof load>>;
beforeAll(async () => {
  m = await load();
}, 60_000);
afterAll(() => vi.unstubAllEnvs());
beforeEach(() => localStorage.clear());

describe("validation", () => {
  it.each([
    ["schema as text", { schema: "1" }],
    ["schema 2", { schema: 2 }],
    ["telegram on another host", { links: { ...feed().links, telegram: "https://evil.test/x" } }],
    ["telegram over http", { links: { ...feed().links, telegram: `http://${TG}/x` } }],
    ["telegram with a user name", { links: { ...feed().links, telegram: `https://me@${TG}/x` } }],
    ["telegram of 501 characters", { links: { ...feed().links, telegram: `https://${TG}/${"a".repeat(501 - `https://${TG}/`.length)}` } }],
    ["no whatsapp", { links: { plans: feed().links.plans, telegram: feed().links.telegram } }],
  ])("rejects a feed with %s", async (_l, over) => {
    expect(m.validateOffers(feed(over))).toBeNull();
  });

  it("drops only a trial link on a disallowed host; cleans texts", async () => {
    const v = m.validateOffers(feed({ links: { ...feed().links, trial: "https://elsewhere.test/t" } }))!;
    expect(v.links.trial).toBeUndefined();
    expect(v.subtitle).toBe("Watch more for less");
    expect(m.validateOffers(feed({ links: { ...feed().links, trial: `https://${TG}/t` } }))!.links.trial).toBe(`https://${TG}/t`);
  });

  it("looks at the first six plans only, drops invalid ones and odd connection counts", async () => {
    const plans = Array.from({ length: 10 }, (_, i) => ({ id: `p${i}`, name: `Plan ${i}`, price: `$${i}` }));
    delete (plans[1] as { price?: string }).price;
    delete (plans[3] as { price?: string }).price;
    plans[2] = { ...plans[2]!, name: "x".repeat(41) } as never;
    const v = m.validateOffers(feed({ plans: [...plans.slice(0, 2), "not an object", ...plans.slice(2)] }))!;
    expect(v.plans.map((p) => p.id)).toEqual(["p0", "p4"]);
    const c = (connections: unknown) => m.validateOffers(feed({ plans: [{ id: "a", name: "A", price: "1", connections }] }))!.plans[0]!.connections;
    expect([c(0), c(10), c(2.5), c("3"), c(1), c(9)]).toEqual([undefined, undefined, undefined, undefined, 1, 9]);
    expect(m.cleanOfferText(" a \n b\t\tc  ", 40)).toBe("a b c");
    expect(m.cleanOfferText("   ", 40)).toBeNull();
  });
});

describe("loading", () => {
  const ok = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { "content-type": "application/json" } });

  it("makes one request for two callers, caches it, and serves a 5 h 59 min old cache without a request", async () => {
    let now = 1_000_000_000;
    const fetcher = vi.fn(async (_url: string, _init?: RequestInit) => ok(feed()));
    const [a, b] = await Promise.all([m.loadOffers(fetcher as never, () => now), m.loadOffers(fetcher as never, () => now)]);
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(a).toEqual(b);
    expect(a.plans[0]!.name).toBe("Monthly");
    expect(fetcher.mock.calls[0]![1]).toMatchObject({ cache: "no-cache" });
    now += 6 * 3_600_000 - 60_000;
    await m.loadOffers(fetcher as never, () => now);
    expect(fetcher).toHaveBeenCalledTimes(1);
    now += 60_000;
    const failing = vi.fn(async () => new Response("", { status: 500 }));
    const stale = await m.loadOffers(failing as never, () => now);
    expect(failing).toHaveBeenCalledTimes(1);
    expect(stale.plans[0]!.name).toBe("Monthly");
    expect(m.getOffersSync().plans[0]!.name).toBe("Monthly");
  });

  it.each([
    ["a rejected feed", async () => ok(feed({ schema: 2 }))],
    ["a non-https link", async () => ok(feed({ links: { ...feed().links, plans: `http://${SITE}/p` } }))],
    ["wrong types", async () => ok({ schema: 1, plans: "x", links: [] })],
    ["ten megabytes of text", async () => new Response("x".repeat(10 * 1024 * 1024), { status: 200 })],
    ["a network failure", async () => Promise.reject(new TypeError("offline"))],
  ])("falls back to the defaults on %s", async (_l, fetcher) => {
    const got = await m.loadOffers(fetcher as never);
    expect(got).toEqual(m.DEFAULT_OFFERS);
    expect(localStorage.getItem("tolva.offers.v1")).toBeNull();
  });
});

describe("card", () => {
  it("sits below the welcome card in its welcome variant", () => {
    const src = readFileSync(path.resolve(__dirname, "../../components/shell/WelcomeCard.astro"), "utf8");
    const offers = src.indexOf('<TolvaOffersCard variant="welcome" />');
    expect(offers).toBeGreaterThan(src.indexOf('data-i18n="welcome.fineprint"'));
    expect(offers).toBeLessThan(src.indexOf("<script>"));
  });

  it("shows the trial only with a link, the notice without plans, at most four plans, and re-renders the same list", async () => {
    const { renderOffers } = await import("../../lib/shell/offers-card");
    document.body.innerHTML = `<div data-tolva-offers data-variant="welcome"><p data-offer-subtitle></p>
      <button data-offer-link="trial" class="invisible" disabled></button><ul data-offer-plans class="hidden"></ul>
      <p data-offer-unavailable></p><button data-offer-link="whatsapp"></button><button data-offer-link="plans"></button>
      <button data-offer-link="telegram"></button></div>`;
    const card = document.querySelector<HTMLElement>("[data-tolva-offers]")!;
    const plans = Array.from({ length: 6 }, (_, i) => ({ id: `p${i}`, name: `<b>P${i}</b>`, price: "$1", connections: i === 0 ? 1 : 3 }));
    const offers = m.validateOffers(feed({ plans }))!;
    renderOffers(card, offers);
    renderOffers(card, offers);
    const items = card.querySelectorAll("[data-offer-plans] li");
    expect(items).toHaveLength(4);
    expect(items[0]!.querySelector("h4")!.textContent).toBe("<b>P0</b>");
    expect(items[0]!.textContent).toContain("1 connection");
    expect(items[1]!.textContent).toContain("3 connections");
    expect(card.querySelector("[data-offer-unavailable]")!.classList.contains("hidden")).toBe(true);
    expect((card.querySelector('[data-offer-link="trial"]') as HTMLButtonElement).disabled).toBe(true);
    renderOffers(card, m.DEFAULT_OFFERS);
    expect((card.querySelector('[data-offer-link="trial"]') as HTMLButtonElement).disabled).toBe(false);
    expect(card.querySelector("[data-offer-unavailable]")!.classList.contains("hidden")).toBe(false);
    expect(card.querySelector("[data-offer-plans]")!.classList.contains("hidden")).toBe(true);
  });
});

describe("QR codes", () => {
  it("draws a 40-character link at version 3 (29 modules, a 37-unit box) with one rectangle and one path", async () => {
    const svg = m.offerQrSvg("https://tolva.test/pricing?ref=app-12345", 256);
    expect("https://tolva.test/pricing?ref=app-12345").toHaveLength(40);
    expect(svg).toMatch(/viewBox="0 0 37 37" width="256" height="256" shape-rendering="crispEdges" role="img"/);
    expect(svg.match(/<(\w+)/g)).toEqual(["<svg", "<rect", "<path"]);
  });

  it("decodes every default link back to itself", async () => {
    const dir = mkdtempSync(path.join(tmpdir(), "offers-qr-"));
    try {
      for (const link of Object.values(m.DEFAULT_OFFERS.links)) {
        writeFileSync(path.join(dir, "q.svg"), m.offerQrSvg(link!, 256));
        execFileSync("rsvg-convert", ["-w", "512", "-h", "512", "-o", path.join(dir, "q.png"), path.join(dir, "q.svg")]);
        const out = execFileSync("zbarimg", ["--quiet", "--raw", path.join(dir, "q.png")], { stdio: ["ignore", "pipe", "ignore"] })
          .toString()
          .trim();
        expect(out).toBe(link);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
