// Answers the program's real GTK save and open dialogs: finds the window under Xvfb,
// types the target path into the name field and confirms.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { scaled, waitFor } from "./harness.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function answerSaveDialog(display, target, ms = 30000) {
  const env = { DISPLAY: display };
  const dialogWindow = async () => {
    try {
      const { stdout } = await run("xdotool", ["search", "--name", "^Save$"], { env, timeout: scaled(2000) });
      return stdout.trim().split("\n")[0] || null;
    } catch {
      return null;
    }
  };
  const win = await waitFor(dialogWindow, ms, "the save dialog");
  for (let attempt = 0; attempt < 3 && (await dialogWindow()); attempt++) {
    await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
    await run("xdotool", ["windowfocus", "--sync", win], { env }).catch(() => {});
    await sleep(500);
    await run("xdotool", ["key", "ctrl+a"], { env });
    await run("xdotool", ["type", "--delay", "10", target], { env });
    await sleep(300);
    await run("xdotool", ["key", "Return"], { env });
    await waitFor(async () => !(await dialogWindow()), 3000, "the dialog to close").catch(() => {});
  }
}

// Confirms the program's real GTK save dialog as it opened: its folder and the suggested name.
export async function acceptSaveDialog(display, ms = 30000) {
  const env = { DISPLAY: display };
  const dialogWindow = async () => {
    try {
      const { stdout } = await run("xdotool", ["search", "--name", "^Save$"], { env, timeout: scaled(2000) });
      return stdout.trim().split("\n")[0] || null;
    } catch {
      return null;
    }
  };
  const win = await waitFor(dialogWindow, ms, "the save dialog");
  for (let attempt = 0; attempt < 3 && (await dialogWindow()); attempt++) {
    await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
    await run("xdotool", ["windowfocus", "--sync", win], { env }).catch(() => {});
    await sleep(500);
    await run("xdotool", ["key", "Return"], { env });
    await waitFor(async () => !(await dialogWindow()), 3000, "the dialog to close").catch(() => {});
  }
}

// Answers the program's real GTK open dialog: the location field (Ctrl+L) takes
// the path of the file to open, Return confirms.
export async function answerOpenDialog(display, target, ms = 30000) {
  const env = { DISPLAY: display };
  const dialogWindow = async () => {
    try {
      const { stdout } = await run("xdotool", ["search", "--name", "^Open$"], { env, timeout: scaled(2000) });
      return stdout.trim().split("\n")[0] || null;
    } catch {
      return null;
    }
  };
  const win = await waitFor(dialogWindow, ms, "the open dialog");
  for (let attempt = 0; attempt < 3 && (await dialogWindow()); attempt++) {
    await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
    await run("xdotool", ["windowfocus", "--sync", win], { env }).catch(() => {});
    await sleep(500);
    await run("xdotool", ["key", "ctrl+l"], { env });
    await sleep(200);
    await run("xdotool", ["key", "ctrl+a"], { env });
    await run("xdotool", ["type", "--delay", "10", target], { env });
    await sleep(300);
    await run("xdotool", ["key", "Return"], { env });
    await waitFor(async () => !(await dialogWindow()), 3000, "the dialog to close").catch(() => {});
  }
}
