// Screenshots of the built start page with the window chrome, toasts and the
// confirm dialog, dark and light, in headless Chromium. The page is served from
// 127.0.0.1 only; a stand-in host object makes the page draw the desktop chrome.
// Usage: node dev/render-kit-preview.mjs <out-dir>   (after `npx astro build`)
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const dist = path.join(web, "dist");
const outDir = path.resolve(process.argv[2] || "kit-preview-out");
if (!fs.existsSync(path.join(dist, "index.html"))) throw new Error("build the pages first (npx astro build)");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "xt-kit-"));
await build({
  configFile: false,
  root: web,
  logLevel: "error",
  build: {
    outDir: work,
    emptyOutDir: false,
    lib: { entry: path.join(web, "dev", "kit-preview.ts"), formats: ["es"], fileName: () => "kit-preview.js" },
  },
});
const bundle = fs.readFileSync(path.join(work, "kit-preview.js"), "utf8");

const prelude = (scheme) => `<script>
localStorage.setItem("xt_theme", ${JSON.stringify(scheme)});
window.__XT_HOST__ = { windowLabel: "main", webviewLabel: "main",
  invoke: (cmd) => Promise.resolve(cmd.endsWith("is_maximized") || cmd.endsWith("is_fullscreen") ? false : null),
  listen: () => Promise.resolve(() => {}) };
</script>`;

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".ico": "image/x-icon", ".woff2": "font/woff2" };
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  if (url.pathname === "/" || url.pathname === "/index.html") {
    const scheme = url.searchParams.get("scheme") === "light" ? "light" : "dark";
    const html = fs
      .readFileSync(path.join(dist, "index.html"), "utf8")
      .replace('<meta charset="utf-8">', `<meta charset="utf-8">${prelude(scheme)}`)
      .replace("</body>", `<script type="module">${bundle.replace(/<\/script/g, "<\\/script")}</script></body>`);
    res.writeHead(200, { "content-type": "text/html" });
    return res.end(html);
  }
  const file = path.join(dist, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ""));
  if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const port = server.address().port;

fs.mkdirSync(outDir, { recursive: true });
for (const scheme of ["dark", "light"]) {
  const profile = fs.mkdtempSync(path.join(work, "profile-"));
  const png = path.join(outDir, `kit-${scheme}.png`);
  await new Promise((resolve, reject) => {
    execFile(
        "chromium",
        [
          "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
          "--disable-sync", "--no-first-run", "--hide-scrollbars", `--user-data-dir=${profile}`, "--window-size=1300,850",
          "--virtual-time-budget=3000", `--screenshot=${png}`, `http://127.0.0.1:${port}/?scheme=${scheme}`,
        ],
        { timeout: 60000 },
        (err) => (err ? reject(err) : resolve()),
    );
  });
  console.log(png);
}
server.close();
fs.rmSync(work, { recursive: true, force: true });
