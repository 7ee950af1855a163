import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";

export default defineConfig({
  // Svelte islands are compiled for the browser so tests can mount them in happy-dom.
  plugins: [svelte({ hot: false })],
  resolve: process.env.VITEST ? { conditions: ["browser"] } : undefined,
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.ts"],
    globalSetup: ["tests/support/test-ca.ts"],
  },
});
