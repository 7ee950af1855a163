import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startDataCards } from "../../lib/settings/cards-data";
import { logger } from "../../lib/platform/log";

const pickError = (name: string, message: string) => Object.assign(new Error(message), { name });

let failure: unknown;
beforeEach(() => {
  document.body.innerHTML =
    '<span id="downloads-availability"></span><input id="download-dir-input"><span id="download-dir-value"></span>' +
    '<button id="download-dir-pick">Choose</button><button id="download-dir-clear">Clear</button>';
  window.__XT_HOST__ = {
    invoke: vi.fn(async (cmd: string) => {
      if (cmd === "plugin:dialog|open") throw failure;
      throw new Error(`no ${cmd} here`);
    }),
    listen: async () => () => {},
    windowLabel: "main",
    webviewLabel: "main",
  };
  vi.spyOn(logger, "warn").mockImplementation(() => {});
});
afterEach(() => {
  delete window.__XT_HOST__;
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const toast = () => {
  const t = [...document.querySelectorAll<HTMLElement>(".xt-toast")].at(-1);
  return t && { title: t.querySelector(".xt-toast__title")?.textContent, desc: t.querySelector(".xt-toast__desc")?.textContent, error: t.classList.contains("xt-toast--error") };
};
const choose = async () => {
  const pick = document.getElementById("download-dir-pick") as HTMLButtonElement;
  pick.click();
  await vi.waitFor(() => expect(pick.hasAttribute("data-loading")).toBe(false));
  return pick;
};

describe("download folder: Choose", () => {
  it("no folder picker on the device: the button stays off and a toast says where downloads go", async () => {
    failure = pickError("NoDirectoryPickerError", "no picker");
    const error = vi.spyOn(logger, "error").mockImplementation(() => {});
    startDataCards();
    const pick = await choose();
    expect(pick.disabled).toBe(true);
    expect(toast()).toEqual({ title: "This device has no folder picker", desc: "Downloads are saved to the Downloads folder instead.", error: false });
    expect(error).not.toHaveBeenCalledWith("[settings] folder picker failed:", expect.anything());
  });

  it("any other failure is logged and shown as an error toast; the button comes back", async () => {
    failure = pickError("Error", "dialog crashed");
    const error = vi.spyOn(logger, "error").mockImplementation(() => {});
    startDataCards();
    const pick = await choose();
    expect(pick.disabled).toBe(false);
    expect(toast()).toEqual({ title: "Couldn't open folder picker", desc: "dialog crashed", error: true });
    expect(error).toHaveBeenCalledWith("[settings] folder picker failed:", failure);
  });
});
