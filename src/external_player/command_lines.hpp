// The player command lines for reusable starts and the name of mpv's control
// socket. The stream URL is the last element of every list the pages send;
// both rewrites keep whatever element is last in that place.
#pragma once

#include <string>
#include <vector>

namespace tolva::external_player {

using ArgList = std::vector<std::string>;

// Removes "--idle", "--idle=…", "--input-ipc-server=…", "--input-ipc-server-path=…".
void drop_mpv_control_args(ArgList& args);
// Removes every "--play-and-exit".
void drop_vlc_exit_args(ArgList& args);

// … "--input-ipc-server=<pipe>", "--idle=yes", "--force-window=immediate", last.
ArgList mpv_reuse_args(ArgList args, const std::string& pipe_name);
// … "--one-instance", "--no-playlist-enqueue", last.
ArgList vlc_reuse_args(ArgList args);

// A new socket path "<runtime folder>/xt-mpv-<pid>-<ns since 1970>-<counter>";
// the counter starts at 0 and grows by one per name.
std::string mpv_pipe_name();

// The folder for mpv's control sockets: $XDG_RUNTIME_DIR/com.tolvaiptv.app,
// made 0700 and checked (a real folder, ours, mode 0700). Without that, or when
// a socket path would not fit sun_path, one mkdtemp folder (0700) for this run.
std::string mpv_socket_folder();

}  // namespace tolva::external_player
