import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { exportAll } from "../../lib/data/backup";
import { addEntry, getState, resetCredsForTests } from "../../lib/data/creds";
import { restoreBackupText } from "../../lib/shell/restore-backup";
import { clearPageStorage, fakeHost, type FakeHost } from "../support/fake-host";

vi.setConfig({ testTimeout: 30_000 });
let host: FakeHost;
beforeEach(() => {
  clearPageStorage();
  resetCredsForTests();
  host = fakeHost();
  host.install();
  document.body.replaceChildren();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => host.uninstall());

const toasts = () => [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent ?? "");

async function answerDialog(value: string | null): Promise<string> {
  for (let i = 0; i < 200 && !document.getElementById("xt-backup-passphrase"); i++) await new Promise((r) => setTimeout(r, 10));
  const dialog = document.getElementById("xt-backup-passphrase") as HTMLDialogElement;
  const error = dialog.querySelector("[data-role=error]")!.textContent ?? "";
  dialog.querySelector("input")!.value = value ?? "";
  dialog.close(value === null ? "skip" : "unlock");
  return error;
}

describe("restoreBackupText", () => {
  it("not JSON: the parse toast, after confirm said yes; confirm no: nothing", async () => {
    await restoreBackupText("{nope", { logTag: "t", confirm: async () => false });
    expect(toasts()).toEqual([]);
    await restoreBackupText("{nope", { logTag: "t", confirm: async () => true });
    expect(toasts().join()).toContain("Couldn't parse backup file");
    expect(toasts().join()).toContain("Not valid JSON.");
  });

  it("a newer version names itself in the failure toast", async () => {
    await restoreBackupText(JSON.stringify({ format: "tolva-iptv-backup", version: 2 }), { logTag: "t" });
    expect(toasts().join()).toContain("Backup file format version 2 is newer than this app supports (max 1).");
  });

  it("a sealed backup on a fresh keyring: a wrong passphrase asks again with the error, the right one restores", async () => {
    await addEntry({ type: "xtream", title: "P", serverUrl: "http://127.0.0.1:9", username: "u", password: "Sekret-1" });
    const text = JSON.stringify(await exportAll({ passphrase: "open sesame" }));
    host.secrets.clear();
    host.files.clear();
    localStorage.clear();
    resetCredsForTests();
    let restored: unknown = null;
    const done = restoreBackupText(text, { logTag: "t", onRestored: (c) => void (restored = c) });
    expect(await answerDialog("wrong")).toBe("");
    expect(await answerDialog("open sesame")).toBe("Wrong passphrase: the backup's passwords could not be unlocked.");
    await done;
    expect(restored).toMatchObject({ playlists: 1, missingPasswords: [] });
    expect((await getState()).entries[0]!.password).toBe("Sekret-1");
    expect(toasts().join()).toContain("Backup restored");
  });
});
