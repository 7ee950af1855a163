#include "manifest/scopes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>

using namespace tolva::manifest;

namespace {

// A user's folders under a temporary root, with HOME and XDG pointed there,
// laid out as on a Linux desktop: data folders under ~/.local/share.
class ScopeFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tolva-scopes-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        home = root / "home";
        auto data_home = home / ".local/share";
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        vars.home = home;
        vars.app_data = data_home / "com.tolvaiptv.app";
        vars.app_local_data = vars.app_data;
        vars.download = home / "Downloads";
        vars.video = home / "Videos";
        for (const auto& d :
             {vars.app_data / "logs", vars.download, vars.video, home / ".ssh", root / "outside"})
            fs::create_directories(d);
    }
    void TearDown() override { fs::remove_all(root); }

    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }

    fs::path root, home;
    ScopeVariables vars;
};

}  // namespace

TEST_F(ScopeFolders, FileSystemScope) {
    touch(vars.download / "film.mkv");
    touch(vars.video / "a/b/c/d/deep.mp4");
    touch(home / ".ssh/id_ed25519");
    touch(root / "outside/secret.txt");
    struct Case {
        fs::path path;
        bool allowed;
    };
    const Case cases[] = {
        {vars.download / "film.mkv", true},
        {vars.download / "not-yet-written.part", true},
        {vars.download / "new/folder/file.json", true},
        {vars.video / "a/b/c/d/deep.mp4", true},
        {home / "notes.txt", true},
        {vars.app_data / "backup.json", true},
        {vars.app_data / "logs", true},  // the bare log folder
        {vars.app_data / "logs/app-2024-01-01.log", true},
        {vars.download, true},  // inside $HOME, so "$HOME/**" covers it
        {vars.video, true},
        {home, false},
        {home / ".ssh", false},
        {home / ".ssh/id_ed25519", false},
        {home / ".config/other-app/settings", false},
        {vars.download / ".hidden", false},
        {vars.download / "sub/.hidden/x", false},
        {vars.download / ".xtream-meta", true},
        {vars.download / ".xtream-meta/film.json", true},
        {vars.download / "Series/Show/.xtream-meta/ep1.json", true},
        {home / ".xtream-meta/x.json", true},
        {vars.download / ".xtream-meta/.dot", false},
        {home / "../../etc/passwd", false},
        {vars.download / "../../../outside/secret.txt", false},
        {vars.download / "./film.mkv", true},
        {vars.download / "x/../film.mkv", true},
        {vars.download / "missing/../../.ssh/id_ed25519", false},
        {root / "outside/secret.txt", false},
        {"/etc/passwd", false},
        {"/", false},
        {root, false},
    };
    for (const auto& c : cases) {
        auto r = check_fs_path(vars, c.path.string());
        EXPECT_EQ(r.has_value(), c.allowed) << c.path;
        if (!c.allowed && !r) {
            EXPECT_EQ(r.error(), "forbidden path: " + c.path.string());
        }
    }
}

TEST_F(ScopeFolders, FolderOutsideHomeIsCoveredOnlyInside) {
    // XDG user dirs may put Downloads anywhere; then only "$DOWNLOAD/**" reaches it.
    vars.download = root / "media/Downloads";
    touch(vars.download / "sub/film.mkv");
    EXPECT_FALSE(check_fs_path(vars, vars.download.string()));
    EXPECT_TRUE(check_fs_path(vars, (vars.download / "sub").string()));
    EXPECT_TRUE(check_fs_path(vars, (vars.download / "sub/film.mkv").string()));
    EXPECT_TRUE(check_fs_path(vars, (vars.download / ".xtream-meta").string()));
    EXPECT_TRUE(check_fs_path(vars, (vars.download / ".xtream-meta/film.json").string()));
    EXPECT_FALSE(check_fs_path(vars, (root / "media/other.mkv").string()));
    EXPECT_TRUE(check_open_path(vars, vars.download.string()));
    EXPECT_FALSE(check_asset_path(vars, vars.download.string()));
    EXPECT_TRUE(check_asset_path(vars, (vars.download / "sub/film.mkv").string()));
}

TEST_F(ScopeFolders, RelativeEmptyAndNulPathsAreRefused) {
    for (std::string p : {std::string("Downloads/film.mkv"), std::string(""), std::string("./x"),
                          (vars.download / "a").string() + std::string("\0b", 2)}) {
        auto r = check_fs_path(vars, p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), "forbidden path: " + p);
    }
}

TEST_F(ScopeFolders, SymlinksAreFollowedBeforeMatching) {
    touch(root / "outside/secret.txt");
    touch(vars.video / "real/movie.mp4");
    fs::create_directory_symlink(root / "outside", vars.download / "escape");
    fs::create_symlink(root / "outside/secret.txt", vars.download / "secret-link.txt");
    fs::create_symlink(root / "outside/not-there.txt", vars.download / "dangling.txt");
    fs::create_directory_symlink(vars.video / "real", vars.download / "to-videos");
    fs::create_directory_symlink(home / ".ssh", vars.download / "keys");
    fs::create_symlink("loop-b", vars.download / "loop-a");
    fs::create_symlink("loop-a", vars.download / "loop-b");
    fs::create_symlink("../Videos/real", vars.download / "relative-link");

    struct Case {
        fs::path path;
        bool allowed;
    };
    const Case cases[] = {
        {vars.download / "escape/secret.txt", false},
        {vars.download / "escape/new-file.txt", false},  // not-yet-existing, through the escaping parent
        {vars.download / "secret-link.txt", false},
        {vars.download / "dangling.txt", false},  // writing would create a file outside
        {vars.download / "missing/../escape/secret.txt", false},
        {vars.download / "to-videos/movie.mp4", true},  // stays inside a scope folder
        {vars.download / "relative-link/movie.mp4", true},
        {vars.download / "keys/id_ed25519", false},  // lands in a dot folder
        {vars.download / "loop-a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_fs_path(vars, c.path.string()).has_value(), c.allowed) << c.path;

    auto r = check_fs_path(vars, (vars.download / "to-videos/movie.mp4").string());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, fs::canonical(vars.video / "real/movie.mp4"));
}

TEST_F(ScopeFolders, ScopeFoldersThemselvesBehindSymlinks) {
    // A home reached through a symlink still matches its canonical children.
    fs::create_directory_symlink(home, root / "home-link");
    touch(home / "Videos/x.mp4");
    ScopeVariables linked = vars;
    linked.home = root / "home-link";
    linked.video = root / "home-link/Videos";
    EXPECT_TRUE(check_fs_path(linked, (home / "Videos/x.mp4").string()));
    EXPECT_TRUE(check_fs_path(linked, (root / "home-link/Videos/x.mp4").string()));
}

TEST_F(ScopeFolders, EmptyFolderVariableMatchesNothing) {
    ScopeVariables none;
    touch(vars.download / "film.mkv");
    EXPECT_FALSE(check_fs_path(none, (vars.download / "film.mkv").string()));
    EXPECT_FALSE(check_fs_path(none, "/film.mkv"));
    ScopeVariables only_download;
    only_download.download = vars.download;
    EXPECT_TRUE(check_fs_path(only_download, (vars.download / "film.mkv").string()));
    EXPECT_FALSE(check_fs_path(only_download, (home / "notes.txt").string()));
}

TEST_F(ScopeFolders, OpenerPathScopes) {
    struct Case {
        fs::path path;
        bool open, reveal;
    };
    const Case cases[] = {
        {vars.app_data, true, true},
        {vars.app_data / "logs", true, true},
        {vars.app_data / "logs/app-2024-01-01.log", true, true},
        {vars.download, true, false},
        {vars.download / "film.mkv", true, false},
        {vars.video, true, false},
        {home, true, false},
        {home / ".ssh", false, false},
        {root / "outside", false, false},
        {"/usr/bin", false, false},
    };
    for (const auto& c : cases) {
        auto o = check_open_path(vars, c.path.string());
        auto v = check_reveal_path(vars, c.path.string());
        EXPECT_EQ(o.has_value(), c.open) << c.path;
        EXPECT_EQ(v.has_value(), c.reveal) << c.path;
        if (!o) {
            EXPECT_EQ(o.error(), "Not allowed to open path " + c.path.string());
        }
        if (!v) {
            EXPECT_EQ(v.error(), "Not allowed to open path " + c.path.string());
        }
    }
}

TEST_F(ScopeFolders, AssetProtocolScope) {
    touch(vars.video / "Films/film.mp4");
    touch(root / "outside/film.mp4");
    EXPECT_TRUE(check_asset_path(vars, (vars.video / "Films/film.mp4").string()));
    EXPECT_TRUE(check_asset_path(vars, (vars.app_data / "logs/app.log").string()));
    auto r = check_asset_path(vars, (root / "outside/film.mp4").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "asset protocol not configured to allow the path: " + (root / "outside/film.mp4").string());
    EXPECT_FALSE(check_asset_path(vars, (vars.download / ".xtream-meta/a.json").string()));
    EXPECT_FALSE(check_asset_path(vars, home.string()));
    EXPECT_FALSE(check_asset_path(vars, (home / ".ssh/id_ed25519").string()));
}

TEST(PathGlob, Components) {
    using V = std::vector<std::string>;
    struct Case {
        V pattern, path;
        bool want;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{}, {"a"}, false},
        {{"**"}, {}, false},
        {{"**"}, {"a"}, true},
        {{"**"}, {"a", "b", "c"}, true},
        {{"**"}, {".a"}, false},
        {{"**"}, {"a", ".b"}, false},
        {{"*"}, {"a"}, true},
        {{"*"}, {"a", "b"}, false},
        {{"*"}, {".a"}, false},
        {{".*"}, {".a"}, true},
        {{"*.mkv"}, {"film.mkv"}, true},
        {{"*.mkv"}, {"film.mp4"}, false},
        {{"f?lm"}, {"film"}, true},
        {{"?ilm"}, {".ilm"}, false},
        {{".xtream-meta", "**"}, {".xtream-meta", "a.json"}, true},
        {{".xtream-meta", "**"}, {".xtream-meta"}, false},
        {{"**", ".xtream-meta"}, {".xtream-meta"}, true},
        {{"**", ".xtream-meta"}, {"a", "b", ".xtream-meta"}, true},
        {{"**", ".xtream-meta"}, {".a", ".xtream-meta"}, false},
        {{"**", ".xtream-meta", "**"}, {"a", ".xtream-meta", "x.json"}, true},
        {{"a", "**", "b"}, {"a", "b"}, true},
        {{"a", "**", "b"}, {"a", "x", "y", "b"}, true},
        {{"a", "**", "b"}, {"a", "x", "y", "c"}, false},
    };
    for (const auto& c : cases) {
        std::string desc;
        for (const auto& s : c.pattern) desc += "/" + s;
        desc += " vs ";
        for (const auto& s : c.path) desc += "/" + s;
        EXPECT_EQ(glob_match_components(c.pattern, c.path), c.want) << desc;
    }
}

TEST(PathPatternParse, VariablesAndBadPatterns) {
    EXPECT_TRUE(PathPattern::parse("$HOME"));
    EXPECT_TRUE(PathPattern::parse("$APPLOG/**"));
    for (auto bad : {"", "HOME/**", "$NOPE/**", "$HOME//x", "$HOME/../x", "$HOME/./x", "$HOME/"})
        EXPECT_FALSE(PathPattern::parse(bad)) << bad;
    EXPECT_EQ(validate_scopes(), std::nullopt);
}

TEST(HttpScope, UrlPatterns) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://example.com/", true},
        {"http://example.com", true},
        {"http://example.com:8080/live/a/b/1.ts", true},
        {"https://example.com/api?x=1&y=2", true},
        {"https://example.com:443/a#frag", true},
        {"https://user:pass@example.com/x", true},
        {"http://127.0.0.1:47815/info", true},
        {"http://[::1]:8080/x", true},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"data:text/plain,hi", false},
        {"javascript:alert(1)", false},
        {"tolva://localhost/index.html", false},
        {"http:///nohost", true},  // extra slashes are skipped: http://nohost/
        {"http://example.com:99999/", false},
        {"//example.com/", false},
        {"example.com", false},
        {"", false},
        {"http://exa mple.com/", false},
    };
    for (const auto& c : cases) {
        auto r = check_fetch_url(c.url);
        EXPECT_EQ(r.has_value(), c.allowed) << c.url;
        if (!r) {
            EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + std::string(c.url));
        }
    }
    for (std::uint64_t id = 1; id <= 5; ++id) EXPECT_TRUE(check_fetch_url("https://a.example/", id));
    // The opener's scope is not a fetch scope.
    EXPECT_FALSE(check_fetch_url("https://a.example/", kScopeOpenUrl));
}

// What a playlist or a page writes is judged, and sent, as the URL layer
// (and the web view) serialises it.
TEST(UrlScopes, InputsAsWrittenPassAsSerialised) {
    struct Case {
        std::string_view in, serialised;
    } cases[] = {
        {"http://h/a b.mkv", "http://h/a%20b.mkv"},
        {"http://h/a\tb\n.ts", "http://h/ab.ts"},
        {"http://h/\"q\"?x=\"1\"", "http://h/%22q%22?x=%221%22"},
        {"http://h/f\xc3\xa9.mkv", "http://h/f%C3%A9.mkv"},
        {"http:\\\\h\\live\\1.ts", "http://h/live/1.ts"},
        {"HTTP://B\xc3\xbc" "cher.DE:80/x", "http://xn--bcher-kva.de/x"},
        {"  http://h/x  ", "http://h/x"},
        {"https://h:443/a/../b?q#f", "https://h/b?q#f"},
    };
    for (const auto& c : cases) {
        auto fetch = check_fetch_url(c.in);
        ASSERT_TRUE(fetch) << c.in;
        EXPECT_EQ(fetch->serialize(), c.serialised) << c.in;
        auto open = check_open_url(c.in);
        ASSERT_TRUE(open) << c.in;
        EXPECT_EQ(open->serialize(), c.serialised) << c.in;
    }
    // Still refused: no host, a bad host, a NUL, other schemes.
    for (std::string_view bad : {std::string_view("http://a b/"), std::string_view("http://h\0/", 10),
                                 std::string_view("http://h/\0", 10), std::string_view("file:///x")}) {
        EXPECT_FALSE(check_fetch_url(bad)) << bad;
        EXPECT_FALSE(check_open_url(bad)) << bad;
    }
}

TEST(UrlPatternMatching, ComponentsAndDefaults) {
    struct Case {
        std::string_view pattern, url;
        bool want;
    };
    const Case cases[] = {
        {"https://*:*/*", "https://example.com:8443/p?q#f", true},
        {"https://*:*/*", "http://example.com/", false},
        {"https://example.com/*", "https://example.com/a", true},
        {"https://example.com/*", "https://example.com:443/a", true},  // default port counts as none
        {"https://example.com/*", "https://example.com:8443/a", false},
        {"https://*.example.com/*", "https://cdn.example.com/a", true},
        {"https://*.example.com/*", "https://example.org/a", false},
        {"http://*:8080/live/*", "http://h:8080/live/1.ts", true},
        {"http://*:8080/live/*", "http://h:8080/vod/1.ts", false},
        {"http://*:*/a?x=*", "http://h/a?x=1", true},
        {"http://*:*/a?x=*", "http://h/a?y=1", false},
    };
    for (const auto& c : cases) {
        auto p = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(p) << c.pattern;
        EXPECT_EQ(p->matches(c.url), c.want) << c.pattern << " " << c.url;
    }
    for (auto bad : {"", "example.com/*", "https://", "https://:id/*", "https://(a|b)/*", "https://{a,b}/*"})
        EXPECT_FALSE(UrlPattern::parse(bad)) << bad;
}

TEST(OpenerUrlScope, WholeTextGlob) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/docs", true},    {"https://example.com", true},
        {"http://example.com/a/b?c=d", true},  {"ms-windows-store://downloadsandupdates", true},
        {"mailto:someone@example.com", false}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},        {"tolva://localhost/index.html", false},
        {"ftp://example.com/", false},         {"HTTPS://example.com/", true},
        {"https ://example.com/", false},      {"", false},
    };
    for (const auto& c : cases) {
        auto r = check_open_url(c.url);
        EXPECT_EQ(r.has_value(), c.allowed) << c.url;
        if (!r) {
            EXPECT_EQ(r.error(), "Not allowed to open url " + std::string(c.url));
        }
    }
}

TEST(ScopeData, ListsInTheirStoredOrder) {
    auto patterns = [](const std::vector<ScopeValue>& v) {
        std::vector<std::string_view> out;
        for (const auto& e : v) out.push_back(e.pattern);
        return out;
    };
    const auto& fsg = fs_global_scope();
    ASSERT_GE(fsg.allow.size(), fs_global_scope_base_entries());
    EXPECT_EQ(fs_global_scope_base_entries(), 12u);
    EXPECT_EQ(patterns(std::vector<ScopeValue>(fsg.allow.begin(), fsg.allow.begin() + 12)),
              (std::vector<std::string_view>{
                  "$DOWNLOAD/**", "$VIDEO/**", "$HOME/**", "$APPDATA/**", "$APPLOCALDATA/**", "$APPLOG",
                  "$APPLOG/**", "$DOWNLOAD/.xtream-meta/**", "$VIDEO/.xtream-meta/**",
                  "$HOME/.xtream-meta/**", "$APPDATA/.xtream-meta/**", "$APPLOCALDATA/.xtream-meta/**"}));
    EXPECT_EQ(patterns(fsg.deny), (std::vector<std::string_view>{"$APPDATA/chosen-programs.json"}));
    EXPECT_EQ(patterns(command_scope(6)->allow).size(), 12u);
    EXPECT_EQ(patterns(command_scope(7)->allow),
              (std::vector<std::string_view>{"$APPLOCALDATA", "$APPLOCALDATA/**", "$APPLOG", "$APPLOG/**"}));
    EXPECT_EQ(patterns(command_scope(8)->allow),
              (std::vector<std::string_view>{"https://**/*", "http://**/*", "ms-windows-store://**"}));
    for (std::uint64_t id = 1; id <= 5; ++id)
        EXPECT_EQ(patterns(command_scope(id)->allow),
                  (std::vector<std::string_view>{"http://**:*/*", "https://**:*/*"}));
    EXPECT_EQ(command_scope(0), nullptr);
    EXPECT_EQ(command_scope(9), nullptr);
    EXPECT_EQ(patterns(asset_protocol_scope().allow),
              (std::vector<std::string_view>{"$DOWNLOAD/**", "$VIDEO/**", "$HOME/**", "$APPDATA/**",
                                             "$APPLOCALDATA/**"}));
}
