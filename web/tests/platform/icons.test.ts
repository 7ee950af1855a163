import { flushSync, mount, unmount } from "svelte";
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import * as icons from "../../lib/platform/icons";
import Icon from "../../components/Icon.svelte";
import ExternalLinkIcon from "../../components/ExternalLinkIcon.svelte";

const TABLER = path.resolve(__dirname, "../../node_modules/@tabler/icons/icons/outline");

// Inline icon name → Tabler outline glyph.
const TABLE: Array<[string, string]> = [
  ["ICON_ALERT", "alert-triangle"], ["ICON_ARROW_DOWN", "arrow-down"], ["ICON_ARROW_LEFT", "arrow-left"],
  ["ICON_ARROW_UP", "arrow-up"], ["ICON_ASPECT_RATIO", "aspect-ratio"], ["ICON_CC", "badge-cc"],
  ["ICON_CHECK", "check"], ["ICON_CHEVRON_DOWN", "chevron-down"], ["ICON_CLOCK_EDIT", "clock-edit"],
  ["ICON_CLOSE", "x"], ["ICON_COPY", "copy"], ["ICON_DICE", "dice-5"], ["ICON_DOTS", "dots"],
  ["ICON_DOWNLOAD", "download"], ["ICON_EXTERNAL_LINK", "external-link"], ["ICON_FORWARD_30", "rewind-forward-30"],
  ["ICON_GRIP", "grip-vertical"], ["ICON_INFO", "info-circle"], ["ICON_LANGUAGE", "language"],
  ["ICON_LAYOUT_LIST", "list-details"], ["ICON_NEXT", "player-track-next"], ["ICON_PALETTE", "palette"],
  ["ICON_PAUSE", "player-pause"], ["ICON_PENCIL", "pencil"], ["ICON_PLAY", "player-play"],
  ["ICON_PLAYLIST_ADD", "playlist-add"], ["ICON_PREV", "player-track-prev"], ["ICON_REFRESH", "refresh"],
  ["ICON_REWIND_30", "rewind-backward-30"], ["ICON_SEARCH", "search"], ["ICON_SHUFFLE", "arrows-shuffle"],
  ["ICON_SPARKLES", "sparkles"], ["ICON_STAR", "star"], ["ICON_STOP", "player-stop"], ["ICON_TEXT_SIZE", "text-size"],
  ["ICON_TRASH", "trash"], ["ICON_TV", "device-tv"], ["ICON_USER", "user"], ["ICON_VOLUME", "volume-2"],
  ["ICON_VOLUME_OFF", "volume-off"], ["ICON_WORLD", "world"],
];

const parse = (markup: string) => {
  const host = document.createElement("div");
  host.innerHTML = markup;
  return host.firstElementChild as SVGElement;
};

describe("inline icons", () => {
  it("there are exactly the 41 names", () => {
    expect(TABLE).toHaveLength(41);
    const exported = Object.keys(icons).filter((k) => k.startsWith("ICON_") && k !== "ICON_NODES").sort();
    expect(exported).toEqual(TABLE.map(([n]) => n).sort());
  });

  it.each(TABLE)("%s is the %s glyph with the fixed attribute order", (name, glyph) => {
    const markup = (icons as unknown as Record<string, string>)[name]!;
    expect(markup.startsWith(
      '<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24" fill="none" ' +
      'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">',
    )).toBe(true);
    const svg = parse(markup);
    const ours = [...svg.children].map((c) => c.outerHTML.replace(/\s*\/?>(<\/\w+>)?$/, ""));
    const file = icons.tablerNodes(fs.readFileSync(path.join(TABLER, `${glyph}.svg`), "utf8"));
    expect(ours).toHaveLength(file.length);
    expect(file.length).toBeGreaterThan(0);
    // The package's box path is not drawn.
    expect(markup).not.toContain("M0 0h24v24H0z");
    file.forEach(([tag, attrs], i) => {
      expect(svg.children[i]!.tagName.toLowerCase()).toBe(tag);
      for (const [k, v] of Object.entries(attrs)) expect(svg.children[i]!.getAttribute(k)).toBe(v);
    });
  });

  it("the dice pips are filled with the current colour", () => {
    const filled = [...parse(icons.ICON_DICE).children].filter((c) => c.getAttribute("fill") === "currentColor");
    expect(filled).toHaveLength(5);
  });

  it("an icon in 20 px text is 1em square in the text colour and hidden from screen readers", () => {
    const svg = parse(icons.ICON_STAR);
    expect(svg.getAttribute("width")).toBe("1em");
    expect(svg.getAttribute("height")).toBe("1em");
    expect(svg.getAttribute("stroke")).toBe("currentColor");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
  });
});

describe("Icon component", () => {
  let target: HTMLElement;
  let app: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    if (app) unmount(app);
    app = null;
    target?.remove();
  });
  const render = (component: typeof Icon, props: Record<string, unknown>) => {
    target = document.createElement("div");
    document.body.append(target);
    app = mount(component, { target, props: props as never });
    flushSync();
    return target.querySelector("svg")!;
  };

  it("filled: fills with the colour and draws no stroke", () => {
    const svg = render(Icon, { type: "filled", name: "star", color: "#ff0000", iconNode: [["path", { d: "M1 1h2" }]] });
    expect(svg.getAttribute("fill")).toBe("#ff0000");
    expect(svg.getAttribute("stroke")).toBe("none");
    expect(svg.getAttribute("class")).toBe("tabler-icon tabler-icon-star ");
    expect(svg.querySelector("path")!.namespaceURI).toBe("http://www.w3.org/2000/svg");
  });

  it("outline: stroke sets the line width, size the box, extra attributes and class pass through", () => {
    const svg = render(Icon, {
      type: "outline", name: "x", stroke: 1.5, size: 18, color: "red", class: "me-1", "data-x": "1",
      iconNode: icons.tablerNodes(fs.readFileSync(path.join(TABLER, "x.svg"), "utf8")),
    });
    expect(svg.getAttribute("stroke-width")).toBe("1.5");
    expect(svg.getAttribute("stroke")).toBe("red");
    expect(svg.getAttribute("width")).toBe("18");
    expect(svg.getAttribute("fill")).toBe("none");
    expect(svg.getAttribute("data-x")).toBe("1");
    expect(svg.getAttribute("class")).toBe("tabler-icon tabler-icon-x me-1");
    expect(svg.querySelectorAll("path")).toHaveLength(2);
  });

  it("a per-glyph wrapper renders its glyph", () => {
    const svg = render(ExternalLinkIcon as unknown as typeof Icon, { size: 16 });
    expect(svg.getAttribute("class")).toContain("tabler-icon-external-link");
    expect(svg.getAttribute("width")).toBe("16");
    expect(svg.children.length).toBe(icons.ICON_NODES["external-link"]!.length);
  });
});
