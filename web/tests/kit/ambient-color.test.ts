import { beforeEach, describe, expect, it, vi } from "vitest";
import { ambientOklch, dominantRgb, oklchCss, rgbToOklch } from "../../lib/kit/ambient-pixels";

function pixels(...runs: Array<[count: number, rgba: [number, number, number, number]]>): Uint8ClampedArray {
  const out: number[] = [];
  for (const [count, rgba] of runs) for (let i = 0; i < count; i++) out.push(...rgba);
  return new Uint8ClampedArray(out);
}

describe("dominant colour", () => {
  it.each([
    ["fully transparent", pixels([100, [200, 0, 0, 0]])],
    ["all black", pixels([100, [5, 5, 5, 255]])],
    ["all white", pixels([100, [250, 250, 250, 255]])],
    ["all grey", pixels([100, [128, 128, 128, 255]])],
    ["nothing", new Uint8ClampedArray(0)],
  ])("%s gives no colour", (_name, px) => {
    expect(dominantRgb(px)).toBeNull();
  });

  it("saturated red outweighs light grey half and half (256 against 1)", () => {
    const rgb = dominantRgb(pixels([50, [255, 0, 0, 255]], [50, [200, 200, 200, 255]]));
    expect(rgb).toEqual({ r: 255, g: 0, b: 0 });
    expect(rgbToOklch(rgb!).h).toBeGreaterThan(20);
    expect(rgbToOklch(rgb!).h).toBeLessThan(40);
  });

  it.each([
    ["a very light colour in the dark theme", { r: 250, g: 230, b: 200 }, false, 0.62],
    ["a dark colour in the light theme", { r: 60, g: 10, b: 10 }, true, 0.7],
    ["a dark colour in the dark theme", { r: 40, g: 5, b: 5 }, false, 0.35],
  ])("%s is clamped to lightness %s", (_name, rgb, light, l) => {
    const o = ambientOklch(rgb, light);
    expect(o.l).toBeCloseTo(l, 6);
    expect(o.c).toBeLessThanOrEqual(0.09);
  });

  it("writes the css forms", () => {
    expect(oklchCss({ l: 0.5, c: 0.08, h: 29.23 })).toBe("oklch(50.0% 0.0800 29.2)");
    expect(oklchCss({ l: 0.5, c: 0.08, h: 29.23 }, 0.35)).toBe("oklch(50.0% 0.0800 29.2 / 0.35)");
    expect(rgbToOklch({ r: 128, g: 128, b: 128 }).h).toBe(0);
  });
});

describe("applying to elements", () => {
  let ambient: typeof import("../../lib/kit/ambient-color");
  const A = "http://cdn.example/a.jpg";
  const B = "http://cdn.example/b.jpg";

  beforeEach(async () => {
    localStorage.setItem("xt_tv_effects", "full");
    sessionStorage.setItem("xt_tv_ambient_v1", JSON.stringify([[A, { r: 200, g: 30, b: 30 }], [B, { r: 30, g: 30, b: 200 }]]));
    document.documentElement.style.colorScheme = "dark";
    vi.resetModules();
    ambient = await import("../../lib/kit/ambient-color");
  });

  it("sets the three properties from remembered colours; the latest call wins", async () => {
    const el = document.createElement("div");
    document.body.append(el);
    const first = ambient.applyAmbientBackground(el, A);
    const second = ambient.applyAmbientBackground(el, B);
    await Promise.all([first, second]);
    expect(el.getAttribute("data-tv-ambient")).toBe("1");
    expect(el.style.getPropertyValue("--tv-ambient")).toBe(ambient.ambientColourOf({ r: 30, g: 30, b: 200 }, false).css);
    expect(el.style.getPropertyValue("--tv-ambient-glow")).toMatch(/ \/ 0\.18\)$/);
  });

  it("a clear right after an apply wins over the colour that arrives later", async () => {
    const el = document.createElement("div");
    document.body.append(el);
    const pending = ambient.applyAmbientBackground(el, A);
    ambient.clearAmbientBackground(el);
    await pending;
    expect(el.hasAttribute("data-tv-ambient")).toBe(false);
    expect(el.style.getPropertyValue("--tv-ambient")).toBe("");
  });

  it("local addresses are never analysed and clear the properties", async () => {
    const el = document.createElement("div");
    document.body.append(el);
    await ambient.applyAmbientBackground(el, A);
    await ambient.applyAmbientBackground(el, "http://127.0.0.1:9/x.png");
    expect(el.hasAttribute("data-tv-ambient")).toBe(false);
  });

  it.each([
    ["motion allowed", false],
    ["a reduced-motion preference", true],
  ])("%s: the colour fades in over 480 ms, or nothing is applied at all", async (_name, reduce) => {
    document.head.querySelectorAll("style[data-ambient-style]").forEach((s) => s.remove());
    const media = vi.spyOn(window, "matchMedia").mockImplementation(
      (query: string) => ({ matches: reduce && query.includes("reduce"), media: query }) as MediaQueryList,
    );
    try {
      vi.resetModules();
      ambient = await import("../../lib/kit/ambient-color");
      const el = document.createElement("div");
      document.body.append(el);
      await ambient.applyAmbientBackground(el, A);
      const style = document.head.querySelector("style[data-ambient-style]")?.textContent ?? null;
      // Rich effects need motion: under a reduced-motion preference no colour and no style sheet.
      expect(el.hasAttribute("data-tv-ambient")).toBe(!reduce);
      expect(el.style.getPropertyValue("--tv-ambient") !== "").toBe(!reduce);
      if (reduce) expect(style).toBeNull();
      else expect(style).toContain("[data-tv-ambient] { transition: --tv-ambient 480ms");
    } finally {
      media.mockRestore();
    }
  });

  it("nothing happens with the lite effects tier", async () => {
    localStorage.setItem("xt_tv_effects", "lite");
    vi.resetModules();
    ambient = await import("../../lib/kit/ambient-color");
    const el = document.createElement("div");
    document.body.append(el);
    await ambient.applyAmbientBackground(el, A);
    expect(el.hasAttribute("data-tv-ambient")).toBe(false);
  });
});
