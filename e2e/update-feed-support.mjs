// Bundling help for the update and release-notes modules: their feed address
// (a build setting, empty in the shipped build) set to a feed on 127.0.0.1,
// and the start-up update's own call at import removed so a test runs it when ready.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";

export function feedAddress(url) {
  return {
    name: "feed-address",
    setup(build) {
      build.onLoad({ filter: /web\/lib\/(platform\/update-check|shell\/updater-startup)\.ts$/ }, async (args) => {
        let text = await readFile(args.path, "utf8");
        if (args.path.endsWith("update-check.ts")) {
          const read = "(import.meta.env?.PUBLIC_XT_UPDATE_FEED_URL as string | undefined)";
          assert.ok(text.includes(read), "update-check reads its feed address from the build settings");
          text = text.replace(read, JSON.stringify(url));
        } else {
          assert.ok(/^void runStartupUpdate\(\);$/m.test(text), "updater-startup runs itself at import");
          text = text.replace(/^void runStartupUpdate\(\);$/m, "");
        }
        return { contents: text, loader: "ts" };
      });
    },
  };
}
