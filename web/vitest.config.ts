import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { fileURLToPath } from "node:url";
import { availableParallelism } from "node:os";
import { timeScale } from "./tests/support/time-scale";

export default defineConfig({
  // Svelte islands are compiled for the browser so tests can mount them in happy-dom.
  plugins: [svelte({ hot: false })],
  resolve: process.env.VITEST
    ? {
        conditions: ["browser"],
        // The client router (TV page swaps) imports a module the Astro build makes; tests get its static-build value.
        alias: { "virtual:astro:adapter-config/client": fileURLToPath(new URL("./tests/support/astro-adapter-config.ts", import.meta.url)) },
      }
    : undefined,
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.ts"],
    // Most files wait on sockets, child processes and timers rather than compute, so even two cores
    // keep four worker processes busy (vitest's own default, cores - 1, is one worker there).
    pool: "forks",
    maxWorkers: Math.max(4, availableParallelism() - 1),
    // Real sockets and catalogues of 100,000 records: 5 s is too little on a loaded 2-core machine.
    testTimeout: Math.round(30_000 * timeScale),
    hookTimeout: Math.round(30_000 * timeScale),
    globalSetup: ["tests/support/test-ca.ts"],
    setupFiles: ["tests/support/loopback-only.ts", "tests/support/stretch-waits.ts"],
    // Processed by Vite, so the alias above reaches the client router's own import.
    server: { deps: { inline: [/astro[\\/]dist[\\/](transitions|virtual-modules)/] } },
  },
});
