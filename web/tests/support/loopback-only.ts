// Every vitest worker: a fetch to anything but the loopback interface fails
// before it leaves the process, so no test can reach a real service by mistake.
const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

function target(input: unknown): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  if (input && typeof input === "object" && "url" in input) return String((input as { url: unknown }).url);
  return String(input);
}

const original = globalThis.fetch;
if (typeof original === "function") {
  globalThis.fetch = function loopbackOnlyFetch(this: unknown, input: RequestInfo | URL, init?: RequestInit) {
    const text = target(input);
    let host = "";
    try {
      host = new URL(text, "http://127.0.0.1/").hostname.toLowerCase();
    } catch {
      host = "";
    }
    if (/^https?:/i.test(text) && !LOOPBACK.has(host)) {
      return Promise.reject(new TypeError(`test fetch refused: ${host} is not a loopback address`));
    }
    return original.call(this, input as RequestInfo, init);
  } as typeof fetch;
}
