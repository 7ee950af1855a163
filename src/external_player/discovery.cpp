/*
 * Builds one ordered list of paths per player and keeps those that exist. The order sets the
 * preference: fixed install folders and the user's own come before PATH, and a repeated path keeps
 * its first place. HOME and PATH are read on each search, so a player installed in the meantime
 * turns up in the next one.
 */
#include "external_player/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tolva::external_player {
namespace {

std::vector<std::string> path_folders() {
    std::vector<std::string> out;
    const char* path = std::getenv("PATH");
    if (!path) return out;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        // Without a further colon the length is npos, which takes the whole rest, so the last
        // folder is added before the loop ends: "/a:/b" gives "/a", then "/b".
        out.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::vector<std::string> candidates(const std::string& name, const std::string& flatpak_id) {
    std::vector<std::string> list = {"/usr/bin/" + name, "/usr/local/bin/" + name, "/snap/bin/" + name};
    const char* home = std::getenv("HOME");
    if (home) list.push_back(std::string(home) + "/.local/bin/" + name);
    if (home) list.push_back(std::string(home) + "/.local/share/flatpak/exports/bin/" + flatpak_id);
    list.push_back("/var/lib/flatpak/exports/bin/" + flatpak_id);
    for (const auto& folder : path_folders()) list.push_back(join_path(folder, name));

    std::vector<std::string> unique;
    for (auto& c : list)
        if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(std::move(c));
    // stat follows links, so a link whose target is gone is dropped too.
    std::erase_if(unique, [](const std::string& c) {
        struct stat st {};
        return ::stat(c.c_str(), &st) != 0;
    });
    return unique;
}

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

DiscoveredPlayers find_player_candidates() {
    return {candidates("mpv", "io.mpv.Mpv"), candidates("vlc", "org.videolan.VLC")};
}

}  // namespace tolva::external_player
