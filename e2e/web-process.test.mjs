// A page whose web process stops answering (its main thread blocked, as inside
// a media pipeline that deadlocked on a seek) is not left frozen: past the
// limit the program restarts the web process and loads the page again. The
// limit is shortened to 5 s here (TOLVA_WEB_UNRESPONSIVE_MS); the session of
// the automation driver ends with the lost process, so the program's own log
// tells what happened.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { inPage, programLogLines, scaled, startSession, waitFor } from "./harness.mjs";

let session;

before(async () => {
  session = await startSession({ env: { TOLVA_WEB_UNRESPONSIVE_MS: "5000" } });
});

after(async () => {
  await session?.close();
});

describe("a web process that stops answering", () => {
  test("is restarted after the limit and its page loaded again", async () => {
    await session.driver.get("tolva://localhost/settings");
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", scaled(30000), "the settings page");
    // The program's own lines about its web views, and the lines the pages log (their source is "webview").
    const log = () => programLogLines(session.user, /\[webview\]/, 400);
    const fromPage = (l) => /\]\[webview\]\[/.test(l);
    await waitFor(() => log().some(fromPage), scaled(30000), "a line from the page");
    const before = log().length;
    // A script that never ends: the page's main thread answers nothing from now on.
    session.driver.executeScript("setTimeout(() => { for (;;) {} }, 50); return 0;").catch(() => {});
    const lines = await waitFor(() => {
      const l = log().slice(before);
      const restart = l.findIndex((x) => /has not answered for 5 s; restarting it/.test(x));
      const again = l.findIndex((x) => /loading the page of web view main again in a new web process/.test(x));
      const started = l.findIndex((x, i) => i > again && fromPage(x));
      return restart >= 0 && again > restart && started > again ? l : null;
    }, scaled(60000), "the restart, and the page logging again from its new process").catch((e) => {
      throw new Error(`${e.message}:\n${log().slice(before).join("\n")}`);
    });
    assert.ok(lines.some((l) => /web view main was terminated/.test(l)), lines.join("\n"));
  });
});
