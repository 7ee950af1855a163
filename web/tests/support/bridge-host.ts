// A page host for vitest backed by the real tolva-bridge: `window.__XT_HOST__`
// whose invoke runs each command through the program's permission check,
// dispatcher and host plugins (the HTTP plugin on curl included). Without a
// built bridge the helper reports itself unavailable and the tests that need
// it are skipped.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const buildDir = process.env.TOLVA_BUILD_DIR ?? path.resolve(__dirname, "..", "..", "..", "build");
export const bridgeBinary = path.join(buildDir, "tolva-bridge");
export const bridgeAvailable = existsSync(bridgeBinary);

export interface BridgeHost {
  /** Every command the page sent, in order. */
  calls: string[];
  close(): Promise<void>;
}

export interface BridgeHostOptions {
  /**
   * Runs the bridge in its own user and network namespace (`unshare -rn`) with
   * loopback up and these extra addresses on it, so what it binds and sends
   * (the receiver, its sweep) never leaves that namespace.
   */
  netnsAddresses?: string[];
  /** Further set-up commands inside that namespace (routes, dummy links). */
  netnsCommands?: string[];
}

export function installBridgeHost(options: BridgeHostOptions = {}): BridgeHost {
  const dir = mkdtempSync(path.join(os.tmpdir(), "xt-bridge-host-"));
  const inNetns = options.netnsAddresses !== undefined || options.netnsCommands !== undefined;
  const setup = [
    "ip link set lo up",
    ...(options.netnsAddresses ?? []).map((a) => `ip addr add ${a} dev lo`),
    ...(options.netnsCommands ?? []),
    'exec "$0"',
  ].join(" && ");
  const [program, args] = inNetns ? ["unshare", ["-rn", "sh", "-c", setup, bridgeBinary]] : [bridgeBinary, []];
  const child: ChildProcessWithoutNullStreams = spawn(program, args, {
    env: { PATH: process.env.PATH ?? "", HOME: dir, XDG_DATA_HOME: path.join(dir, "data"), LANG: "C.UTF-8" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const calls: string[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  let nextId = 1;
  let buffer = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk: string) => {
    buffer += chunk;
    for (let nl; (nl = buffer.indexOf("\n")) >= 0; buffer = buffer.slice(nl + 1)) {
      const line = buffer.slice(0, nl);
      let msg: { id?: number; ok?: unknown; err?: string; event?: string; payload?: unknown };
      try {
        msg = JSON.parse(line);
      } catch {
        continue;
      }
      if (typeof msg.event === "string") {
        for (const l of listeners.get(msg.event) ?? []) l({ event: msg.event, payload: msg.payload });
        continue;
      }
      if (typeof msg.id !== "number") continue;
      const p = pending.get(msg.id);
      if (!p) continue;
      pending.delete(msg.id);
      if ("err" in msg) p.reject(msg.err);
      else p.resolve(msg.ok);
    }
  });
  child.stderr.on("data", () => {});
  const exited = new Promise<void>((r) => child.once("exit", () => r()));
  exited.then(() => {
    for (const p of pending.values()) p.reject("bridge exited");
    pending.clear();
  });

  window.__XT_HOST__ = {
    windowLabel: "main",
    webviewLabel: "main",
    invoke: (cmd: string, args: Record<string, unknown> = {}) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        calls.push(cmd);
        pending.set(id, { resolve, reject });
        child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
      }),
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  };

  return {
    calls,
    async close() {
      delete window.__XT_HOST__;
      child.stdin.end();
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null) child.kill("SIGKILL");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
