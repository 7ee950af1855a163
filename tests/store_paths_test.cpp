// The data folders with HOME and the XDG variables pointed at temporary folders.
#include "shell/store_paths.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>

using namespace tolva::shell;
namespace fs = std::filesystem;

namespace {

// Sets (or unsets) the variables for one test and restores them afterwards.
class ScopedEnv {
public:
    void set(const char* name, std::optional<std::string> value) {
        // Only the first change of a name records its old value. A test that sets XDG_DATA_HOME
        // three times thus gets back what was there before the test, not its own second value.
        if (!saved_.count(name)) {
            const char* old = getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty text, so the
            // destructor can tell whether to set or to unset. The copy is needed because setenv
            // may invalidate the pointer from getenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct StorePaths : ::testing::Test {
    fs::path root;
    ScopedEnv env;
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs this writable string
        // rather than a literal.
        std::string tmpl = (fs::temp_directory_path() / "tolva-paths-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        fs::create_directories(root / "home");
        env.set("HOME", (root / "home").string());
        // Cleared so that values from the session running the tests cannot replace the defaults
        // under HOME.
        env.set("XDG_DATA_HOME", std::nullopt);
        env.set("XDG_CONFIG_HOME", std::nullopt);
    }
    // Runs before the fixture's members are destroyed: the folder goes first, then ScopedEnv puts
    // the variables back.
    void TearDown() override { fs::remove_all(root); }
    void user_dirs(const std::string& text) {
        fs::create_directories(root / "home" / ".config");
        // The temporary stream truncates the old file and closes at the end of the statement, so
        // the next lookup sees exactly this text.
        std::ofstream(root / "home" / ".config" / "user-dirs.dirs") << text;
    }
};

}  // namespace

TEST_F(StorePaths, DataFoldersFollowXdgDataHome) {
    fs::path home = root / "home";
    EXPECT_EQ(home_dir().value(), home);
    EXPECT_EQ(app_data_dir().value(), home / ".local/share/com.tolvaiptv.app");
    EXPECT_EQ(local_data_dir().value(), home / ".local/share/com.tolvaiptv.app");
    EXPECT_EQ(log_dir().value(), home / ".local/share/com.tolvaiptv.app/logs");

    env.set("XDG_DATA_HOME", (root / "data").string());
    EXPECT_EQ(app_data_dir().value(), root / "data/com.tolvaiptv.app");
    EXPECT_EQ(log_dir().value(), root / "data/com.tolvaiptv.app/logs");

    env.set("XDG_DATA_HOME", "relative/data");  // ignored: not absolute
    EXPECT_EQ(app_data_dir().value(), home / ".local/share/com.tolvaiptv.app");
    // Set but empty, which differs from nullopt here, must give the default just like an unset
    // variable.
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(app_data_dir().value(), home / ".local/share/com.tolvaiptv.app");
    EXPECT_FALSE(fs::exists(home / ".local"));  // resolving creates nothing
}

TEST_F(StorePaths, WithoutAUsableHomeEverythingHomeBasedFails) {
    for (std::optional<std::string> bad : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("not/absolute")}) {
        env.set("HOME", bad);
        EXPECT_FALSE(home_dir());
        EXPECT_FALSE(app_data_dir());
        EXPECT_FALSE(log_dir());
        EXPECT_FALSE(download_dir());
        EXPECT_FALSE(video_dir());
        EXPECT_FALSE(log_dir().error().empty());
    }
    // The data folder only needs XDG_DATA_HOME.
    env.set("XDG_DATA_HOME", (root / "data").string());
    // HOME is still "not/absolute" from the last round of the loop, so this passes only if
    // log_dir() can do without it.
    EXPECT_EQ(log_dir().value(), root / "data/com.tolvaiptv.app/logs");
}

TEST_F(StorePaths, DownloadsAndVideosFromUserDirsElseDefaults) {
    fs::path home = root / "home";
    EXPECT_EQ(download_dir().value(), home / "Downloads");
    EXPECT_EQ(video_dir().value(), home / "Videos");

    // A file's text and the two folders it must give. The accented literals are split after \xa9
    // because a hex escape takes in every hex digit that follows, and the "c" of "chargements" is
    // one.
    struct Case {
        std::string file;
        fs::path downloads, videos;
    } cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9"
         "chargements\"\n"
         "XDG_VIDEOS_DIR=\"/media/films\"\n",
         home / "T\xc3\xa9l\xc3\xa9"
                "chargements",
         "/media/films"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME/My \\\"Clips\\\"\"\n", home,
         home / "My \"Clips\""},
        // Unusable values fall back: relative, unquoted, $HOMEX, unterminated.
        {"XDG_DOWNLOAD_DIR=\"dl\"\nXDG_VIDEOS_DIR=$HOME/v\n", home / "Downloads", home / "Videos"},
        {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\nXDG_VIDEOS_DIR=\"$HOME/v\n", home / "Downloads", home / "Videos"},
        // The last valid line wins; other keys do not match by prefix.
        {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\nXDG_VIDEOS_DIRX=\"/c\"\n", "/b", home / "Videos"},
    };
    // Each round replaces the same file, so a result remembered from an earlier round would fail
    // here.
    for (const auto& c : cases) {
        user_dirs(c.file);
        EXPECT_EQ(download_dir().value(), c.downloads) << c.file;
        EXPECT_EQ(video_dir().value(), c.videos) << c.file;
    }

    // XDG_CONFIG_HOME moves the file.
    env.set("XDG_CONFIG_HOME", (root / "cfg").string());
    // The last case's file under home/.config still names "/b". Getting the default shows that it
    // is no longer read once XDG_CONFIG_HOME points elsewhere.
    EXPECT_EQ(download_dir().value(), home / "Downloads");
    fs::create_directories(root / "cfg");
    std::ofstream(root / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Inbox\"\n";
    EXPECT_EQ(download_dir().value(), home / "Inbox");
}
