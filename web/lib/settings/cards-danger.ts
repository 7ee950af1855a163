// Danger zone: reset everything (after an automatic snapshot) and restore
// the last automatic backup.
import { hasBackupSnapshot, readBackupSnapshot, saveBackupSnapshot } from "../data/backup-snapshot";
import { clearAll } from "../data/cache";
import { credentialItemNames, getEntries, type PlaylistEntry } from "../data/creds";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { credentialsDelete, hasHost, storeDelete, storeKeys, storeLoad, storeSave } from "../platform/host";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { secretItemName } from "../platform/secret-refs";
import { getSpatialNavigation } from "../kit/spatial-navigation";
import { toastError, toastSuccess } from "../kit/toast";
import { confirmReplaceAll, onBackupWritten, rerenderPlaylistsAndStorage } from "./cards-data";
import { byId, errorText, flashMessage, setButtonBusy, show } from "./helpers";

const TMDB_KEY_ENTRY = "xt_tmdb_key";

async function refreshRestoreLast(): Promise<void> {
  const has = await hasBackupSnapshot().catch(() => false);
  show(byId("settings-restore-last"), has);
  show(byId("settings-restore-last-helper"), has);
}

/** Each step runs even when an earlier one failed; `tag` names the caller in the log. */
export async function resetEverything(tag = "[settings]"): Promise<void> {
  const step = async (what: string, fn: () => Promise<unknown> | unknown) => {
    try {
      await fn();
    } catch (e) {
      logger.warn(`${tag} reset: ${what} failed:`, e);
    }
  };
  // The playlists' credential-store items are named after their ids and fields: read them before the storage goes.
  const entries = await getEntries().catch(() => [] as PlaylistEntry[]);
  const ids = entries.map((e) => e._id);
  const fieldItems = entries.flatMap(credentialItemNames);
  await step("snapshot", saveBackupSnapshot);
  await step("catalogue cache", clearAll);
  await step("local storage", () => localStorage.clear());
  await step("session storage", () => sessionStorage.clear());
  await step("cookies", () => {
    for (const part of document.cookie.split(";")) {
      const name = part.split("=")[0]?.trim();
      if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
    }
  });
  if (hasHost()) {
    await step("store file", async () => {
      const rid = await storeLoad(".xtream.creds.json");
      for (const k of await storeKeys(rid)) await storeDelete(rid, k);
      await storeSave(rid);
    });
    // Passwords, credential-bearing addresses and the TMDB key leave the credential store too; the backup snapshot's sealed
    // secrets stay, so "Restore last backup" still brings the passwords back.
    await step("credential store", async () => {
      for (const name of [...fieldItems, ...ids.map(secretItemName), TMDB_KEY_ENTRY]) await credentialsDelete(name).catch(() => {});
    });
  }
}

export function startDangerCards(): void {
  const resetBtn = byId<HTMLButtonElement>("settings-reset-all");
  const dialog = byId<HTMLDialogElement>("settings-reset-dialog");
  const cancel = byId<HTMLButtonElement>("settings-reset-cancel");
  const confirm = byId<HTMLButtonElement>("settings-reset-confirm");
  if (dialog) {
    attachDialogSpatialNav(dialog, { defaultElement: "#settings-reset-cancel" });
    dialog.addEventListener("close", () => resetBtn?.focus());
    dialog.addEventListener("click", (e) => {
      if (e.target === dialog) dialog.close();
    });
  }
  resetBtn?.addEventListener("click", () => {
    if (!dialog) return;
    if (typeof dialog.showModal === "function") dialog.showModal();
    else dialog.setAttribute("open", "");
    getSpatialNavigation()?.makeFocusable?.();
    requestAnimationFrame(() => cancel?.focus());
  });
  cancel?.addEventListener("click", () => dialog?.close());
  confirm?.addEventListener("click", async () => {
    setButtonBusy(confirm, true);
    try {
      await resetEverything();
      const msg = byId("settings-reset-msg");
      if (msg) msg.textContent = "Reset complete. Reloading…";
      dialog?.close();
      setTimeout(() => location.assign("/"), 400);
    } finally {
      setButtonBusy(confirm, false);
    }
  });

  onBackupWritten(() => void refreshRestoreLast());
  void refreshRestoreLast();
  const restore = byId<HTMLButtonElement>("settings-restore-last");
  restore?.addEventListener("click", async () => {
    if (!(await confirmReplaceAll())) return;
    setButtonBusy(restore, true);
    try {
      const text = await readBackupSnapshot();
      if (text === null) {
        toastError(translate("settings.toast.backupRestoreFail"), { description: translate("settings.danger.restoreLastMissing") });
        return;
      }
      let doc: unknown;
      try {
        doc = JSON.parse(text);
      } catch (e) {
        logger.warn("[settings] last backup is not JSON:", e);
        toastError(translate("settings.toast.backupParseFail"), { description: "Not valid JSON." });
        return;
      }
      const [{ importAll }, { askBackupPassphrase }] = await Promise.all([import("../data/backup"), import("../shell/restore-backup")]);
      const counts = await importAll(doc, { askPassphrase: askBackupPassphrase });
      toastSuccess(translate("settings.toast.backupRestored"), {
        description: `${counts.playlists} playlist(s), ${counts.prefsPlaylists} preference set(s).`,
        duration: 6000,
      });
      flashMessage(byId("settings-backup-msg"), "Imported.");
      await rerenderPlaylistsAndStorage();
    } catch (e) {
      logger.error("[settings] restore of the last backup failed:", e);
      toastError(translate("settings.toast.backupRestoreFail"), { description: errorText(e, "See console.") });
    } finally {
      setButtonBusy(restore, false);
    }
  });
}
