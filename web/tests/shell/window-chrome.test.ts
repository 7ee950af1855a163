import fs from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initResizeEdges, initTitleBar, RESIZE_DIRECTIONS } from "../../lib/shell/window-chrome";
import { WINDOW_RESIZED_EVENT } from "../../lib/platform/host";

// The title bar's markup as the component renders it (it has no expressions).
const titleBarSource = fs.readFileSync(path.resolve(__dirname, "../../components/TitleBar.astro"), "utf8");
const TITLEBAR_HTML = titleBarSource.split("---")[2]!.split("<style")[0]!;
const EDGES_HTML =
  '<div id="xt-resize-edges" class="xt-resize-edges" aria-hidden="true">' +
  RESIZE_DIRECTIONS.map((d) => `<div class="xt-resize" data-resize-direction="${d}"></div>`).join("") +
  "</div>";

/** A stand-in for the injected host: a window whose state the commands change. */
function fakeHost(fail: Set<string> = new Set()) {
  const state = { maximized: false, fullscreen: false, minimized: false, closed: false };
  const calls: Array<[string, unknown]> = [];
  const listeners = new Map<string, Array<() => void>>();
  window.__XT_HOST__ = {
    windowLabel: "main",
    webviewLabel: "main",
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (fail.has(cmd)) throw `Command ${cmd} not allowed by ACL`;
      switch (cmd) {
        case "plugin:window|is_maximized": return state.maximized;
        case "plugin:window|is_fullscreen": return state.fullscreen;
        case "plugin:window|minimize": state.minimized = true; return null;
        case "plugin:window|toggle_maximize": state.maximized = !state.maximized; return null;
        case "plugin:window|close": state.closed = true; return null;
        case "plugin:window|start_dragging":
        case "plugin:window|start_resize_dragging": return null;
        default: throw `Command ${cmd} not found`;
      }
    },
    listen: async (event: string, handler: () => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => {};
    },
  } as never;
  const emit = (event: string) => (listeners.get(event) ?? []).forEach((h) => h());
  return { state, calls, emit };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const bar = () => document.getElementById("xt-titlebar")!;
const btn = (a: string) => bar().querySelector<HTMLButtonElement>(`[data-action="${a}"]`)!;

beforeEach(() => {
  document.body.innerHTML = TITLEBAR_HTML + EDGES_HTML;
  sessionStorage.clear();
});
afterEach(() => {
  delete window.__XT_HOST__;
  document.documentElement.removeAttribute("data-fullscreen");
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe("title bar", () => {
  it("minimise and maximise drive the window and read its state back", async () => {
    const host = fakeHost();
    await initTitleBar();
    expect(btn("maximize").getAttribute("aria-label")).toBe("Maximize");
    btn("minimize").click();
    await flush();
    expect(host.state.minimized).toBe(true);
    btn("maximize").click();
    await flush();
    expect(host.state.maximized).toBe(true);
    expect(bar().hasAttribute("data-maximized")).toBe(true);
    expect(btn("maximize").getAttribute("aria-label")).toBe("Restore");
    btn("close").click();
    await flush();
    expect(host.state.closed).toBe(true);
    expect(host.calls.every(([, args]) => (args as { label?: string }).label === "main")).toBe(true);
  });

  it("a double-click on the spacer toggles maximisation; on a button it does not", async () => {
    const host = fakeHost();
    await initTitleBar();
    bar().querySelector(".xt-titlebar__spacer")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await flush();
    expect(host.state.maximized).toBe(true);
    expect(btn("maximize").getAttribute("aria-label")).toBe("Restore");
    btn("minimize").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await flush();
    expect(host.state.maximized).toBe(true);
  });

  it("entering fullscreen (reported by a resize) marks the root and the session", async () => {
    const host = fakeHost();
    await initTitleBar();
    expect(sessionStorage.getItem("xt_fullscreen")).toBe("0");
    host.state.fullscreen = true;
    window.dispatchEvent(new Event("resize"));
    await flush();
    expect(document.documentElement.hasAttribute("data-fullscreen")).toBe(true);
    expect(sessionStorage.getItem("xt_fullscreen")).toBe("1");
    host.state.fullscreen = false;
    host.emit(WINDOW_RESIZED_EVENT);
    await flush();
    expect(document.documentElement.hasAttribute("data-fullscreen")).toBe(false);
  });

  it("a press in a drag region starts a window drag; presses on buttons and second clicks do not", async () => {
    const host = fakeHost();
    await initTitleBar();
    const drags = () => host.calls.filter(([c]) => c === "plugin:window|start_dragging").length;
    bar().querySelector(".xt-titlebar__spacer")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    await flush();
    expect(drags()).toBe(1);
    btn("close").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    bar().querySelector(".xt-titlebar__spacer")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 2 }));
    bar().querySelector(".xt-titlebar__spacer")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2, detail: 1 }));
    await flush();
    expect(drags()).toBe(1);
  });

  it("a refused action logs a warning and the page goes on", async () => {
    fakeHost(new Set(["plugin:window|minimize"]));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await initTitleBar();
    btn("minimize").click();
    await flush();
    expect(warn.mock.calls.some((c) => String(c[0]).includes("[xt:titlebar] action failed:"))).toBe(true);
  });

  it("outside the host nothing is wired and nothing throws", async () => {
    await initTitleBar();
    await initResizeEdges();
    btn("minimize").click();
    expect(bar().dataset.xtBound).toBeUndefined();
  });
});

describe("resize edges", () => {
  const press = (dir: string, button: number) => {
    const e = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button });
    document.querySelector(`[data-resize-direction="${dir}"]`)!.dispatchEvent(e);
    return e;
  };

  it("six handles, no top corners", () => {
    expect([...document.querySelectorAll(".xt-resize")].map((e) => e.getAttribute("data-resize-direction"))).toEqual([
      "North", "South", "East", "West", "SouthWest", "SouthEast",
    ]);
  });

  it("a left press on SouthEast resizes from that corner; a right press does nothing", async () => {
    const host = fakeHost();
    await initResizeEdges();
    expect(press("SouthEast", 2).defaultPrevented).toBe(false);
    expect(press("SouthEast", 0).defaultPrevented).toBe(true);
    await flush();
    expect(host.calls.filter(([c]) => c === "plugin:window|start_resize_dragging")).toEqual([
      ["plugin:window|start_resize_dragging", { label: "main", direction: "SouthEast" }],
    ]);
  });

  it("maximised: the edges carry data-maximized until restored", async () => {
    const host = fakeHost();
    await initResizeEdges();
    const edges = document.getElementById("xt-resize-edges")!;
    expect(edges.hasAttribute("data-maximized")).toBe(false);
    host.state.maximized = true;
    window.dispatchEvent(new Event("resize"));
    await flush();
    expect(edges.hasAttribute("data-maximized")).toBe(true);
  });

  it("a failing resize start is logged", async () => {
    fakeHost(new Set(["plugin:window|start_resize_dragging"]));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await initResizeEdges();
    press("North", 0);
    await flush();
    expect(warn.mock.calls.some((c) => String(c[0]).includes("[xt:resize] startResizeDragging failed:"))).toBe(true);
  });
});
