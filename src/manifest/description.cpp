/*
 * Holds the application's fixed settings as constants and assembles them into one Description.
 * build_description joins the identity and window constants with the security, development, bundle
 * and updater settings and checks the version; description() runs it on first use and hands out
 * the same object afterwards. The name, version and identifier getters read the identity constant
 * directly, so they work without that object being built, and answer_app_query wraps their results
 * as JSON.
 */
#include "manifest/description.hpp"

#include "shell/identity.hpp"

#include <charconv>
#include <stdexcept>

// Installation settings handed in by the build (see description.hpp).
#ifndef TOLVA_UPDATER_ENDPOINT
#define TOLVA_UPDATER_ENDPOINT ""
#endif
#ifndef TOLVA_UPDATER_PUBKEY
#define TOLVA_UPDATER_PUBKEY ""
#endif

namespace tolva::manifest {

namespace {

constexpr Identity kIdentity{
    .product_name = shell::kProductName,
    .executable_name = "tolva-iptv",
    .version = shell::kVersion,
    .identifier = shell::kIdentifier,
    .authors = "you",
    .unit_name = "app",
    .description = "Desktop client for IPTV services: live TV, guide, films and series.",
};

// Designated initialisers must follow the field order of WindowDescription. A bool left out here
// would silently become false, so a new field needs a line of its own.
constexpr WindowDescription kMainWindow{
    .label = "main",
    .create = true,
    .url = "index.html",
    .title = kIdentity.product_name,
    .size = {1300, 850},
    .min_size = {900, 600},
    .max_size = std::nullopt,
    .x = std::nullopt,
    .y = std::nullopt,
    .center = true,
    .drag_drop_enabled = false,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .fullscreen = false,
    .maximized = false,
    .focus = true,
    .focusable = true,
    .visible = false,
    .decorations = false,
    .shadow = true,
    .transparent = false,
    .background_color = {0x0B, 0x0F, 0x14, 0xFF},
    .always_on_top = false,
    .always_on_bottom = false,
    .visible_on_all_workspaces = false,
    .content_protected = false,
    .skip_taskbar = false,
    .theme = std::nullopt,
    .devtools = std::nullopt,
    .zoom_hotkeys_enabled = false,
    .browser_extensions_enabled = false,
    .use_https_scheme = false,
    .incognito = false,
    .javascript_disabled = false,
    .allow_link_preview = true,
    .general_autofill_enabled = true,
};

std::vector<std::string> endpoint_list(std::string_view configured) {
    // An empty setting gives an empty list, not a list that holds one empty string.
    if (configured.empty()) return {};
    return {std::string(configured)};
}

Description build_description() {
    Description d{
        .identity = kIdentity,
        .windows = {kMainWindow},
        .security =
            {
                // Scripts only from the program's own files and the inline
                // scripts of the page as built (their hashes are added per
                // page); media engines start workers from blob: URLs; no
                // plug-in content, no <base> that re-points relative URLs.
                .csp = "script-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'none'",
                .dev_csp = std::nullopt,
                .freeze_prototype = false,
                .asset_protocol_enabled = true,
                .asset_protocol_scope = {"$DOWNLOAD/**", "$VIDEO/**", "$HOME/**", "$APPDATA/**",
                                         "$APPLOCALDATA/**"},
                .capabilities = {},
                .with_global_api = false,
            },
        .dev = {.dev_url = "http://127.0.0.1:4321/", .frontend_dist = "../dist"},
        .bundle =
            {
                .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"},
                .external_bins = {"binaries/tolva-iptv-ffmpeg"},
                .resources = {},
                .file_associations = {},
            },
        .updater = {.endpoints = endpoint_list(TOLVA_UPDATER_ENDPOINT), .pubkey = TOLVA_UPDATER_PUBKEY},
    };
    // The version is a constant; a failure here is a build mistake and ends start-up.
    if (!parse_semver(d.identity.version)) throw std::logic_error("application version does not parse");
    return d;
}

}  // namespace

const Description& description() {
    // A local static is initialised once even when several threads arrive together. If the version
    // check throws, no object is kept and the next call builds again.
    static const Description d = build_description();
    return d;
}

const WindowDescription& main_window() {
    // front() relies on build_description putting kMainWindow in the list; on an empty list it
    // would be undefined behaviour.
    return description().windows.front();
}

nlohmann::json updater_plugin_config() {
    const auto& u = description().updater;
    // Pairs that each begin with a string make nlohmann::json build an object. The endpoints
    // become an array even when there is just one or none.
    return {{"endpoints", u.endpoints}, {"pubkey", u.pubkey}};
}

std::string_view app_name() {
    return kIdentity.product_name;
}
std::string_view app_version() {
    return kIdentity.version;
}
std::string_view app_identifier() {
    return kIdentity.identifier;
}

// Names are compared whole. An empty optional means that the command is not one of these three,
// which is different from an answer of JSON null.
std::optional<nlohmann::json> answer_app_query(std::string_view command) {
    if (command == "plugin:app|name") return nlohmann::json(app_name());
    if (command == "plugin:app|version") return nlohmann::json(app_version());
    if (command == "plugin:app|identifier") return nlohmann::json(app_identifier());
    return std::nullopt;
}

// Accepts exactly three numbers separated by dots: "1.20.3" gives {1, 20, 3}, while "1.2",
// "01.2.3" and "1.2.3-beta" give nothing.
std::optional<SemVer> parse_semver(std::string_view text) {
    unsigned parts[3]{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // Comparing p with end first also covers empty text, where there is no character to read.
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        // No leading zeros in a semantic version number.
        if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;
        auto [q, ec] = std::from_chars(p, end, parts[i]);
        // A number too large for unsigned is refused here.
        if (ec != std::errc()) return std::nullopt;
        p = q;
        if (i < 2) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return SemVer{parts[0], parts[1], parts[2]};
}

}  // namespace tolva::manifest
