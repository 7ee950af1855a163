// The host plugins bound to the window system, for the desktop program:
//
//   plugin:window|minimize, toggle_maximize, close, start_dragging, is_maximized,
//       is_fullscreen, unminimize, show, set_focus {label?}
//   plugin:window|start_resize_dragging {label?, direction: "North" … "SouthWest"}
//   plugin:window|set_fullscreen {label?, value: bool}
//       `label` defaults to the calling window; "xt:window-resized" {width, height,
//       maximized, fullscreen} goes to listening pages after a size or state change
//   plugin:window-state|filename → ".window-state.json"
//   plugin:window-state|save_window_state {flags?}, restore_state {label?, flags?}
//       flags: size 1, position 2, maximized 4, decorations 16, fullscreen 32
//       (0x37 by default); visibility (8) is never saved or restored
//   plugin:dialog|open {options?: {title?, defaultPath?, directory?, multiple?,
//       filters?: [{name, extensions: [..]}]}} → path | [paths] | null
//   plugin:dialog|save {options?: {title?, defaultPath?, filters?}} → path | null
//   plugin:dialog|message {message, title?, kind?: "info"|"warning"|"error"} → null
//   plugin:clipboard-manager|write_text {text}
//   plugin:opener|open_url {url}  (http and https only, inside its scope)
//   plugin:opener|open_path {path}, reveal_item_in_dir {path | paths}
//
// It also serves response bodies of the HTTP plugin at
// tolva://localhost/__http-body/<token>, streamed as they arrive, and the
// asset server's address at tolva://localhost/__asset-base.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolva::shell {
class App;
}

namespace tolva::host::gtk {
class GtkHost;
class HostWindow;
}  // namespace tolva::host::gtk

namespace tolva::host::plugins {

inline constexpr std::uint32_t kStateSize = 1, kStatePosition = 2, kStateMaximized = 4, kStateVisible = 8,
                               kStateDecorations = 16, kStateFullscreen = 32;
// What the program keeps: everything but visibility.
inline constexpr std::uint32_t kSavedStateFlags = 0x37;
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// Registers the plugins above. Call once, before the loop runs.
void add_desktop_plugins(shell::App& app, gtk::GtkHost& host);

// Applies the saved placement to a window that is not shown yet, and starts
// tracking it (its resize event and the geometry saved at exit).
void attach_window(shell::App& app, gtk::HostWindow& window);

// Serves the HTTP plugin's response bodies by tolva:// address (part of add_desktop_plugins).
void add_http_body_route(shell::App& app, gtk::GtkHost& host);

// Hands the asset server's address to the main window's local pages (part of
// add_desktop_plugins).
void add_asset_route(shell::App& app, gtk::GtkHost& host);

// Writes the placement of every tracked window (the exit step of the plugin).
void save_window_states(shell::App& app, std::uint32_t flags = kSavedStateFlags);

}  // namespace tolva::host::plugins
