// The TV plans view (/tv/plans): the subscription plans as cards on the left and
// three QR codes on the right for a phone to scan. The cards are focus stops only
// while their column overflows (then the remote scrolls through them).

import { mountFocusSection } from "../kit/focus";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import type { TvView } from "./tv-route";
import { tvEl } from "../kit/tv-dom";
import { getOffersSync, loadOffers, offerQrSvg, type OfferLinkKind, type OfferPlan, type Offers } from "../provider/tolva-offers";
import "../../styles/tv-plans.css";

export const QR_PANELS: ReadonlyArray<readonly [Exclude<OfferLinkKind, "trial">, string]> = Object.freeze([
  ["whatsapp", "offers.scanWhatsapp"],
  ["plans", "offers.scanPlans"],
  ["telegram", "offers.scanTelegram"],
]);

const text = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, value: string): HTMLElementTagNameMap[K] => tvEl(tag, cls, {}, value);

function planCard(p: OfferPlan): HTMLElement {
  const a = tvEl("article", "tv-plans-card tv-focus-inset");
  const head = tvEl("div", "tv-plans-card-head");
  head.append(text("h2", "tv-plans-name", p.name));
  if (p.badge) head.append(text("span", "tv-plans-badge", p.badge));
  a.append(head, text("p", "tv-plans-price", p.price));
  if (p.wasPrice) a.append(text("p", "tv-plans-was", translate("offers.was", { price: p.wasPrice })));
  if (p.perMonth) a.append(text("p", "tv-plans-per-month", p.perMonth));
  if (typeof p.connections === "number" && p.connections > 0) {
    a.append(
      text(
        "p",
        "tv-plans-connections",
        p.connections === 1 ? translate("offers.connectionsOne") : translate("offers.connectionsMany", { count: p.connections }),
      ),
    );
  }
  return a;
}

const railPlansLink = (): HTMLElement | null => document.querySelector<HTMLElement>('#tv-nav a[href="/tv/plans"]');

const view: TvView = {
  mount(root) {
    let cancelled = false;
    let offers: Offers = getOffersSync();
    let cards: HTMLElement[] = [];
    let column: HTMLElement | null = null;
    let dropSection: (() => void) | null = null;

    const focusedCardIndex = (): number => {
      const a = document.activeElement;
      return a instanceof HTMLElement ? cards.indexOf(a) : -1;
    };

    const updateFocusability = () => {
      if (!column) return;
      const overflows = column.scrollHeight > column.clientHeight + 1;
      const held = focusedCardIndex();
      cards.forEach((c, i) => {
        if (overflows) {
          c.tabIndex = 0;
          c.setAttribute("data-focus-key", `plan:${i}`);
        } else {
          c.tabIndex = -1;
          c.removeAttribute("data-focus-key");
        }
      });
      try {
        window.SpatialNavigation?.makeFocusable();
      } catch {
        // ignored
      }
      if (!overflows && held >= 0) railPlansLink()?.focus();
    };

    const render = () => {
      const remembered = focusedCardIndex();
      dropSection?.();
      dropSection = null;
      cards = [];

      const grid = tvEl("div", "tv-plans");
      const left = tvEl("div", "tv-plans-left");
      left.append(
        text("h1", "tv-plans-title", translate("offers.title")),
        text("p", "tv-plans-subtitle", offers.subtitle),
        text("span", "tv-plans-trial", translate("offers.freeTrial")),
      );
      const list = tvEl("div", "tv-plans-grid");
      if (offers.plans.length === 0) list.append(text("p", "tv-plans-unavailable", translate("offers.unavailable")));
      for (const p of offers.plans) {
        const c = planCard(p);
        cards.push(c);
        list.append(c);
      }
      left.append(list);
      if (offers.note) left.append(text("p", "tv-plans-note", offers.note));

      const right = tvEl("div", "tv-plans-right");
      right.append(text("h2", "tv-plans-scan-title", translate("offers.scanTitle")));
      const qrs = tvEl("div", "tv-plans-qrs");
      for (const [kind, key] of QR_PANELS) {
        const caption = translate(key);
        const fig = tvEl("figure", "tv-plans-qr", { "data-link-kind": kind });
        const box = tvEl("div", "tv-plans-qr-box");
        const link = offers.links[kind];
        if (!link) box.classList.add("tv-plans-qr-box-empty");
        else {
          box.innerHTML = offerQrSvg(link, 220);
          const svg = box.querySelector("svg");
          svg?.setAttribute("role", "img");
          svg?.setAttribute("aria-label", caption);
        }
        fig.append(box, text("figcaption", "tv-plans-qr-caption", caption));
        qrs.append(fig);
      }
      right.append(qrs);
      grid.append(left, right);
      root.replaceChildren(grid);
      column = left;

      const rail = railPlansLink();
      rail?.setAttribute("data-tv-nav-active", "true");
      rail?.setAttribute("aria-current", "page");

      updateFocusability();
      dropSection = mountFocusSection("tv-plans", left);

      const again = remembered >= 0 ? cards[remembered] : undefined;
      if (again && again.tabIndex === 0) again.focus();
      else {
        const a = document.activeElement;
        if (!a || a === document.body) {
          const first = cards[0];
          if (first && first.tabIndex === 0) first.focus();
          else rail?.focus();
        }
      }
    };

    const onResize = () => {
      if (!cancelled) updateFocusability();
    };
    const onFocusIn = (e: FocusEvent) => {
      const t = e.target;
      if (t instanceof HTMLElement && cards.includes(t)) t.scrollIntoView({ block: "nearest" });
    };
    const onLocale = () => {
      if (!cancelled) render();
    };
    window.addEventListener("resize", onResize);
    root.addEventListener("focusin", onFocusIn);
    document.addEventListener(LOCALE_CHANGED_EVENT, onLocale);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(onResize) : null;
    observer?.observe(root);

    render();
    void loadOffers()
      .then((o) => {
        if (cancelled) return;
        offers = o;
        render();
      })
      .catch(() => {});

    return () => {
      cancelled = true;
      dropSection?.();
      dropSection = null;
      observer?.disconnect();
      window.removeEventListener("resize", onResize);
      root.removeEventListener("focusin", onFocusIn);
      document.removeEventListener(LOCALE_CHANGED_EVENT, onLocale);
      root.replaceChildren();
    };
  },
};

export default view;
