// The client of mpv's JSON IPC on the Unix socket it was started with: one
// JSON object per line each way. No state between calls; every failure is a
// text that begins "IPC:".
#pragma once

#include "external_player/mpv_reply.hpp"
#include "shell/unique_fd.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tolva::external_player {

// Connects to the socket. ENOENT and ECONNREFUSED (a stale socket) fail at
// once; EAGAIN (a full backlog) is retried for up to 500 ms.
std::expected<shell::UniqueFd, std::error_code> open_mpv_pipe(const std::string& pipe_name);

// Writes the whole line, then waits up to 500 ms for one read of at most
// 1,024 bytes: the reply bytes (never empty), "IPC:no reply from mpv" or
// "IPC:empty reply from mpv".
std::expected<std::string, std::string> mpv_ipc_request(int fd, std::string_view line);


// Makes the mpv on that socket play the URL (user agent and referrer as
// per-file options), then unpauses it.
std::expected<void, std::string> mpv_load_url(const std::string& pipe_name, const std::string& url,
                                              const std::optional<std::string>& user_agent,
                                              const std::optional<std::string>& referrer);

// Asks the mpv on that socket to stop playback.
std::expected<void, std::string> mpv_stop(const std::string& pipe_name);

}  // namespace tolva::external_player
