// The idle panel over the player: shown exactly while the video element is
// hidden, and the hand-off texts while an external player has the channel.
import { translate } from "../platform/i18n";
import { leaveRadioMode } from "./radio";
import { el } from "./state";

const TEXTS: Array<[string, string, string]> = [
  ["[data-idle-eyebrow]", "livetv.idle", "Idle"],
  ["[data-idle-title]", "livetv.pickChannel", "Pick a channel."],
  ["[data-idle-helper]", "livetv.pickChannelHelper", "Choose from the list, or change category."],
];

function parts(): Array<HTMLElement | null> {
  const box = el("player-empty");
  return TEXTS.map(([sel]) => box?.querySelector<HTMLElement>(sel) ?? null);
}

export function showExternalIdle(kind: string, name: string): void {
  leaveRadioMode();
  const [eyebrow, title, helper] = parts();
  const k = kind.toUpperCase();
  if (eyebrow) {
    eyebrow.removeAttribute("data-i18n");
    eyebrow.textContent = k;
  }
  if (title) {
    title.removeAttribute("data-i18n");
    title.textContent = translate("livetv.nowPlayingIn", { player: k });
    title.dataset.emptyTitle = "external";
  }
  if (helper) {
    helper.removeAttribute("data-i18n");
    helper.textContent = name;
    helper.dataset.emptyHelper = "external";
  }
}

export function restoreIdleTexts(): void {
  parts().forEach((node, i) => {
    if (!node) return;
    const [, key, fallback] = TEXTS[i];
    node.setAttribute("data-i18n", key);
    const t = translate(key);
    node.textContent = t && t !== key ? t : fallback;
    if (i === 1) delete node.dataset.emptyTitle;
    if (i === 2) delete node.dataset.emptyHelper;
  });
}

/** Keeps `player-empty` shown exactly while `player` is hidden. */
export function installIdleObserver(): void {
  const sync = () => {
    const video = el("player");
    const empty = el("player-empty");
    const hide = !!video && !video.hasAttribute("hidden");
    if (empty && empty.hidden !== hide) empty.hidden = hide;
  };
  sync();
  const wrap = el("player-wrap");
  if (!wrap) return;
  new MutationObserver(sync).observe(wrap, { attributes: true, subtree: true, attributeFilter: ["hidden"], childList: true });
}
