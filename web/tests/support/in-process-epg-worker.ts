// The guide parser worker's real message handling behind the Worker surface the
// page uses, in this process (happy-dom has no Web Workers). Messages are
// structured-cloned both ways, as across a worker boundary.
import { createEpgWorkerHandler } from "../../lib/data/epg-worker";

export class InProcessEpgWorker extends EventTarget {
  terminated = false;
  /** Drops every reply (a worker that stopped answering). */
  silent = false;
  readonly received: Array<Record<string, unknown>> = [];
  readonly #handle: (data: unknown) => Promise<void>;

  constructor(now?: () => number) {
    super();
    this.#handle = createEpgWorkerHandler((m) => {
      if (this.terminated || this.silent) return;
      const data = structuredClone(m);
      setTimeout(() => this.dispatchEvent(Object.assign(new Event("message"), { data })));
    }, now ? { now } : {});
  }

  postMessage(data: unknown, transfer?: Transferable[]): void {
    if (this.terminated) return;
    const copy = structuredClone(data, { transfer: transfer ?? [] }) as Record<string, unknown>;
    this.received.push(copy);
    setTimeout(() => void this.#handle(copy));
  }

  /** An `error` event, as when the worker's script throws. */
  fail(message: string): void {
    this.dispatchEvent(Object.assign(new Event("error"), { message }));
  }

  terminate(): void {
    this.terminated = true;
  }
}
