// The import graph of web/lib keeps one direction: layer folders import only
// layers below them, a screen imports the shell and the layers but never
// another screen, no files form a circle, and nothing imports web/components.
// Arrows are static imports and re-exports (types too), import() and the
// workers' new URL(…, import.meta.url).
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const lib = path.join(web, "lib");

/** Bottom to top; each may import only the ones before it. */
const LAYERS = ["platform", "provider", "data", "kit", "player", "cast", "shell"];
/** One per page family, above every layer. */
const SCREENS = ["home", "browse", "detail", "guide", "library", "livetv", "login", "playlist-editor", "downloads-page", "settings", "receiver", "docs", "tv"];
const MAX_FILES_PER_FOLDER = 40;

type Arrow = { from: string; to: string; spec: string; line: number };

const modules = readdirSync(lib, { recursive: true, withFileTypes: true })
  .filter((e) => e.isFile() && e.name.endsWith(".ts"))
  .map((e) => path.relative(lib, path.join(e.parentPath, e.name)).split(path.sep).join("/"))
  .sort();
const known = new Set(modules);

function resolveIn(from: string, spec: string): string | null {
  const bare = spec.replace(/\?.*$/, "");
  const abs = path.resolve(path.dirname(path.join(lib, from)), bare);
  const r = path.relative(lib, abs).split(path.sep).join("/");
  for (const c of [r, `${r}.ts`, r.replace(/\.js$/, ".ts"), `${r}/index.ts`]) if (known.has(c)) return c;
  return r.startsWith("..") ? path.relative(web, abs).split(path.sep).join("/") : null;
}

const arrows: Arrow[] = [];
const outside: Arrow[] = [];
for (const file of modules) {
  const text = readFileSync(path.join(lib, file), "utf8");
  const lineAt = (pos: number) => text.slice(0, pos).split("\n").length;
  const specs: { spec: string; pos: number }[] = ts
    .preProcessFile(text, true, true)
    .importedFiles.map((f) => ({ spec: f.fileName, pos: f.pos }));
  // Workers: new URL("./x-worker.ts", import.meta.url), outside comments.
  const code = text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " ")).replace(/(^|[^:"'`])\/\/.*$/gm, (c, p) => p + " ".repeat(c.length - p.length));
  for (const m of code.matchAll(/new URL\(\s*["']([^"']+)["']\s*,\s*import\.meta\.url/g)) specs.push({ spec: m[1], pos: m.index! });
  for (const { spec, pos } of specs) {
    if (!spec.startsWith(".")) continue;
    const to = resolveIn(file, spec);
    if (to === null) continue;
    const arrow = { from: file, to, spec, line: lineAt(pos) };
    if (known.has(to)) arrows.push(arrow);
    else if (to.startsWith("components/")) outside.push(arrow);
  }
}

const folderOf = (file: string) => (file.includes("/") ? file.slice(0, file.indexOf("/")) : "");
const rank = (folder: string) => (LAYERS.includes(folder) ? LAYERS.indexOf(folder) : SCREENS.includes(folder) ? LAYERS.length : -1);
const show = (a: Arrow) => `  web/lib/${a.from}:${a.line} imports "${a.spec}" (web/lib/${a.to})`;

const upward = arrows.filter((a) => {
  const from = folderOf(a.from);
  const to = folderOf(a.to);
  return from !== to && rank(to) >= rank(from) && !(SCREENS.includes(from) && SCREENS.includes(to));
});
const screenToScreen = arrows.filter((a) => folderOf(a.from) !== folderOf(a.to) && SCREENS.includes(folderOf(a.from)) && SCREENS.includes(folderOf(a.to)));

/** Circles as strongly connected components of the file graph, each shown as one closed path. */
function circles(): string[][] {
  const next = new Map<string, string[]>();
  for (const a of arrows) next.set(a.from, [...(next.get(a.from) ?? []), a.to]);
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  let counter = 0;
  const visit = (v: string) => {
    index.set(v, counter);
    low.set(v, counter++);
    stack.push(v);
    onStack.add(v);
    for (const w of next.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) !== index.get(v)) return;
    const part: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      part.push(w);
    } while (w !== v);
    const self = (next.get(v) ?? []).includes(v);
    if (part.length > 1 || self) found.push(part.sort());
  };
  for (const m of modules) if (!index.has(m)) visit(m);
  return found;
}

/** One closed path through a component: from its first file back to it, by breadth-first search. */
function loopOf(part: string[]): Arrow[] {
  const inside = new Set(part);
  const start = part[0];
  const came = new Map<string, Arrow>();
  const queue = [start];
  while (queue.length) {
    const v = queue.shift()!;
    for (const a of arrows) {
      if (a.from !== v || !inside.has(a.to)) continue;
      if (a.to === start) {
        const path: Arrow[] = [a];
        for (let at = v; at !== start; at = came.get(at)!.from) path.unshift(came.get(at)!);
        return path;
      }
      if (!came.has(a.to)) {
        came.set(a.to, a);
        queue.push(a.to);
      }
    }
  }
  return [];
}

describe("web/lib import graph", () => {
  const loops = circles();
  it("has every module in a layer or screen folder", () => {
    const loose = modules.filter((m) => rank(folderOf(m)) < 0);
    expect(loose, `modules outside the folders:\n${loose.map((m) => `  web/lib/${m}`).join("\n")}`).toEqual([]);
  });

  it("imports nothing from web/components", () => {
    expect(outside.map(show), `web/lib imports web/components:\n${outside.map(show).join("\n")}`).toEqual([]);
  });

  it("has no arrow running up", () => {
    expect(upward.map(show), `arrows to a folder above:\n${upward.map(show).join("\n")}`).toEqual([]);
  });

  it("has no screen importing another screen", () => {
    expect(screenToScreen.map(show), `screens importing screens:\n${screenToScreen.map(show).join("\n")}`).toEqual([]);
  });

  it("has no circle", () => {
    const text = loops.map((part, i) => `circle ${i + 1} (${part.length} files):\n${loopOf(part).map(show).join("\n")}`).join("\n");
    expect(loops.length, text).toBe(0);
  });

  it("says what each folder is and keeps folders small", () => {
    const folders = new Map<string, string[]>();
    for (const m of modules) folders.set(path.posix.dirname(m), [...(folders.get(path.posix.dirname(m)) ?? []), m]);
    const big = [...folders].filter(([, files]) => files.length > MAX_FILES_PER_FOLDER).map(([f, files]) => `  web/lib/${f}: ${files.length}`);
    expect(big, `folders over ${MAX_FILES_PER_FOLDER} modules:\n${big.join("\n")}`).toEqual([]);
    const top = [...LAYERS, ...SCREENS];
    const index = (f: string) => path.join(lib, f, "index.ts");
    const unsaid = top.filter((f) => !existsSync(index(f)) || !/^\s*(\/\/|\/\*)/.test(readFileSync(index(f), "utf8")));
    expect(unsaid, "folders whose index.ts does not open with what the folder is").toEqual([]);
  });

  it("keeps every bare module name the e2e and bench files bundle by to one module", () => {
    // e2e/page-modules.mjs finds a module by its base name; a second file of that name makes the name ambiguous.
    const byBase = new Map<string, string[]>();
    for (const m of modules) {
      const base = path.posix.basename(m, ".ts");
      byBase.set(base, [...(byBase.get(base) ?? []), m]);
    }
    const repo = path.resolve(web, "..");
    const users = ["e2e", "bench"].flatMap((d) =>
      readdirSync(path.join(repo, d)).filter((f) => f.endsWith(".mjs")).map((f) => path.join(repo, d, f)),
    );
    const ambiguous: string[] = [];
    for (const file of users) {
      const text = readFileSync(file, "utf8");
      for (const list of text.matchAll(/(?:bundleModules\(|MODULES\s*=\s*)\[([^\]]*)\]/g)) {
        for (const [, name] of list[1]!.matchAll(/["']([\w./-]+)["']/g)) {
          if (!name!.includes("/") && (byBase.get(name!)?.length ?? 0) > 1) ambiguous.push(`  ${path.relative(repo, file)}: "${name}" is ${byBase.get(name!)!.join(", ")}`);
        }
      }
    }
    expect(ambiguous, `bare names that more than one module has:\n${ambiguous.join("\n")}`).toEqual([]);
  });

  it("reports its counts", () => {
    console.log(`web/lib: ${modules.length} modules, ${arrows.length} arrows; ${loops.length} circles, ${upward.length} upward arrows, ${screenToScreen.length} screen-to-screen arrows`);
  });
});
