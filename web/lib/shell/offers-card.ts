// Fills every offers card of the page once: cached or built-in offers for
// the first paint, the feed's when it answers, again on a language change.
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { getOffersSync, loadOffers, openOfferLink, type OfferLinkKind, type Offers } from "../provider/tolva-offers";

const KINDS = new Set<OfferLinkKind>(["plans", "whatsapp", "telegram", "trial"]);

export function renderOffers(card: HTMLElement, offers: Offers): void {
  const subtitle = card.querySelector<HTMLElement>("[data-offer-subtitle]");
  if (subtitle) subtitle.textContent = offers.subtitle;
  for (const b of card.querySelectorAll<HTMLButtonElement>("button[data-offer-link]")) {
    const kind = b.getAttribute("data-offer-link") as OfferLinkKind;
    if (kind === "trial") {
      const on = !!offers.links.trial;
      b.classList.toggle("invisible", !on);
      b.disabled = !on;
    } else {
      b.classList.toggle("hidden", !offers.links[kind]);
    }
  }
  const notice = card.querySelector<HTMLElement>("[data-offer-unavailable]");
  if (notice) {
    notice.classList.toggle("hidden", offers.plans.length > 0);
    notice.textContent = translate("offers.unavailable");
  }
  const list = card.querySelector<HTMLElement>("[data-offer-plans]");
  if (!list) return;
  list.replaceChildren();
  list.classList.toggle("hidden", offers.plans.length === 0);
  for (const p of offers.plans.slice(0, 4)) {
    const li = document.createElement("li");
    li.className = "tolva-offers__plan";
    const add = (tag: string, cls: string, text: string) => {
      const e = document.createElement(tag);
      if (cls) e.className = cls;
      e.textContent = text;
      li.append(e);
      return e;
    };
    add("h4", "", p.name);
    add("span", "tolva-offers__price", p.price);
    if (p.wasPrice) add("s", "tolva-offers__was", p.wasPrice).setAttribute("aria-label", translate("offers.was", { price: p.wasPrice }));
    if (p.perMonth) add("span", "", p.perMonth);
    if (p.connections) {
      add("span", "", p.connections === 1 ? translate("offers.connectionsOne") : translate("offers.connectionsMany", { count: p.connections }));
    }
    if (p.badge) add("span", "tolva-offers__badge", p.badge);
    list.append(li);
  }
}

export function hydrateOffersCards(root: ParentNode = document): void {
  for (const card of root.querySelectorAll<HTMLElement>("[data-tolva-offers]")) {
    if (card.getAttribute("data-offers-hydrated") === "true") continue;
    card.setAttribute("data-offers-hydrated", "true");
    let current = getOffersSync();
    renderOffers(card, current);
    document.addEventListener(LOCALE_CHANGED_EVENT, () => renderOffers(card, current));
    void loadOffers().then((next) => {
      if (JSON.stringify(next) !== JSON.stringify(current)) {
        current = next;
        renderOffers(card, current);
      }
    });
    card.addEventListener("click", (e) => {
      const b = (e.target as Element | null)?.closest<HTMLButtonElement>("button[data-offer-link]");
      if (!b || !card.contains(b) || b.disabled) return;
      const kind = b.getAttribute("data-offer-link") as OfferLinkKind;
      if (KINDS.has(kind)) void openOfferLink(current, kind);
    });
  }
}
