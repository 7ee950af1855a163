// What the two casting cards of the settings page (Play on TV and the TV
// receiver) build alike: elements from a tag, attributes and text, and the
// folding card's summary with its title, its helper and status lines and the
// live badge.

import { injectStyleOnce } from "../kit/dialog-styles";
import { translate } from "../platform/i18n";

const STYLE_ID = "_xt_cast_card_styles";
const STYLES = `
.cast-card-summary-text{display:flex;flex-direction:column;gap:0.125rem;min-width:0;flex:1}
.cast-card-summary-line{font-size:0.8rem;font-weight:400;color:var(--color-fg-3)}
.cast-card-summary-line.hidden{display:none !important}
`;

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string> = {}, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

export interface CastCardSummary {
  titleKey: string;
  helperKey: string;
  /** Ids of the helper line, the status line (hidden at first) and the badge (hidden at first). */
  helperId: string;
  statusId: string;
  badgeId: string;
  badgeKey: string;
}

/** The card's `<summary>`: the title over the helper line (or the status line while active), and the badge. */
export function castCardSummary(o: CastCardSummary): HTMLElement {
  injectStyleOnce(STYLE_ID, STYLES);
  const summary = el("summary", { class: "settings-details__summary" });
  const text = el("span", { class: "cast-card-summary-text" });
  text.append(
    el("span", {}, translate(o.titleKey)),
    el("span", { id: o.helperId, class: "cast-card-summary-line" }, translate(o.helperKey)),
    el("span", { id: o.statusId, class: "cast-card-summary-line hidden" }),
  );
  summary.append(text, el("span", { id: o.badgeId, class: "settings-chip settings-chip--accent hidden" }, translate(o.badgeKey)));
  return summary;
}
