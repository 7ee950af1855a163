// A receiver that is full answers 503 with Retry-After: the sender tries once
// more after that delay and then reports "busy", never "unreachable". The
// receiver here is a real HTTP server on 127.0.0.1 that answers as the
// receiver does when its connection slots are taken.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import * as cast from "../../lib/cast/tv-cast";

let server: http.Server;
let port = 0;
// How many of the next requests are refused as busy.
let busyFor = 0;
const seen: { path: string; at: number }[] = [];

beforeAll(async () => {
  server = http.createServer((req, res) => {
    res.setHeader("access-control-allow-origin", "*");
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "access-control-allow-headers": "x-xt-key, content-type", "access-control-allow-methods": "GET, POST" }).end();
      return;
    }
    seen.push({ path: req.url ?? "", at: Date.now() });
    if (busyFor > 0) {
      busyFor--;
      res.writeHead(503, { "content-type": "application/json", "retry-after": "1" }).end(JSON.stringify({ error: "busy" }));
      return;
    }
    const reply = (body: unknown) => res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(body));
    if (req.url === "/info") return reply({ v: 1, app: "tolva-iptv", id: "0123456789abcdef0123456789abcdef", name: "Den TV" });
    if (req.url === "/state") return reply({ state: "idle", positionSeconds: 0 });
    if (req.url === "/pair") return reply({ id: "0123456789abcdef0123456789abcdef", key: "k".repeat(32), name: "Den TV" });
    res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  port = (server.address() as AddressInfo).port;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  localStorage.clear();
  seen.length = 0;
  busyFor = 0;
});

const device = (): cast.TvDevice => ({ id: "den", name: "Den TV", host: "127.0.0.1", port, key: "k".repeat(32), createdAt: 1, lastSeenAt: 1 });

describe("a busy receiver", () => {
  it("is asked once more after its Retry-After, and the second answer counts", async () => {
    busyFor = 1;
    expect(await cast.probeTvDevice("127.0.0.1", port)).toMatchObject({ name: "Den TV" });
    expect(seen.map((s) => s.path)).toEqual(["/info", "/info"]);
    expect(seen[1]!.at - seen[0]!.at).toBeGreaterThanOrEqual(900);
  }, 20_000);

  it.each([
    ["probe", () => cast.probeTvDevice("127.0.0.1", port), "busy"],
    ["authorized probe", () => cast.probeTvDeviceAuthorized(device()), "busy"],
    ["pairing", () => cast.pairTvDevice({ host: "127.0.0.1", port, code: "123456" }).catch((e: Error) => e.message), "busy"],
  ] as const)("still busy the second time: the %s says busy", async (_name, run, expected) => {
    busyFor = 2;
    expect(await run()).toBe(expected);
    expect(seen).toHaveLength(2);
  }, 20_000);

  it("answers that are not busy are not retried", async () => {
    expect(await cast.probeTvDeviceAuthorized(device())).toBe("online");
    expect(seen).toHaveLength(1);
  });
});
