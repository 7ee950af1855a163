// Draws the brand marks as SVG and renders the PNG assets with headless Chromium
// (offline: networking features off, file:// only), then packs favicon.ico.
// Usage: node dev/make-brand.mjs [public-dir]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const pub = path.resolve(process.argv[2] || path.join(web, "public"));

const ACCENT = "#e8483a";
const ACCENT_DEEP = "#b8281f";

// The emblem: a rounded tile in the accent colour holding a play mark cut like a "T".
const emblem = (size) => `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 64 64">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${ACCENT}"/><stop offset="1" stop-color="${ACCENT_DEEP}"/></linearGradient></defs>
  <rect x="2" y="2" width="60" height="60" rx="15" fill="url(#g)"/>
  <path d="M16 17h32v8H36v23h-8V25H16z" fill="#fff"/>
  <path d="M38 31l11 7.5-11 7.5z" fill="#fff" opacity="0.92"/>
</svg>`;

const logo = `<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="400" viewBox="0 0 1200 400">
  <g transform="translate(40 60) scale(4.375)">${emblem(64).replace(/^<svg[^>]*>|<\/svg>$/g, "")}</g>
  <text x="370" y="262" font-family="DejaVu Sans, Liberation Sans, Arial, sans-serif" font-weight="700" font-size="190" letter-spacing="-6" fill="${ACCENT}">Tolva</text>
  <text x="945" y="262" font-family="DejaVu Sans, Liberation Sans, Arial, sans-serif" font-weight="600" font-size="84" letter-spacing="4" fill="#8a94a3">IPTV</text>
</svg>`;

const browser = ["chromium", "chromium-browser", "google-chrome"].find((b) => {
  try {
    execFileSync("which", [b], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
});
if (!browser) throw new Error("no Chromium found (apt-get install chromium)");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "xt-brand-"));
function render(svg, width, height, out) {
  const page = path.join(work, "mark.html");
  fs.writeFileSync(
    page,
    `<!doctype html><html><head><style>html,body{margin:0;background:transparent;overflow:hidden}svg{display:block;width:${width}px;height:${height}px}</style></head><body>${svg}</body></html>`,
  );
  const profile = fs.mkdtempSync(path.join(work, "profile-"));
  fs.mkdirSync(path.dirname(out), { recursive: true });
  execFileSync(
    browser,
    [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--hide-scrollbars", "--force-device-scale-factor=1",
      "--default-background-color=00000000", `--user-data-dir=${profile}`, `--window-size=${width},${height}`,
      `--screenshot=${out}`, `file://${page}`,
    ],
    { stdio: "ignore", timeout: 60000 },
  );
  console.log(out);
  return fs.readFileSync(out);
}

render(logo, 1200, 400, path.join(pub, "brand", "tolva-logo.png"));
render(emblem(128), 128, 128, path.join(pub, "brand", "tolva-emblem.png"));
for (const s of [180, 256, 512]) render(emblem(s), s, s, path.join(pub, "icons", `icon-${s}.png`));
const png32 = render(emblem(32), 32, 32, path.join(pub, "favicon-32.png"));
const png16 = render(emblem(16), 16, 16, path.join(work, "favicon-16.png"));
const png48 = render(emblem(48), 48, 48, path.join(work, "favicon-48.png"));

// favicon.ico: an icon directory whose images are stored as PNG.
const images = [[16, png16], [32, png32], [48, png48]];
const dir = Buffer.alloc(6 + 16 * images.length);
dir.writeUInt16LE(0, 0);
dir.writeUInt16LE(1, 2);
dir.writeUInt16LE(images.length, 4);
let offset = dir.length;
images.forEach(([size, data], i) => {
  const at = 6 + 16 * i;
  dir.writeUInt8(size, at);
  dir.writeUInt8(size, at + 1);
  dir.writeUInt8(0, at + 2);
  dir.writeUInt8(0, at + 3);
  dir.writeUInt16LE(1, at + 4);
  dir.writeUInt16LE(32, at + 6);
  dir.writeUInt32LE(data.length, at + 8);
  dir.writeUInt32LE(offset, at + 12);
  offset += data.length;
});
fs.writeFileSync(path.join(pub, "favicon.ico"), Buffer.concat([dir, ...images.map(([, d]) => d)]));
console.log(path.join(pub, "favicon.ico"));
fs.rmSync(work, { recursive: true, force: true });
