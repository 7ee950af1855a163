// The scripts the host runs in its pages before any page script.
#pragma once

#include <string>
#include <string_view>

namespace tolva::host::gtk {

// Runs in every frame of every page: this platform has no package sandbox.
inline constexpr std::string_view kSandboxScript = "window.__XT_SANDBOX__ = null;";

// Name of the script message channel the bridge posts to.
inline constexpr const char* kIpcHandlerName = "ipc";

// Name of the page-side function the host calls to hand an event to a page.
inline constexpr std::string_view kEventDispatcherName = "__XT_HOST_DISPATCH__";

// The top-frame bridge: window.__XT_HOST__ plus the link-click opener. The
// nonce is baked into a closure and never exposed on window; every message the
// bridge posts carries it, so frames without the bridge cannot post for it.
std::string bridge_script(std::string_view nonce, std::string_view window_label,
                          std::string_view webview_label);

// The JavaScript that hands one event to the page's dispatcher.
std::string event_dispatch_script(std::string_view name, std::string_view payload_json);

}  // namespace tolva::host::gtk
