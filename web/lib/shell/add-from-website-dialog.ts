// The "Add from website" dialog: the user names a page that plays a stream,
// the page sniffer opens it in the background, and the streams it requested
// are listed, HLS ones probed for their quality through the guarded native
// probe, and saved as a playlist of their own or added to a custom playlist. The concerns live in
// add-from-website-dialog/ around one session state (session.ts).

import { addManyToCustomPlaylist, addToCustomPlaylist } from "./add-to-custom-dialog";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles, injectStyleOnce } from "../kit/dialog-styles";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { cancelSniffPage, saveSniffedStream } from "../data/stream-sniffer";
import { toastError, toastSuccess } from "../kit/toast";
import { probe, TAG } from "./add-from-website-dialog/probe";
import { createSession, type Session } from "./add-from-website-dialog/session";
import { startSniff } from "./add-from-website-dialog/sniff";
import { candidateShortName, directSource, hostOf } from "./add-from-website-dialog/urls";
import { render, show } from "./add-from-website-dialog/view";

export { MAX_AUTO_PROBES, PROBE_MAX_BYTES, PROBE_TIMEOUT_MS } from "./add-from-website-dialog/probe";
export { candidateShortName, isPublicProbeUrl, shortenMiddle } from "./add-from-website-dialog/urls";

export const ADD_FROM_WEBSITE_DIALOG_ID = "add-from-website-dialog";

const STYLE_ID = "_xt_add_from_website_styles";
const STYLES = `
.xt-afw{width:min(34rem, calc(100vw - 2rem))}
.xt-afw__body{display:flex;flex-direction:column;gap:0.875rem;padding:1.25rem}
.xt-afw__head{display:flex;gap:0.75rem;align-items:flex-start}
.xt-afw__icon{flex:none;display:inline-flex;width:2.25rem;height:2.25rem;padding:0.5rem;box-sizing:border-box;border-radius:0.75rem;background:var(--color-accent-soft);color:var(--color-accent)}
.xt-afw__icon svg{width:100%;height:100%}
.xt-afw__title{margin:0;font-size:1.0625rem;font-weight:600}
.xt-afw__sub{margin:0.25rem 0 0;font-size:0.8125rem;line-height:1.45;color:var(--color-fg-3)}
.xt-afw__label{font-size:0.8125rem;color:var(--color-fg-2)}
.xt-afw__field{display:flex;flex-direction:column;gap:0.375rem}
.xt-afw input[type="text"],.xt-afw input[type="url"]{min-height:2.5rem;padding:0 0.75rem;border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-bg);color:var(--color-fg);font:inherit;font-size:0.875rem}
.xt-afw input[type="url"]{font-family:var(--font-mono, ui-monospace, monospace);direction:ltr}
.xt-afw input:focus-visible{outline:none;border-color:var(--color-accent);box-shadow:0 0 0 3px var(--color-accent-soft)}
.xt-afw__hint{margin:0;font-size:0.75rem;line-height:1.4;color:var(--color-fg-3)}
.xt-afw__error{margin:0;font-size:0.8125rem;color:var(--color-bad)}
.xt-afw__error:empty{display:none}
.xt-afw__progress{display:flex;align-items:center;gap:0.75rem;min-height:3.5rem;font-size:0.875rem;color:var(--color-fg-2)}
.xt-afw__spinner{flex:none;width:1.25rem;height:1.25rem;border-radius:50%;border:2px solid var(--color-line);border-top-color:var(--color-accent);animation:xt-afw-spin 0.9s linear infinite}
@keyframes xt-afw-spin{to{transform:rotate(360deg)}}
@media (prefers-reduced-motion: reduce){.xt-afw__spinner{animation-duration:2.5s}}
.xt-afw__list{display:flex;flex-direction:column;gap:0.375rem;max-height:min(20rem, 50vh);overflow-y:auto;margin:0;padding:0;list-style:none}
.xt-afw__row{display:flex;align-items:center;gap:0.5rem;padding:0 0 0 0.75rem;border:1px solid var(--color-line-soft);border-radius:0.75rem}
.xt-afw__row:hover,.xt-afw__row:focus-within{border-color:var(--color-accent);background:var(--color-surface-2)}
.xt-afw__check{flex:none;width:1.125rem;height:1.125rem;margin:0;accent-color:var(--color-accent);cursor:pointer}
.xt-afw__pick{flex:1;min-width:0;display:flex;flex-direction:column;gap:0.25rem;padding:0.625rem 0.75rem 0.625rem 0.25rem;border:0;background:transparent;color:var(--color-fg);font:inherit;text-align:start;cursor:pointer;outline:none}
.xt-afw__line{display:flex;align-items:center;gap:0.375rem;min-width:0}
.xt-afw__name{min-width:0;font-size:0.875rem;font-weight:500;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;direction:ltr}
.xt-afw__where{font-size:0.75rem;color:var(--color-fg-3);overflow:hidden;text-overflow:ellipsis;white-space:nowrap;direction:ltr;text-align:start}
.xt-afw__badge{flex:none;padding:0.0625rem 0.375rem;border-radius:0.375rem;font-size:0.6875rem;font-weight:600;letter-spacing:0.02em;border:1px solid var(--color-line);color:var(--color-fg-2)}
.xt-afw__badge[data-kind="hls"]{color:var(--color-accent);border-color:var(--color-accent)}
.xt-afw__badge--master{background:var(--color-accent);border-color:var(--color-accent);color:var(--color-bg)}
.xt-afw__chip{flex:none;padding:0.0625rem 0.5rem;border-radius:999px;background:var(--color-surface-2);font-size:0.6875rem;color:var(--color-fg-2);unicode-bidi:plaintext}
.xt-afw__logo{width:2.5rem;height:2.5rem;border-radius:0.625rem;object-fit:contain;background:var(--color-surface-2)}
.xt-afw__named{display:flex;align-items:center;gap:0.75rem}
.xt-afw__message{margin:0;font-size:0.875rem;line-height:1.5;color:var(--color-fg-2)}
.xt-afw__footer{display:flex;flex-wrap:wrap;gap:0.5rem;justify-content:flex-end}
.xt-afw__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer}
.xt-afw__btn:hover,.xt-afw__btn:focus-visible{background:var(--color-surface-2);outline:none}
.xt-afw__btn:focus-visible{border-color:var(--color-accent)}
.xt-afw__btn[data-primary]{border-color:var(--color-accent);background:var(--color-accent);color:var(--color-bg);font-weight:600}
.xt-afw__btn[data-primary]:hover,.xt-afw__btn[data-primary]:focus-visible{opacity:0.9;background:var(--color-accent)}
.xt-afw__btn:disabled{opacity:0.55;cursor:default}
.xt-afw__btn[hidden]{display:none}
`;

// ---- the dialog ------------------------------------------------------------------

let dialog: HTMLDialogElement | null = null;
let openNow = false;

function ensureDialog(): HTMLDialogElement {
  ensureDialogStyles();
  injectStyleOnce(STYLE_ID, STYLES);
  if (!dialog || !dialog.isConnected) {
    dialog = document.createElement("dialog");
    dialog.id = ADD_FROM_WEBSITE_DIALOG_ID;
    dialog.className = "xt-dialog xt-afw";
    dialog.setAttribute("aria-labelledby", `${ADD_FROM_WEBSITE_DIALOG_ID}-title`);
    document.body.appendChild(dialog);
  }
  return dialog;
}

function nameOf(s: Session): string {
  if (s.view.name !== "name") return "";
  const typed = (s.d.querySelector<HTMLInputElement>(`#${s.id}-name`)?.value ?? "").trim();
  return typed || hostOf(s.candidates[s.view.index].url);
}

async function withBusy(s: Session, button: HTMLButtonElement | null, work: () => Promise<void>): Promise<void> {
  if (s.busy) return;
  s.busy = true;
  if (button) button.disabled = true;
  try {
    await work();
  } finally {
    s.busy = false;
    if (button && button.isConnected) button.disabled = false;
  }
}

/** Clicks in the dialog: its buttons, row boxes and row picks; `close` ends the opening. */
function handleClick(s: Session, ev: MouseEvent, close: () => void): void {
  const { d } = s;
  if (ev.target === d) return close();
  const el = (ev.target as HTMLElement).closest<HTMLElement>("[data-role]");
  if (!el || !d.contains(el)) return;
  const role = el.dataset.role;
  const index = Number(el.dataset.index);
  switch (role) {
    case "cancel":
      return close();
    case "start":
      void startSniff(s);
      return;
    case "select": {
      const box = el as HTMLInputElement;
      if (box.checked) s.selection.add(index);
      else s.selection.delete(index);
      probe(s, index);
      const add = d.querySelector<HTMLButtonElement>('[data-role="add-selected"]');
      if (add) {
        add.hidden = s.selection.size === 0;
        add.textContent = translate("sniffer.results.addSelected", { count: s.selection.size });
      }
      return;
    }
    case "pick": {
      probe(s, index);
      show(s, { name: "name", index, defaultName: hostOf(s.candidates[index].url) });
      return;
    }
    case "back":
      if (s.view.name === "failure" && s.candidates.length === 0) return show(s, { name: "input", url: s.pageUrl, error: null });
      return show(s, { name: "results" });
    case "save": {
      if (s.view.name !== "name") return;
      const c = s.candidates[s.view.index];
      const title = nameOf(s);
      void withBusy(s, el as HTMLButtonElement, async () => {
        try {
          await saveSniffedStream(c, { title, sourcePageUrl: s.pageUrl, favicon: s.favicon });
          toastSuccess(translate("sniffer.toast.saved"));
          close();
        } catch (e) {
          logger.warn(`${TAG} saveSniffedStream threw:`, e);
          toastError(translate("sniffer.error.saveFailed"));
        }
      });
      return;
    }
    case "save-custom": {
      if (s.view.name !== "name") return;
      const c = s.candidates[s.view.index];
      const name = nameOf(s);
      void withBusy(s, el as HTMLButtonElement, async () => {
        if (await addToCustomPlaylist(directSource(c), { name, logo: s.favicon })) close();
      });
      return;
    }
    case "add-selected": {
      const chosen = [...s.selection].sort((a, b) => a - b);
      if (!chosen.length) return;
      void withBusy(s, el as HTMLButtonElement, async () => {
        const items = chosen.map((i) => ({ source: directSource(s.candidates[i]), init: { name: candidateShortName(s.candidates[i].url), logo: s.favicon } }));
        if (await addManyToCustomPlaylist(items)) close();
      });
      return;
    }
  }
}

/** Opens the dialog; resolves when it closes. A second call while it is open resolves at once. */
export function openAddFromWebsiteDialog(): Promise<void> {
  if (openNow) return Promise.resolve();
  openNow = true;
  const d = ensureDialog();
  const id = ADD_FROM_WEBSITE_DIALOG_ID;
  const s = createSession(d, id);
  let detachNav: (() => void) | undefined;
  let resolveOpening: () => void = () => {};

  const onClick = (ev: MouseEvent) => handleClick(s, ev, close);
  const rowIndexOf = (target: EventTarget | null): number | null => {
    const row = (target as HTMLElement | null)?.closest?.<HTMLElement>(".xt-afw__row");
    return row ? Number(row.dataset.index) : null;
  };
  const onHover = (ev: Event) => {
    const i = rowIndexOf(ev.target);
    if (i !== null && s.view.name === "results" && !s.rendering) probe(s, i);
  };
  const onKey = (ev: KeyboardEvent) => {
    if (ev.key !== "Enter") return;
    const target = ev.target as HTMLElement;
    if (target.id === `${id}-url`) {
      ev.preventDefault();
      void startSniff(s);
    } else if (target.id === `${id}-name`) {
      ev.preventDefault();
      d.querySelector<HTMLButtonElement>('[data-role="save"]')?.click();
    }
  };
  const onCancel = (ev: Event) => {
    ev.preventDefault();
    close();
  };
  const onClose = () => close();

  function close(): void {
    if (s.closed) return;
    s.closed = true;
    d.removeEventListener("click", onClick);
    d.removeEventListener("mouseover", onHover);
    d.removeEventListener("focusin", onHover);
    d.removeEventListener("keydown", onKey);
    d.removeEventListener("cancel", onCancel);
    d.removeEventListener("close", onClose);
    detachNav?.();
    s.probes.abort();
    cancelSniffPage();
    try {
      if (d.open) d.close();
    } catch {
      d.removeAttribute("open");
    }
    openNow = false;
    resolveOpening();
  }

  return new Promise<void>((resolve) => {
    resolveOpening = resolve;
    render(s);
    d.addEventListener("click", onClick);
    d.addEventListener("mouseover", onHover);
    d.addEventListener("focusin", onHover);
    d.addEventListener("keydown", onKey);
    d.addEventListener("cancel", onCancel);
    d.addEventListener("close", onClose);
    try {
      d.showModal();
    } catch (e) {
      logger.warn(`${TAG} showModal failed:`, e);
      close();
      return;
    }
    detachNav = attachDialogSpatialNav(d, { defaultElement: `#${id}-url, #${id} [data-role="cancel"]` });
    d.querySelector<HTMLElement>(`#${id}-url`)?.focus();
  });
}
