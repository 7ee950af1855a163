/*
 * Pins the program's built-in description: identity, main window, security settings, development
 * and bundle paths, and updater settings. Most tests read the one object returned by description()
 * and compare it with values written out by hand, so a deliberate change there has to be repeated
 * here. The rest exercise the functions around it, which answer the app queries, build the updater
 * configuration and parse version numbers. The last test is compiled only where the shell's
 * identity header exists.
 */
#include "manifest/description.hpp"

#include <gtest/gtest.h>

using namespace tolva::manifest;

TEST(Description, Identity) {
    const auto& id = description().identity;
    EXPECT_EQ(id.product_name, "Tolva IPTV");
    EXPECT_EQ(id.executable_name, "tolva-iptv");
    EXPECT_EQ(id.version, "1.0.2");
    EXPECT_EQ(id.identifier, "com.tolvaiptv.app");
    EXPECT_EQ(id.authors, "you");
    EXPECT_EQ(id.unit_name, "app");
    EXPECT_FALSE(id.description.empty());
    // The version must also be a valid three-part number, not just the expected text.
    EXPECT_EQ(parse_semver(id.version), (SemVer{1, 0, 2}));
}

// A query is matched by its full name, prefix included. Other case, a missing prefix or a query
// outside the three answered ones gives no value.
TEST(Description, AppQueriesAnswerFromIdentity) {
    EXPECT_EQ(answer_app_query("plugin:app|name"), nlohmann::json("Tolva IPTV"));
    EXPECT_EQ(answer_app_query("plugin:app|version"), nlohmann::json("1.0.2"));
    EXPECT_EQ(answer_app_query("plugin:app|identifier"), nlohmann::json("com.tolvaiptv.app"));
    EXPECT_FALSE(answer_app_query("plugin:app|Name"));
    EXPECT_FALSE(answer_app_query("name"));
    EXPECT_FALSE(answer_app_query("plugin:app|bundle_type"));
}

TEST(Description, OneHiddenFramelessMainWindow) {
    ASSERT_EQ(description().windows.size(), 1u);
    const auto& w = main_window();
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Tolva IPTV");
    EXPECT_EQ(w.size, (LogicalSize{1300, 850}));
    EXPECT_EQ(w.min_size, (LogicalSize{900, 600}));
    EXPECT_FALSE(w.max_size);
    EXPECT_FALSE(w.x);
    EXPECT_FALSE(w.y);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_FALSE(w.fullscreen || w.maximized);
    EXPECT_TRUE(w.focus && w.focusable);
    // The window starts hidden and without a system frame, so the page has to show, move and close
    // it through commands. The permission tests expect main to be allowed show, start_dragging,
    // minimize, toggle_maximize and close.
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.shadow);
    EXPECT_FALSE(w.transparent);
    // The last byte is the alpha value: 0xFF is fully opaque, in keeping with a window that is not
    // transparent.
    EXPECT_EQ(w.background_color, (Rgba{0x0B, 0x0F, 0x14, 0xFF}));
    EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces ||
                 w.content_protected || w.skip_taskbar);
    EXPECT_FALSE(w.theme);
    EXPECT_FALSE(w.devtools);
    EXPECT_FALSE(w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme ||
                 w.incognito || w.javascript_disabled);
    EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
}

TEST(Description, SecurityDevAndBundle) {
    const auto& d = description();
    // The script-src directive matters beyond its own text: policy_for_page adds the hashes of
    // inline scripts to it and returns a policy without that directive unchanged.
    EXPECT_EQ(d.security.csp,
              "script-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'none'");
    EXPECT_FALSE(d.security.dev_csp);
    EXPECT_FALSE(d.security.freeze_prototype);
    EXPECT_TRUE(d.security.asset_protocol_enabled);
    // Vectors compare element by element, so reordering the patterns fails this test as surely as
    // adding or dropping one.
    EXPECT_EQ(d.security.asset_protocol_scope,
              (std::vector<std::string_view>{"$DOWNLOAD/**", "$VIDEO/**", "$HOME/**", "$APPDATA/**",
                                             "$APPLOCALDATA/**"}));
    EXPECT_TRUE(d.security.capabilities.empty());
    EXPECT_FALSE(d.security.with_global_api);
    EXPECT_EQ(d.dev.dev_url, "http://127.0.0.1:4321/");
    EXPECT_EQ(d.dev.frontend_dist, "../dist");
    EXPECT_EQ(d.bundle.icons,
              (std::vector<std::string_view>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(d.bundle.external_bins, (std::vector<std::string_view>{"binaries/tolva-iptv-ffmpeg"}));
    EXPECT_TRUE(d.bundle.resources.empty());
    EXPECT_TRUE(d.bundle.file_associations.empty());
}

TEST(Description, UpdaterConfigHasBothKeysFromTheBuildSettings) {
    auto cfg = updater_plugin_config();
    ASSERT_TRUE(cfg.contains("endpoints"));
    ASSERT_TRUE(cfg.contains("pubkey"));
    ASSERT_TRUE(cfg["endpoints"].is_array());
    // No endpoint at all is a valid outcome: a build without an update address yields an empty
    // array, and the loop below then has nothing to check.
    EXPECT_LE(cfg["endpoints"].size(), 1u);
    EXPECT_TRUE(cfg["pubkey"].is_string());
    // A configured endpoint is the release feed over https.
    for (const auto& e : cfg["endpoints"]) {
        auto s = e.get<std::string>();
        EXPECT_TRUE(s.starts_with("https://")) << s;
        EXPECT_TRUE(s.ends_with("/releases/latest.json")) << s;
    }
}

TEST(Description, SemverParsing) {
    struct Case {
        std::string_view text;
        std::optional<SemVer> want;
    };
    // Exactly three plain decimal numbers are accepted. A missing or fourth part, an empty part, a
    // leading zero as in "01.0.2", a sign, a letter or a trailing space gives no value.
    // 99999999999 does not fit in 32 bits and must be refused, not wrapped to a smaller number.
    const Case cases[] = {
        {"1.0.2", SemVer{1, 0, 2}}, {"10.20.30", SemVer{10, 20, 30}},
        {"0.0.0", SemVer{0, 0, 0}}, {"1.0", std::nullopt},
        {"1.0.2.3", std::nullopt},  {"01.0.2", std::nullopt},
        {"1.0.x", std::nullopt},    {"", std::nullopt},
        {"1..2", std::nullopt},     {"-1.0.2", std::nullopt},
        {"1.0.2 ", std::nullopt},   {"99999999999.0.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.want) << c.text;
}

#if __has_include("shell/identity.hpp")
#include "shell/identity.hpp"

// The identity is kept in two places, so name, version and identifier must be changed in both
// together.
TEST(Description, SameIdentityAsTheShell) {
    EXPECT_EQ(description().identity.product_name, tolva::shell::kProductName);
    EXPECT_EQ(description().identity.version, tolva::shell::kVersion);
    EXPECT_EQ(description().identity.identifier, tolva::shell::kIdentifier);
}
#endif
