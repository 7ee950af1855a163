import { afterEach, describe, expect, it } from "vitest";
import {
  chooseOption,
  createSettingsRowList,
  currentFontScale,
  currentTheme,
  epgOffsetOptions,
  formatUtcOffset,
  type SettingsRow,
} from "../../lib/tv/tv-settings";

afterEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
});

describe("formatUtcOffset", () => {
  it.each([
    [0, "UTC+00:00"],
    [-570, "UTC-09:30"],
    [345, "UTC+05:45"],
    [-720, "UTC-12:00"],
    [840, "UTC+14:00"],
    [-30, "UTC-00:30"],
  ])("%d → %s", (m, text) => expect(formatUtcOffset(m)).toBe(text));

  it("offers auto and 53 offsets in half hours", () => {
    const opts = epgOffsetOptions();
    expect(opts).toHaveLength(54);
    expect(opts[0]!.id).toBe("auto");
    expect(opts[1]).toMatchObject({ id: "-720", label: "UTC-12:00" });
    expect(opts.at(-1)).toMatchObject({ id: "840", label: "UTC+14:00" });
  });
});

describe("stored appearance", () => {
  it.each([
    [null, 1],
    ["1.25", 1.25],
    ["0.75", 0.75],
    ["3", 1],
    ["abc", 1],
  ])("font scale %s → %d", (stored, scale) => {
    if (stored !== null) localStorage.setItem("xt_font_scale", stored);
    expect(currentFontScale()).toBe(scale);
  });
  it.each([
    [null, "dark"],
    ["light", "light"],
    ["system", "system"],
    ["odd", "system"],
  ])("theme %s → %s", (stored, theme) => {
    if (stored !== null) localStorage.setItem("xt_theme", stored);
    expect(currentTheme()).toBe(theme);
  });
});

describe("chooseOption", () => {
  const options = [
    { id: "a", label: "A" },
    { id: "b", label: "B" },
  ];
  it("marks the selected option, answers the chosen id and closes", async () => {
    const answer = chooseOption({ title: "Pick", selectedId: "b", options });
    const d = document.getElementById("tv-settings-choice-dialog") as HTMLDialogElement;
    expect(d.open).toBe(true);
    expect([...d.querySelectorAll("[data-selected='true']")].map((b) => b.getAttribute("data-focus-key"))).toEqual(["choice:b"]);
    expect(document.activeElement?.getAttribute("data-choice-id")).toBe("b");
    d.querySelector<HTMLElement>("[data-choice-id='a']")!.click();
    await expect(answer).resolves.toBe("a");
    expect(d.open).toBe(false);
  });
  it("a second choice answers the first with null; closing answers null", async () => {
    const first = chooseOption({ title: "One", selectedId: null, options });
    const second = chooseOption({ title: "Two", selectedId: "zz", options });
    await expect(first).resolves.toBeNull();
    const d = document.getElementById("tv-settings-choice-dialog") as HTMLDialogElement;
    expect(d.querySelector(".tv-dialog-title")!.textContent).toBe("Two");
    expect(d.querySelectorAll("[data-selected='true']")).toHaveLength(0);
    d.close();
    await expect(second).resolves.toBeNull();
  });
});

describe("createSettingsRowList", () => {
  const row = (id: string, extra: Partial<SettingsRow> = {}): SettingsRow => ({ id, label: id, kind: "action", onActivate: () => {}, ...extra });
  it("keeps focus on the same key across a rebuild and skips disabled rows' actions", () => {
    const list = createSettingsRowList({ focusSectionId: "s" });
    document.body.append(list.element);
    const ran: string[] = [];
    list.setRows([row("a"), row("b", { onActivate: () => ran.push("b") }), row("c", { disabled: true, onActivate: () => ran.push("c") })]);
    list.element.querySelector<HTMLElement>("[data-row-id='b']")!.focus();
    list.setRows([row("x"), row("a"), row("b", { label: "B2", onActivate: () => ran.push("b2") }), row("c", { disabled: true, onActivate: () => ran.push("c") })]);
    const a = document.activeElement as HTMLElement;
    expect(a.getAttribute("data-focus-key")).toBe("set:b");
    expect(a.textContent).toContain("B2");
    a.click();
    list.element.querySelector<HTMLElement>("[data-row-id='c']")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(ran).toEqual(["b2"]);
  });
  it("draws a toggle as a switch with aria-checked", () => {
    const list = createSettingsRowList({ focusSectionId: "s" });
    list.setRows([row("t", { kind: "toggle", checked: true }), row("v", { kind: "choice", value: "Dark" })]);
    const t = list.element.querySelector("[data-row-id='t']")!;
    expect(t.getAttribute("role")).toBe("switch");
    expect(t.getAttribute("aria-checked")).toBe("true");
    expect(list.element.querySelector("[data-row-id='v'] [data-role='value']")!.textContent).toBe("Dark");
  });
});
