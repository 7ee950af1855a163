// Starting players and probing them: an argument vector, never a shell; stdio
// on /dev/null; no descriptor above stderr; an own process group, so players
// outlive the program. Every player is our child and is reaped here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tolva::external_player {

using Pid = std::uint32_t;

// Empty path, then control characters in the path, then in each argument.
std::expected<void, std::string> check_path_and_args(const std::string& path, const std::vector<std::string>& args);

// Starts the player without waiting for it; the returned pid is reaped by a
// background thread that records the exit for process_alive.
std::expected<Pid, std::string> spawn_player(const std::string& path, const std::vector<std::string>& args);

// How long the version probe waits. mpv needs about a second to print its
// version on an idle machine and several on a loaded one; a player still
// silent after 10 s is reported as a time-out, which the page shows as such.
inline constexpr std::chrono::milliseconds kVersionProbeLimit{10'000};

// Runs the player once with "--version" added (unless an argument is exactly
// that) and gives the first line of its output, polling every 25 ms for at
// most kVersionProbeLimit. A bare name is looked up on PATH.
std::expected<std::string, std::string> probe_player_version(const std::string& path,
                                                             std::vector<std::string> args);

// "(path verified)" when the path names an existing entry (a folder counts).
std::expected<std::string, std::string> check_player_exists(const std::string& path);

// True while a player started by spawn_player runs. Reads what the reaper
// recorded, so an exited (or reaped and reused) pid never counts as running.
bool process_alive(Pid pid);

}  // namespace tolva::external_player
