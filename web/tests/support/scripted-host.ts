// An injected host whose commands a test answers and whose events it sends:
// the command contract of the native proxies without the program.
export interface ScriptedHost {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Answers a command; a thrown value or rejected promise is the command's error. */
  answer: (cmd: string, args: Record<string, unknown>) => unknown;
  /** Held until released: listen() resolves only then (0 = at once). */
  listenGate: Promise<void>;
  unlistened: string[];
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  count(cmd: string): number;
  install(): void;
}

export function scriptedHost(): ScriptedHost {
  const handlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const host: ScriptedHost = {
    calls: [],
    answer: () => null,
    listenGate: Promise.resolve(),
    unlistened: [],
    emit(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) h({ event, payload });
    },
    listeners: (event) => handlers.get(event)?.size ?? 0,
    count: (cmd) => host.calls.filter((c) => c.cmd === cmd).length,
    install() {
      window.__XT_HOST__ = {
        windowLabel: "main",
        webviewLabel: "main",
        invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
          if (cmd.startsWith("plugin:")) return cmd.endsWith("get_many") ? {} : null;
          host.calls.push({ cmd, args });
          return host.answer(cmd, args);
        },
        listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
          await host.listenGate;
          let set = handlers.get(event);
          if (!set) handlers.set(event, (set = new Set()));
          const own = (e: { event: string; payload: unknown }) => handler(e);
          set.add(own);
          return () => {
            host.unlistened.push(event);
            set!.delete(own);
          };
        },
      } as never;
    },
  };
  return host;
}
