// fetch() over node:http for tests that need answers happy-dom's fetch cannot
// give: it throws inside its request when it builds a 304 response (a body on a
// null-body status) and never settles. Loopback http only.
import http from "node:http";

export function nodeFetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const url = new URL(typeof input === "string" || input instanceof URL ? String(input) : input.url);
  const headers: Record<string, string> = {};
  new Headers(init.headers ?? undefined).forEach((v, k) => (headers[k] = v));
  return new Promise<Response>((resolve, reject) => {
    const signal = init.signal;
    if (signal?.aborted) return reject(signal.reason ?? new DOMException("The operation was aborted.", "AbortError"));
    const req = http.request(url, { method: init.method ?? "GET", headers }, (res) => {
      const status = res.statusCode ?? 0;
      const out = new Headers();
      for (const [k, v] of Object.entries(res.headers)) if (v !== undefined) out.set(k, Array.isArray(v) ? v.join(", ") : v);
      const nullBody = status === 204 || status === 304 || init.method === "HEAD";
      const body = nullBody
        ? null
        : new ReadableStream<Uint8Array>({
            start(controller) {
              res.on("data", (d: Buffer) => controller.enqueue(new Uint8Array(d)));
              res.on("end", () => controller.close());
              res.on("error", (e) => controller.error(e));
            },
            cancel() {
              res.destroy();
            },
          });
      if (nullBody) res.resume();
      resolve(new Response(body, { status, statusText: res.statusMessage ?? "", headers: out }));
    });
    req.on("error", reject);
    signal?.addEventListener("abort", () => {
      req.destroy();
      reject(signal.reason ?? new DOMException("The operation was aborted.", "AbortError"));
    });
    req.end();
  });
}
