// Help cards: the diagnostics export (the archive is built on demand and
// saved through the host's save dialog).
import { dialogSaveFile, hasHost, invoke } from "../platform/host";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { toastError, toastSuccess } from "../kit/toast";
import { offerDownload } from "./cards-data";
import { byId, errorText, flashCheckIcon, flashMessage, setButtonBusy } from "./helpers";

function toBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export function startHelpCards(): void {
  const button = byId<HTMLButtonElement>("settings-export-diagnostics");
  button?.addEventListener("click", async () => {
    setButtonBusy(button, true);
    try {
      const { collectDiagnosticBundle } = await import("../shell/diagnostic-bundle");
      const bundle = await collectDiagnosticBundle();
      let path: string | null = null;
      if (hasHost()) {
        path = await dialogSaveFile({ defaultPath: bundle.filename, filters: [{ name: "ZIP", extensions: ["zip"] }] });
        if (!path) return;
        await invoke("plugin:fs|write_file", { path, data: toBase64(bundle.bytes) });
      } else offerDownload(bundle.bytes, bundle.filename, "application/zip");
      const n = bundle.fileNames.length;
      toastSuccess(translate("settings.toast.diagnosticsExported"), {
        description: path ? `${n} file(s) included - ${path}` : `${n} file(s) included.`,
        duration: 6000,
      });
      flashCheckIcon(button);
      flashMessage(byId("settings-export-diagnostics-msg"), "Saved.");
    } catch (e) {
      logger.error("[settings] diagnostics export failed:", e);
      toastError(translate("settings.toast.diagnosticsExportFail"), { description: errorText(e, "See console.") });
    } finally {
      setButtonBusy(button, false);
    }
  });
}
