// Shared by the cast tests that reach the real receiver of tolva-bridge in its
// own network namespace: its address, waits on a condition, and host commands.

import { scaled } from "./time-scale";

export const RECEIVER = "10.200.0.1";

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Polls `read` until it answers something truthy, or fails after `ms`. */
export async function until<T>(read: () => T | null | undefined | false, what: string, ms = 15_000): Promise<T> {
  const end = Date.now() + scaled(ms);
  for (;;) {
    const v = read();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

export const invoke = <T>(cmd: string, args: Record<string, unknown> = {}) => window.__XT_HOST__!.invoke(cmd, args) as Promise<T>;
