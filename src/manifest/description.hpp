// The application description: the fixed record the web-view host is set up
// from (identity, the one window, security and development settings, bundle
// lists, updater settings). Compiled in; nothing of it is read from disk at
// run time and nothing is written back.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::manifest {

struct Identity {
    std::string_view product_name;     // window title, tray tooltip, the app name query
    std::string_view executable_name;  // file name of the executable (no extension on Linux)
    std::string_view version;          // semantic version, the app version query
    std::string_view identifier;       // the app identifier query; names the data folders
    std::string_view authors;
    std::string_view unit_name;
    std::string_view description;
};

struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct LogicalSize {
    double width, height;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// One entry of the window list, in the attribute vocabulary of the host's
// window description. Unset optionals take the host's default.
struct WindowDescription {
    std::string_view label;
    bool create;
    std::string_view url;  // a path inside the embedded assets
    std::string_view title;
    LogicalSize size;
    LogicalSize min_size;
    std::optional<LogicalSize> max_size;
    std::optional<double> x, y;
    bool center;
    bool drag_drop_enabled;
    bool resizable, maximizable, minimizable, closable;
    bool fullscreen, maximized;
    bool focus, focusable;
    bool visible;
    bool decorations;
    bool shadow;
    bool transparent;
    Rgba background_color;
    bool always_on_top, always_on_bottom, visible_on_all_workspaces, content_protected, skip_taskbar;
    std::optional<std::string_view> theme;
    std::optional<bool> devtools;
    bool zoom_hotkeys_enabled, browser_extensions_enabled, use_https_scheme, incognito, javascript_disabled;
    bool allow_link_preview, general_autofill_enabled;
};

struct SecuritySettings {
    std::optional<std::string_view> csp;      // the pages' policy; none: the host adds none
    std::optional<std::string_view> dev_csp;  // none
    bool freeze_prototype;
    bool asset_protocol_enabled;
    std::vector<std::string_view> asset_protocol_scope;  // path patterns, allow list, in order
    std::vector<std::string_view> capabilities;          // empty: the compiled tables decide
    bool with_global_api;                                // no global API object in the pages
};

struct DevSettings {
    std::string_view dev_url;        // the development server on the loopback interface
    std::string_view frontend_dist;  // relative to the manifest folder
};

struct BundleSettings {
    std::vector<std::string_view> icons;
    std::vector<std::string_view> external_bins;
    std::vector<std::string_view> resources;          // none
    std::vector<std::string_view> file_associations;  // none
};

// The updater plugin's settings. Both come from the installation's settings at
// build time (CMake cache variables TOLVA_UPDATER_ENDPOINT, TOLVA_UPDATER_PUBKEY);
// the source carries neither. An empty key makes every package verification fail;
// the release check does not use it.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

struct Description {
    Identity identity;
    std::vector<WindowDescription> windows;
    SecuritySettings security;
    DevSettings dev;
    BundleSettings bundle;
    UpdaterSettings updater;
};

// The description, built once on first use; immutable afterwards.
const Description& description();

// The one window, "main".
const WindowDescription& main_window();

// The updater plugin settings as the JSON object the host plugin reads:
// {"endpoints": [...], "pubkey": "..."}.
nlohmann::json updater_plugin_config();

// The host's application queries the pages call.
std::string_view app_name();        // "plugin:app|name"
std::string_view app_version();     // "plugin:app|version"
std::string_view app_identifier();  // "plugin:app|identifier"

// Answers "plugin:app|name", "plugin:app|version" and "plugin:app|identifier";
// nothing for any other name.
std::optional<nlohmann::json> answer_app_query(std::string_view command);

// The version as numbers; the constant always parses.
struct SemVer {
    unsigned major, minor, patch;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace tolva::manifest
