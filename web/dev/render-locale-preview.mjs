// Renders a settings-style preview page (sidebar, setting cards, buttons) filled
// from a locale dictionary and takes headless Chromium screenshots, so labels
// can be checked for clipping and left-over English next to the English page.
// Usage: node dev/render-locale-preview.mjs <out-dir> [en de ar ja hi …]
// Offline: the browser runs with networking features off and loads file:// only.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "esbuild";
import postcss from "postcss";
import tailwind from "tailwindcss";
import config from "../tailwind.config.mjs";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const outDir = path.resolve(process.argv[2] || "locale-preview-out");
const codes = process.argv.slice(3).length ? process.argv.slice(3) : ["en", "de", "ar", "ja", "hi"];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "xt-locale-"));

async function loadLocale(code) {
  const out = path.join(work, `${code}.mjs`);
  await build({ entryPoints: [path.join(web, "locales", `${code}.ts`)], bundle: true, format: "esm", outfile: out, logLevel: "silent" });
  return (await import(pathToFileURL(out).href)).default;
}

const en = await loadLocale("en");
const nav = ["nav.home", "nav.livetv", "nav.movies", "nav.series", "nav.epg", "nav.search", "nav.favorites", "nav.watchlist", "nav.recentlyAdded", "nav.downloads", "nav.settings"];
const groups = Object.keys(en).filter((k) => k.startsWith("settings.group."));
const cards = [
  ["settings.language.label", "settings.language.cardHelper", ["settings.language.system"]],
  ["settings.fontScale.label", "settings.fontScale.helper", ["settings.fontScale.small", "settings.fontScale.default", "settings.fontScale.large", "settings.fontScale.xlarge"]],
  ["settings.density.label", "settings.density.helper", ["settings.density.compact", "settings.density.cozy", "settings.density.comfortable"]],
  ["settings.perfMode.title", "settings.perfMode.helperLong", ["settings.perfMode.on", "settings.perfMode.off"]],
  ["settings.categories.title", "settings.categories.helperLong", []],
  ["settings.favoritesSection.title", "settings.favoritesSection.helperLong", []],
  ["settings.epgTimezone.title", "settings.epgTimezone.offsetLabel", []],
];
const buttons = ["common.save", "common.cancel", "common.delete", "common.retry", "common.refresh", "common.undo", "common.clear"];

const css = (await postcss([tailwind({ ...config, content: [{ raw: "<div></div>" }] })]).process(
  fs.readFileSync(path.join(web, "styles", "global.css"), "utf8"), { from: path.join(web, "styles", "global.css") })).css;
fs.writeFileSync(path.join(work, "global.css"), css);

const esc = (s) => String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;");
const browser = ["chromium", "chromium-browser"].find((b) => { try { execFileSync("which", [b], { stdio: "ignore" }); return true; } catch { return false; } });
if (!browser) throw new Error("no Chromium found (apt-get install chromium)");
fs.mkdirSync(outDir, { recursive: true });

for (const code of codes) {
  const d = code === "en" ? en : await loadLocale(code);
  const t = (k) => esc(d[k] ?? en[k]);
  const rtl = code === "ar" || code === "ur";
  const html = `<!doctype html><html lang="${code}" dir="${rtl ? "rtl" : "ltr"}" data-theme="dark"><head><meta charset="utf-8">
<link rel="stylesheet" href="global.css"><style>
body{margin:0;display:flex;height:100vh;background:#0b0f14;color:#e6edf3;font:14px system-ui,sans-serif}
aside{width:220px;padding:16px 8px;border-inline-end:1px solid #1f2630;flex:none}
aside div{padding:8px 12px;border-radius:8px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
aside div:last-child{background:#1a2230}
nav.groups{width:200px;flex:none;padding:16px 8px}
nav.groups div{padding:6px 10px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;opacity:.8}
main{flex:1;padding:16px 24px;overflow:hidden}
.card{background:#121821;border:1px solid #1f2630;border-radius:12px;padding:12px 16px;margin-bottom:10px;max-width:640px}
.card h3{margin:0 0 4px;font-size:15px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.card p{margin:0 0 8px;opacity:.75;line-height:1.4}
.seg{display:flex;gap:6px;flex-wrap:nowrap}
.seg span,.btn{padding:5px 10px;border-radius:8px;background:#1a2230;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;max-width:130px}
.btns{display:flex;gap:8px;margin-top:12px}
</style></head><body>
<aside>${nav.map((k) => `<div>${t(k)}</div>`).join("")}</aside>
<nav class="groups">${groups.map((k) => `<div>${t(k)}</div>`).join("")}</nav>
<main>${cards.map(([h, p, opts]) => `<div class="card"><h3>${t(h)}</h3><p>${t(p)}</p><div class="seg">${opts.map((o) => `<span>${t(o)}</span>`).join("")}</div></div>`).join("")}
<div class="btns">${buttons.map((k) => `<span class="btn">${t(k)}</span>`).join("")}</div></main></body></html>`;
  const file = path.join(work, `preview-${code}.html`);
  fs.writeFileSync(file, html);
  execFileSync(browser, ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", `--user-data-dir=${path.join(work, "profile")}`, "--hide-scrollbars",
    "--window-size=1300,850", `--screenshot=${path.join(outDir, `locale-${code}.png`)}`, pathToFileURL(file).href], { stdio: "ignore" });
  console.log(path.join(outDir, `locale-${code}.png`));
}
