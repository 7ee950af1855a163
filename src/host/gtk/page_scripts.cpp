/*
 * Produces the JavaScript the host runs in a page: the bridge with invoke and listen, and the
 * short call that hands it one event. Inside the bridge, requests go through send, which adds the
 * nonce, posts JSON and settles a promise from the reply. listen keeps handlers in a page-side map
 * under rising ids and reports them to the host; dispatch later walks that map by event name. The
 * template is not valid JavaScript until bridge_script has filled its placeholders.
 */
#include "host/gtk/page_scripts.hpp"

#include <nlohmann/json.hpp>

namespace tolva::host::gtk {
namespace {

// Placeholders @NONCE@, @WINDOW@ and @WEBVIEW@ are replaced by JSON string literals.
// Everything the bridge relies on is captured before any page script can touch it.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ipc;
  if (!channel) return;
  const NONCE = @NONCE@;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify, parse = JSON.parse;
  const freeze = Object.freeze, defineProperty = Object.defineProperty;
  const Promise_ = Promise, Map_ = Map;
  const fetch_ = window.fetch.bind(window);
  const BODY_LOST = "OTHER:reply body unavailable";
  // A large text result waits on the host at a one-use address.
  const fetchValue = (url) =>
    fetch_(url).then((res) => (res.ok ? res.text() : Promise_.reject(BODY_LOST))).then(null, () => Promise_.reject(BODY_LOST));
  const toText = (e) => (typeof e === "string" ? e : e && e.message ? String(e.message) : String(e));

  function send(message) {
    let text;
    try {
      message.nonce = NONCE;
      text = stringify(message);
    } catch (e) {
      return Promise_.reject(toText(e));
    }
    return post(text).then(
      (reply) => {
        const r = parse(reply);
        if (r.ok && typeof r.valueUrl === "string") return fetchValue(r.valueUrl);
        if (r.ok) return r.value === undefined ? null : r.value;
        throw r.error;
      },
      (e) => { throw toText(e); });
  }

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    return null;
  }

  const listeners = new Map_();
  let nextId = 1;

  function invoke(cmd, args) {
    const raw = bytesOf(args);
    if (raw) return send({ kind: "invoke", cmd: String(cmd), raw });
    return send({ kind: "invoke", cmd: String(cmd), args: args === undefined ? {} : args });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise_.reject("listen needs a handler function");
    const name = String(event);
    const id = nextId++;
    listeners.set(id, { name, handler });
    let done = false;
    const unlisten = () => {
      if (done) return;
      done = true;
      listeners.delete(id);
      send({ kind: "unlisten", event: name, id }).catch(() => {});
    };
    return send({ kind: "listen", event: name, id }).then(
      () => unlisten,
      (e) => { listeners.delete(id); throw e; });
  }

  function dispatch(event, payload) {
    for (const [id, entry] of listeners) {
      if (entry.name !== event) continue;
      try { entry.handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }

  defineProperty(window, "__XT_HOST__", {
    value: freeze({ invoke, listen, windowLabel: @WINDOW@, webviewLabel: @WEBVIEW@ }),
    writable: false, configurable: false, enumerable: false,
  });
  defineProperty(window, "__XT_HOST_DISPATCH__", {
    value: dispatch, writable: false, configurable: false, enumerable: false,
  });

  // Web links the user clicked for a new window, or with Ctrl or Shift, open
  // in the system handler instead of the program's window. Clicks a script
  // made (not trusted) are left alone.
  const external = ["http:", "https:"];
  window.addEventListener("click", (e) => {
    if (!e.isTrusted || e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = e.composedPath ? e.composedPath() : [];
    let link = null;
    for (const node of path) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) { link = node; break; }
    }
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    if (!external.includes(url.protocol)) return;
    e.preventDefault();
    send({ kind: "open", url: url.href }).catch(() => {});
  });
})();
)JS";

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not replaced again. If the 8 characters of @WINDOW@ at offset 10 become the 6 of "main" with its
// quotes, the next search starts at 16. The placeholder must not be empty, or the loop would find
// a match at each new position.
void replace_all(std::string& text, std::string_view what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A JSON string is also a JavaScript literal, so dump supplies the quotes and escapes: a"b becomes
// "a\"b". It throws when the text is not valid UTF-8.
std::string js_string(std::string_view s) {
    return nlohmann::json(std::string(s)).dump();
}

}  // namespace

// The built script does nothing if the ipc channel is not registered when it runs. listen stores
// its handler before the host hears of it, so an event that arrives ahead of the reply still finds
// it; a refused listen takes it out again. Binary arguments travel as number arrays, a buffer of
// bytes 1, 2, 255 as raw: [1,2,255]. A reply that is ok but has no value resolves to null, and one
// with valueUrl is fetched as text.
std::string bridge_script(std::string_view nonce, std::string_view window_label,
                          std::string_view webview_label) {
    std::string text(kBridgeTemplate);
    // The placeholders stand without quotes in the template, since js_string adds them. The passes
    // run in turn over the whole text, so a nonce or label must not contain a placeholder that a
    // later pass replaces.
    replace_all(text, "@NONCE@", js_string(nonce));
    replace_all(text, "@WINDOW@", js_string(window_label));
    replace_all(text, "@WEBVIEW@", js_string(webview_label));
    return text;
}

// For the name tick and the payload {"n":1} the call ends in ("tick", {"n":1}); and the && in
// front makes it a no-op in a page where the bridge did not define the dispatcher.
std::string event_dispatch_script(std::string_view name, std::string_view payload_json) {
    std::string text;
    // The fixed parts take 63 bytes, the 20-byte dispatcher name counted twice, and the quotes
    // around the name 2 more, which leaves 31 of the 96 for escapes before the string must grow.
    text.reserve(payload_json.size() + name.size() + 96);
    text += "window.";
    text += kEventDispatcherName;
    text += " && window.";
    text += kEventDispatcherName;
    text += "(";
    text += js_string(name);
    text += ", ";
    // Pasted in unescaped and evaluated as an expression, so the caller must pass one complete
    // JSON value.
    text += payload_json;
    text += ");";
    return text;
}

}  // namespace tolva::host::gtk
