import { afterEach, describe, expect, it } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import TvOverscanCard from "../../components/tv/TvOverscanCard.svelte";
import { TV_OVERSCAN_EVENT, setTvOverscan } from "../../lib/platform/app-settings";

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  localStorage.clear();
  document.body.replaceChildren();
  document.documentElement.removeAttribute("data-tv-overscan");
  document.documentElement.style.removeProperty("--xt-tv-overscan");
});

const pressed = () => [...document.querySelectorAll<HTMLButtonElement>(".tv-overscan-btn")].filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.textContent);

describe("TvOverscanCard", () => {
  it("offers Off and 2 to 8 %, applies the chosen inset at once and follows changes made elsewhere", () => {
    app = mount(TvOverscanCard, { target: document.body });
    flushSync();
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".tv-overscan-btn")];
    expect(buttons.map((b) => b.textContent)).toEqual(["Off", "2%", "4%", "6%", "8%"]);
    expect(pressed()).toEqual(["Off"]);
    buttons[2]!.click();
    flushSync();
    expect(pressed()).toEqual(["4%"]);
    expect(document.documentElement.hasAttribute("data-tv-overscan")).toBe(true);
    expect(document.documentElement.style.getPropertyValue("--xt-tv-overscan")).toBe("4");
    setTvOverscan(8);
    flushSync();
    expect(pressed()).toEqual(["8%"]);
    document.dispatchEvent(new CustomEvent(TV_OVERSCAN_EVENT, { detail: {} }));
    flushSync();
    expect(pressed()).toEqual(["8%"]);
  });
});
