// Restore from a backup file: a button that asks for a JSON file (the host's
// open dialog, else a hidden file input), parses it, imports it and reports
// with toasts; and the passphrase dialog for a backup whose secrets are only
// in its sealed copy (the settings page uses it too).

import { dialogOpenFile, fsReadTextFile, hasHost } from "../platform/host";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { toastError, toastSuccess, toastWarn } from "../kit/toast";
import type { BackupImportCounts } from "../data/backup";

export interface RestoreButtonOptions {
  fileInput?: HTMLInputElement | null;
  logTag: string;
  confirm?: () => Promise<boolean>;
  onRestored?: (counts: BackupImportCounts) => Promise<void> | void;
  onBusyChange?: (busy: boolean) => void;
  successDuration?: number;
}

const DIALOG_ID = "xt-backup-passphrase";
const STYLE_ID = "_xt_backup_passphrase_styles";
const STYLES = `
#${DIALOG_ID}{width:min(28rem,calc(100vw - 2rem));padding:1.25rem;border:1px solid var(--color-line);border-radius:1rem;background:var(--color-surface);color:var(--color-fg);font-family:var(--font-sans)}
#${DIALOG_ID}::backdrop{background:rgb(0 0 0 / 0.5)}
#${DIALOG_ID} h2{margin:0 0 0.5rem;font-size:1.125rem}
#${DIALOG_ID} p{margin:0 0 0.875rem;font-size:0.875rem;line-height:1.5;color:var(--color-fg-2)}
#${DIALOG_ID} label{display:flex;flex-direction:column;gap:0.375rem;font-size:0.8125rem;font-weight:600}
#${DIALOG_ID} input{height:2.75rem;padding:0 0.875rem;border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-bg);color:var(--color-fg);font:inherit}
#${DIALOG_ID} input:focus{outline:none;border-color:var(--color-accent)}
#${DIALOG_ID} [data-role=error]{min-height:1.25rem;margin-top:0.375rem;font-size:0.75rem;color:var(--color-bad)}
#${DIALOG_ID} menu{display:flex;justify-content:flex-end;gap:0.5rem;margin:1rem 0 0;padding:0}
#${DIALOG_ID} button{min-height:2.5rem;padding:0 1rem;border:1px solid var(--color-line);border-radius:0.75rem;background:none;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer}
#${DIALOG_ID} button[value=unlock]{background:var(--color-fg);border-color:var(--color-fg);color:var(--color-bg);font-weight:600}
`;

/**
 * Asks for the passphrase of a sealed backup. Resolves the text, or null when
 * the user chose to restore without the passwords. `error` shows a message
 * under the field (after a wrong passphrase).
 */
export function askBackupPassphrase(error = ""): Promise<string | null> {
  if (!document.getElementById(STYLE_ID)) {
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = STYLES;
    document.head.append(style);
  }
  document.getElementById(DIALOG_ID)?.remove();
  const dialog = document.createElement("dialog");
  dialog.id = DIALOG_ID;
  const form = document.createElement("form");
  form.method = "dialog";
  const h = document.createElement("h2");
  h.textContent = translate("settings.backupSecrets.title");
  const p = document.createElement("p");
  p.textContent = translate("settings.backupSecrets.message");
  const label = document.createElement("label");
  label.textContent = translate("settings.backupSecrets.label");
  const input = document.createElement("input");
  input.type = "password";
  input.autocomplete = "off";
  input.required = true;
  label.append(input);
  const err = document.createElement("div");
  err.dataset.role = "error";
  err.setAttribute("role", "alert");
  err.textContent = error;
  const menu = document.createElement("menu");
  const skip = document.createElement("button");
  skip.value = "skip";
  skip.formNoValidate = true;
  skip.textContent = translate("settings.backupSecrets.skip");
  const unlock = document.createElement("button");
  unlock.value = "unlock";
  unlock.textContent = translate("settings.backupSecrets.unlock");
  menu.append(skip, unlock);
  form.append(h, p, label, err, menu);
  dialog.append(form);
  document.body.append(dialog);
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => {
      const value = dialog.returnValue === "unlock" && input.value ? input.value : null;
      input.value = "";
      dialog.remove();
      resolve(value);
    });
    dialog.showModal();
    input.focus();
  });
}

/** Asks until the passphrase opens the secrets, or the user goes on without them. */
async function importWithPassphrase(doc: unknown): Promise<BackupImportCounts> {
  const backup = await import("../data/backup");
  let error = "";
  for (;;) {
    let asked = false;
    try {
      return await backup.importAll(doc, {
        askPassphrase: () => {
          asked = true;
          return askBackupPassphrase(error);
        },
      });
    } catch (e) {
      if (!(e instanceof backup.BackupPassphraseError) || !asked) throw e;
      error = translate("settings.backupSecrets.wrong");
    }
  }
}

/** Parses and imports a backup text, with the toasts of each outcome. */
export async function restoreBackupText(text: string, options: RestoreButtonOptions): Promise<void> {
  if (options.confirm && !(await options.confirm())) return;
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    logger.warn(`[${options.logTag}] backup JSON parse failed:`, e instanceof Error ? e.message : String(e));
    toastError(translate("settings.toast.backupParseFail"), { description: "Not valid JSON." });
    return;
  }
  try {
    const counts = await importWithPassphrase(doc);
    toastSuccess(translate("settings.toast.backupRestored"), {
      description: `${counts.playlists} playlist(s), ${counts.prefsPlaylists} preference set(s).`,
      duration: options.successDuration ?? 4000,
    });
    if (counts.missingPasswords.length) {
      toastWarn(translate("settings.backupSecrets.missing", { titles: counts.missingPasswords.join(", ") }), { duration: 8000 });
    }
    await options.onRestored?.(counts);
  } catch (e) {
    const message = e instanceof Error ? e.message : "";
    logger.error(`[${options.logTag}] backup import failed:`, message);
    toastError(translate("settings.toast.backupRestoreFail"), { description: message || "See console." });
  }
}

export function bindRestoreBackupButton(button: HTMLElement | null | undefined, options: RestoreButtonOptions): void {
  if (!button) return;
  let busy = false;
  const setBusy = (v: boolean) => {
    busy = v;
    options.onBusyChange?.(v);
  };
  const input = options.fileInput ?? null;
  const fallback = () => {
    if (!input) return setBusy(false);
    setBusy(true);
    input.value = "";
    input.click();
  };
  button.addEventListener("click", async () => {
    if (busy) return;
    setBusy(true);
    if (!hasHost()) return fallback();
    let text: string | null = null;
    try {
      const path = await dialogOpenFile({ filters: [{ name: "JSON", extensions: ["json"] }] });
      if (path) text = await fsReadTextFile(path);
    } catch (e) {
      logger.warn(`[${options.logTag}] file dialog failed:`, e instanceof Error ? e.message : String(e));
      setBusy(false);
      return fallback();
    }
    try {
      if (text !== null) await restoreBackupText(text, options);
    } finally {
      setBusy(false);
    }
  });
  input?.addEventListener("change", async () => {
    const file = input.files?.[0];
    if (!file) return setBusy(false);
    try {
      await restoreBackupText(await file.text(), options);
    } finally {
      input.value = "";
      setBusy(false);
    }
  });
  window.addEventListener("focus", () => {
    if (!busy || !input) return;
    setTimeout(() => {
      if (busy && !input.files?.length) setBusy(false);
    }, 200);
  });
}
