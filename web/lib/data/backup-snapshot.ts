// The automatic copy of the latest backup, "last-backup.json" in the
// application's data folder: written after a manual export and right before
// "Reset everything". Its secrets stay in the credential store (`secrets.ref`);
// the file holds none.

import { fsExists, fsReadTextFile, fsWriteTextFile, invoke } from "../platform/host";
import { logger } from "../platform/log";

export const SNAPSHOT_FILE = "last-backup.json";

async function snapshotPath(): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory: "AppData", path: SNAPSHOT_FILE });
}

/** Exports and writes the snapshot; failures are logged, never thrown. */
export async function saveBackupSnapshot(): Promise<void> {
  try {
    const { exportAll } = await import("./backup");
    const doc = await exportAll();
    await fsWriteTextFile(await snapshotPath(), JSON.stringify(doc));
  } catch (e) {
    logger.warn("[xt:backup-snapshot] save failed:", e instanceof Error ? e.message : String(e));
  }
}

export async function readBackupSnapshot(): Promise<string | null> {
  try {
    const path = await snapshotPath();
    if (!(await fsExists(path))) return null;
    return await fsReadTextFile(path);
  } catch {
    return null;
  }
}

export async function hasBackupSnapshot(): Promise<boolean> {
  try {
    return await fsExists(await snapshotPath());
  } catch {
    return false;
  }
}
