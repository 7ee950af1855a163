import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import LocalePicker from "../../components/LocalePicker.svelte";
import { getLocale, LOCALE_CHANGED_EVENT, setLocale } from "../../lib/platform/i18n";

function setLanguages(languages: string[]) {
  Object.defineProperty(navigator, "languages", { configurable: true, get: () => languages });
}

let target: HTMLElement;
let picker: ReturnType<typeof mount> | null = null;

beforeEach(async () => {
  localStorage.clear();
  setLanguages(["fr-CA", "en"]);
  await setLocale("en");
  localStorage.clear();
  target = document.createElement("div");
  document.body.append(target);
});
afterEach(() => {
  if (picker) unmount(picker);
  picker = null;
  target.remove();
});

function select(): HTMLSelectElement {
  return target.querySelector("select")!;
}

async function choose(value: string) {
  const s = select();
  s.value = value;
  s.dispatchEvent(new Event("change", { bubbles: true }));
  await vi.waitFor(() => expect(select().value).toBe(getLocale()));
  flushSync();
}

describe("LocalePicker", () => {
  it("lists system first, then every locale as nativeName (code), showing the current one", () => {
    picker = mount(LocalePicker, { target });
    flushSync();
    const s = select();
    expect(s.className).toBe("field-input w-full");
    expect(s.getAttribute("aria-label")).toBe("Interface language");
    const options = [...s.options].map((o) => [o.value, o.textContent]);
    expect(options[0]).toEqual(["__system", "Use system language"]);
    expect(options.length).toBe(17);
    expect(options).toContainEqual(["de", "Deutsch (de)"]);
    expect(options).toContainEqual(["zh", "中文（简体） (zh)"]);
    expect(s.value).toBe("en");
  });

  it("switches on change and shows the detected locale after 'Use system language'", async () => {
    picker = mount(LocalePicker, { target });
    flushSync();
    await choose("de");
    expect(getLocale()).toBe("de");
    expect(localStorage.getItem("xt_locale")).toBe("de");
    expect(select().getAttribute("aria-label")).toBe("Sprache der Oberfläche"); // the label follows the switch
    await choose("__system");
    expect(getLocale()).toBe("fr");
    expect(select().value).toBe("fr");
    expect([...select().options].find((o) => o.value === "fr")!.textContent).toBe("Français (fr)");
    expect(localStorage.getItem("xt_locale")).toBeNull();
  });

  it("follows switches made elsewhere and stops listening once destroyed", async () => {
    const mounted = mount(LocalePicker, { target });
    picker = mounted;
    flushSync();
    await setLocale("ja");
    flushSync();
    expect(select().value).toBe("ja");
    const remove = vi.spyOn(document, "removeEventListener");
    unmount(mounted);
    picker = null;
    expect(remove.mock.calls.some((c) => c[0] === LOCALE_CHANGED_EVENT)).toBe(true);
    remove.mockRestore();
  });
});
