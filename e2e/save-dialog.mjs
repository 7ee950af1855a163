// Answers the program's real GTK save and open dialogs: finds the window under Xvfb,
// types the target path into the name field and confirms.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { scaled, waitFor } from "./harness.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function answerSaveDialog(display, target, ms = 30000) {
  await confirmDialog(display, "Save", ms, async (env) => {
    await run("xdotool", ["key", "ctrl+a"], { env });
    await run("xdotool", ["type", "--delay", "10", target], { env });
    await sleep(300);
  });
}

// Confirms the program's real GTK save dialog as it opened: its folder and the suggested name.
export async function acceptSaveDialog(display, ms = 30000) {
  await confirmDialog(display, "Save", ms, async () => {});
}

// Finds the dialog of that title, lets `fill` type into it, and presses Return until it closes.
async function confirmDialog(display, title, ms, fill) {
  const env = { DISPLAY: display };
  const dialogWindow = async () => {
    try {
      const { stdout } = await run("xdotool", ["search", "--name", `^${title}$`], { env, timeout: scaled(2000) });
      return stdout.trim().split("\n")[0] || null;
    } catch {
      return null;
    }
  };
  const win = await waitFor(dialogWindow, ms, `the ${title.toLowerCase()} dialog`);
  for (let attempt = 0; attempt < 3 && (await dialogWindow()); attempt++) {
    await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
    await run("xdotool", ["windowfocus", "--sync", win], { env }).catch(() => {});
    await sleep(500);
    await fill(env);
    await run("xdotool", ["key", "Return"], { env });
    await waitFor(async () => !(await dialogWindow()), 3000, "the dialog to close").catch(() => {});
  }
}

// Answers the program's real GTK open dialog: the location field (Ctrl+L) takes
// the path of the file to open, Return confirms.
export async function answerOpenDialog(display, target, ms = 30000) {
  await confirmDialog(display, "Open", ms, async (env) => {
    await run("xdotool", ["key", "ctrl+l"], { env });
    await sleep(200);
    await run("xdotool", ["key", "ctrl+a"], { env });
    await run("xdotool", ["type", "--delay", "10", target], { env });
    await sleep(300);
  });
}
