/*
 * Decides which window may call which command, from grant lists compiled into the program.
 * build_permission_table expands the lists into one map from full command name to grants, attaches
 * scope ids and checks the scopes; permission_table builds it on first use and keeps it. For each
 * call, admit looks the command up, tests its grants against the caller's window, webview, origin
 * and URL, and returns either the scope ids that apply or a refusal text. check_invoke_permission
 * is the short form for callers that need only the refusal.
 */
#include "manifest/permissions.hpp"
#include "manifest/text.hpp"
#include "manifest/wildcard.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

namespace tolva::manifest {

namespace {

// --- the program's own permissions ------------------------------------------

const std::vector<OwnPermission> kOwnPermissions{
    {"allow-desktop-commands",
     {"compositing_state",
      "compositing_set",
      "discord_set_activity",
      "discord_clear",
      "discord_disconnect",
      "launch_external_player",
      "stop_external_player",
      "sandbox_runtime",
      "discover_external_players",
      "receiver_firewall_status",
      "receiver_firewall_allow",
      "install_appx_package",
      "is_store_build",
      "resolve_explorer_path",
      "set_close_to_tray",
      "updater_check_from",
      "updater_install",
      "sniff_page",
      "cancel_sniff",
      "register_vod_proxy",
      "register_vod_proxy_file",
      "unregister_vod_proxy",
      "audio_transcode_available",
      "register_audio_transcode",
      "unregister_audio_transcode",
      "vod_audio_remux_available",
      "register_vod_audio_remux",
      "unregister_vod_audio_remux"}},
    {"allow-receiver-commands",
     {"receiver_start", "receiver_stop", "receiver_status", "receiver_regenerate_code", "receiver_set_name",
      "receiver_revoke_device", "receiver_report_state", "receiver_discover", "receiver_log_lines",
      "device_hostname"}},
    {"allow-safe-fetch-commands", {"probe_manifest"}},
    {"allow-sniff-report", {"sniff_report", "sniff_report_drm"}},
    {"allow-warmup-commands",
     {"warmup_start", "warmup_status", "warmup_cancel", "warmup_ack", "warmup_read_staged"}},
};

// Own permissions granted to window "main" for local pages.
constexpr std::array<std::string_view, 4> kMainOwn{"allow-desktop-commands", "allow-receiver-commands",
                                                   "allow-safe-fetch-commands", "allow-warmup-commands"};
// Own permissions granted to window "sniffer" for remote pages, one grant per URL pattern.
constexpr std::array<std::string_view, 1> kSnifferOwn{"allow-sniff-report"};
// One grant is made for each command and pattern, so the two sniffer commands get four grants in
// all, two each.
constexpr std::array<std::string_view, 2> kSnifferUrls{"http://*:*/*", "https://*:*/*"};

// --- host commands of window "main" (local pages) ----------------------------

struct HostGroup {
    std::string_view group;
    std::vector<std::string_view> commands;
};

// Each name listed here becomes callable from local pages of window "main". Plugin commands that
// stand neither here nor in the two shorter lists below are refused by admit, so a page that needs
// a new one needs an entry. The vectors are filled during static initialisation, so the table must
// not be requested from a static initialiser elsewhere, which might run earlier.
const std::vector<HostGroup> kMainHostCommands{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "host_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_fullscreen",
      "set_progress_bar",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize"}},
    {"clipboard-manager", {"write_text"}},
    {"dialog", {"message", "open", "save"}},
    {"fs",
     {"create", "exists", "mkdir", "open", "read_dir", "read_file", "read_file_range", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "stat", "write", "write_file", "write_text_file"}},
    {"http", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body", "fetch_save_body"}},
    {"log", {"log"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_path", "reveal_item_in_dir", "open_url"}},
    {"process", {"exit", "restart"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
      "save", "set", "values"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
};

// Host commands that two granted host permissions both include: two identical grants.
constexpr std::array<std::string_view, 9> kDoubled{
    "plugin:dialog|open",       "plugin:dialog|save",          "plugin:fs|exists",
    "plugin:fs|mkdir",          "plugin:fs|read_dir",          "plugin:fs|read_file",
    "plugin:fs|read_text_file", "plugin:window|is_fullscreen", "plugin:window|is_maximized",
};

// Ties a full command name to the id under which its scope is kept in command_scopes_.
struct ScopedCommand {
    std::string_view command;
    std::uint64_t scope_id;
};

// The names must equal what host_name produces. With a misspelt one, scope_of finds nothing and
// the command is granted without a scope id, and no error is raised there.
constexpr std::array<ScopedCommand, 8> kScoped{{
    {"plugin:http|fetch", kScopeHttpFetch},
    {"plugin:http|fetch_cancel", kScopeHttpFetchCancel},
    {"plugin:http|fetch_send", kScopeHttpFetchSend},
    {"plugin:http|fetch_read_body", kScopeHttpFetchReadBody},
    {"plugin:http|fetch_cancel_body", kScopeHttpFetchCancelBody},
    {"plugin:opener|open_path", kScopeOpenPath},
    {"plugin:opener|reveal_item_in_dir", kScopeRevealItemInDir},
    {"plugin:opener|open_url", kScopeOpenUrl},
}};

// The receiver page brings the main window forward with these when a play
// request arrives while it is hidden; without them that call always failed.
const std::vector<std::string_view> kMainExtra{"plugin:window|unminimize", "plugin:window|show",
                                               "plugin:window|set_focus"};

// The program's own credential-store plugin: main window, local pages only.
const std::vector<std::string_view> kCredentialCommands{"plugin:credentials|get_many", "plugin:credentials|set",
                                                        "plugin:credentials|delete"};

// The labels are stored in grants as patterns, since grant_matches hands them to label_matches.
constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kSnifferLabel = "sniffer";

// Builds the name a page calls, so "fs" and "open" give "plugin:fs|open". The result is the key in
// allowed_ and must match it exactly.
std::string host_name(std::string_view group, std::string_view command) {
    return cat("plugin:", group, "|", command);
}

const OwnPermission& own(std::string_view id) {
    for (const auto& p : kOwnPermissions)
        if (p.identifier == id) return p;
    // Reached when kMainOwn or kSnifferOwn names an identifier that kOwnPermissions lacks; it
    // stops the table build instead of leaving commands without a grant.
    throw std::logic_error(cat("unknown own permission ", id));
}

// Makes a grant that is tied to the window label alone. The webview list stays empty, and the URL
// fields are left unset because grant_matches reads the matcher only for remote grants.
CommandGrant main_local(std::optional<std::uint64_t> scope = std::nullopt) {
    return {.local = true,
            .url_pattern = {},
            .url_matcher = {},
            .windows = {kMainLabel},
            .webviews = {},
            .scope_id = scope};
}

// The origin must fit first: a local grant never admits a remote page, nor a remote grant a local
// one. After that, a match on either the webview label or the window label is enough.
bool grant_matches(const CommandGrant& g, const Caller& c) {
    if (g.local) {
        if (!c.local) return false;
    } else {
        if (c.local) return false;
        // A remote grant without a matcher admits nobody, so a forgotten pattern closes the
        // command instead of opening it to every address.
        if (!g.url_matcher || !g.url_matcher->matches(c.url)) return false;
    }
    auto hit = [](const std::vector<std::string_view>& patterns, std::string_view label) {
        return std::ranges::any_of(patterns, [&](std::string_view p) { return label_matches(p, label); });
    };
    // any_of over an empty list is false, so an empty webview or window list matches nothing; it
    // does not mean "no restriction".
    return hit(g.webviews, c.webview) || hit(g.windows, c.window);
}

}  // namespace

// Fills the table in one pass over the constant lists. Contradictions between them end in
// std::logic_error, so a caller gets either a complete table or an exception.
PermissionTable build_permission_table() {
    PermissionTable t;
    for (auto id : kMainOwn)
        for (auto cmd : own(id).commands) t.allowed_[std::string(cmd)].push_back(main_local());
    for (auto id : kSnifferOwn)
        for (auto cmd : own(id).commands)
            for (auto url : kSnifferUrls) {
                // Parsed anew in each round because the matcher is moved into the grant below and
                // cannot be used a second time.
                auto matcher = UrlPattern::parse(url);
                if (!matcher) throw std::logic_error(matcher.error());
                t.allowed_[std::string(cmd)].push_back({.local = false,
                                                        .url_pattern = url,
                                                        .url_matcher = std::move(*matcher),
                                                        .windows = {kSnifferLabel},
                                                        .webviews = {},
                                                        .scope_id = {}});
            }

    // An empty result is normal here: it marks a command that has no scope of its own, and
    // main_local stores it as such.
    auto scope_of = [](std::string_view name) -> std::optional<std::uint64_t> {
        for (const auto& s : kScoped)
            if (s.command == name) return s.scope_id;
        return std::nullopt;
    };
    for (const auto& g : kMainHostCommands) {
        for (auto cmd : g.commands) {
            auto name = host_name(g.group, cmd);
            auto grant = main_local(scope_of(name));
            // The reference stays valid because nothing else is inserted into the map while it is
            // in use.
            auto& list = t.allowed_[name];
            list.push_back(grant);
            // "plugin:fs|read_dir", for example, ends up with two equal grants. admit gives the
            // same answer as with one; the second shows only in grant_count.
            if (std::ranges::find(kDoubled, std::string_view(name)) != kDoubled.end()) list.push_back(grant);
        }
    }
    for (auto name : kMainExtra) t.allowed_[std::string(name)].push_back(main_local());
    for (auto name : kCredentialCommands) t.allowed_[std::string(name)].push_back(main_local());

    // Each id that a grant can carry gets its scope here, so an id returned by admit can be
    // resolved in the same table.
    for (const auto& s : kScoped) t.command_scopes_[s.scope_id] = command_scope(s.scope_id);
    // Only the address is stored, so the object behind fs_global_scope must live as long as the
    // table.
    t.global_scopes_["fs"] = &fs_global_scope();
    // A scope that fails validation prevents the table from being used at all, rather than failing
    // later at a single call.
    if (auto err = validate_scopes()) throw std::logic_error(*err);
    return t;
}

// Denials are tested before grants, so one matching denial wins over any number of matching
// grants. Success carries the scope ids of the grants that matched; an empty id list means that
// none of them names a scope.
std::expected<Admission, std::string> PermissionTable::admit(std::string_view command,
                                                             const Caller& caller) const {
    auto refusal = [&] { return std::unexpected(cat("Command ", command, " not allowed by ACL")); };
    if (auto d = denied_.find(command); d != denied_.end()) {
        if (std::ranges::any_of(d->second, [&](const CommandGrant& g) { return grant_matches(g, caller); }))
            return refusal();
    }
    auto a = allowed_.find(command);
    if (a == allowed_.end()) {
        // Plugin commands have to be listed to be callable, so an absent name with this prefix is
        // refused here.
        if (command.starts_with("plugin:")) return refusal();
        return Admission{};  // not a command of this program: the dispatcher answers "not found"
    }
    Admission out;
    bool any = false;
    // The loop does not stop at the first match, because another matching grant may bring a
    // further scope id.
    for (const auto& g : a->second) {
        if (!grant_matches(g, caller)) continue;
        any = true;
        // Equal ids are entered once, in the order in which the grants were added.
        if (g.scope_id && std::ranges::find(out.scope_ids, *g.scope_id) == out.scope_ids.end())
            out.scope_ids.push_back(*g.scope_id);
    }
    if (!any) return refusal();
    return out;
}

// Counts grants, not commands: "plugin:fs|exists" adds two because it is doubled, and
// "sniff_report" adds two because it has one grant for each URL pattern.
std::size_t PermissionTable::grant_count() const {
    std::size_t n = 0;
    for (const auto& [_, grants] : allowed_) n += grants.size();
    return n;
}

const PermissionTable& permission_table() {
    // Built by the first call, so an error in the lists surfaces there as an exception. A failed
    // build leaves nothing behind, and the next call tries again.
    static const PermissionTable t = build_permission_table();
    return t;
}

const std::vector<OwnPermission>& own_permissions() {
    return kOwnPermissions;
}

const std::vector<std::string_view>& main_window_extra_grants() {
    return kMainExtra;
}

const std::vector<std::string_view>& credential_plugin_commands() {
    return kCredentialCommands;
}

bool label_matches(std::string_view pat, std::string_view label) {
    // The pattern comes first and the label second; swapped, wildcards in a stored pattern would
    // be taken as plain text of a label.
    return ::tolva::manifest::wildcard_match(pat, label, true);
}

// The result reads the other way round from admit: an empty optional means that the call is
// allowed, and a value is the refusal text. The scope ids are dropped, so code that must apply
// scopes has to call admit itself.
std::optional<std::string> check_invoke_permission(std::string_view cmd, std::string_view window,
                                                   std::string_view webview, bool local,
                                                   std::string_view url) {
    auto r = permission_table().admit(
        cmd, Caller{.window = window, .webview = webview, .local = local, .url = url});
    if (r) return std::nullopt;
    return r.error();
}

}  // namespace tolva::manifest
