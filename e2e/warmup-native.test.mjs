// The native warm-up bridge in the real program against the fake provider: an
// Xtream playlist whose primary server is down warms through its mirror, each
// kind's staged files are read and acknowledged once, the cache holds the
// catalogue and the page pins the winning mirror; a page opened while the job
// runs joins it instead of starting one; an M3U playlist warms natively too.
// Every host command the page modules send is recorded (in sessionStorage, so
// the record outlives a navigation) by a bundle whose host module wraps invoke.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inPage, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules } from "./page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const hostModule = path.join(root, "web", "lib", "platform", "host.ts");
const MODULES = ["creds", "catalog", "cache"];

/** The host module with invoke wrapped: each answered warm-up command is recorded. */
const recordingHost = {
  name: "recording-host",
  setup(build) {
    build.onLoad({ filter: /[\\/]web[\\/]lib[\\/]platform[\\/]host\.ts$/ }, () => {
      const source = readFileSync(hostModule, "utf8");
      const renamed = source.replace("export function invoke<T = unknown>(", "function invokeUnrecorded<T = unknown>(");
      if (renamed === source) throw new Error("host.ts no longer exports invoke in the expected form");
      return {
        loader: "ts",
        contents: `${renamed}
function recordInvoke(entry: Record<string, unknown>): void {
  const log = JSON.parse(sessionStorage.getItem("__xtInvokes") || "[]");
  log.push(entry);
  sessionStorage.setItem("__xtInvokes", JSON.stringify(log));
}
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const p = invokeUnrecorded<T>(cmd, args);
  if (!cmd.startsWith("warmup_")) return p;
  const a = args as { kind?: unknown; step?: unknown; jobId?: unknown };
  const base = { cmd, kind: a.kind ?? null, step: a.step ?? null, page: location.href + "#" + String(window.__xtPage ?? "") };
  return p.then(
    (r) => {
      const o = (r ?? {}) as { jobId?: unknown; joined?: unknown };
      recordInvoke({ ...base, ok: true, jobId: o.jobId ?? a.jobId ?? null, joined: o.joined ?? null });
      return r;
    },
    (e) => {
      recordInvoke({ ...base, ok: false, error: String(e) });
      throw e;
    },
  );
}
declare global { interface Window { __xtPage?: number } }
`,
      };
    });
  },
};

let session;
let provider;
let bundle;

const page = (body, ...args) =>
  inPage(session.driver, body, ...args).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });

async function freshPage(n, route = "/") {
  await session.driver.get(`tolva://localhost${route}`);
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, "the start page");
  await session.driver.executeScript(`window.__xtPage = ${n};`);
  await session.driver.executeScript(bundle);
  await waitFor(async () => (await inPage(session.driver, "return !!(window.__xtModules && window.__xtModules.catalog)")).ok, 5000, "the modules");
}

const invokes = () => page(`return JSON.parse(sessionStorage.getItem("__xtInvokes") || "[]");`);
const count = (log, cmd, kind) => log.filter((e) => e.cmd === cmd && e.ok && (kind === undefined || e.kind === kind)).length;

before(async () => {
  [bundle, provider, session] = await Promise.all([
    bundleModules(MODULES, { plugins: [recordingHost] }),
    startProvider({ ports: 2, user: "warm-user", pass: "warm-Pa55", sizes: { live: 300, vod: 3000, series: 60 } }),
    startSession(),
  ]);
  await session.driver.manage().setTimeouts({ script: scaled(120_000) });
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("native warm-up", () => {
  test("an Xtream playlist warms through its mirror; a page opened mid-job joins it; each kind is read and acknowledged once", async () => {
    // The sign-in page: the other pages' own modules warm the active playlist when
    // idle, joining the job beside the recorded modules and acknowledging kinds first.
    await freshPage(1, "/login");
    await page(`sessionStorage.removeItem("__xtInvokes");`);
    const id = await page(
      `const m = window.__xtModules;
       const e = await m.creds.addEntry({ type: "xtream", serverUrl: args[0], username: args[1], password: args[2],
         mirrors: [{ serverUrl: args[3], username: args[1], password: args[2] }] });
       await m.creds.selectEntry(e._id);
       return e._id;`,
      provider.urls[0],
      provider.user,
      provider.pass,
      provider.urls[1],
    );
    // The primary answers 503 to everything; the mirror sends each kind's list over
    // several seconds, so no kind ends before the first page has left.
    const down = provider.control({ portIndex: 0, status: 503 });
    const paced = [
      provider.control({ portIndex: 1, action: "get_live_streams", bytesPerSecond: 10 * 1024 }),
      provider.control({ portIndex: 1, action: "get_vod_streams", bytesPerSecond: 100 * 1024 }),
      provider.control({ portIndex: 1, action: "get_series", bytesPerSecond: 3 * 1024 }),
    ];
    await page(`window.__first = window.__xtModules.catalog.warmupActive(args[0]); return true;`, id);
    await waitFor(async () => count(await invokes(), "warmup_start") === 1, 20000, "the first page's warmup_start");
    const [started] = (await invokes()).filter((e) => e.cmd === "warmup_start");
    assert.equal(started.joined, false);

    // A new page while the native job runs: its warm-up joins the job.
    await freshPage(2, "/login");
    const r = await page(
      `const m = window.__xtModules;
       const r = await m.catalog.warmupActive(args[0]);
       return { errors: r.errors, ...r.counts, pin: m.creds.getMirrorPin(args[0]) };`,
      id,
    );
    for (const fault of paced) provider.control({ clear: fault });
    provider.control({ clear: down });
    assert.deepEqual(r.errors, {}, JSON.stringify(r.errors));
    // The catalogue holds a few records a normaliser drops (no usable id or name).
    for (const [n, of] of [[r.live, 300], [r.vod, 3000], [r.series, 60]]) assert.ok(n > of * 0.95 && n <= of, `${n} of ${of}`);
    assert.equal(r.pin, 1, "the page pins the mirror that served the job");

    const log = await invokes();
    const starts = log.filter((e) => e.cmd === "warmup_start");
    assert.equal(starts.length, 2, JSON.stringify(starts));
    assert.equal(starts[1].joined, true, "the second page joined the running job");
    assert.equal(starts[1].jobId, starts[0].jobId);
    for (const kind of ["live", "vod", "series"]) {
      assert.equal(count(log, "warmup_ack", kind), 1, `${kind} acknowledged once: ${JSON.stringify(log)}`);
      for (const step of ["categories", "streams"])
        assert.equal(log.filter((e) => e.cmd === "warmup_read_staged" && e.kind === kind && e.step === step).length, 1, `${kind}/${step} read once`);
    }
    // A round tries one mirror for every step of a kind: the primary's 503 on the
    // first step moves the kind to the mirror, which serves both of its documents once.
    const ports = (action) => provider.requests({ action }).map((q) => q.portIndex).sort();
    for (const kind of ["live", "vod", "series"]) {
      assert.deepEqual(ports(`get_${kind}_categories`), [0, 1], `${kind} categories`);
      assert.deepEqual(ports(kind === "series" ? "get_series" : `get_${kind}_streams`), [1], `${kind} list`);
    }

    // The cache serves the catalogue to a third page without a request.
    const CATALOGUE = ["live", "vod", "series"].flatMap((k) => [`get_${k}_categories`, k === "series" ? "get_series" : `get_${k}_streams`]);
    const catalogueRequests = () => CATALOGUE.reduce((n, action) => n + provider.requests({ action }).length, 0);
    await freshPage(3, "/login");
    // Requests the earlier pages left in flight arrive first: wait until none has come for 2 s.
    for (let n = -1, quietSince = Date.now(); Date.now() - quietSince < 2000; await new Promise((r) => setTimeout(r, 200))) {
      const now = provider.requests({}).length;
      if (now !== n) [n, quietSince] = [now, Date.now()];
    }
    const before = catalogueRequests();
    const seen = provider.requests({}).length;
    const again = await page(
      `const m = window.__xtModules;
       const c = await m.creds.loadCreds();
       const [live, vod, series] = await Promise.all([m.catalog.ensureLive(c, args[0]), m.catalog.ensureVod(c, args[0]),
         m.catalog.ensureSeries(c, args[0])]);
       return [live.length, vod.length, series.length];`,
      id,
    );
    assert.deepEqual(again, [r.live, r.vod, r.series]);
    assert.equal(catalogueRequests(), before, `no request for a cached catalogue: ${JSON.stringify(provider.requests({}).slice(seen).map((q) => q.action ?? q.path))}`);
  });

  test("an M3U playlist warms natively: one download by the job, none by the page", async () => {
    await freshPage(4);
    await page(`sessionStorage.removeItem("__xtInvokes");`);
    const url = `${provider.urls[1]}/get.php?username=${provider.user}&password=${provider.pass}&type=m3u_plus&output=ts&kinds=live`;
    const id = await page(
      `const m = window.__xtModules;
       const e = await m.creds.addEntry({ type: "m3u", url: args[0] });
       await m.creds.selectEntry(e._id);
       return e._id;`,
      url,
    );
    const before = provider.requests({ path: "/get.php" }).length;
    const r = await page(
      `const r = await window.__xtModules.catalog.warmupActive(args[0]);
       return { errors: r.errors, live: r.counts.live };`,
      id,
    );
    assert.deepEqual(r.errors, {}, JSON.stringify(r.errors));
    assert.ok(r.live > 285 && r.live <= 300, `${r.live} channels`);
    assert.equal(provider.requests({ path: "/get.php" }).length - before, 1);
    const log = await invokes();
    assert.equal(count(log, "warmup_start"), 1);
    assert.equal(count(log, "warmup_read_staged", "live"), 1);
    assert.equal(count(log, "warmup_ack", "live"), 1);
  });
});
