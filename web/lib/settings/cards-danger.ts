// Danger zone: reset everything (after an automatic snapshot) and restore
// the last automatic backup.
import { hasBackupSnapshot, readBackupSnapshot } from "../data/backup-snapshot";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { getSpatialNavigation } from "../kit/spatial-navigation";
import { resetEverything } from "../data/reset-all";
import { toastError, toastSuccess } from "../kit/toast";
import { confirmReplaceAll, onBackupWritten, rerenderPlaylistsAndStorage } from "./cards-data";
import { byId, errorText, flashMessage, setButtonBusy, show } from "./helpers";

export { resetEverything };

async function refreshRestoreLast(): Promise<void> {
  const has = await hasBackupSnapshot().catch(() => false);
  show(byId("settings-restore-last"), has);
  show(byId("settings-restore-last-helper"), has);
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
