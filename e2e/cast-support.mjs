// Set-up shared by the casting e2e files: running a whole file again inside its
// own user and network namespace, and a second receiver (tolva-bridge's, with
// its own home) that a page of the program can pair with and cast to.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { buildDir } from "./harness.mjs";

/**
 * Outside the namespace: one test that runs this file again under `unshare -rn`
 * with `address`/`prefix` on lo, and returns false. Inside: returns true.
 */
export function inOwnNetns(self, address, timeout = 600_000, prefix = 24) {
  if (process.env.XT_E2E_NETNS === "1") return true;
  test("inside its own network namespace", { timeout }, async () => {
    const setup = `ip link set lo up && ip addr add ${address}/${prefix} dev lo && exec "$0" --test --test-concurrency=1 --test-reporter=spec "$1"`;
    const child = spawn("unshare", ["-rn", "sh", "-c", setup, process.execPath, self], {
      env: { ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== "NODE_TEST_CONTEXT")), XT_E2E_NETNS: "1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    const code = await new Promise((r) => child.on("exit", (c, s) => r(c ?? s)));
    assert.equal(code, 0, out);
  });
  return false;
}

/** tolva-bridge as a receiver: commands over its stdin, its events collected. */
export function startBridgeReceiver() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "xt-cast-receiver-"));
  const child = spawn(path.join(buildDir, "tolva-bridge"), [], {
    env: { PATH: process.env.PATH ?? "", HOME: dir, XDG_DATA_HOME: path.join(dir, "data"), LANG: "C.UTF-8" },
    stdio: ["pipe", "pipe", "ignore"],
  });
  const pending = new Map();
  const events = [];
  let nextId = 1;
  let buffer = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    buffer += chunk;
    for (let nl; (nl = buffer.indexOf("\n")) >= 0; buffer = buffer.slice(nl + 1)) {
      let msg;
      try {
        msg = JSON.parse(buffer.slice(0, nl));
      } catch {
        continue;
      }
      if (typeof msg.event === "string") events.push({ event: msg.event, payload: msg.payload });
      else if (pending.has(msg.id)) {
        const p = pending.get(msg.id);
        pending.delete(msg.id);
        if ("err" in msg) p.reject(new Error(String(msg.err)));
        else p.resolve(msg.ok);
      }
    }
  });
  const exited = new Promise((r) => child.once("exit", r));
  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    });
  return {
    invoke,
    events,
    plays: () => events.filter((e) => e.event === "xt:receiver-play").map((e) => e.payload.descriptor),
    controls: () => events.filter((e) => e.event === "xt:receiver-control").map((e) => e.payload),
    report: (payload) => invoke("receiver_report_state", { payload }),
    async close() {
      await invoke("receiver_stop").catch(() => {});
      child.stdin.end();
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null) child.kill("SIGKILL");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
