// One shared yes/no dialog, answered through a promise. Cancel has the focus
// first, so the safe answer is the default on a remote.

import { attachDialogSpatialNav } from "./dialog-spatial-nav";
import { ensureDialogStyles } from "./dialog-styles";
import { translate } from "../platform/i18n";

export interface ConfirmOptions {
  title?: string;
  message?: string;
  cancelLabel?: string;
  confirmLabel?: string;
  destructive?: boolean;
}

const DIALOG_ID = "xt-confirm-dialog";

let dialog: HTMLDialogElement | null = null;
let detach: (() => void) | undefined;
let pending: ((answer: boolean) => void) | null = null;

function answer(value: boolean): void {
  const resolve = pending;
  pending = null;
  resolve?.(value);
}

function part(role: string): HTMLElement {
  return dialog!.querySelector<HTMLElement>(`[data-role="${role}"]`)!;
}

function build(): HTMLDialogElement {
  ensureDialogStyles();
  const d = document.createElement("dialog");
  d.id = DIALOG_ID;
  d.className = "xt-dialog xt-confirm";
  d.setAttribute("aria-labelledby", `${DIALOG_ID}-title`);
  d.innerHTML =
    '<div class="xt-confirm__content"><div class="xt-confirm__text">' +
    `<h2 class="xt-confirm__title" id="${DIALOG_ID}-title" data-role="title"></h2>` +
    '<p class="xt-confirm__body" data-role="body"></p></div>' +
    '<div class="xt-confirm__buttons">' +
    '<button type="button" class="xt-confirm__btn" data-role="cancel"></button>' +
    '<button type="button" class="xt-confirm__btn" data-role="confirm"></button></div></div>';
  document.body.append(d);
  detach = attachDialogSpatialNav(d, { defaultElement: `#${DIALOG_ID} [data-role="cancel"]` });
  const close = () => {
    try {
      d.close();
    } catch {
      d.removeAttribute("open");
      answer(false);
    }
  };
  d.querySelector('[data-role="cancel"]')!.addEventListener("click", close);
  d.querySelector('[data-role="confirm"]')!.addEventListener("click", () => {
    answer(true);
    close();
  });
  // A click on the dialog element itself is a click on its backdrop.
  d.addEventListener("click", (e) => {
    if (e.target === d) close();
  });
  d.addEventListener("close", () => answer(false));
  return d;
}

/** Asks a question; true only when the user pressed the confirm button. Never rejects. */
export function confirmDialog(options: ConfirmOptions = {}): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    try {
      if (typeof document === "undefined" || !document.body) return resolve(false);
      if (!dialog || !dialog.isConnected) {
        // A dialog lost with a replaced body must not keep its focus section.
        detach?.();
        dialog = build();
      }
      answer(false);
      pending = resolve;

      part("title").textContent = options.title || translate("common.confirmTitle");
      part("body").textContent = options.message || "";
      part("cancel").textContent = options.cancelLabel || translate("common.cancel");
      const confirm = part("confirm");
      confirm.textContent = options.confirmLabel || translate("common.confirm");
      confirm.toggleAttribute("data-destructive", !!options.destructive);

      if (!dialog.open) dialog.showModal();
      else part("cancel").focus();
    } catch {
      answer(false);
      resolve(false);
    }
  });
}
