/*
 * Works out the user's data, log, download and video folders from XDG variables, user-dirs.dirs
 * and HOME. Paths are only computed: no folder is created or checked for existence. The sources
 * are read again on each call, and a missing home is passed up as error text when no earlier
 * source gave an answer.
 */
#include "shell/store_paths.hpp"

#include "shell/identity.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

namespace tolva::shell {

namespace fs = std::filesystem;

namespace {

// An environment variable that holds an absolute path; relative values are
// ignored as the XDG rules say.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

FolderResult data_home() {
    if (auto d = absolute_env("XDG_DATA_HOME")) return *d;
    auto home = home_dir();
    // Joined with home_dir's text this reads "no data folder: XDG_DATA_HOME and HOME is not set to
    // an absolute path".
    if (!home) return std::unexpected("no data folder: XDG_DATA_HOME and " + home.error());
    return *home / ".local" / "share";
}

FolderResult config_home() {
    if (auto d = absolute_env("XDG_CONFIG_HOME")) return *d;
    auto home = home_dir();
    if (!home) return home;
    return *home / ".config";
}

// One value of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/sub" or "/absolute".
// Backslash escapes inside the quotes are taken literally.
std::optional<fs::path> user_dir(std::string_view key) {
    auto config = config_home();
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    // An unreadable file is no error: user_folder then uses its fallback under home.
    if (!in) return std::nullopt;
    std::optional<fs::path> found;
    for (std::string line; std::getline(in, line);) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        // The equals sign must follow the key directly, which rules out longer names with the same
        // prefix and spaces before the sign.
        if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
        l.remove_prefix(key.size() + 1);
        if (l.empty() || l.front() != '"') continue;
        l.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < l.size(); ++i) {
            // The escaped character is taken here so that an escaped quote does not end the value.
            if (l[i] == '\\' && i + 1 < l.size()) {
                value += l[++i];
            } else if (l[i] == '"') {
                closed = true;
                break;
            } else {
                value += l[i];
            }
        }
        // Without a closing quote the line is ignored, and a value found earlier stays.
        if (!closed) continue;
        if (value.starts_with("$HOME")) {
            std::string_view rest = std::string_view(value).substr(5);
            // Only a whole $HOME is replaced: "$HOMEDIR/x" leaves "DIR/x" and is skipped.
            if (!rest.empty() && rest.front() != '/') continue;
            auto home = home_dir();
            if (!home) continue;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            // The leading slashes had to go first, because appending an absolute path would
            // replace home. "$HOME/Videos" gives Videos under home, and "$HOME/" gives home
            // itself.
            found = rest.empty() ? *home : *home / rest;
        } else if (value.starts_with("/")) {
            found = fs::path(value);
        }
        // The last valid line wins, as when the file is sourced by a shell.
    }
    return found;
}

FolderResult user_folder(std::string_view key, const char* fallback) {
    if (auto d = user_dir(key)) return *d;
    auto home = home_dir();
    if (!home) return home;
    return *home / fallback;
}

}  // namespace

FolderResult home_dir() {
    if (auto h = absolute_env("HOME")) return *h;
    return std::unexpected(std::string("HOME is not set to an absolute path"));
}

FolderResult app_data_dir() {
    auto d = data_home();
    if (!d) return d;
    return *d / std::string(kIdentifier);
}

FolderResult local_data_dir() {
    return app_data_dir();
}

FolderResult log_dir() {
    auto d = local_data_dir();
    if (!d) return d;
    return *d / "logs";
}

FolderResult download_dir() {
    return user_folder("XDG_DOWNLOAD_DIR", "Downloads");
}

FolderResult video_dir() {
    return user_folder("XDG_VIDEOS_DIR", "Videos");
}

}  // namespace tolva::shell
