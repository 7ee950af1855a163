import { afterEach, describe, expect, it, vi } from "vitest";
import {
  compareVersions, CONTENT_LANGUAGE_TAGS, contentLanguageLabel, contentLanguagePreference, createVideoScaler,
  extractQualityTags, pickPreferredLanguageVariant, sanitizeVideoScale, splitLanguageTag,
} from "../../lib/platform/app-settings";

describe("compareVersions", () => {
  it.each<[string, string, number]>([
    ["V1.2.3", "1.2.3+build7", 0],
    ["1.10.0", "1.9.9", 1],
    ["1.0.0-rc10", "1.0.0-rc9", 1],
    ["1.0.0-beta", "1.0.0", -1],
    ["1.0.0-1", "1.0.0-alpha", -1],
    ["1.0.0-alpha", "1.0.0-alpha.1", -1],
    ["1.0.0-beta2", "1.0.0-beta.2", 0],
    ["1.2", "1.2.0", 0],
    ["1.2.x", "1.2.0", 0],
    ["2", "10", -1],
    ["1.0.0-alpha.beta", "1.0.0-alpha.1", 1],
    ["1.0.0-rc.1", "1.0.0-beta.11", 1],
    ["1.0.0-99999999999999999999", "1.0.0-99999999999999999998", 1],
    ["", "0.0.0", 0],
  ])("%s vs %s → %d", (a, b, r) => {
    expect(compareVersions(a, b)).toBe(r);
    expect(compareVersions(b, a)).toBe(-r || 0);
  });
});

describe("title language tags", () => {
  it.each<[string, string | null, string, string[]]>([
    ["EN - The Title", "EN", "The Title", []],
    ["4K-DE | Film", "DE", "Film", ["4K"]],
    ["FR:Film", null, "FR:Film", []],
    ["FR: Film", "FR", "Film", []],
    ["EN - ", null, "EN -", []],
    ["en - Film", null, "en - Film", []],
    ["HDR - Film", null, "HDR - Film", ["HDR"]],
    ["  UHD-HDR-IT   Il Film ", "IT", "Il Film", ["UHD", "HDR"]],
    ["EN-Title", "EN", "Title", []],
    ["TOOLONG - Film", null, "TOOLONG - Film", []],
    ["SC | Nordic Noir", "SC", "Nordic Noir", []],
    ["Plain title", null, "Plain title", []],
    ["1080P DE Film", null, "1080P DE Film", ["1080P"]],
  ])("%j", (title, tag, rest, quality) => {
    expect(splitLanguageTag(title)).toEqual({ tag, rest });
    expect(extractQualityTags(title)).toEqual(quality);
  });

  it("holds the 54 tags with their codes", () => {
    expect(Object.keys(CONTENT_LANGUAGE_TAGS).length).toBe(54);
    expect(CONTENT_LANGUAGE_TAGS.GR.code).toBe("el");
    expect(CONTENT_LANGUAGE_TAGS.SC).toEqual({ code: null, label: "Nordic" });
  });

  it.each<[string, string, string]>([
    ["IN", "de", "Indian"],
    ["SC", "ja", "Nordic"],
    ["DE", "en", "German"],
    ["DE", "de", "Deutsch"],
    ["DE", "fr", "Allemand"],
    ["XX", "en", "XX"],
    ["DE", "not a locale!", "DE"],
  ])("contentLanguageLabel(%s, %s) = %s", (tag, locale, label) => {
    expect(contentLanguageLabel(tag, locale)).toBe(label);
  });

  it.each<[string | null, string, string[]]>([
    ["FR", "fr", ["FR", "QC", "EN"]],
    [null, "pt-BR", ["BR", "PT", "EN"]],
    [null, "sv-SE", ["EN"]],
    [null, "de-AT", ["DE", "EN"]],
    ["EN", "en", ["EN"]],
    ["CN", "zh", ["CN", "ZH", "EN"]],
  ])("contentLanguagePreference(%s, %s)", (source, locale, tags) => {
    expect(contentLanguagePreference(source, locale)).toEqual(tags);
  });

  it("picks the source variant, then preferred tags, then an untagged one, then the first", () => {
    const items = [{ t: "DE" }, { t: null }, { t: "FR" }, { t: "EN" }];
    const tagOf = (i: { t: string | null }) => i.t;
    expect(pickPreferredLanguageVariant(items, tagOf, { sourcePrefix: "FR" })).toBe(items[2]);
    expect(pickPreferredLanguageVariant(items, tagOf, { preferredTags: ["IT", "EN"] })).toBe(items[3]);
    expect(pickPreferredLanguageVariant(items, tagOf, { sourcePrefix: "PL", preferredTags: ["EN"] })).toBe(items[3]);
    expect(pickPreferredLanguageVariant(items, tagOf, { preferredTags: ["IT"] })).toBe(items[1]);
    expect(pickPreferredLanguageVariant([items[0], items[2]], tagOf, {})).toBe(items[0]);
    expect(pickPreferredLanguageVariant([], tagOf, {})).toBeNull();
  });
});

describe("video scaler", () => {
  let observed: Element[] = [];
  let disconnects = 0;
  let fire: (() => void) | null = null;

  class FakeResizeObserver {
    constructor(cb: () => void) {
      fire = cb;
    }
    observe(el: Element) {
      observed.push(el);
    }
    unobserve(el: Element) {
      observed = observed.filter((e) => e !== el);
    }
    disconnect() {
      observed = [];
      disconnects++;
    }
  }

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    observed = [];
    disconnects = 0;
    document.body.innerHTML = "";
  });

  function host(w: number, h: number): HTMLElement {
    const el = document.createElement("div");
    el.innerHTML = "<video></video>";
    document.body.append(el);
    vi.spyOn(el, "clientWidth", "get").mockReturnValue(w);
    vi.spyOn(el, "clientHeight", "get").mockReturnValue(h);
    return el;
  }

  const vars = (el: HTMLElement) =>
    ["left", "top", "width", "height"].map((v) => el.style.getPropertyValue(`--xt-video-scale-${v}`));

  it("boxes 16:9 inside a square host, then 'fit' clears everything", () => {
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const el = host(1000, 1000);
    const scaler = createVideoScaler(() => el);
    scaler.apply("16:9");
    expect(el.getAttribute("data-xt-video-scale")).toBe("ratio");
    expect(vars(el)).toEqual(["0px", "218.75px", "1000px", "562.5px"]);
    expect(observed).toEqual([el]);
    scaler.apply("fit");
    expect(el.hasAttribute("data-xt-video-scale")).toBe(false);
    expect(vars(el)).toEqual(["", "", "", ""]);
    expect(observed).toEqual([]);
    expect(document.querySelectorAll("#xt-video-scale-style").length).toBe(1);
  });

  it("follows the host's size and handles wide, empty and absent hosts", () => {
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const el = host(1600, 600);
    const scaler = createVideoScaler(() => el);
    scaler.apply("4:3");
    expect(vars(el)).toEqual(["400px", "0px", "800px", "600px"]);
    vi.spyOn(el, "clientWidth", "get").mockReturnValue(0);
    fire!();
    expect(vars(el)).toEqual(["0px", "0px", "0px", "600px"]);
    scaler.apply("zoom");
    expect(el.getAttribute("data-xt-video-scale")).toBe("zoom");
    scaler.apply("bogus");
    expect(el.hasAttribute("data-xt-video-scale")).toBe(false);
    scaler.dispose();
    expect(() => createVideoScaler(() => null).apply("16:9")).not.toThrow();
    expect(sanitizeVideoScale("16:9")).toBe("16:9");
    expect(sanitizeVideoScale("16:10")).toBe("fit");
  });

  it("re-lays out on the next frame after a window resize, and dispose releases listeners", () => {
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const el = host(1000, 1000);
    const scaler = createVideoScaler(() => el);
    scaler.apply("16:9");
    vi.spyOn(el, "clientHeight", "get").mockReturnValue(100);
    window.dispatchEvent(new Event("resize"));
    expect(frames.length).toBe(1);
    frames[0](0);
    expect(vars(el)).toEqual(["411.1111111111111px", "0px", "177.77777777777777px", "100px"]);
    scaler.dispose();
    window.dispatchEvent(new Event("resize"));
    expect(frames.length).toBe(1);
    expect(disconnects).toBeGreaterThan(0);
  });
});
