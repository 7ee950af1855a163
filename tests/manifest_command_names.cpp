// The permission table names exactly the commands the dispatcher knows.
#include "manifest/permissions.hpp"
#include "shell/command_table.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tolva;

// Both sides are gathered into sets, so the comparison fails whether a command has a permission
// but no dispatcher entry or the other way round. Order and repeats do not matter here; the count
// of 46 is asserted by the permission tests.
TEST(PermissionTableAndCommandTable, SameFortySixNames) {
    std::set<std::string> own;
    for (const auto& p : manifest::own_permissions())
        for (auto c : p.commands) own.emplace(c);
    std::set<std::string> dispatched;
    for (const auto& spec : shell::command_table()) dispatched.emplace(spec.name);
    EXPECT_EQ(own, dispatched);
    // Equal names alone would not show that the lookup works, so each one is also resolved through
    // find_command.
    for (const auto& name : own) EXPECT_NE(shell::find_command(name), nullptr) << name;
    // Every bare name of the permission table is a dispatched command.
    for (const auto& [name, _] : manifest::permission_table().allowed()) {
        // Names with this prefix are not looked for in the command table, so they are left out of
        // the comparison.
        if (!name.starts_with("plugin:")) {
            EXPECT_TRUE(dispatched.contains(name)) << name;
        }
    }
}

// The scope variables as the host fills them: from the shell's XDG folders.
#if __has_include("shell/store_paths.hpp")
#include "shell/store_paths.hpp"

#include <cstdlib>
#include <fstream>

namespace {

manifest::ScopeVariables from_store_paths() {
    manifest::ScopeVariables v;
    // A folder that cannot be determined becomes an empty path instead of an error.
    auto take = [](const shell::FolderResult& r) { return r ? *r : std::filesystem::path{}; };
    v.home = take(shell::home_dir());
    v.app_data = take(shell::app_data_dir());
    v.app_local_data = take(shell::local_data_dir());
    v.app_log = take(shell::log_dir());
    v.download = take(shell::download_dir());
    v.video = take(shell::video_dir());
    return v;
}

}  // namespace

TEST(ScopesOnXdgFolders, UserDirsOutsideHomeAndDotFolders) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/tolva-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path root = tmpl, home = root / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(root / "media/Films");
    {
        std::ofstream dirs(home / ".config/user-dirs.dirs");
        // One entry is an absolute path outside the home folder, the other starts with a literal
        // $HOME that the reader of this file has to expand.
        dirs << "XDG_DOWNLOAD_DIR=\"" << (root / "media").string() << "\"\n"
             << "XDG_VIDEOS_DIR=\"$HOME/Vids\"\n";
    }
    // The environment must be set before the folders are read. With the two XDG variables removed,
    // data and configuration fall back to .local/share and .config below the new HOME.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    auto vars = from_store_paths();
    EXPECT_EQ(vars.download, root / "media");
    EXPECT_EQ(vars.video, home / "Vids");
    EXPECT_EQ(vars.app_data, home / ".local/share/com.tolvaiptv.app");

    struct Case {
        fs::path path;
        bool allowed;
    };
    // Most of these files do not exist, so the answer must come from the path alone. Dot folders
    // are accepted below the download folder but not below home, apart from the program's own data
    // folder. The entry with ".." climbs from home to /tmp/etc/passwd, so a check that only
    // compared the beginning of the text would wrongly accept it.
    const Case cases[] = {
        {root / "media/Films/a.mkv", true},
        {root / "media/.xtream-meta/a.json", true},
        {root / "media", false},  // the download folder itself, outside $HOME
        {home / "Vids/x.mp4", true},
        {home / ".local/share/com.tolvaiptv.app/logs", true},
        {home / ".local/share/com.tolvaiptv.app/warmup/x.json", true},
        {home / ".local/share/other-app/secret", false},
        {home / ".config/user-dirs.dirs", false},
        {home / "../../etc/passwd", false},
        {root / "elsewhere.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manifest::check_fs_path(vars, c.path.string()).has_value(), c.allowed) << c.path;
    fs::remove_all(root);
}
#endif
