import { afterEach, describe, expect, it } from "vitest";
import { classifyError, renderProviderError } from "../../lib/provider/provider-error";

const named = (name: string, message: string) => Object.assign(new Error(message), { name });
let jsonError: unknown;
try {
  JSON.parse("<html>");
} catch (e) {
  jsonError = e;
}
const long = "z".repeat(300);

describe("classifyError", () => {
  it.each<[string, Parameters<typeof classifyError>[0], ReturnType<typeof classifyError>]>([
    ["payload auth '0' wins over a 403", { response: { status: 403 }, payload: { user_info: { auth: "0" } } }, { kind: "auth_rejected" }],
    ["payload auth 0", { payload: { user_info: { auth: 0 } } }, { kind: "auth_rejected" }],
    ["payload auth 1 falls through", { payload: { user_info: { auth: 1 } } }, { kind: "unknown" }],
    ["401", { httpStatus: 401 }, { kind: "auth_rejected", httpStatus: 401 }],
    ["403 response", { response: { status: 403 } }, { kind: "auth_rejected", httpStatus: 403 }],
    ["404", { httpStatus: 404 }, { kind: "not_found", httpStatus: 404 }],
    ["429", { httpStatus: 429 }, { kind: "rate_limited", httpStatus: 429 }],
    ["503", { response: { status: 503 } }, { kind: "server_error", httpStatus: 503 }],
    ["418", { httpStatus: 418 }, { kind: "http_error", httpStatus: 418 }],
    ["httpStatus wins over the response", { httpStatus: 500, response: { status: 404 } }, { kind: "server_error", httpStatus: 500 }],
    ["302 with failed to fetch", { httpStatus: 302, error: new Error("failed to fetch") }, { kind: "unreachable", raw: "failed to fetch" }],
    ["AbortError", { error: named("AbortError", "The operation was aborted.") }, { kind: "timeout", raw: "The operation was aborted." }],
    ["TimeoutError", { error: named("TimeoutError", "The operation timed out.") }, { kind: "timeout", raw: "The operation timed out." }],
    ["cors text", { error: new Error("Origin not allowed by Access-Control-Allow-Origin") }, { kind: "cors", raw: "Origin not allowed by Access-Control-Allow-Origin" }],
    ["TypeError", { error: new TypeError("Load failed") }, { kind: "unreachable", raw: "Load failed" }],
    ["AbortError without a message", { error: { name: "AbortError" } }, { kind: "timeout", raw: "[object Object]" }],
    ["TypeError without a message", { error: { name: "TypeError", message: 7 } }, { kind: "unreachable", raw: "[object Object]" }],
    ["NetworkError text", { error: "NetworkError when attempting to fetch resource." }, { kind: "unreachable", raw: "NetworkError when attempting to fetch resource." }],
    ["JSON syntax error", { error: jsonError }, { kind: "bad_response", raw: (jsonError as Error).message }],
    ["unexpected end", { error: new Error("Unexpected end of input") }, { kind: "bad_response", raw: "Unexpected end of input" }],
    ["nothing matches, cut to 200", { error: new Error(long) }, { kind: "unknown", raw: long.slice(0, 200) }],
    ["nothing given", {}, { kind: "unknown" }],
  ])("%s", (_name, input, expected) => {
    expect(classifyError(input)).toEqual(expected);
  });
});

describe("renderProviderError", () => {
  afterEach(() => document.body.replaceChildren());

  const mount = () => {
    const host = document.createElement("div");
    document.body.append(host);
    return host;
  };
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("builds the panel with the provider, the noun, the detail, the time and the two actions", () => {
    const host = mount();
    host.textContent = "old";
    renderProviderError(host, { providerName: "  Acme TV ", kind: "EPG", detail: "<b>HTTP 503</b>" });
    expect(host.classList.contains("provider-error-host")).toBe(true);
    const s = host.querySelector("section.provider-error")!;
    expect(s.getAttribute("role")).toBe("alert");
    expect(s.getAttribute("aria-live")).toBe("polite");
    expect([...s.children].map((c) => c.className)).toEqual([
      "provider-error__art",
      "provider-error__copy",
      "provider-error__detail",
      "provider-error__meta",
      "provider-error__actions",
    ]);
    expect(s.querySelector(".provider-error__title")!.textContent).toBe("Can't reach Acme TV");
    expect(s.querySelector(".provider-error__sub")!.textContent).toContain("load the TV schedule.");
    expect(s.querySelector(".provider-error__detail")!.textContent).toBe("<b>HTTP 503</b>");
    expect(s.querySelector(".provider-error__detail b")).toBeNull();
    expect(s.querySelector(".provider-error__meta-dot")!.getAttribute("aria-hidden")).toBe("true");
    expect(s.querySelector(".provider-error__meta")!.textContent).toMatch(/^Last tried at \S/);
    expect(s.querySelector("time")!.getAttribute("datetime")).toMatch(/^\d{4}-/);
    expect(s.querySelector(".provider-error__art svg")!.getAttribute("viewBox")).toBe("0 0 96 96");
    expect(s.querySelector<HTMLAnchorElement>("a.provider-error__settings")!.getAttribute("href")).toBe("/settings");
    expect(s.querySelector(".provider-error__retry-label")!.textContent).toBe("Try again");
    expect(host.textContent).not.toContain("old");
  });

  it.each([
    [{ kind: "channels" }, "channel list", "this provider"],
    [{ kind: "movies", providerName: "" }, "movie library", "this provider"],
    [{ kind: "series" }, "series library", "this provider"],
    [{ kind: "bogus" }, "library", "this provider"],
    [{}, "library", "this provider"],
  ])("%o names the %s", (options, noun, provider) => {
    const host = mount();
    renderProviderError(host, options);
    expect(host.querySelector(".provider-error__sub")!.textContent).toContain(`load the ${noun}.`);
    expect(host.querySelector(".provider-error__title")!.textContent).toBe(`Can't reach ${provider}`);
    expect(host.querySelector(".provider-error__detail")).toBeNull();
  });

  it("without a host it does nothing", () => {
    expect(() => renderProviderError(null, {})).not.toThrow();
  });

  it("a retry disables the button until its promise settles, even when it rejects", async () => {
    const host = mount();
    let reject!: (e: unknown) => void;
    let calls = 0;
    renderProviderError(host, {
      onRetry: () => {
        calls++;
        return new Promise((_r, rj) => (reject = rj));
      },
    });
    const button = host.querySelector<HTMLButtonElement>(".provider-error__retry")!;
    button.click();
    expect(button.disabled).toBe(true);
    expect(host.querySelector(".provider-error")!.classList.contains("provider-error--retrying")).toBe(true);
    expect(host.querySelector(".provider-error__retry-label")!.textContent).toBe("Retrying");
    button.click(); // ignored while the retry runs
    expect(calls).toBe(1);
    reject(new Error("still down"));
    await flush();
    expect(button.disabled).toBe(false);
    expect(host.querySelector(".provider-error")!.classList.contains("provider-error--retrying")).toBe(false);
    expect(host.querySelector(".provider-error__retry-label")!.textContent).toBe("Try again");
  });

  it("a retry that throws at once restores the button immediately", () => {
    const host = mount();
    renderProviderError(host, {
      onRetry: () => {
        throw new Error("boom");
      },
    });
    const button = host.querySelector<HTMLButtonElement>(".provider-error__retry")!;
    button.click();
    expect(button.disabled).toBe(false);
    expect(host.querySelector(".provider-error__retry-label")!.textContent).toBe("Try again");
  });

  it("a panel removed during a retry is not touched when the retry settles", async () => {
    const host = mount();
    let resolve!: () => void;
    renderProviderError(host, { onRetry: () => new Promise<void>((r) => (resolve = r)) });
    const button = host.querySelector<HTMLButtonElement>(".provider-error__retry")!;
    button.click();
    host.remove();
    resolve();
    await flush();
    expect(button.disabled).toBe(true);
    expect(button.querySelector(".provider-error__retry-label")!.textContent).toBe("Retrying");
  });
});
