// Bundles page modules from web/lib with esbuild and runs them in the page of
// the real program, so e2e tests can call a module that no page imports yet.
// The bundle sets window.__xtModules = { <name>: module namespace, … }.
import { existsSync, readdirSync } from "node:fs";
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

/**
 * Vite's import.meta.glob in web/lib becomes a table of dynamic imports, which
 * esbuild bundles in place (the catalogue loader of epg-data, optional modules).
 */
export const globImports = {
  name: "glob-imports",
  setup(build) {
    build.onLoad({ filter: /web\/lib\/.+\.ts$/ }, async (args) => {
      const text = await readFile(args.path, "utf8");
      if (!text.includes("import.meta.glob")) return undefined;
      const dir = path.dirname(args.path);
      // Only the named files that exist (an optional module may not be in the tree yet).
      const files = (list) => [...list.matchAll(/"([^"]+)"/g)].map(([, f]) => f).filter((f) => existsSync(path.join(dir, f)));
      return {
        contents: text.replace(/import\.meta\.glob\(\[?([^)\]]*)\]?\)/g, (_, list) =>
          `({${files(list).map((f) => `${JSON.stringify(f)}: () => import(${JSON.stringify(f)})`).join(", ")}})`,
        ),
        loader: "ts",
      };
    });
  },
};

/** web/lib's modules by base name ("creds" → web/lib/data/creds.ts); a name used twice maps to null. */
let byName;
function modulePath(name) {
  if (name.includes("/")) return path.join(web, "lib", name + ".ts");
  if (!byName) {
    byName = new Map();
    for (const e of readdirSync(path.join(web, "lib"), { recursive: true, withFileTypes: true })) {
      if (!e.isFile() || !e.name.endsWith(".ts")) continue;
      const base = e.name.slice(0, -".ts".length);
      byName.set(base, byName.has(base) ? null : path.join(e.parentPath, e.name));
    }
  }
  const found = byName.get(name);
  if (!found) throw new Error(`web/lib has ${found === null ? "more than one" : "no"} module "${name}"; name it by its path`);
  return found;
}

/**
 * Bundles the named modules: base names ("creds", "tv-cast") or, for a base
 * name two folders use, paths relative to web/lib without ".ts" ("livetv/state").
 * `options.plugins` adds esbuild plugins (e.g. to stand in for one module).
 */
export async function bundleModules(names, options = {}) {
  const esbuild = require("esbuild");
  const entry =
    names.map((n, i) => `import * as m${i} from ${JSON.stringify(modulePath(n))};`).join("\n") +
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
    plugins: [...(options.plugins ?? []), globImports, rawImports],
  });
  return out.outputFiles[0].text;
}

/** Runs the bundle in the driver's current page (again after every navigation). */
export async function loadModules(driver, bundle) {
  await driver.executeScript(bundle);
}

/**
 * The offers module's build settings, as a build configured with them would have them
 * (this test build has none), for a bundle of modules that read them.
 */
export function offersSettings(env) {
  return {
    name: "offers-settings",
    setup(build) {
      // Svelte components are the pages' own; a bundled module gets an empty stand-in.
      build.onResolve({ filter: /\.svelte$/ }, (args) => ({ path: args.path, namespace: "unused-component" }));
      build.onLoad({ filter: /.*/, namespace: "unused-component" }, () => ({ contents: "export default null;", loader: "js" }));
      // Style sheets are the page's own (the real view module brought them).
      build.onResolve({ filter: /\.css$/ }, (args) => ({ path: args.path, namespace: "page-style" }));
      build.onLoad({ filter: /.*/, namespace: "page-style" }, () => ({ contents: "", loader: "js" }));
      build.onLoad({ filter: /web\/lib\/provider\/tolva-offers\.ts$/ }, async (args) => {
        const text = await readFile(args.path, "utf8");
        const read = "const env = (import.meta.env ?? {}) as Record<string, unknown>;";
        if (!text.includes(read)) throw new Error("tolva-offers no longer reads its build settings from import.meta.env");
        return { contents: text.replace(read, `const env = ${JSON.stringify(env)} as Record<string, unknown>;`), loader: "ts" };
      });
    },
  };
}
