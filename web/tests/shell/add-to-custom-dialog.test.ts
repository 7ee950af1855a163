import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";

vi.setConfig({ testTimeout: 30_000 });

let host: FakeHost;
beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  document.body.innerHTML = "";
  host = fakeHost();
  host.install();
});
afterEach(() => {
  vi.restoreAllMocks();
  host.uninstall();
});

async function load() {
  vi.resetModules();
  const store = await import("../../lib/platform/store-file");
  store.setStoreWaitForTests(60);
  return {
    dlg: await import("../../lib/shell/add-to-custom-dialog"),
    creds: await import("../../lib/data/creds"),
    cp: await import("../../lib/data/custom-playlist"),
  };
}

const src = (n: number) => ({ source: { kind: "xtream" as const, entryId: "xt-1", streamId: n }, init: { name: `Ch ${n}`, group: n === 3 ? "Sport" : null } });
const dialog = () => document.getElementById("add-to-custom-dialog") as HTMLDialogElement;
const byRole = (role: string) => dialog().querySelector<HTMLElement>(`[data-role="${role}"]`)!;
const until = async (fn: () => boolean) => {
  for (let i = 0; i < 200 && !fn(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(fn()).toBe(true);
};
const toastText = () => document.body.textContent ?? "";

describe("add to custom playlist", () => {
  it("three streams into a new playlist without a name: 'Custom playlist', selected, the toast counts 3; then it is listed", async () => {
    const { dlg, creds, cp } = await load();
    const done = dlg.addManyToCustomPlaylist([src(1), src(2), src(3)]);
    await until(() => !!dialog()?.querySelector('[data-role="new"]'));
    expect(dialog().querySelector(".xt-atc__sub")!.textContent).toBe("3 streams selected");
    // A second call while the dialog is open is refused without showing anything.
    expect(await dlg.addToCustomPlaylist(src(9).source, src(9).init)).toBe(false);
    byRole("new").click();
    byRole("create").click();
    expect(await done).toBe(true);
    const entries = await creds.getEntries();
    const custom = entries.filter((e) => e.type === "custom");
    expect(custom).toHaveLength(1);
    expect(custom[0]!.title).toBe("Custom playlist");
    expect((await creds.getActiveEntry())?._id).toBe(custom[0]!._id);
    const doc = await cp.loadCustomDoc(custom[0]!._id);
    expect(doc.channels.map((c) => [c.id, c.group, c.overrides.name])).toEqual([
      [1, "Uncategorized", "Ch 1"],
      [2, "Uncategorized", "Ch 2"],
      [3, "Sport", "Ch 3"],
    ]);
    expect(toastText()).toContain("3 channels added to custom playlist");

    // The new playlist is listed now; Cancel resolves false.
    const again = dlg.addToCustomPlaylist(src(5).source, src(5).init);
    await until(() => !!dialog()?.querySelector('[data-role="entry"]'));
    byRole("cancel").click();
    expect(await again).toBe(false);
  });

  it("a document over the stored size: the just-created playlist is removed again, the error toast, the dialog stays for another try", async () => {
    const { dlg, creds } = await load();
    // (The browser copy of the playlists may still hold the previous case's playlist.)
    const before = await creds.getActiveEntry();
    const had = (await creds.getEntries()).map((e) => e._id);
    // A name of more than the 25 MiB a stored document may hold.
    const done = dlg.addToCustomPlaylist(src(1).source, { name: "N".repeat(26_300_000), group: null });
    await until(() => !!dialog()?.querySelector('[data-role="new"]'));
    byRole("new").click();
    dialog().querySelector<HTMLInputElement>("#add-to-custom-dialog-name")!.value = "Too big";
    byRole("create").click();
    await until(() => toastText().includes("Couldn't add to that custom playlist."));
    expect((await creds.getEntries()).map((e) => e._id)).toEqual(had);
    expect((await creds.getActiveEntry())?._id).toBe(before?._id);
    expect(dialog().open).toBe(true);
    byRole("back").click();
    byRole("cancel").click();
    expect(await done).toBe(false);
  });
});
