// Bundles page modules from web/lib with esbuild and runs them in the page of
// the real program, so e2e tests can call a module that no page imports yet.
// The bundle sets window.__xtModules = { <name>: module namespace, … }.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "..", "web");
const require = createRequire(path.join(web, "package.json"));

// Vite's "?raw" imports (the icon glyphs) become the file's text.
const rawImports = {
  name: "raw",
  setup(build) {
    build.onResolve({ filter: /\?raw$/ }, async (args) => {
      const found = await build.resolve(args.path.slice(0, -"?raw".length), { resolveDir: args.resolveDir, kind: args.kind });
      return found.errors.length ? { errors: found.errors } : { path: found.path, namespace: "raw" };
    });
    build.onLoad({ filter: /.*/, namespace: "raw" }, async (args) => ({
      contents: await readFile(args.path, "utf8"),
      loader: "text",
    }));
  },
};

/** Bundles the named modules (paths relative to web/lib, without ".ts"). */
export async function bundleModules(names) {
  const esbuild = require("esbuild");
  const entry =
    names.map((n, i) => `import * as m${i} from ${JSON.stringify(path.join(web, "lib", n + ".ts"))};`).join("\n") +
    `\nwindow.__xtModules = Object.assign(window.__xtModules || {}, {${names
      .map((n, i) => `${JSON.stringify(n)}: m${i}`)
      .join(", ")}});\n`;
  const out = await esbuild.build({
    stdin: { contents: entry, resolveDir: web, loader: "ts" },
    bundle: true,
    format: "iife",
    target: "es2022",
    write: false,
    logLevel: "silent",
    plugins: [rawImports],
  });
  return out.outputFiles[0].text;
}

/** Runs the bundle in the driver's current page (again after every navigation). */
export async function loadModules(driver, bundle) {
  await driver.executeScript(bundle);
}
