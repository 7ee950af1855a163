// The key-value store plugin through the real tolva-bridge and real files.
#include "bridge_client.hpp"

#include <gtest/gtest.h>
#include "../support/test_time.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace plugins_test;

namespace {

// Gives bare file names in the order the directory iterator yields them, so callers can rely on
// the count but not on positions. It does not descend: a sub-folder counts as one entry.
std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

}  // namespace

// The inner scope ends the first bridge before the second one opens on the same folders, so
// whatever the second reads can only have come from the file.
TEST(StorePlugin, KeepsValuesAcrossRunsInAnOwnerOnlyFile) {
    TempDir tmp;
    UserFolders user(tmp.path);
    {
        Bridge b(user);
        json rid = b.ok("plugin:store|load", {{"path", ".xtream.creds.json"}});
        ASSERT_TRUE(rid.is_number());
        EXPECT_EQ(b.ok("plugin:store|load", {{"path", ".xtream.creds.json"}}), rid) << "one store per file";
        EXPECT_EQ(b.ok("plugin:store|get_store", {{"path", ".xtream.creds.json"}}), rid);
        // get_store only looks up a store that is already loaded. For a path nobody loaded it
        // answers null instead of opening one.
        EXPECT_EQ(b.ok("plugin:store|get_store", {{"path", "other.json"}}), json(nullptr));
        b.ok("plugin:store|set",
             {{"rid", rid}, {"key", "xt_playlists"}, {"value", {{"a", json::array({1, 2})}}}});
        b.ok("plugin:store|set", {{"rid", rid}, {"key", "xt_prefs"}, {"value", "text"}});
        // A throwaway key: the count of 2 further down also shows that delete really took it out.
        b.ok("plugin:store|set", {{"rid", rid}, {"key", "gone"}, {"value", 1}});
        EXPECT_EQ(b.ok("plugin:store|delete", {{"rid", rid}, {"key", "gone"}}), json(true));
        EXPECT_EQ(b.ok("plugin:store|delete", {{"rid", rid}, {"key", "gone"}}), json(false));
        EXPECT_EQ(b.ok("plugin:store|get", {{"rid", rid}, {"key", "xt_prefs"}}),
                  (json{{"value", "text"}, {"exists", true}}));
        // A missing key is an ordinary answer, not an error. The exists flag is what tells it
        // apart from a key whose stored value is null.
        EXPECT_EQ(b.ok("plugin:store|get", {{"rid", rid}, {"key", "nope"}}),
                  (json{{"value", nullptr}, {"exists", false}}));
        EXPECT_EQ(b.ok("plugin:store|has", {{"rid", rid}, {"key", "xt_playlists"}}), json(true));
        // The expected order fits both insertion order and alphabetical order, so this check does
        // not settle which of them the store follows.
        EXPECT_EQ(b.ok("plugin:store|keys", {{"rid", rid}}), json::array({"xt_playlists", "xt_prefs"}));
        EXPECT_EQ(b.ok("plugin:store|length", {{"rid", rid}}), json(2));
        EXPECT_EQ(b.ok("plugin:store|entries", {{"rid", rid}})[1], json::array({"xt_prefs", "text"}));
        EXPECT_FALSE(fs::exists(user.app_data / ".xtream.creds.json")) << "nothing is written before save";
        b.ok("plugin:store|save", {{"rid", rid}});
        EXPECT_EQ(b.finish(), 0);
    }
    const fs::path file = user.app_data / ".xtream.creds.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode; 0600 leaves read and write to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Counting entries instead of looking for one name catches a leftover temporary whatever it is
    // called: it would make three.
    EXPECT_EQ(entries_of(user.app_data).size(), 2u)
        << "only the store file and the logs folder: no temporary left";
    EXPECT_EQ(json::parse(read_text(file)),
              (json{{"xt_playlists", {{"a", json::array({1, 2})}}}, {"xt_prefs", "text"}}));

    Bridge again(user);
    json rid = again.ok("plugin:store|load", {{"path", ".xtream.creds.json"}});
    EXPECT_EQ(again.ok("plugin:store|get", {{"rid", rid}, {"key", "xt_prefs"}})["value"], "text");
    // clear changes only the copy in memory. Nothing is saved before the reload below, which is
    // why both entries come back.
    again.ok("plugin:store|clear", {{"rid", rid}});
    EXPECT_EQ(again.ok("plugin:store|length", {{"rid", rid}}), json(0));
    again.ok("plugin:store|reload", {{"rid", rid}});
    EXPECT_EQ(again.ok("plugin:store|length", {{"rid", rid}}), json(2)) << "reload reads the saved file back";
}

TEST(StorePlugin, AFileThatIsNotAStoreIsKeptAsideAndAnEmptyStoreUsed) {
    // Each pair is a trace label and the raw bytes of the file. The array case parses without
    // error, so a successful parse alone must not be enough to accept a file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated JSON", "{\"xt_playlists\": [1, 2"},
        {"not JSON at all", "\x89PNG\r\n\x1a\n binary"},
        {"JSON but not an object", "[1, 2, 3]"},
        {"empty file", ""},
    };
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        TempDir tmp;
        UserFolders user(tmp.path);
        // An ofstream creates no folders, so this one must exist first. The stream below is a
        // temporary and is closed at the end of its statement, before the bridge starts.
        fs::create_directories(user.app_data);
        { std::ofstream(user.app_data / ".xtream.creds.json", std::ios::binary) << content; }
        Bridge b(user);
        json rid = b.ok("plugin:store|load", {{"path", ".xtream.creds.json"}});
        EXPECT_EQ(b.ok("plugin:store|length", {{"rid", rid}}), json(0));
        // Saving a new value shows that the empty store is usable and that writing under the
        // original name leaves the copy set aside untouched.
        b.ok("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
        b.ok("plugin:store|save", {{"rid", rid}});
        b.finish();

        std::vector<fs::path> aside;
        for (auto& e : fs::directory_iterator(user.app_data))
            if (e.path().filename().string().starts_with(".xtream.creds.json.corrupt-"))
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_text(aside[0]), content) << "the bad bytes are kept as they were";
        EXPECT_EQ(json::parse(read_text(user.app_data / ".xtream.creds.json")), (json{{"k", 1}}));
        // The name of the log file is not fixed here, so all files in the folder are joined and
        // searched as one text.
        std::string log;
        for (auto& e : fs::directory_iterator(user.log_dir)) log += read_text(e.path());
        EXPECT_NE(log.find("[WARN] [store] .xtream.creds.json is not a JSON object; kept as " +
                           aside[0].filename().string()),
                  std::string::npos)
            << log;
    }
}

TEST(StorePlugin, RefusesPathsOutsideTheAppDataFolderAndWritesNothing) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    // "./x.json" would stay inside the folder and is refused all the same, so the form of the path
    // counts, not just where it leads. A leading dot alone is no reason: the tests above load such
    // a name.
    for (const std::string path :
         {"../escape.json", "/etc/passwd", "a/../../b.json", "", "dir/", "./x.json", ".credentials.json"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(b.err("plugin:store|load", {{"path", path}}), "invalid store path: " + path);
    }
    EXPECT_FALSE(fs::exists(user.data_home / "escape.json"));
    EXPECT_FALSE(fs::exists(user.home / ".local" / "b.json"));
    // Sub-folders inside it are fine.
    json rid = b.ok("plugin:store|load", {{"path", "nested/prefs.json"}});
    // The store is empty and is written all the same, and the bridge makes the "nested" folder
    // itself, as the test creates none.
    b.ok("plugin:store|save", {{"rid", rid}});
    EXPECT_TRUE(fs::exists(user.app_data / "nested" / "prefs.json"));
}

TEST(StorePlugin, BadArgumentsGetTheDispatcherTexts) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    EXPECT_EQ(b.err("plugin:store|load", json::object()),
              "invalid args `path` for command `load`: command load missing required key path");
    EXPECT_EQ(b.err("plugin:store|load", {{"path", 5}}),
              "invalid args `path` for command `load`: invalid type: integer `5`, expected a string");
    // This bridge has loaded no store successfully, so no id has been handed out and 999 cannot
    // match one.
    EXPECT_EQ(b.err("plugin:store|get", {{"rid", 999}, {"key", "a"}}), "the resource id 999 is invalid");
    EXPECT_EQ(b.err("plugin:store|load", {{"path", "x.json"}}, "sniffer", "https://example.test/"),
              "Command plugin:store|load not allowed by ACL");
    // The refused call above names this file with well-formed arguments, so its absence shows that
    // the refusal left nothing behind.
    EXPECT_FALSE(fs::exists(user.app_data / "x.json"));
}

TEST(StorePlugin, AutoSaveWritesAfterTheDelay) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    json rid = b.ok("plugin:store|load", {{"path", "auto.json"}, {"options", {{"autoSave", 50}}}});
    b.ok("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
    const fs::path file = user.app_data / "auto.json";
    // The result of the wait is ignored, and the assertion below reports a file that never came.
    // Two seconds is forty times the 50 passed as autoSave.
    tolva::test::wait_until([&] { return fs::exists(file); }, tolva::test::scaled(std::chrono::seconds(2)));
    ASSERT_TRUE(fs::exists(file));
    // The file is read the moment it exists, so it has to appear under its name complete, not be
    // created empty and filled afterwards.
    EXPECT_EQ(json::parse(read_text(file)), (json{{"k", "v"}}));
}
