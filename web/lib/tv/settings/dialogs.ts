// The dialogs the settings view owns: the playlist switcher and the receiver's
// device name, each built on first use and kept until the view unmounts.
import { getActiveEntry, getEntries } from "../../data/creds";
import { attachDialogSpatialNav } from "../../kit/dialog-spatial-nav";
import { tvButton, tvDialog, tvEl } from "../../kit/tv-dom";
import { navigate } from "../../kit/tv-navigate";
import { getReceiverDeviceName, setReceiverDeviceName } from "../../platform/app-settings";
import { applyTranslations, translate } from "../../platform/i18n";
import { ICON_PLAYLIST_ADD } from "../../platform/icons";
import type { SettingsState } from "./state";

function dialogShell(id: string, titleKey: string): { dialog: HTMLDialogElement; body: HTMLElement; close: HTMLButtonElement } {
  const { dialog, title, close } = tvDialog(id, "tv-dialog tv-settings-dialog", { "data-i18n-attr": "aria-label:common.close" });
  title.setAttribute("data-i18n", titleKey);
  const body = tvEl("div");
  dialog.append(body);
  return { dialog, body, close };
}

export async function openPlaylists(s: SettingsState): Promise<void> {
  if (!s.playlistsDialog) {
    const { dialog, body } = dialogShell("tv-settings-playlists-dialog", "tv.playlist.switchTitle");
    dialog.classList.add("tv-settings-playlists");
    const listEl = tvEl("div", "tv-dialog-list tv-settings-playlist-list");
    const foot = tvEl("div", "tv-dialog-foot");
    const add = tvEl("a", "tv-dialog-link tv-focus-inset", { href: "/tv/login" });
    add.innerHTML = `<span class="tv-dialog-link-icon" aria-hidden="true">${ICON_PLAYLIST_ADD}</span><span data-i18n="playlist.addCta"></span>`;
    add.addEventListener("click", () => dialog.close());
    foot.append(add);
    body.append(listEl, foot);
    dialog.addEventListener("close", () => {
      if (!s.destroyed) s.afterChange();
    });
    document.body.append(dialog);
    attachDialogSpatialNav(dialog);
    s.playlistsDialog = dialog;
  }
  const d = s.playlistsDialog;
  applyTranslations(d);
  const fill = async () => {
    const listEl = d.querySelector<HTMLElement>(".tv-settings-playlist-list")!;
    const [entries, active] = await Promise.all([getEntries().catch(() => []), getActiveEntry().catch(() => null)]);
    if (s.destroyed) return;
    if (entries.length === 0) {
      listEl.replaceChildren(tvEl("p", "tv-settings-empty", {}, translate("list.noPlaylistsCta")));
      return;
    }
    const { createPlaylistRow } = await import("../../shell/playlist-rows");
    if (s.destroyed) return;
    listEl.replaceChildren(
      ...entries.map((entry) =>
        createPlaylistRow({
          entry,
          isActive: !!active && active._id === entry._id,
          density: "compact",
          onAfterSelect: async () => {
            d.close();
            try {
              await navigate(location.pathname + location.search, { history: "replace" });
            } catch {
              location.reload();
            }
          },
          onAfterRemove: () => fill(),
        }),
      ),
    );
  };
  await fill();
  if (s.destroyed) return;
  if (!d.open) d.showModal();
}

export function openDeviceName(s: SettingsState): void {
  if (!s.nameDialog) {
    const { dialog, body } = dialogShell("tv-settings-device-name-dialog", "settings.receiver.deviceName");
    const input = tvEl("input", "tv-settings-input tv-focus-inset", {
      type: "text",
      "data-focus-key": "device-name:input",
      "data-i18n-attr": "placeholder:settings.receiver.deviceNamePlaceholder",
      autocomplete: "off",
    });
    input.spellcheck = false;
    const actions = tvEl("div", "tv-settings-dialog-actions");
    const cancel = tvButton("tv-button tv-focus-inset", { "data-role": "cancel", "data-i18n": "common.cancel" });
    const save = tvButton("tv-button tv-focus-inset", { "data-primary": "1", "data-role": "save", "data-i18n": "common.save" });
    actions.append(cancel, save);
    body.append(input, actions);
    cancel.addEventListener("click", () => dialog.close());
    save.addEventListener("click", () => {
      setReceiverDeviceName(input.value.trim());
      dialog.close();
      if (!s.destroyed) s.afterChange();
    });
    document.body.append(dialog);
    attachDialogSpatialNav(dialog, { defaultElement: "#tv-settings-device-name-dialog input" });
    s.nameDialog = dialog;
  }
  const d = s.nameDialog;
  applyTranslations(d);
  d.querySelector("input")!.value = getReceiverDeviceName();
  if (!d.open) d.showModal();
  d.querySelector("input")!.focus();
}
