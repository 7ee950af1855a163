// Reading mpv's JSON IPC replies: one JSON object per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::external_player {

// The first error text a reply line reports; none when every line is an
// event, a success, or not an object with a string `error`.
std::optional<std::string> mpv_reply_error(std::string_view reply);

// True while what was read holds no answer yet: only complete event lines
// (objects with an `event` member), perhaps followed by an unfinished line.
// mpv may send events before the answer to a request.
bool mpv_reply_pending(std::string_view received);

}  // namespace tolva::external_player
