// Readers of what the media tool prints: its version line, its demuxer and
// decoder listings and its long help. Pure functions over outside bytes (a
// custom tool path may name any program), each with a fuzz target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::media_tool {

// `s` without Unicode white space (White_Space) at either end.
std::string_view trim_unicode(std::string_view s);

// The first line of a version output: up to the first LF, without LF or
// CR LF, trimmed; none when empty. Invalid UTF-8 becomes U+FFFD.
std::optional<std::string> first_version_line(std::string_view stdout_bytes);

// Both "matroska" and "mov" somewhere in the lower-cased listing.
bool demuxers_listed(std::string_view listing);
// A line whose second white-space field is `name` (ASCII case ignored).
bool listing_has_codec(std::string_view listing, std::string_view name);
// Whether the long help names -readrate_initial_burst (from ffmpeg 6.1 on).
bool help_lists_readrate_burst(std::string_view help);

}  // namespace tolva::media_tool
