import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getSpatialNavigation } from "../../lib/kit/spatial-navigation";
import { attachDialogSpatialNav, createSpatialNavSection, dialogSectionCount } from "../../lib/kit/dialog-spatial-nav";
import { confirmDialog } from "../../lib/kit/confirm-dialog";
import { createActionSheet } from "../../lib/kit/action-sheet";

const sn = getSpatialNavigation()!;
const tick = () => new Promise((r) => setTimeout(r, 0));

let mainDisabled = false;
beforeEach(() => {
  sn.init();
  sn.add({ id: "main", selector: "#page button" });
  mainDisabled = false;
  vi.spyOn(sn, "disable").mockImplementation(function (this: unknown, id: string) {
    if (id === "main") mainDisabled = true;
    return true;
  });
  vi.spyOn(sn, "enable").mockImplementation(function (this: unknown, id: string) {
    if (id === "main") mainDisabled = false;
    return true;
  });
  document.body.innerHTML = '<div id="page"><button>behind</button></div>';
});
afterEach(async () => {
  for (const d of document.querySelectorAll("dialog")) (d as HTMLDialogElement).open && (d as HTMLDialogElement).close();
  await tick();
  vi.restoreAllMocks();
  sn.uninit();
  document.body.replaceChildren();
});

const confirmEl = () => document.getElementById("xt-confirm-dialog") as HTMLDialogElement;
const role = (r: string) => confirmEl().querySelector<HTMLButtonElement>(`[data-role="${r}"]`)!;

describe("confirm dialog", () => {
  it.each([
    ["confirm button", () => role("confirm").click(), true],
    ["cancel button", () => role("cancel").click(), false],
    ["backdrop click", () => confirmEl().dispatchEvent(new MouseEvent("click", { bubbles: true })), false],
    ["Escape (the dialog's own close)", () => confirmEl().close(), false],
  ])("%s answers %s", async (_name, act, expected) => {
    const answer = confirmDialog({ title: "Delete?", message: "It goes." });
    await tick();
    expect(confirmEl().open).toBe(true);
    act();
    await expect(answer).resolves.toBe(expected);
    expect(confirmEl().open).toBe(false);
  });

  it("defaults: English texts, accent style; destructive paints bad and still focuses Cancel", async () => {
    const a = confirmDialog({ destructive: true });
    await tick();
    expect(role("title").textContent).toBe("Are you sure?");
    expect(role("cancel").textContent).toBe("Cancel");
    expect(role("confirm").textContent).toBe("Confirm");
    expect(role("confirm").hasAttribute("data-destructive")).toBe(true);
    expect(document.activeElement).toBe(role("cancel"));
    expect(confirmEl().getAttribute("aria-labelledby")).toBe("xt-confirm-dialog-title");
    role("cancel").click();
    await a;
    const b = confirmDialog({ title: "Plain", confirmLabel: "Go", message: "<b>x</b>" });
    await tick();
    expect(role("confirm").hasAttribute("data-destructive")).toBe(false);
    expect(role("confirm").textContent).toBe("Go");
    expect(role("body").textContent).toBe("<b>x</b>");
    role("confirm").click();
    await expect(b).resolves.toBe(true);
  });

  it("a second question answers the first with false and takes the dialog", async () => {
    const first = confirmDialog({ title: "First" });
    const second = confirmDialog({ title: "Second" });
    await expect(first).resolves.toBe(false);
    expect(role("title").textContent).toBe("Second");
    role("confirm").click();
    await expect(second).resolves.toBe(true);
  });

  it('disables "main" while open and enables it after', async () => {
    const a = confirmDialog({});
    await tick();
    expect(mainDisabled).toBe(true);
    expect(dialogSectionCount()).toBe(1);
    role("cancel").click();
    await a;
    await tick();
    expect(mainDisabled).toBe(false);
    expect(dialogSectionCount()).toBe(0);
  });

  it("is rebuilt after the page replaced its body", async () => {
    const a = confirmDialog({ title: "A" });
    await tick();
    document.body.replaceChildren();
    const b = confirmDialog({ title: "B" });
    await expect(a).resolves.toBe(false);
    await tick();
    expect(role("title").textContent).toBe("B");
    expect(dialogSectionCount()).toBe(1);
    role("cancel").click();
    await b;
  });
});

describe("dialog focus sections", () => {
  it('two dialogs keep "main" disabled until both have closed', async () => {
    document.body.insertAdjacentHTML("beforeend", '<dialog id="outer"><button>o</button></dialog>');
    const outer = document.getElementById("outer") as HTMLDialogElement;
    const off = attachDialogSpatialNav(outer)!;
    outer.showModal();
    await tick();
    expect(document.activeElement?.textContent).toBe("o");
    const answer = confirmDialog({ title: "inner" });
    await tick();
    expect(dialogSectionCount()).toBe(2);
    role("confirm").click();
    await answer;
    await tick();
    expect(dialogSectionCount()).toBe(1);
    expect(mainDisabled).toBe(true);
    outer.close();
    await tick();
    expect(mainDisabled).toBe(false);
    off();
  });

  it("a dialog removed by a page swap while open leaves no section and re-enables main", async () => {
    document.body.insertAdjacentHTML("beforeend", '<dialog id="swap" open><button>x</button></dialog>');
    const d = document.getElementById("swap")!;
    attachDialogSpatialNav(d);
    expect(dialogSectionCount()).toBe(1);
    expect(mainDisabled).toBe(true);
    document.dispatchEvent(new Event("astro:before-swap"));
    d.remove();
    document.dispatchEvent(new Event("astro:after-swap"));
    expect(dialogSectionCount()).toBe(0);
    expect(mainDisabled).toBe(false);
  });

  it("nothing happens for a missing dialog, one without id, or without the library", async () => {
    expect(attachDialogSpatialNav(null)).toBeUndefined();
    expect(attachDialogSpatialNav(document.createElement("dialog"))).toBeUndefined();
    const saved = window.SpatialNavigation;
    delete window.SpatialNavigation;
    try {
      const handle = createSpatialNavSection({ id: "menu", selector: "#page button" });
      handle.open();
      expect(dialogSectionCount()).toBe(0);
      handle.teardown();
    } finally {
      window.SpatialNavigation = saved;
    }
  });

  it("a section handle registers on open and unregisters on close; a failing add leaves it unregistered", () => {
    const h = createSpatialNavSection({ id: "menu", selector: "#page button" });
    h.open();
    h.open();
    expect(dialogSectionCount()).toBe(1);
    h.close();
    h.close();
    expect(dialogSectionCount()).toBe(0);
    const add = vi.spyOn(sn, "add").mockImplementation(() => {
      throw new Error("bad selector");
    });
    h.open();
    expect(dialogSectionCount()).toBe(0);
    expect(mainDisabled).toBe(false);
    add.mockRestore();
  });
});

describe("action sheet", () => {
  it("a second open shows only the second list; choosing closes first, then runs the item", async () => {
    const sheet = createActionSheet("poster-actions");
    sheet.open("First", [{ label: "A", onSelect: () => {} }, { label: "B", onSelect: () => {} }]);
    const d = document.getElementById("poster-actions") as HTMLDialogElement;
    d.close();
    let openWhenChosen: boolean | null = null;
    sheet.open("Second", [{ label: "C", onSelect: () => (openWhenChosen = d.open) }]);
    const buttons = [...d.querySelectorAll<HTMLButtonElement>('[data-role="actions"] button')];
    expect(buttons.map((b) => b.textContent)).toEqual(["C"]);
    expect(d.querySelector('[data-role="title"]')!.textContent).toBe("Second");
    expect(d.querySelector('[data-role="close"]')!.getAttribute("aria-label")).toBe("Close");
    buttons[0]!.click();
    expect(openWhenChosen).toBe(false);
    sheet.destroy();
    await tick();
    expect(document.getElementById("poster-actions")).toBeNull();
    expect(dialogSectionCount()).toBe(0);
    sheet.open("Again", []);
    expect(document.getElementById("poster-actions")).not.toBeNull();
    sheet.destroy();
  });
});
