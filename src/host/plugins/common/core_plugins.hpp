// The small host plugins and queries:
//
//   plugin:log|log {level: "error"|"warn"|"info"|"debug"|"trace" | 1–5, message, target?}
//       one page record into the program's log, through its redaction pass;
//       target defaults to "webview"
//   plugin:app|name, version, identifier {} → text
//   plugin:path|resolve_directory {directory, path?} → absolute path; directory is one of
//       "AppData", "AppLocalData", "AppLog", "AppConfig", "AppCache", "Download",
//       "Video", "Home", "Temp"
//   plugin:path|join {paths}, normalize {path}, dirname {path}, basename {path, ext?},
//       extname {path}, is_absolute {path}
//   plugin:event|emit {event, payload?}, emit_to {target?, event, payload?}: to every listening page
//   plugin:process|exit {code?}, restart {}
//   plugin:resources|close {rid}
//   plugin:notification|is_permission_granted, permission_state, request_permission,
//       notify {options: {title, body?}} over org.freedesktop.Notifications
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::shell {
class App;
}

namespace tolva::host::plugins {

struct PluginState;

// The folder a directory name stands for; nothing for an unknown name.
std::optional<std::filesystem::path> base_directory(std::string_view name);

void add_core_plugins(shell::App& app, const std::shared_ptr<PluginState>& state);
void add_notification_plugin(shell::App& app, const std::shared_ptr<PluginState>& state);

}  // namespace tolva::host::plugins
