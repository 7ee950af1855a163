import { beforeEach, describe, expect, it } from "vitest";
import { countCategories, createCategoryPicker, formatCount, orderBySearch } from "../../lib/shell/category-picker";
import { setLocale } from "../../lib/platform/i18n";
import { normalizeText } from "../../lib/platform/text";
import { resetPreferencesForTests, setCategoryHidden, setCategoryMode, setAllowedCategories } from "../../lib/data/preferences";

const MARKUP = `
<button id="cp-trigger"><span id="cp-label">All categories</span></button>
<dialog id="cp-dialog"><button id="cp-close"></button><input id="cp-search">
<button id="cp-mode-hide" data-mode="hide"></button><button id="cp-mode-select" data-mode="select"></button>
<div id="cp-select-actions"></div><div id="cp-list"></div><p id="cp-list-status"></p></dialog>`;

describe("category counts and search order", () => {
  it("counts each name of an item once, empty names under Uncategorized, in first-seen order", () => {
    const c = countCategories([{ category: "B" }, { categories: ["A", "B"] }, { category: " " }, {}], "Uncategorized");
    expect([...c.entries()]).toEqual([["B", 2], ["A", 1], ["Uncategorized", 2]]);
  });
  it("formats counts in the page's language", async () => {
    try {
      await setLocale("de");
      expect(formatCount(49763)).toBe((49763).toLocaleString("de"));
      expect(formatCount(49763)).toBe("49.763");
    } finally {
      await setLocale("en");
    }
    expect(formatCount(49763)).toBe("49,763");
  });
  it("puts a match at the start before a later match", () => {
    expect(orderBySearch(["World News", "Sport", "News 24"], ["news"])).toEqual(["News 24", "World News", "Sport"]);
    expect(orderBySearch(["b", "a"], [])).toEqual(["b", "a"]);
    expect(normalizeText("news")).toBe("news");
  });
});

describe("createCategoryPicker", () => {
  beforeEach(() => {
    resetPreferencesForTests();
    localStorage.clear();
    document.body.innerHTML = MARKUP;
  });
  const items = [{ category: "News" }, { category: "Sport" }, { category: "News" }];
  const make = (pid = "p1") =>
    createCategoryPicker({ kind: "live", idPrefix: "cp", activeCatStorageKey: "xt_active_cat", activeCatChangedEvent: "xt:cat-changed", getActivePlaylistId: () => pid, getItems: () => items });

  it("hide mode: hidden names leave the filter; hiding the chosen one falls back to all and fires the event", () => {
    const p = make();
    const seen: unknown[] = [];
    document.addEventListener("xt:cat-changed", (e) => seen.push((e as CustomEvent).detail));
    p.setActiveCat("News");
    expect(localStorage.getItem("xt_active_cat")).toBe("News");
    expect(document.getElementById("cp-label")!.textContent).toBe("News");
    p.rerender();
    (document.getElementById("cp-dialog") as HTMLDialogElement).setAttribute("open", "");
    p.rerender();
    const hide = document.querySelector<HTMLElement>('[data-action="hide"][data-name="News"]')!;
    hide.click();
    expect(p.categoryPassesFilter("News")).toBe(false);
    expect(p.getActiveCat()).toBe("");
    expect(seen).toEqual(["News", ""]);
    expect(localStorage.getItem("xt_active_cat")).toBeNull();
  });

  it("select mode: an empty allowed set passes everything, else only the allowed names", () => {
    const p = make();
    setCategoryMode("p1", "live", "select");
    expect(p.categoryPassesFilter("Sport")).toBe(true);
    setAllowedCategories("p1", "live", ["News"]);
    expect(p.categoryPassesFilter("Sport")).toBe(false);
    expect(p.categoryPassesFilter("News")).toBe(true);
  });

  it("without a playlist: hide mode, nothing hidden, filter actions do nothing", () => {
    setCategoryHidden("p1", "live", "News", true);
    const p = make("");
    expect(p.categoryMode).toBe("hide");
    expect(p.categoryPassesFilter("News")).toBe(true);
  });

  it("rows carry counts and the stored choice is read back", () => {
    localStorage.setItem("xt_active_cat", "Gone");
    const p = make();
    (document.getElementById("cp-dialog") as HTMLDialogElement).setAttribute("open", "");
    p.rerender();
    const rows = [...document.querySelectorAll<HTMLElement>('[data-row-kind="regular"]')].map((r) => [r.dataset.val, r.querySelector(".category-count")!.textContent]);
    expect(rows).toEqual([["News", "2"], ["Sport", "1"]]);
    expect(p.getActiveCat()).toBe("Gone");
    expect(document.getElementById("cp-label")!.textContent).toBe("Gone");
    expect(document.getElementById("cp-list-status")!.textContent).toContain("2");
  });
});
