// The stylesheet pipeline of the page build: global.css through PostCSS with our
// Tailwind config generates the tokens and the utilities the markup uses.
import fs from "node:fs";
import path from "node:path";
import postcss from "postcss";
import { describe, expect, it } from "vitest";
import type { Config } from "tailwindcss";
import { ACCENT_PRESETS } from "../../lib/platform/app-settings";

const web = path.resolve(__dirname, "../..");
const source = path.join(web, "styles", "global.css");

// The build's own configuration files, loaded as the page build loads them.
async function configFile<T>(name: string): Promise<T> {
  const file = path.join(web, name);
  return ((await import(/* @vite-ignore */ file)) as { default: T }).default;
}

async function build(extraMarkup = ""): Promise<string> {
  const postcssConfig = await configFile<{ plugins: Record<string, unknown> }>("postcss.config.mjs");
  const tailwindConfig = await configFile<Config & { content: string[] }>("tailwind.config.mjs");
  const tailwind = (await import("tailwindcss")).default;
  const autoprefixer = (await import("autoprefixer")).default;
  expect(Object.keys(postcssConfig.plugins)).toEqual(["tailwindcss", "autoprefixer"]);
  const content = [...tailwindConfig.content.map((c: string) => path.join(web, c)), { raw: extraMarkup }];
  const out = await postcss([tailwind({ ...tailwindConfig, content }), autoprefixer()]).process(
    fs.readFileSync(source, "utf8"),
    { from: source },
  );
  return out.css;
}

describe("theme stylesheet", async () => {
  const css = await build(
    '<div class="bg-gradient-to-br from-accent to-surface-2 text-on-accent bg-accent-soft text-2xs text-eyebrow ' +
      'tv:p-4 rail-expanded:w-rail-expanded landscape-phone:hidden rounded-xs md:rounded-2xl"></div>',
  );

  it("generates the utilities of the dictionary's markup texts", () => {
    for (const sel of [".border-line\\/60", ".text-\\[0\\.7rem\\]", ".bg-surface-2", ".text-accent", ".font-mono", ".font-medium", ".underline", ".rounded"]) {
      expect(css, sel).toContain(`${sel} {`);
    }
    expect(css).toContain("color-mix(in oklch, var(--color-line) calc(0.6 * 100%), transparent)");
  });

  it("generates token utilities, the custom sizes and the shell variants", () => {
    expect(css).toContain("linear-gradient(to bottom right, var(--tw-gradient-stops))");
    expect(css).toMatch(/\.text-2xs \{\s*font-size: 0\.6875rem;\s*line-height: 1\.3;/);
    expect(css).toMatch(/\.text-eyebrow \{\s*font-size: 0\.6875rem;\s*line-height: 1\.2;\s*letter-spacing: 0\.22em;/);
    expect(css).toContain(":root[data-tv] .tv\\:p-4");
    expect(css).toMatch(/@media \(min-width: 64em\) \{\s*:root:not\(\[data-sidebar-collapsed\]\) \.rail-expanded\\:w-rail-expanded/);
    expect(css).toContain("@media (orientation: landscape) and (max-height: 500px)");
    expect(css).toMatch(/@media \(min-width: 48em\) \{[^}]*\.md\\:rounded-2xl \{\s*border-radius: 1rem;/);
    expect(css).toMatch(/\.rounded-xs \{\s*border-radius: 0\.125rem;/);
  });

  it("defines both schemes' tokens and every accent", () => {
    expect(css).toContain("color-scheme: light dark");
    expect(css).toContain("--color-bg: light-dark(oklch(0.925 0.03 var(--xt-tint-hue)), oklch(16.5% 0.013 255))");
    expect(css).toContain("font-size: calc(clamp(16px, 0.84vw, 48px) * var(--xt-font-scale, 1))");
    for (const accent of ACCENT_PRESETS) {
      expect(css, accent).toContain(`--accent-swatch-${accent}:`);
      if (accent !== "fuchsia") expect(css, accent).toContain(`:root[data-accent="${accent}"]`);
    }
    // Gold letters its accent buttons in the background colour in both schemes.
    expect(css).toMatch(/:root\[data-accent="gold"\] \{[^}]*--xt-on-accent-light: var\(--color-bg\);\s*--xt-on-accent-dark: var\(--color-bg\);/);
    // Lime and teal only in dark.
    expect(css).toMatch(/:root\[data-accent="teal"\] \{[^}]*--xt-on-accent-dark: var\(--color-bg\);\s*\}/);
    expect(css).not.toMatch(/:root\[data-accent="teal"\] \{[^}]*--xt-on-accent-light/);
  });

  it("cuts motion under reduced motion and in performance mode", () => {
    expect(css).toMatch(/@media \(prefers-reduced-motion: reduce\) \{[^}]*animation-duration: 0\.01ms !important;/);
    expect(css).toMatch(/:root\[data-perf-mode="on"\] \*,[\s\S]*?backdrop-filter: none !important;/);
    expect(css).toMatch(/:root\[data-perf-mode="on"\] \.xt-focus-glide \{\s*display: none !important;/);
  });
});
