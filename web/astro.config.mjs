import { defineConfig } from "astro/config";
import svelte from "@astrojs/svelte";

// Static build embedded in the executable. The CMake build passes the output folder.
export default defineConfig({
  srcDir: "./",
  publicDir: "./public",
  outDir: process.env.TOLVA_WEB_OUT || "./dist",
  output: "static",
  build: { format: "directory", assets: "_astro" },
  integrations: [svelte()],
  devToolbar: { enabled: false },
  telemetry: false,
  // Workers are module workers, like the pages.
  vite: { build: { target: ["es2022", "safari16"] }, worker: { format: "es" } },
});
