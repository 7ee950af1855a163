// What the detail and library page files share on top of the harness's session
// helpers (a page script whose error is thrown, a navigation that waits for the
// document, screenshots into build/e2e/): a wait on a read state whose failure
// names the last state seen. Takes a function giving the current session (a
// file may start a new one between cases).
import { sessionHelpers, waitFor } from "./harness.mjs";

export function pageTools(getSession, prefix) {
  const { page, open, shot } = sessionHelpers(getSession, { shots: prefix });
  /** Reads `read()` until `until` holds of it; the timeout's message carries the last reading. */
  async function waitState(read, what, until, ms = 60000) {
    let last = null;
    try {
      return await waitFor(async () => {
        last = await read();
        return until(last) ? last : null;
      }, ms, what);
    } catch (e) {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    }
  }
  return { page, open: (route) => open(route), shot, waitState };
}
