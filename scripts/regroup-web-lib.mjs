#!/usr/bin/env node
// Regroups web/lib's flat modules into layer and screen folders and rewrites
// every relative path that names a moved file.
//
//   node scripts/regroup-web-lib.mjs [--dry]
//
// Layers, bottom to top: platform → provider → data → kit → player → cast →
// shell; screen folders sit on top, one per page family. Every file keeps its
// base name; subfolders that already group a page (livetv/, guide/ …) move as
// units. web/tests is mirrored into the same folders.
//
// The rewrite reads every quoted relative path ("./x", "../lib/x.ts?raw") in
// the web project, e2e/ and bench/, resolves it against the file's place before
// the move and, when it names an existing file, writes the path from the
// file's new place to the target's new place. That covers imports, import(),
// import.meta.glob lists, new URL(…, import.meta.url) workers and the paths
// tests read. Paths built from segments (path.join(web, "lib", "x.ts")) and
// esbuild filters (/web\/lib\/x\.ts$/) in e2e/ and bench/ get the folder too.
// Left to hand: template paths (`../locales/${code}`), folder paths tests
// resolve from __dirname ("../public/sounds"), glob patterns with "*", and
// look-ups keyed by the flat name (optional-modules.ts, e2e/page-modules.mjs).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const web = path.join(root, "web");
const lib = path.join(web, "lib");
const tests = path.join(web, "tests");
const dry = process.argv.includes("--dry");

/** Folder of each flat module of web/lib, by base name. */
const groups = {
  // The host door, logging, i18n, storage openers, settings, pure helpers.
  platform:
    "host log i18n idb-open store-file app-settings secret-refs content-language video-scale versions text format debounce retry " +
    "url-auth kinds motion tv-detect tv-keys audio-context clipboard notify external-link discord-rpc codec-hints similar-local " +
    "language-groups episode-title channel-sort tv-grid-filter playlist-text tmdb-match tmdb-season-map update-check optional-modules",
  // Talking to providers and third parties; no user state.
  provider:
    "provider-fetch net-log provider-error connection-test stream-urls xtream-api third-party tmdb xmltv-rules xmltv-scanner " +
    "m3u-parser m3u-serializer catchup tolva-offers changelog stream-diagnostic",
  // What the user owns and what is built from it.
  data:
    "cache creds custom-playlist local-content preferences catalog catalog-worker-url catalog-worker catalog-filter-client live-catalog " +
    "warmup-native account-info epg-data epg-worker epg-pace epg-pack downloads backup backup-snapshot genre-index search-index " +
    "person-search hub-strips because-watched series-seasons tmdb-backfill tmdb-enrich enrichment tvdb-proxy export-m3u " +
    "ambient-manifest m3u-channels logo-fallback diagnostic stream-sniffer morph-detail",
  // UI behaviours any screen may use.
  kit:
    "toast icons confirm-dialog dialog-spatial-nav dialog-styles action-sheet focus focus-glide spatial-navigation " +
    "spatial-navigation-lib.d img-cache back-handler long-press sort-menu ui-sounds haptics tv-dom tv-navigate ambient-color " +
    "ambient-pixels ambient-worker programme-dialog expiration",
  // The player runtime and everything that touches a <video> engine.
  player:
    "player-runtime vod-mount audio-proxy vod-audio-proxy engine-select tv-cast-descriptor stream-headers hevc-extension " +
    "external-player-button quality-badge stream-health stream-health-dialog stream-diagnostic-dialog diagnostic-snapshot " +
    "tv-cast-catchup android-video-launcher",
  // Casting: sender, devices, remote, pill, state feed, receiver discovery.
  cast:
    "tv-cast tv-cast-remote tv-cast-state-feed tv-cast-next tv-cast-episode tv-cast-live tv-cast-picker-panel " +
    "tv-cast-picker-sources tv-cast-channel-list cast-pill cast-sender tv-device-dialog receiver-discovery receiver-shared",
  // The desktop shell, and the dialogs and menus several pages open.
  shell:
    "shell-startup sidebar window-chrome compositing playlist-accent playlist-rows updater-startup whats-new boot-script " +
    "poster-menu hub-card-menu entry-card category-picker add-to-custom-dialog add-from-website-dialog channel-edit-dialog " +
    "diagnostic-bundle offers-card restore-backup tv-input-guard",
  // Screens, one per page family.
  home: "home-page because-strip",
  browse: "catalog-grid-page series-page grid-state grid-view surprise-me",
  detail: "movie-detail series-detail-page detail-core detail-chrome detail-playback drag-scroll",
  guide: "epg-page",
  library: "library-lists library-tile library-editors library-editors-mount",
  settings: "play-on-tv-card receiver-card",
  receiver: "receiver-page receiver-ambient receiver-app-card ambient-handoff",
  docs: "docs-page",
  tv:
    "tv-home tv-live tv-login tv-movies tv-series tv-search tv-downloads tv-plans tv-settings tv-shell tv-playback tv-detail " +
    "tv-rail tv-card tv-focus-glide tv-pending-view catalog-grid movies-detail series-detail router rail-card-menu",
};

/** Subfolders that move as a unit into a folder (the same name stays in place). */
const units = {
  "player-runtime": "player",
  "vod-mount": "player",
  livetv: "livetv",
  guide: "guide",
  settings: "settings",
  login: "login",
  "playlist-editor": "playlist-editor",
  "downloads-page": "downloads-page",
};

/** Test subfolders whose files follow no module name go to this folder. */
const testUnits = { cast: "cast", tv: "tv", livetv: "livetv", player: "player", shell: "shell", updates: "shell" };
/** Tests that name no module, by what they check. */
const testFolders = {
  "catalog-filter": "data",
  "catalog-loading": "data",
  "catalog-warming-indicator": "shell",
  "channel-overrides": "data",
  "detail-pages": "detail",
  dialogs: "kit",
  "dictionary-lint": "platform",
  "expiration-accent": "shell",
  "keyboard-help": "shell",
  "settings-cards": "settings",
  startup: "shell",
  "guide-geometry": "guide",
  "guide-mapping": "guide",
  "guide-now-line": "guide",
  "host-reach": "platform",
  interaction: "kit",
  "local-playlists": "data",
  "locale-picker": "platform",
  "login-form": "login",
  "m3u-export": "data",
  "metadata-equality": "data",
  "playlist-editor": "playlist-editor",
  recommendations: "data",
  "settings-page": "settings",
  sounds: "kit",
  theme: "platform",
  "title-helpers": "platform",
  "title-tags": "platform",
  xmltv: "provider",
};

const rel = (p) => path.relative(root, p);
const walk = (dir, out = []) => {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) {
      if (e.name !== "node_modules" && e.name !== "dist" && e.name !== ".astro") walk(p, out);
    } else out.push(p);
  }
  return out;
};

// ---- where each file goes ----
const folderOf = new Map();
for (const [folder, names] of Object.entries(groups)) for (const n of names.split(/\s+/).filter(Boolean)) folderOf.set(n, folder);

const moves = new Map(); // old absolute path → new absolute path
const moduleFolder = new Map(); // base name → folder (for tests)
for (const e of fs.readdirSync(lib, { withFileTypes: true })) {
  const p = path.join(lib, e.name);
  if (e.isDirectory()) {
    const to = units[e.name];
    if (!to) throw new Error(`web/lib/${e.name}/ has no folder`);
    // A flat module of the same base name wins (tests are named after those).
    for (const f of walk(p)) if (!folderOf.has(path.basename(f).replace(/\.ts$/, ""))) moduleFolder.set(path.basename(f).replace(/\.ts$/, ""), to);
    if (to !== e.name) moves.set(p, path.join(lib, to, e.name));
    continue;
  }
  const base = e.name.replace(/\.ts$/, "");
  const to = folderOf.get(base);
  if (!to) throw new Error(`web/lib/${e.name} has no folder`);
  moduleFolder.set(base, to);
  moves.set(p, path.join(lib, to, e.name));
}
for (const n of folderOf.keys()) if (![...moves.keys()].some((p) => path.basename(p).replace(/\.ts$/, "") === n)) throw new Error(`no module ${n}`);

// Tests: a test named after a module goes to the module's folder.
for (const f of walk(tests)) {
  const r = path.relative(tests, f);
  const parts = r.split(path.sep);
  if (parts[0] === "support" || parts[0] === "fixtures") continue;
  const base = path.basename(f).replace(/\.test\.ts$/, "").replace(/\.ts$/, "");
  let to = moduleFolder.get(base) ?? testFolders[base] ?? (parts.length > 1 ? testUnits[parts[0]] : undefined);
  if (!to && !f.endsWith(".test.ts")) continue; // a helper beside its tests
  if (!to) throw new Error(`web/tests/${r} has no folder`);
  if (path.join(tests, to, path.basename(f)) !== f) moves.set(f, path.join(tests, to, path.basename(f)));
}
// Helpers in test subfolders follow their tests when all of them went to one folder.
for (const f of walk(tests)) {
  if (moves.has(f) || f.endsWith(".test.ts")) continue;
  const parts = path.relative(tests, f).split(path.sep);
  if (parts.length < 2 || parts[0] === "support" || parts[0] === "fixtures") continue;
  const users = new Set();
  for (const t of walk(tests)) {
    if (t.endsWith(".test.ts") && fs.readFileSync(t, "utf8").includes(path.basename(f).replace(/\.ts$/, ""))) users.add(path.dirname(moves.get(t) ?? t));
  }
  const to = users.size === 1 ? path.join([...users][0], path.basename(f)) : path.join(tests, "support", path.basename(f));
  if (to !== f) moves.set(f, to);
}

const newPath = (p) => {
  if (moves.has(p)) return moves.get(p);
  for (const [from, to] of moves) if (p.startsWith(from + path.sep)) return to + p.slice(from.length);
  return p;
};

// ---- rewriting ----
const scope = [
  ...walk(web).filter((f) => !f.includes(`${path.sep}public${path.sep}`) && /\.(ts|mts|js|mjs|svelte|astro)$/.test(f)),
  ...walk(path.join(root, "e2e")).filter((f) => /\.(mjs|js|ts)$/.test(f)),
  ...walk(path.join(root, "bench")).filter((f) => /\.(mjs|js|ts)$/.test(f)),
];

/** The existing file a relative path from `dir` names, or null. */
function target(dir, spec) {
  const bare = spec.replace(/\?.*$/, "");
  const base = path.resolve(dir, bare);
  const tries = [base, base + ".ts", base.replace(/\.js$/, ".ts"), path.join(base, "index.ts")];
  for (const t of tries) if (fs.existsSync(t) && fs.statSync(t).isFile()) return { file: t, tail: bare === spec ? "" : spec.slice(bare.length), exact: t };
  return null;
}

function rewriteText(file, text) {
  // e2e/ and bench/ bundle "./lib/…" from the web project's folder.
  const outside = !file.startsWith(web + path.sep);
  const oldDir = path.dirname(file);
  const newDir = path.dirname(newPath(file));
  let changed = 0;
  const out = text.replace(/(["'`])(\.\.?\/[^"'`\s$]*)\1/g, (whole, q, spec) => {
    if (outside && spec.startsWith("./lib/")) {
      const t = target(web, spec);
      if (!t) return whole;
      const named = spec.endsWith(".ts") ? newPath(t.file) : newPath(t.file).replace(/\.ts$/, "");
      return q + "./" + path.relative(web, named).split(path.sep).join("/") + t.tail + q;
    }
    const t = target(oldDir, spec);
    if (!t) return whole;
    const bare = spec.replace(/\?.*$/, "");
    const to = newPath(t.file);
    // Keep the spelling: with or without the extension, or a folder's index.
    let named = to;
    if (t.file !== path.resolve(oldDir, bare)) {
      if (t.file.endsWith(`${path.sep}index.ts`) && !path.resolve(oldDir, bare).endsWith(".ts")) named = path.dirname(to);
      else if (bare.endsWith(".js")) named = to.replace(/\.ts$/, ".js");
      else named = to.replace(/\.ts$/, "");
    }
    let r = path.relative(newDir, named).split(path.sep).join("/");
    if (!r.startsWith(".")) r = "./" + r;
    if (r === bare) return whole;
    changed++;
    return q + r + t.tail + q;
  });
  return { out, changed };
}

/** e2e and bench: paths built from segments, esbuild filters. */
function rewriteSegments(text) {
  let out = text.replace(/(path\.(?:join|resolve)\([^()]*?["']lib["'],\s*)["']([\w.-]+)\.ts["']/g, (whole, head, name) => {
    const folder = moduleFolder.get(name);
    return folder ? `${head}"${folder}", "${name}.ts"` : whole;
  });
  // /web\/lib\/(a|b)\.ts$/ and /[\\/]web[\\/]lib[\\/]a\.ts$/
  out = out.replace(/(web(\\\/|\[\\\\\/\])lib\2)(\(?[\w|-]+\)?)\\\.ts\$/g, (whole, head, sep, names) => {
    const list = names.replace(/[()]/g, "").split("|");
    if (list.some((n) => !moduleFolder.has(n))) return whole;
    const named = list.map((n) => `${moduleFolder.get(n)}${sep}${n}`);
    return `${head}${list.length > 1 ? `(${named.join("|")})` : named[0]}\\.ts$`;
  });
  return out;
}

const writes = new Map();
let total = 0;
for (const f of scope) {
  const text = fs.readFileSync(f, "utf8");
  let { out, changed } = rewriteText(f, text);
  if (!f.startsWith(web + path.sep)) out = rewriteSegments(out);
  if (out !== text) {
    writes.set(f, out);
    total += changed;
  }
}

if (dry) {
  for (const [from, to] of moves) console.log(`${rel(from)} → ${rel(to)}`);
  console.log(`${moves.size} moves, ${writes.size} files rewritten (${total} paths)`);
  process.exit(0);
}

// Content first (at the old places), then the moves, so history follows the files.
for (const [f, text] of writes) fs.writeFileSync(f, text);
for (const [from, to] of moves) {
  if (from === to) continue;
  fs.mkdirSync(path.dirname(to), { recursive: true });
  execFileSync("git", ["mv", from, to], { cwd: root });
}
console.log(`${moves.size} moves, ${writes.size} files rewritten (${total} paths)`);
