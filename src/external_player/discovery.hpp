// Finding mpv and VLC on this machine: the usual install places, the Flatpak
// exports, then each PATH folder; repeats dropped, only existing paths kept.
#pragma once

#include <string>
#include <vector>

namespace tolva::external_player {

struct DiscoveredPlayers {
    std::vector<std::string> mpv;
    std::vector<std::string> vlc;
};

// Reads HOME and PATH now; one stat per candidate left after de-duplication.
DiscoveredPlayers find_player_candidates();

// Folder joined with name: the bare name for an empty folder, no "/" added
// when the folder already ends in one.
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace tolva::external_player
