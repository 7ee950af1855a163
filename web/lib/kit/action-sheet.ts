// A titled list of actions in a modal dialog (the TV screens' poster, grid and
// channel menus). One sheet per call site, built on first open.

import { attachDialogSpatialNav } from "./dialog-spatial-nav";
import { ensureDialogStyles } from "./dialog-styles";
import { ICON_CLOSE } from "../platform/icons";
import { translate } from "../platform/i18n";

export interface ActionSheetItem {
  label: string;
  onSelect: () => void;
}

export interface ActionSheet {
  open(title: string, items: ActionSheetItem[]): void;
  destroy(): void;
}

export function createActionSheet(id: string): ActionSheet {
  let dialog: HTMLDialogElement | null = null;
  let teardown: (() => void) | undefined;

  const close = () => {
    try {
      dialog?.close();
    } catch {
      dialog?.removeAttribute("open");
    }
  };

  const build = () => {
    ensureDialogStyles();
    const d = document.createElement("dialog");
    d.id = id;
    d.className = "xt-dialog xt-sheet";
    const header = document.createElement("div");
    header.className = "xt-sheet__header";
    const title = document.createElement("h2");
    title.className = "xt-sheet__title";
    title.setAttribute("data-role", "title");
    const closeBtn = document.createElement("button");
    closeBtn.type = "button";
    closeBtn.className = "xt-sheet__close tv-focus-inset";
    closeBtn.setAttribute("data-role", "close");
    closeBtn.setAttribute("aria-label", translate("common.close"));
    closeBtn.setAttribute("data-i18n-attr", "aria-label:common.close");
    closeBtn.innerHTML = ICON_CLOSE;
    closeBtn.addEventListener("click", close);
    header.append(title, closeBtn);
    const actions = document.createElement("div");
    actions.className = "xt-sheet__actions";
    actions.setAttribute("data-role", "actions");
    d.append(header, actions);
    d.addEventListener("click", (e) => {
      if (e.target === d) close();
    });
    document.body.append(d);
    teardown = attachDialogSpatialNav(d);
    return d;
  };

  return {
    open(title, items) {
      try {
        if (!dialog || !dialog.isConnected) {
          teardown?.();
          dialog = build();
        }
        dialog.querySelector('[data-role="title"]')!.textContent = title ?? "";
        const actions = dialog.querySelector('[data-role="actions"]')!;
        actions.replaceChildren(
          ...(items ?? []).map((item) => {
            const b = document.createElement("button");
            b.type = "button";
            b.className = "xt-sheet__action tv-focus-inset";
            b.textContent = item.label;
            b.addEventListener("click", () => {
              close();
              item.onSelect();
            });
            return b;
          }),
        );
        if (!dialog.open) dialog.showModal();
      } catch {
        // A sheet that cannot open leaves the page as it was.
      }
    },
    destroy() {
      close();
      teardown?.();
      teardown = undefined;
      dialog?.remove();
      dialog = null;
    },
  };
}
