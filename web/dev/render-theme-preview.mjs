// Renders dev/theme-preview.html with the real stylesheet pipeline and takes
// headless Chromium screenshots of the given variants (scheme-accent).
// Usage: node dev/render-theme-preview.mjs <out-dir> [dark-fuchsia light-teal …]
// Offline: the browser runs with networking features off and loads file:// only.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import postcss from "postcss";
import tailwind from "tailwindcss";
import autoprefixer from "autoprefixer";
import config from "../tailwind.config.mjs";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const outDir = path.resolve(process.argv[2] || "theme-preview-out");
const variants = process.argv.slice(3).length ? process.argv.slice(3) : ["dark-fuchsia", "light-fuchsia", "dark-teal", "light-teal"];

const work = fs.mkdtempSync(path.join(os.tmpdir(), "xt-theme-"));
const page = path.join(work, "theme-preview.html");
fs.copyFileSync(path.join(web, "dev", "theme-preview.html"), page);
const source = fs.readFileSync(path.join(web, "styles", "global.css"), "utf8");
const content = [...config.content.map((c) => path.join(web, c)), page];
const result = await postcss([tailwind({ ...config, content }), autoprefixer()]).process(source, {
  from: path.join(web, "styles", "global.css"),
});
fs.writeFileSync(path.join(work, "theme-preview.css"), result.css);
fs.mkdirSync(outDir, { recursive: true });

const browser = ["chromium", "chromium-browser", "google-chrome"].find((b) => {
  try {
    execFileSync("which", [b], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
});
if (!browser) throw new Error("no Chromium found (apt-get install chromium)");

for (const v of variants) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "xt-chromium-"));
  const png = path.join(outDir, `theme-${v}.png`);
  execFileSync(
    browser,
    [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--hide-scrollbars", `--user-data-dir=${profile}`, "--window-size=1280,800",
      `--screenshot=${png}`, `file://${page}#${v}`,
    ],
    { stdio: "ignore", timeout: 60000 },
  );
  fs.rmSync(profile, { recursive: true, force: true });
  console.log(png);
}
fs.rmSync(work, { recursive: true, force: true });
