// A Vite bundle of web/dev/player-harness.ts (the player runtime on
// window.xtPlayer), injected into tolva://localhost/ by the player e2e files.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "web");
const require = createRequire(path.join(web, "package.json"));

export async function buildPlayerBundle() {
  const out = mkdtempSync(path.join(os.tmpdir(), "xt-player-bundle-"));
  const { build } = await import(require.resolve("vite"));
  const { svelte } = await import(pathToFileURL(path.join(web, "node_modules", "@sveltejs", "vite-plugin-svelte", "src", "index.js")).href);
  await build({
    configFile: false,
    root: web,
    logLevel: "error",
    plugins: [svelte({ hot: false })],
    build: {
      outDir: out,
      cssCodeSplit: false,
      lib: { entry: path.join(web, "dev", "player-harness.ts"), formats: ["iife"], name: "xtPlayerHarness", fileName: () => "player.js" },
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  });
  const js = readFileSync(path.join(out, "player.js"), "utf8");
  // Vite names the one stylesheet after the entry or "style.css", by version.
  const css = readdirSync(out)
    .filter((f) => f.endsWith(".css"))
    .map((f) => readFileSync(path.join(out, f), "utf8"))
    .join("\n");
  rmSync(out, { recursive: true, force: true });
  return { js, css };
}
