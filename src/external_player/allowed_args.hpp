// The options a page may start mpv or VLC with. A page hands the launcher its
// whole argument list; options that load scripts or configuration, open an
// interface, write files or pass raw options to a helper would let a page run
// code through a player found on this machine. So every element is judged
// against a per-player list of option names and the values each may take:
// what the player runtime's command lines hold, and a few settings a user may
// add that only change how the player plays or looks. The stream address may
// come last.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::external_player {

enum class PlayerKind { mpv, vlc };

// "mpv" and "vlc" exactly; anything else is no kind.
std::optional<PlayerKind> player_kind_named(std::string_view kind);

// The kind a program's file name tells: its base name, lower-cased, holding
// "mpv" or "vlc" but not both.
std::optional<PlayerKind> player_kind_of_file(std::string_view path);

// Why a launch list is refused ("PERMISSION:…" naming the argument), or
// nothing when every element but the last is an allowed option of `kind` and
// the last is one too or the stream address. Without a kind no option passes.
std::optional<std::string> refuse_launch_args(std::optional<PlayerKind> kind, const std::vector<std::string>& args);

// Why `arg` is no stream address, or nothing when it is a URL of a stream
// scheme (http, https, rtsp, rtmp, udp, file and the like) or a file name.
// VLC reads a leading ":" as an option for the stream, mpv a leading "-".
std::optional<std::string> refuse_stream_address(const std::string& arg);

// A version check takes no argument but "--version".
std::optional<std::string> refuse_probe_args(const std::vector<std::string>& args);

}  // namespace tolva::external_player
