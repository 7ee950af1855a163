// Log, app, path, event and process plugins through tolva-bridge.
#include "bridge_client.hpp"

#include <gtest/gtest.h>

using namespace plugins_test;

TEST(CorePlugins, PageRecordsReachTheLogRedactedWithTheirTarget) {
    TempDir tmp;
    UserFolders user(tmp.path);
    {
        Bridge b(user);
        b.ok("plugin:log|log",
             {{"level", "warn"}, {"message", "[xt:net] GET http://user:secret@host/live/u/p/1.ts"}});
        b.ok("plugin:log|log", {{"level", "info"}, {"message", "[xt:player] started"}, {"target", "player"}});
        b.ok("plugin:log|log", {{"level", "debug"}, {"message", "below the file's level"}});
        EXPECT_EQ(b.err("plugin:log|log", {{"level", "loud"}, {"message", "x"}}),
                  "invalid args `level` for command `log`: unknown variant `loud`, expected one of `error`, "
                  "`warn`, "
                  "`info`, `debug`, `trace`");
        b.finish();
    }
    std::string log;
    for (auto& e : fs::directory_iterator(user.log_dir)) log += read_text(e.path());
    EXPECT_NE(log.find("[webview][WARN] [xt:net] GET http://"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(log.find("[player][INFO] [xt:player] started"), std::string::npos);
    EXPECT_EQ(log.find("below the file's level"), std::string::npos);
}

TEST(CorePlugins, AppPathAndEventQueries) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    EXPECT_EQ(b.ok("plugin:app|name"), "Tolva IPTV");
    EXPECT_EQ(b.ok("plugin:app|version"), "1.0.2");
    EXPECT_EQ(b.ok("plugin:app|identifier"), "com.tolvaiptv.app");
    const std::vector<std::pair<std::string, fs::path>> dirs = {
        {"AppData", user.app_data},   {"AppLocalData", user.app_data}, {"AppLog", user.log_dir},
        {"Download", user.downloads}, {"Video", user.videos},          {"Home", user.home}};
    for (const auto& [name, folder] : dirs)
        EXPECT_EQ(b.ok("plugin:path|resolve_directory", {{"directory", name}}), folder.string()) << name;
    EXPECT_EQ(b.ok("plugin:path|resolve_directory", {{"directory", "Download"}, {"path", "a/../b.txt"}}),
              (user.downloads / "b.txt").string());
    EXPECT_EQ(b.err("plugin:path|resolve_directory", {{"directory", "Windows"}}),
              "unknown base directory: Windows");
    EXPECT_EQ(b.ok("plugin:path|join", {{"paths", {"/a/b", "../c", "d.txt"}}}), "/a/c/d.txt");
    EXPECT_EQ(b.ok("plugin:path|basename", {{"path", "/a/b/film.mkv"}, {"ext", ".mkv"}}), "film");
    EXPECT_EQ(b.ok("plugin:path|dirname", {{"path", "/a/b/film.mkv"}}), "/a/b");
    EXPECT_EQ(b.ok("plugin:path|extname", {{"path", "/a/b/film.mkv"}}), "mkv");
    EXPECT_EQ(b.ok("plugin:path|is_absolute", {{"path", "a/b"}}), json(false));

    b.ok("plugin:event|emit", {{"event", "xt:page-said"}, {"payload", {{"n", 1}}}});
    EXPECT_EQ(b.err("plugin:event|emit", {{"event", "bad name!"}}), "illegal event name: bad name!");
    b.ok("plugin:app|name");  // the event line precedes this answer
    ASSERT_EQ(b.events().size(), 1u);
    EXPECT_EQ(b.events()[0], (json{{"event", "xt:page-said"}, {"payload", {{"n", 1}}}}));
    // Not registered: no page calls them.
    EXPECT_EQ(b.err("plugin:event|listen", json::object()), "Command plugin:event|listen not found");
}

TEST(CorePlugins, ProcessExitEndsWithTheCode) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    b.ok("plugin:process|exit", {{"code", 7}});
    EXPECT_EQ(b.finish(), 7);
}

TEST(CorePlugins, NotificationsWithoutANotificationServerFailClearly) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    EXPECT_EQ(b.ok("plugin:notification|is_permission_granted"), json(true));
    EXPECT_EQ(b.ok("plugin:notification|request_permission"), "granted");
    EXPECT_TRUE(b.err("plugin:notification|notify", {{"options", {{"title", "Done"}, {"body", "film.mkv"}}}})
                    .starts_with("notification service unavailable: "));
    EXPECT_EQ(b.err("plugin:notification|notify", {{"options", {{"body", "x"}}}}),
              "invalid args `options` for command `notify`: missing field `title`");
}
