// The settings view's actions: the update check, the diagnostics export, the
// cache clear and the full reset.
import { clearAll } from "../../data/cache";
import { confirmDialog } from "../../kit/confirm-dialog";
import { clearImageCache } from "../../kit/img-cache";
import { toastError, toastSuccess } from "../../kit/toast";
import { openExternal } from "../../platform/external-link";
import { dialogSaveFile, invoke } from "../../platform/host";
import { getLocale, translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { checkForUpdate, resolveDownloadPageUrl } from "../../platform/update-check";
import type { SettingsState } from "./state";

function toBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

function formatLocalDate(iso: string | undefined): string | null {
  if (!iso) return null;
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return null;
  try {
    return new Date(t).toLocaleDateString(getLocale());
  } catch {
    return new Date(t).toLocaleDateString();
  }
}

export async function checkUpdates(s: SettingsState): Promise<void> {
  const r = await checkForUpdate().catch(() => null);
  if (s.destroyed) return;
  if (!r) {
    toastError(translate("tv.settings.updateCheckFailed"));
    return;
  }
  if (!r.updateAvailable) {
    toastSuccess(translate("settings.about.upToDate"));
    return;
  }
  const date = formatLocalDate(r.publishedAt);
  const ok = await confirmDialog({
    title: translate("settings.about.updateAvailable", { version: r.latest }),
    message: date ? translate("settings.update.releasedOn", { date }) : translate("settings.update.updateAvailableMsg"),
    confirmLabel: translate("tv.settings.openDownloadPage"),
    cancelLabel: translate("common.close"),
  });
  if (!ok || s.destroyed) return;
  const target = r.latestUrl || resolveDownloadPageUrl();
  if (target) void openExternal(target);
}

export async function exportDiagnostics(s: SettingsState): Promise<void> {
  try {
    const { collectDiagnosticBundle } = await import("../../shell/diagnostic-bundle");
    const bundle = await collectDiagnosticBundle();
    if (s.destroyed) return;
    const path = await dialogSaveFile({ defaultPath: bundle.filename, filters: [{ name: "ZIP", extensions: ["zip"] }] });
    if (!path) return;
    await invoke("plugin:fs|write_file", { path, data: toBase64(bundle.bytes) });
    toastSuccess(translate("settings.toast.diagnosticsExported"), { description: path });
  } catch (e) {
    logger.error("[tv:settings] export diagnostics failed:", e);
    toastError(translate("settings.toast.diagnosticsExportFail"));
  }
}

export async function clearCache(): Promise<void> {
  const ok = await confirmDialog({
    title: translate("settings.storage.clear"),
    message: translate("settings.storage.helperLong"),
    confirmLabel: translate("settings.storage.clear"),
  });
  if (!ok) return;
  try {
    await clearAll();
    await clearImageCache();
    toastSuccess(translate("settings.toast.cacheCleared"));
  } catch (e) {
    logger.error("[tv:settings] clear cache failed:", e);
    toastError(translate("settings.toast.cacheClearFail"));
  }
}

export async function resetAll(): Promise<void> {
  const ok = await confirmDialog({
    title: translate("settings.danger.resetAll"),
    message: translate("settings.danger.resetConfirm"),
    confirmLabel: translate("settings.danger.resetAll"),
    destructive: true,
  });
  if (!ok) return;
  // TV mode chosen with ?tv=1 lives in page storage, which the reset empties: the reload asks for it
  // again, so the program stays in TV mode as a TV (detected by its system) would.
  let forced = false;
  try {
    forced = localStorage.getItem("xt_force_tv") === "1";
  } catch {
    // not forced
  }
  const { resetEverything } = await import("../../data/reset-all");
  await resetEverything("[tv:settings]");
  location.assign(forced ? "/tv?tv=1" : "/tv");
}
