/*
 * Pins which window and page may call which command, and the size and content of the resolved
 * permission table behind that decision. The helpers build typical callers, a local page in main
 * and a remote page in the sniffer window, and pass them to check_invoke_permission. Many tests
 * then walk the whole table instead of a fixed list, so a grant that reaches the wrong caller
 * shows up even for a newly added command. Others use admit() directly to see the scope ids that
 * accompany an accepted call, or test the label patterns on their own.
 */
#include "manifest/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace tolva::manifest;

namespace {

constexpr std::string_view kLocalPage = "tolva://localhost/index.html";

// No value means the call is not refused; otherwise the string is the refusal text for the caller.
// The local flag is true here, as for the program's own pages.
std::optional<std::string> from_main(std::string_view cmd) {
    return check_invoke_permission(cmd, "main", "main", true, kLocalPage);
}

// The local flag is false, so the decision also depends on the address of the page.
std::optional<std::string> from_sniffer(std::string_view cmd, std::string_view url) {
    return check_invoke_permission(cmd, "sniffer", "sniffer", false, url);
}

std::string acl(std::string_view cmd) {
    return "Command " + std::string(cmd) + " not allowed by ACL";
}

// Repeats are kept on purpose: the test of the own permissions compares this list with a set to
// find a command listed twice.
std::vector<std::string> all_own_commands() {
    std::vector<std::string> out;
    for (const auto& p : own_permissions()) out.insert(out.end(), p.commands.begin(), p.commands.end());
    return out;
}

// These names are granted to main in addition to the others, and the count test tallies them
// apart.
bool is_extra(std::string_view name) {
    const auto& extra = main_window_extra_grants();
    const auto& own_plugin = credential_plugin_commands();
    return std::ranges::find(extra, name) != extra.end() || std::ranges::find(own_plugin, name) != own_plugin.end();
}

}  // namespace

// The permissions are compared by position, so their order is fixed too. The sizes add up to 28 +
// 10 + 1 + 2 + 5 = 46.
TEST(OwnPermissions, FivePermissionsCoverTheCommandsOnceEach) {
    const auto& perms = own_permissions();
    ASSERT_EQ(perms.size(), 5u);
    const std::pair<std::string_view, std::size_t> sizes[] = {
        {"allow-desktop-commands", 28}, {"allow-receiver-commands", 10}, {"allow-safe-fetch-commands", 1},
        {"allow-sniff-report", 2},      {"allow-warmup-commands", 5},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(perms[i].identifier, sizes[i].first);
        EXPECT_EQ(perms[i].commands.size(), sizes[i].second) << sizes[i].first;
    }
    // List and set both having 46 entries proves that no command belongs to two permissions.
    auto all = all_own_commands();
    std::set<std::string> unique(all.begin(), all.end());
    EXPECT_EQ(all.size(), 46u);
    EXPECT_EQ(unique.size(), 46u);
}

// The totals must agree with each other: 167 host names and 46 own names make 213, and the 3 + 3
// extra names bring the table to 219. The extras likewise raise the grants from 224 to 230. Adding
// or removing a command therefore means updating several of these numbers at once.
TEST(PermissionTable, CountsOfTheResolvedTable) {
    const auto& t = permission_table();
    std::size_t names = 0, grants = 0, host_names = 0, own_names = 0;
    for (const auto& [name, list] : t.allowed()) {
        if (is_extra(name)) continue;  // counted separately below
        ++names;
        // A name can hold more than one grant, so grants are summed separately from names.
        grants += list.size();
        (name.starts_with("plugin:") ? host_names : own_names)++;
    }
    EXPECT_EQ(names, 213u);
    EXPECT_EQ(grants, 224u);
    EXPECT_EQ(host_names, 167u);
    EXPECT_EQ(own_names, 46u);
    EXPECT_EQ(main_window_extra_grants().size(), 3u);
    EXPECT_EQ(credential_plugin_commands().size(), 3u);
    EXPECT_EQ(t.allowed().size(), 219u);
    EXPECT_EQ(t.grant_count(), 230u);
    EXPECT_TRUE(t.denied().empty());
    EXPECT_EQ(t.command_scopes().size(), 8u);
    // Together with the size check above, this shows that the ids are exactly 1 to 8, without
    // gaps.
    for (std::uint64_t id = 1; id <= 8; ++id) EXPECT_TRUE(t.command_scopes().contains(id)) << id;
    ASSERT_EQ(t.global_scopes().size(), 1u);
    EXPECT_TRUE(t.global_scopes().contains("fs"));

    // Nine host commands carry two identical grants; every other name of "main" one.
    std::size_t doubled = 0;
    for (const auto& [name, list] : t.allowed())
        if (name.starts_with("plugin:") && list.size() == 2) ++doubled;
    EXPECT_EQ(doubled, 9u);
    // at() throws for an absent name, so a command that has left the table fails here as well.
    for (auto name : {"plugin:dialog|open", "plugin:fs|read_text_file", "plugin:window|is_maximized"})
        EXPECT_EQ(t.allowed().at(name).size(), 2u) << name;
}

// 46 own commands less the two sniffer reports leave 44. Those two are refused even to the
// program's own page in main.
TEST(PermissionTable, MainLocalPagesGetTheFortyFourOwnCommands) {
    for (const auto& cmd : all_own_commands()) {
        bool sniff = cmd == "sniff_report" || cmd == "sniff_report_drm";
        auto r = from_main(cmd);
        if (sniff)
            EXPECT_EQ(r, acl(cmd));
        else
            EXPECT_EQ(r, std::nullopt) << cmd;
    }
}

TEST(PermissionTable, RemotePageInMainGetsNothing) {
    for (const auto& [name, _] : permission_table().allowed()) {
        // The last address is the program's own page, yet it is refused as well: the local flag
        // decides, not how the address looks.
        for (auto url : {"https://example.com/", "http://127.0.0.1:8080/x", "tolva://localhost/index.html"})
            EXPECT_EQ(check_invoke_permission(name, "main", "main", false, url), acl(name))
                << name << " " << url;
    }
}

TEST(PermissionTable, SnifferRemotePagesGetExactlyTheTwoReports) {
    // The sniffer may be on any web page, so the addresses vary in port, query, missing final
    // slash, upper-case scheme and host, and embedded user name.
    const char* urls[] = {
        "https://example.com:8443/path/to/page?q=1&x=%20#frag",
        "http://example.com/",
        "http://10.0.0.1:81",
        "HTTPS://EXAMPLE.COM/Caps",
        "https://user:pw@example.com/",
    };
    // Each address is tried against the entire table, so a grant given to the sniffer by mistake
    // fails here without anyone listing the command.
    for (auto url : urls) {
        for (const auto& [name, _] : permission_table().allowed()) {
            bool report = name == "sniff_report" || name == "sniff_report_drm";
            auto r = from_sniffer(name, url);
            if (report)
                EXPECT_EQ(r, std::nullopt) << name << " " << url;
            else
                EXPECT_EQ(r, acl(name)) << name << " " << url;
        }
    }
    // These names are spelled out because the loop cannot notice a command that has vanished from
    // the table. A bare name that is no longer known would give no refusal at all, and this
    // comparison would fail.
    for (auto cmd : {"sniff_page", "probe_manifest", "plugin:window|close", "warmup_start"})
        EXPECT_EQ(from_sniffer(cmd, urls[0]), acl(cmd));
}

TEST(PermissionTable, SnifferReportsRefusedOffHttp) {
    const char* urls[] = {
        "file:///etc/passwd",
        "data:text/html,<p>x</p>",
        "ftp://example.com/",
        "ws://example.com/",
        "about:blank",
        "tolva://localhost/index.html",
        "",
        "not a url",
        "https://",
        "javascript:alert(1)",
    };
    for (auto url : urls)
        for (auto cmd : {"sniff_report", "sniff_report_drm"})
            EXPECT_EQ(from_sniffer(cmd, url), acl(cmd)) << url;
    // Local pages in the sniffer window are not the sniffer's grant either.
    EXPECT_EQ(check_invoke_permission("sniff_report", "sniffer", "sniffer", true, kLocalPage),
              acl("sniff_report"));
}

TEST(PermissionTable, OtherWindowsGetNothing) {
    // Labels near the real ones, differing in case, a trailing space or an added character, show
    // that the whole label must match exactly. Each is tried as a local and as a remote page.
    for (auto window : {"other", "Main", "main ", "mainx", "", "sniffer2", "SNIFFER"}) {
        for (const auto& [name, _] : permission_table().allowed()) {
            EXPECT_EQ(check_invoke_permission(name, window, window, true, kLocalPage), acl(name)) << window;
            EXPECT_EQ(check_invoke_permission(name, window, window, false, "https://example.com/"),
                      acl(name));
        }
    }
}

// The second argument is the window and the third the webview. A webview with another label inside
// main keeps main's rights, and one called "main" inside another window gains none.
TEST(PermissionTable, WindowPatternDecidesWhateverTheWebviewLabel) {
    EXPECT_EQ(check_invoke_permission("warmup_status", "main", "player", true, kLocalPage), std::nullopt);
    EXPECT_EQ(check_invoke_permission("warmup_status", "other", "main", true, kLocalPage),
              acl("warmup_status"));
}

TEST(PermissionTable, HostCommandsOfMain) {
    struct Case {
        std::string_view cmd;
        bool allowed;
    };
    // A grant covers exactly one name: toggle_maximize is allowed while maximize and unmaximize
    // are not. The last entries show that a trailing space, other case or an empty command part is
    // refused. Unlike unknown bare names, unknown names starting with "plugin:" never go on to the
    // dispatcher.
    const Case cases[] = {
        {"plugin:window|toggle_maximize", true},
        {"plugin:window|minimize", true},
        {"plugin:window|close", true},
        {"plugin:window|start_dragging", true},
        {"plugin:window|start_resize_dragging", true},
        {"plugin:window|set_fullscreen", true},
        {"plugin:window|is_fullscreen", true},
        {"plugin:window|maximize", false},
        {"plugin:window|unmaximize", false},
        {"plugin:window|set_size", false},
        {"plugin:window|set_position", false},
        {"plugin:window|unminimize", true},  // the receiver page brings the window forward
        {"plugin:window|show", true},
        {"plugin:window|set_focus", true},
        {"plugin:window|hide", false},
        {"plugin:clipboard-manager|write_text", true},
        {"plugin:clipboard-manager|read_text", false},
        {"plugin:fs|write_file", true},
        {"plugin:fs|open", true},
        {"plugin:fs|write", true},
        {"plugin:fs|read_text_file_lines_next", true},
        {"plugin:fs|read_file_range", true},
        {"plugin:fs|rename", false},
        {"plugin:fs|copy_file", false},
        {"plugin:fs|truncate", false},
        {"plugin:fs|watch", false},
        {"plugin:http|fetch", true},
        {"plugin:http|fetch_cancel_body", true},
        {"plugin:http|fetch_save_body", true},
        {"plugin:opener|open_url", true},
        {"plugin:opener|open_path", true},
        {"plugin:opener|reveal_item_in_dir", true},
        {"plugin:opener|default_urls", false},
        {"plugin:store|load", true},
        {"plugin:store|values", true},
        {"plugin:app|name", true},
        {"plugin:app|version", true},
        {"plugin:app|identifier", true},
        {"plugin:app|app_show", false},
        {"plugin:event|listen", true},
        {"plugin:process|restart", true},
        {"plugin:updater|download_and_install", true},
        {"plugin:window-state|restore_state", true},
        {"plugin:notification|notify", true},
        {"plugin:log|log", true},
        {"plugin:dialog|ask", false},
        {"plugin:shell|execute", false},
        {"plugin:credentials|get_many", true},  // the program's own credential-store plugin
        {"plugin:credentials|set", true},
        {"plugin:credentials|delete", true},
        {"plugin:credentials|get", false},
        {"plugin:fs|read_file ", false},
        {"plugin:FS|read_file", false},
        {"plugin:", false},
        {"plugin:fs|", false},
    };
    for (const auto& c : cases) {
        auto r = from_main(c.cmd);
        if (c.allowed)
            EXPECT_EQ(r, std::nullopt) << c.cmd;
        else
            EXPECT_EQ(r, acl(c.cmd)) << c.cmd;
    }
}

TEST(PermissionTable, ScopeIdsGoWithTheCall) {
    const Caller main{.window = "main", .webview = "main", .local = true, .url = kLocalPage};
    // Each of these commands brings one scope of its own, and the ids are the keys of the eight
    // command scopes counted above. A new scope that shifts the numbering has to be followed here.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"plugin:http|fetch", 1},
        {"plugin:http|fetch_cancel", 2},
        {"plugin:http|fetch_send", 3},
        {"plugin:http|fetch_read_body", 4},
        {"plugin:http|fetch_cancel_body", 5},
        {"plugin:opener|open_path", 6},
        {"plugin:opener|reveal_item_in_dir", 7},
        {"plugin:opener|open_url", 8},
    };
    for (auto [cmd, id] : cases) {
        auto r = permission_table().admit(cmd, main);
        ASSERT_TRUE(r) << cmd;
        // The whole list is compared, so a call that picked up a second scope would fail too.
        EXPECT_EQ(r->scope_ids, (std::vector<std::uint64_t>{id})) << cmd;
        // An id handed out with a call must also lead to a scope, or the command could not look up
        // its limits.
        EXPECT_NE(command_scope(id), nullptr);
    }
    // These calls are admitted without an id. For plugin:fs|read_file the table holds a global
    // scope under "fs" instead, and plugin:dialog|open shows that two grants without a scope still
    // give an empty list.
    for (auto cmd : {"plugin:fs|read_file", "warmup_status", "plugin:dialog|open"}) {
        auto r = permission_table().admit(cmd, main);
        ASSERT_TRUE(r) << cmd;
        EXPECT_TRUE(r->scope_ids.empty()) << cmd;
    }
}

TEST(PermissionTable, NamesOutsideTheProgramPassToTheDispatcher) {
    // Not one of the program's commands: the dispatcher answers "Command {} not found".
    for (auto cmd : {"Warmup_status", "warmup_status ", "no_such_command", ""}) {
        // No refusal here does not mean that the command exists. The check only lets the name
        // through, so callers must not take a missing refusal as proof of a valid command.
        EXPECT_EQ(from_main(cmd), std::nullopt) << cmd;
        EXPECT_EQ(from_sniffer(cmd, "https://example.com/"), std::nullopt) << cmd;
    }
    // Known names keep their grants: the checks are not loosened for them.
    EXPECT_EQ(from_sniffer("warmup_status", "https://example.com/"), acl("warmup_status"));
}

// The text is written out in full instead of using acl(), so a change to the wording is caught
// even if the helper is changed along with it.
TEST(PermissionTable, RefusalNamesTheCommandAsSent) {
    EXPECT_EQ(from_main("sniff_report_drm"), "Command sniff_report_drm not allowed by ACL");
    EXPECT_EQ(from_main("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

TEST(LabelGlob, Patterns) {
    struct Case {
        std::string_view pattern, label;
        bool want;
    };
    // "*" stands for any run of characters, including none, and "?" for exactly one. The pattern
    // must cover the whole label, and case counts. For "s*f*r" and "sniffer" the first star can
    // take "ni" and the second "fe"; "s*x" fails because the label ends in "r".
    const Case cases[] = {
        {"main", "main", true},  {"main", "Main", false},    {"main", "main2", false},  {"main", "", false},
        {"*", "", true},         {"*", "anything", true},    {"m?in", "main", true},    {"m*", "main", true},
        {"*r", "sniffer", true}, {"s*f*r", "sniffer", true}, {"s*x", "sniffer", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_matches(c.pattern, c.label), c.want) << c.pattern << " " << c.label;
}
