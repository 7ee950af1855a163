import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The host modules decide at load time whether they run inside the desktop host,
// so each case loads fresh copies after setting the stage.
type Reply = (args: unknown) => unknown;
let calls: Array<[string, unknown]>;

function installHost(replies: Record<string, Reply>) {
  window.__XT_HOST__ = {
    windowLabel: "main",
    webviewLabel: "main",
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const r = replies[cmd];
      if (!r) throw `Command ${cmd} not allowed by ACL`;
      return r(args);
    },
    listen: async () => () => {},
  } as never;
}

const fresh = async <T>(mod: string): Promise<T> => {
  vi.resetModules();
  return (await import(mod)) as T;
};

beforeEach(() => {
  calls = [];
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  delete window.__XT_HOST__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const warned = (tag: string) => (console.warn as unknown as { mock: { calls: unknown[][] } }).mock.calls.some((c) => String(c[0]).includes(tag));

describe("clipboard", () => {
  it("writes through the host plugin", async () => {
    installHost({ "plugin:clipboard-manager|write_text": () => null });
    const { writeClipboardText } = await fresh<typeof import("../../lib/platform/clipboard")>("../../lib/platform/clipboard");
    await writeClipboardText("hello");
    expect(calls).toEqual([["plugin:clipboard-manager|write_text", { text: "hello" }]]);
  });

  it("a failing plugin falls back to the web clipboard, whose rejection reaches the caller", async () => {
    installHost({});
    const writeText = vi.fn().mockRejectedValue(new Error("NotAllowedError"));
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    const { writeClipboardText } = await fresh<typeof import("../../lib/platform/clipboard")>("../../lib/platform/clipboard");
    await expect(writeClipboardText("x")).rejects.toThrow("NotAllowedError");
    expect(warned("[xt:clipboard]")).toBe(true);
  });

  it("with the plugin failing and no web clipboard: 'clipboard write unavailable'", async () => {
    installHost({});
    vi.stubGlobal("navigator", { userAgent: "test" });
    const { writeClipboardText } = await fresh<typeof import("../../lib/platform/clipboard")>("../../lib/platform/clipboard");
    await expect(writeClipboardText("x")).rejects.toThrow("clipboard write unavailable");
  });
});

describe("external links", () => {
  it("in the host, addresses open through the opener plugin", async () => {
    installHost({ "plugin:opener|open_url": () => null });
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { openExternal } = await fresh<typeof import("../../lib/platform/external-link")>("../../lib/platform/external-link");
    await openExternal("https://example.org/a");
    await openExternal("");
    expect(calls).toEqual([["plugin:opener|open_url", { url: "https://example.org/a" }]]);
    expect(open).not.toHaveBeenCalled();
  });

  it("a failing opener still opens the address, in a new window", async () => {
    installHost({});
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { openExternal } = await fresh<typeof import("../../lib/platform/external-link")>("../../lib/platform/external-link");
    await openExternal("https://example.org/b");
    expect(open).toHaveBeenCalledWith("https://example.org/b", "_blank", "noopener,noreferrer");
    expect(warned("[xt:external] openUrl failed:")).toBe(true);
  });

  it("binding twice opens once; local paths and other schemes navigate normally", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { bindExternalLinks } = await fresh<typeof import("../../lib/platform/external-link")>("../../lib/platform/external-link");
    document.body.innerHTML =
      '<a id="web" data-external href="HTTPS://example.org/">x</a><a id="local" data-external href="/settings">y</a>' +
      '<a id="mail" data-external href="mailto:a@b.c">z</a><a id="plain" href="https://example.org/">w</a>';
    bindExternalLinks();
    bindExternalLinks(document.body);
    const click = (id: string) => {
      const e = new MouseEvent("click", { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(click("web")).toBe(true);
    await Promise.resolve();
    expect(open).toHaveBeenCalledTimes(1);
    expect(click("local")).toBe(false);
    expect(click("mail")).toBe(false);
    expect(document.getElementById("plain")!.hasAttribute("data-external-bound")).toBe(false);
  });
});

describe("notifications", () => {
  it("asks the host once per page, then sends", async () => {
    installHost({
      "plugin:notification|is_permission_granted": () => false,
      "plugin:notification|request_permission": () => "granted",
      "plugin:notification|notify": () => null,
    });
    const { showNotification } = await fresh<typeof import("../../lib/platform/notify")>("../../lib/platform/notify");
    await showNotification({ title: "T", body: "B" });
    await showNotification({ title: "T2", body: "B2" });
    expect(calls.map(([c]) => c)).toEqual([
      "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission",
      "plugin:notification|notify",
      "plugin:notification|notify",
    ]);
    expect(calls[2]![1]).toEqual({ options: { title: "T", body: "B" } });
  });

  it("a declined request is remembered and nothing is shown", async () => {
    installHost({
      "plugin:notification|is_permission_granted": () => false,
      "plugin:notification|request_permission": () => "default",
      "plugin:notification|notify": () => null,
    });
    const { showNotification } = await fresh<typeof import("../../lib/platform/notify")>("../../lib/platform/notify");
    await showNotification({ title: "T", body: "B" });
    await showNotification({ title: "T", body: "B" });
    expect(calls.map(([c]) => c)).toEqual(["plugin:notification|is_permission_granted", "plugin:notification|request_permission"]);
  });

  it("a failing host check gives no and is asked again next time; never rejects", async () => {
    installHost({});
    const { showNotification } = await fresh<typeof import("../../lib/platform/notify")>("../../lib/platform/notify");
    await expect(showNotification({ title: "T", body: "B" })).resolves.toBeUndefined();
    await showNotification({ title: "T", body: "B" });
    expect(calls.filter(([c]) => c === "plugin:notification|is_permission_granted")).toHaveLength(2);
    expect(warned("[xt:notify]")).toBe(true);
  });

  it("outside the host: the web interface, permission remembered", async () => {
    const shown: Array<[string, unknown]> = [];
    const requestPermission = vi.fn(async () => "granted");
    class FakeNotification {
      static permission = "default";
      static requestPermission = requestPermission;
      constructor(title: string, opts: unknown) {
        shown.push([title, opts]);
      }
    }
    vi.stubGlobal("Notification", FakeNotification);
    const { showNotification } = await fresh<typeof import("../../lib/platform/notify")>("../../lib/platform/notify");
    await showNotification({ title: "Done", body: "Film downloaded" });
    await showNotification({ title: "Done 2", body: "" });
    expect(requestPermission).toHaveBeenCalledOnce();
    expect(shown).toEqual([["Done", { body: "Film downloaded" }], ["Done 2", { body: "" }]]);
  });
});
