// Copies one channel, or several found streams, into a custom playlist chosen
// from the existing ones or created on the spot. One dialog at a time per page;
// a playlist created for an add that then fails is removed again.

import { invalidateEntry } from "../data/cache";
import { addEntry, getEntries, removeEntry, ENTRIES_UPDATED_EVENT } from "../data/creds";
import { addCustomChannel, loadCustomDoc, saveCustomDoc, type AddChannelOptions, type CustomChannelSource } from "../data/custom-playlist";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles, injectStyleOnce } from "../kit/dialog-styles";
import { translate } from "../platform/i18n";
import { ICON_PLAYLIST_ADD } from "../platform/icons";
import { logger } from "../platform/log";
import { toastError, toastSuccess } from "../kit/toast";

export interface AddToCustomItem {
  source: CustomChannelSource;
  init: AddChannelOptions;
}

export const ADD_TO_CUSTOM_DIALOG_ID = "add-to-custom-dialog";
const TAG = "[xt:add-to-custom]";
const STYLE_ID = "_xt_add_to_custom_styles";
const STYLES = `
.xt-atc{width:min(26rem, calc(100vw - 2rem))}
.xt-atc__body{display:flex;flex-direction:column;gap:0.75rem;padding:1.25rem}
.xt-atc__head{display:flex;gap:0.75rem;align-items:center}
.xt-atc__icon{flex:none;display:inline-flex;width:2.25rem;height:2.25rem;padding:0.5rem;box-sizing:border-box;border-radius:0.75rem;background:var(--color-accent-soft);color:var(--color-accent)}
.xt-atc__icon svg{width:100%;height:100%}
.xt-atc__title{margin:0;font-size:1.0625rem;font-weight:600}
.xt-atc__sub{margin:0.125rem 0 0;font-size:0.8125rem;color:var(--color-fg-3);overflow-wrap:anywhere}
.xt-atc__list{display:flex;flex-direction:column;gap:0.25rem;max-height:16rem;overflow-y:auto}
.xt-atc__row{min-height:2.75rem;padding:0 0.875rem;border:1px solid var(--color-line-soft);border-radius:0.75rem;background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;text-align:start;cursor:pointer;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.xt-atc__row:hover,.xt-atc__row:focus-visible{background:var(--color-surface-2);border-color:var(--color-accent);outline:none}
.xt-atc__row--new{border-style:dashed;color:var(--color-fg-2)}
.xt-atc__label{font-size:0.8125rem;color:var(--color-fg-2)}
.xt-atc input{min-height:2.5rem;padding:0 0.75rem;border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-bg);color:var(--color-fg);font:inherit;font-size:0.875rem}
.xt-atc input:focus-visible{outline:none;border-color:var(--color-accent);box-shadow:0 0 0 3px var(--color-accent-soft)}
.xt-atc__footer{display:flex;gap:0.5rem;justify-content:flex-end}
.xt-atc__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer}
.xt-atc__btn:hover,.xt-atc__btn:focus-visible{background:var(--color-surface-2);outline:none}
.xt-atc__btn[data-role="create"]{border-color:var(--color-accent);background:var(--color-accent);color:var(--color-bg);font-weight:600}
`;

let inProgress = false;
let dialog: HTMLDialogElement | null = null;

function ensureStyles(): void {
  ensureDialogStyles();
  injectStyleOnce(STYLE_ID, STYLES);
}

function button(cls: string, text: string, role?: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = cls;
  b.textContent = text;
  if (role) b.dataset.role = role;
  return b;
}

/** Adds the items to the custom playlist `id`, in order. */
async function addItems(id: string, items: readonly AddToCustomItem[]): Promise<void> {
  let doc = await loadCustomDoc(id);
  for (const it of items) doc = addCustomChannel(doc, it.source, it.init).doc;
  if (!(await saveCustomDoc(id, doc))) throw new Error("saveCustomDoc returned false");
  invalidateEntry(id);
  document.dispatchEvent(new CustomEvent(ENTRIES_UPDATED_EVENT));
}

export function addToCustomPlaylist(source: CustomChannelSource, init: AddChannelOptions): Promise<boolean> {
  return openDialog([{ source, init }], init.name || "");
}

export function addManyToCustomPlaylist(items: readonly AddToCustomItem[]): Promise<boolean> {
  return openDialog(items, translate("addToCustom.itemsSelected", { count: items.length }));
}

async function openDialog(items: readonly AddToCustomItem[], subtitle: string): Promise<boolean> {
  if (items.length === 0 || inProgress) return false;
  inProgress = true;
  ensureStyles();
  let playlists: Array<{ id: string; title: string }> = [];
  try {
    playlists = (await getEntries()).filter((e) => e.type === "custom").map((e) => ({ id: e._id, title: e.title || "" }));
  } catch (e) {
    logger.warn(`${TAG} getEntries failed:`, e);
  }
  if (!dialog || !dialog.isConnected) {
    dialog = document.createElement("dialog");
    dialog.id = ADD_TO_CUSTOM_DIALOG_ID;
    dialog.className = "xt-dialog xt-atc";
    dialog.setAttribute("aria-labelledby", `${ADD_TO_CUSTOM_DIALOG_ID}-title`);
    document.body.appendChild(dialog);
  }
  const d = dialog;
  return new Promise<boolean>((resolve) => {
    let busy = false;
    let done = false;
    let detach: (() => void) | undefined;
    const body = document.createElement("div");
    body.className = "xt-atc__body";
    d.replaceChildren(body);

    const finish = (ok: boolean) => {
      if (done) return;
      done = true;
      d.removeEventListener("close", onClose);
      d.removeEventListener("cancel", onCancel);
      d.removeEventListener("click", onBackdrop);
      detach?.();
      try {
        if (d.open) d.close();
      } catch {
        d.removeAttribute("open");
      }
      inProgress = false;
      resolve(ok);
    };
    const onClose = () => finish(false);
    const onCancel = (ev: Event) => {
      ev.preventDefault();
      finish(false);
    };
    const onBackdrop = (ev: Event) => {
      if (ev.target === d) finish(false);
    };
    const toastDone = () =>
      toastSuccess(items.length === 1 ? translate("addToCustom.toastAdded") : translate("addToCustom.toastAddedMany", { count: items.length }));

    const head = () => {
      const h = document.createElement("div");
      h.className = "xt-atc__head";
      h.innerHTML = `<span class="xt-atc__icon">${ICON_PLAYLIST_ADD}</span>`;
      const t = document.createElement("div");
      const title = document.createElement("h2");
      title.className = "xt-atc__title";
      title.id = `${ADD_TO_CUSTOM_DIALOG_ID}-title`;
      title.textContent = translate("addToCustom.dialogTitle");
      const sub = document.createElement("p");
      sub.className = "xt-atc__sub";
      sub.textContent = subtitle;
      t.append(title, sub);
      h.appendChild(t);
      return h;
    };

    const listView = () => {
      const list = document.createElement("div");
      list.className = "xt-atc__list";
      for (const p of playlists) {
        const row = button("xt-atc__row", p.title, "entry");
        row.dataset.entryId = p.id;
        row.addEventListener("click", async () => {
          if (busy) return;
          busy = true;
          try {
            await addItems(p.id, items);
            toastDone();
            finish(true);
          } catch (e) {
            logger.warn(`${TAG} add failed:`, e);
            toastError(translate("addToCustom.toastFailed"));
          } finally {
            busy = false;
          }
        });
        list.appendChild(row);
      }
      const fresh = button("xt-atc__row xt-atc__row--new", translate("addToCustom.newPlaylistRow"), "new");
      fresh.addEventListener("click", createView);
      list.appendChild(fresh);
      const footer = document.createElement("div");
      footer.className = "xt-atc__footer";
      const cancel = button("xt-atc__btn", translate("common.cancel"), "cancel");
      cancel.addEventListener("click", () => finish(false));
      footer.appendChild(cancel);
      body.replaceChildren(head(), list, footer);
      attachNav(playlists.length > 0 ? '[data-role="entry"]' : '[data-role="new"]');
      body.querySelector<HTMLElement>("button")?.focus();
    };

    const createView = () => {
      const label = document.createElement("label");
      label.className = "xt-atc__label";
      label.htmlFor = `${ADD_TO_CUSTOM_DIALOG_ID}-name`;
      label.textContent = translate("addToCustom.newPlaylistRow");
      const input = document.createElement("input");
      input.type = "text";
      input.id = `${ADD_TO_CUSTOM_DIALOG_ID}-name`;
      input.placeholder = translate("addToCustom.newPlaylistPlaceholder");
      input.autocomplete = "off";
      const footer = document.createElement("div");
      footer.className = "xt-atc__footer";
      const back = button("xt-atc__btn", translate("common.back"), "back");
      back.addEventListener("click", listView);
      const create = button("xt-atc__btn", translate("addToCustom.createBtn"), "create");
      create.addEventListener("click", async () => {
        if (busy) return;
        busy = true;
        let createdId: string | null = null;
        try {
          const name = input.value.trim();
          const entry = await addEntry(name ? { type: "custom", title: name } : { type: "custom" });
          createdId = entry._id;
          await addItems(entry._id, items);
          toastDone();
          finish(true);
        } catch (e) {
          logger.warn(`${TAG} create playlist failed:`, e);
          if (createdId)
            await removeEntry(createdId).catch((err: unknown) => logger.warn(`${TAG} rollback of empty playlist failed:`, err));
          toastError(translate("addToCustom.toastFailed"));
        } finally {
          busy = false;
        }
      });
      input.addEventListener("keydown", (ev) => {
        if (ev.key === "Enter") {
          ev.preventDefault();
          create.click();
        }
      });
      footer.append(back, create);
      body.replaceChildren(head(), label, input, footer);
      attachNav(`#${ADD_TO_CUSTOM_DIALOG_ID}-name`);
      input.focus();
    };

    const attachNav = (defaultSel: string) => {
      detach?.();
      detach = attachDialogSpatialNav(d, { defaultElement: defaultSel.startsWith("#") ? defaultSel : `#${ADD_TO_CUSTOM_DIALOG_ID} ${defaultSel}` });
    };

    d.addEventListener("close", onClose);
    d.addEventListener("cancel", onCancel);
    d.addEventListener("click", onBackdrop);
    try {
      d.showModal();
    } catch (e) {
      logger.warn(`${TAG} showModal failed:`, e);
      finish(false);
      return;
    }
    listView();
  });
}
