import { beforeEach, describe, expect, it } from "vitest";
import { CHANNEL_EDIT_DIALOG_ID, openChannelEditDialog } from "../../lib/shell/channel-edit-dialog";
import { getChannelOverride, resetPreferencesForTests, setChannelOverride } from "../../lib/data/preferences";

const PID = "pl-1";
const channel = { id: 42, name: "News One", chno: 7, tvgId: "news1.en" };
const KEY = "x:42";

const dialog = () => document.getElementById(CHANNEL_EDIT_DIALOG_ID) as HTMLDialogElement;
const field = (role: string) => dialog().querySelector<HTMLInputElement>(`[data-role="${role}"]`)!;
function fill(values: Partial<Record<"name" | "logo" | "chno", string>> & { hidden?: boolean }): void {
  for (const [k, v] of Object.entries(values)) {
    if (k === "hidden") field("hidden").checked = !!v;
    else field(k).value = String(v);
  }
}
const save = () => dialog().querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
const open = () => openChannelEditDialog({ playlistId: PID, channel, isM3U: false, providerName: "News One" });

beforeEach(() => {
  resetPreferencesForTests();
  document.body.innerHTML = "";
});

describe("channel edit dialog", () => {
  it("stores a rename, number and hide; the provider's name clears the rename", async () => {
    let p = open();
    fill({ name: "  My   News ", chno: "12.7", hidden: true });
    save();
    expect(await p).toEqual({ changed: true, reverted: false, hidden: true });
    expect(getChannelOverride(PID, KEY)).toMatchObject({ name: "My News", chno: 12, hidden: true, srcName: "News One", srcTvgId: "news1.en" });
    expect(dialog()).toBeNull();

    p = open();
    expect(field("name").value).toBe("My News");
    fill({ name: "News One", chno: "", hidden: false });
    save();
    await p;
    expect(getChannelOverride(PID, KEY)).toBeNull();
  });

  it("does not store numbers outside 1 to 99999", async () => {
    for (const n of ["0", "-3", "100000"]) {
      const p = open();
      fill({ chno: n });
      save();
      await p;
      expect(getChannelOverride(PID, KEY)?.chno).toBeUndefined();
    }
  });

  it("refuses a logo that is not an http(s) or data:image address and stays open", async () => {
    const p = open();
    fill({ logo: "javascript:alert(1)" });
    save();
    expect(dialog()).not.toBeNull();
    expect(dialog().querySelector('[data-role="logo-status"]')!.textContent).toBe("That needs to be an http(s) image URL.");
    expect(getChannelOverride(PID, KEY)).toBeNull();
    fill({ logo: "data:image/png;base64,iVBORw0KGgo=" });
    save();
    await p;
    expect(getChannelOverride(PID, KEY)?.logo).toBe("data:image/png;base64,iVBORw0KGgo=");
  });

  it("Reset clears the override and Undo restores exactly the previous one", async () => {
    setChannelOverride(PID, KEY, { name: "Renamed", chno: 3, srcName: "News One", srcTvgId: "news1.en" });
    const before = getChannelOverride(PID, KEY);
    const p = open();
    dialog().querySelector<HTMLButtonElement>('[data-role="reset"]')!.click();
    expect(await p).toEqual({ changed: true, reverted: true, hidden: false });
    expect(getChannelOverride(PID, KEY)).toBeNull();
    const undo = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Undo");
    expect(undo).toBeTruthy();
    undo!.click();
    expect(getChannelOverride(PID, KEY)).toEqual(before);
  });

  it("a second dialog settles the first with nothing changed", async () => {
    setChannelOverride(PID, KEY, { hidden: true, srcName: "News One" });
    const first = open();
    const second = open();
    expect(await first).toEqual({ changed: false, reverted: false, hidden: false });
    expect(document.querySelectorAll(`#${CHANNEL_EDIT_DIALOG_ID}`)).toHaveLength(1);
    dialog().querySelector<HTMLButtonElement>('[data-role="cancel"]')!.click();
    expect(await second).toEqual({ changed: false, reverted: false, hidden: true });
  });

  it("a channel without an override key resolves at once without a dialog", async () => {
    expect(await openChannelEditDialog({ playlistId: PID, channel: { name: "" }, isM3U: true })).toEqual({ changed: false, reverted: false, hidden: false });
    expect(dialog()).toBeNull();
  });
});
