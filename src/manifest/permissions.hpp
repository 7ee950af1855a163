// The resolved permission table: for every command name the ways it may be
// called (window, local or remote page, scope id), and the check the host runs
// on every invoke before the dispatcher sees it.
//
// Names: the program's own commands by their bare names; host commands as
// "plugin:" + group + "|" + command.
#pragma once

#include "manifest/scopes.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::manifest {

// One way in which a command may be called.
struct CommandGrant {
    bool local;                              // true: the program's own pages; false: remote
    std::string_view url_pattern;            // remote only: the page URL must match it
    std::optional<UrlPattern> url_matcher;   // url_pattern, parsed when the table is built
    std::vector<std::string_view> windows;   // glob patterns on the window label
    std::vector<std::string_view> webviews;  // glob patterns on the web-view label
    std::optional<std::uint64_t> scope_id;   // key into the command scopes
};

// An own permission of the program: identifier and its allowed commands in order.
struct OwnPermission {
    std::string_view identifier;
    std::vector<std::string_view> commands;
};

// The calling page as the host sees it.
struct Caller {
    std::string_view window;   // label of the window holding the web view
    std::string_view webview;  // label of the calling web view
    bool local;                // served from the program's own embedded pages
    std::string_view url;      // the page's full URL (used when remote)
};

// What a call that passed the check carries on: the matching grants' scope ids.
struct Admission {
    std::vector<std::uint64_t> scope_ids;
};

class PermissionTable {
public:
    using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

    const GrantMap& allowed() const { return allowed_; }
    const GrantMap& denied() const { return denied_; }
    const std::map<std::uint64_t, const Scope*>& command_scopes() const { return command_scopes_; }
    const std::map<std::string, const Scope*, std::less<>>& global_scopes() const { return global_scopes_; }

    // The check. Refusal: "Command {} not allowed by ACL" with the name as sent.
    // A bare name that the table does not know at all (not one of the program's
    // commands) is not the table's to refuse: it passes with no scopes, and the
    // dispatcher answers it "Command {} not found". Unknown "plugin:" names are refused.
    std::expected<Admission, std::string> admit(std::string_view command, const Caller& caller) const;

    // Total number of grants over all names.
    std::size_t grant_count() const;

private:
    friend PermissionTable build_permission_table();
    GrantMap allowed_;
    GrantMap denied_;
    std::map<std::uint64_t, const Scope*> command_scopes_;
    std::map<std::string, const Scope*, std::less<>> global_scopes_;
};

// The table, built once on first use (patterns are validated then; a bad one
// is a build mistake and throws). Immutable; safe to read from any thread.
const PermissionTable& permission_table();

// The five own permissions of the program, in identifier order.
const std::vector<OwnPermission>& own_permissions();

// Host commands granted to "main" beyond the base grant list: the window
// commands the receiver page uses to bring the window forward.
const std::vector<std::string_view>& main_window_extra_grants();

// The commands of the program's own credential-store plugin
// ("plugin:credentials|get_many", "set", "delete"), granted to "main" for local pages.
const std::vector<std::string_view>& credential_plugin_commands();

// Glob match of a window or web-view label ("*" and "?").
bool label_matches(std::string_view pattern, std::string_view label);

// The router's check: the refusal text, or nothing when the call may proceed.
std::optional<std::string> check_invoke_permission(std::string_view cmd, std::string_view window,
                                                   std::string_view webview, bool local,
                                                   std::string_view url);

}  // namespace tolva::manifest
