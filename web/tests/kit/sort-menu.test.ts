import { beforeEach, describe, expect, it, vi } from "vitest";
import { initSortMenus, SORT_MENU_REFRESH_EVENT } from "../../lib/kit/sort-menu";

const opt = (v: string, label: string, role: string) =>
  `<button type="button" data-value="${v}" role="${role}" aria-selected="false"${role === "menuitemradio" ? ' aria-checked="false"' : ""}><span data-sort-menu-label>${label}</span></button>`;

function menu(id: string, withToggles: boolean): string {
  const role = withToggles ? "menuitemradio" : "option";
  return `<div data-sort-menu id="${id}-menu">
    <select id="${id}" data-sort-menu-select><option value="default">Default</option><option value="added">Recently added</option><option value="rating">Rating</option><option value="az">A-Z</option></select>
    ${withToggles ? `<select id="${id}-lang" data-sort-menu-select-secondary><option value="">All languages</option></select>` : ""}
    <button data-sort-menu-button aria-expanded="false"><span data-sort-menu-value></span></button>
    <div data-sort-menu-panel hidden>
      ${opt("default", "Default", role)}${opt("added", "Recently added", role)}${opt("rating", "Rating", role)}${opt("az", "A-Z", role)}
      ${withToggles ? `<button id="${id}-hide" data-sort-menu-toggle role="menuitemcheckbox" aria-checked="false">Hide watched</button>
      <div data-sort-menu-secondary-section="${id}-lang" hidden><div data-sort-menu-secondary-options="${id}-lang"></div></div>` : ""}
    </div></div>`;
}

const $ = (sel: string) => document.querySelector(sel) as HTMLElement;
const flush = () => new Promise((r) => setTimeout(r, 30));

describe("sort menu", () => {
  beforeEach(() => {
    document.body.innerHTML = menu("movie-sort", true) + menu("other-sort", false);
    initSortMenus();
  });

  it("follows the page's value both ways, and the same choice fires no change", async () => {
    const select = $("#movie-sort") as HTMLSelectElement;
    const changes = vi.fn();
    select.addEventListener("change", changes);
    select.value = "rating";
    expect($("#movie-sort-menu [data-sort-menu-value]").textContent).toBe("Rating");
    expect(changes).not.toHaveBeenCalled();
    expect($('#movie-sort-menu [data-value="rating"]').getAttribute("aria-checked")).toBe("true");

    $("#movie-sort-menu [data-sort-menu-button]").click();
    $('#movie-sort-menu [data-value="rating"]').click();
    expect(changes).not.toHaveBeenCalled();
    $("#movie-sort-menu [data-sort-menu-button]").click();
    $('#movie-sort-menu [data-value="az"]').click();
    expect(changes).toHaveBeenCalledTimes(1);
    expect(select.value).toBe("az");
    expect($("#movie-sort-menu [data-sort-menu-panel]").hidden).toBe(true);
  });

  it("a secondary select with one option hides its section until the page refreshes it", () => {
    const section = $('[data-sort-menu-secondary-section="movie-sort-lang"]');
    expect(section.hidden).toBe(true);
    const lang = $("#movie-sort-lang") as HTMLSelectElement;
    lang.insertAdjacentHTML("beforeend", `<option value="en">English</option><option value="fr"></option>`);
    lang.dispatchEvent(new Event(SORT_MENU_REFRESH_EVENT));
    expect(section.hidden).toBe(false);
    const items = section.querySelectorAll<HTMLElement>("[data-value]");
    expect([...items].map((b) => b.textContent)).toEqual(["All languages", "English", "fr"]);
    const changed = vi.fn();
    lang.addEventListener("change", changed);
    items[1]!.click();
    expect(lang.value).toBe("en");
    expect(changed).toHaveBeenCalledTimes(1);
    expect(items[1]!.getAttribute("aria-checked")).toBe("true");
  });

  it("a toggle set by the page shows the dot; opening one menu closes the other", async () => {
    $("#movie-sort-hide").setAttribute("aria-checked", "true");
    await flush();
    expect($("#movie-sort-menu").getAttribute("data-toggles-active")).toBe("true");
    $("#movie-sort-menu [data-sort-menu-button]").click();
    $("#other-sort-menu [data-sort-menu-button]").click();
    expect($("#movie-sort-menu [data-sort-menu-panel]").hidden).toBe(true);
    expect($("#other-sort-menu [data-sort-menu-panel]").hidden).toBe(false);
  });

  it("keys: opening focuses the selected item, ArrowUp on the first wraps to the last, Escape closes onto the button", async () => {
    const button = $("#other-sort-menu [data-sort-menu-button]");
    button.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    await flush();
    const panel = $("#other-sort-menu [data-sort-menu-panel]");
    expect(panel.hidden).toBe(false);
    expect(document.activeElement?.getAttribute("data-value")).toBe("default");
    panel.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true }));
    expect(document.activeElement?.getAttribute("data-value")).toBe("az");
    panel.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
    expect(document.activeElement?.getAttribute("data-value")).toBe("default");
    panel.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(panel.hidden).toBe(true);
    expect(document.activeElement).toBe(button);
  });

  it("a container missing its parts is left alone, and set-up twice wires once", () => {
    document.body.insertAdjacentHTML("beforeend", `<div data-sort-menu id="broken"><select data-sort-menu-select></select></div>`);
    initSortMenus();
    const changes = vi.fn();
    const select = $("#movie-sort") as HTMLSelectElement;
    select.addEventListener("change", changes);
    $("#movie-sort-menu [data-sort-menu-button]").click();
    $('#movie-sort-menu [data-value="added"]').click();
    expect(changes).toHaveBeenCalledTimes(1);
  });
});
