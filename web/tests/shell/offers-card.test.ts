import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { renderOffers } from "../../lib/shell/offers-card";
import { DEFAULT_OFFERS } from "../../lib/provider/tolva-offers";

// The card's markup as the component renders it for a variant: its only expressions are the
// welcome-only parts and the variant attribute.
const source = fs.readFileSync(path.resolve(__dirname, "../../components/offers/TolvaOffersCard.astro"), "utf8");
function markup(variant: "welcome" | "compact"): string {
  const welcome = variant === "welcome";
  const html = source
    .split("---")[2]!
    .split("<style")[0]!
    .replace(/\{variant === "welcome" && \(\s*<>([\s\S]*?)<\/>\s*\)\}/g, (_, inner: string) => (welcome ? inner : ""))
    .replace(/\{variant === "welcome" && (<([a-z0-9]+)[^\n]*?<\/\2>)\}/g, (_, el: string) => (welcome ? el : ""))
    .replace("data-variant={variant}", `data-variant="${variant}"`);
  expect(html).not.toMatch(/[{}]/);
  return html;
}

afterEach(() => document.body.replaceChildren());

describe("offers card markup", () => {
  it.each(["welcome", "compact"] as const)("%s: the heading Get Tolva IPTV, then subtitle, trial and the three contact buttons", (variant) => {
    document.body.innerHTML = markup(variant);
    const card = document.querySelector<HTMLElement>("[data-tolva-offers]")!;
    expect(card.getAttribute("data-variant")).toBe(variant);
    const heading = card.querySelector('h3[data-i18n="offers.title"]');
    expect(heading?.textContent).toBe("Get Tolva IPTV");
    expect(card.firstElementChild).toBe(heading);
    expect([...card.querySelectorAll("[data-offer-link]")].map((b) => b.getAttribute("data-offer-link"))).toEqual(["trial", "whatsapp", "plans", "telegram"]);
    expect(!!card.querySelector("[data-offer-plans]")).toBe(variant === "welcome");
    expect(!!card.querySelector("[data-offer-unavailable]")).toBe(variant === "welcome");
    renderOffers(card, DEFAULT_OFFERS);
    expect(card.querySelector("[data-offer-subtitle]")!.textContent).toBe("Free 24-hour trial. Plans for every budget.");
    expect(heading?.textContent).toBe("Get Tolva IPTV");
  });
});
