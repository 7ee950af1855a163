// Content types of local media files, by extension: one table for every
// answer that serves a file from disk (the VOD proxy, the asset route).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolva::net {

// The text of a path's extension, or none (no dot, leading-dot names, "..").
std::optional<std::string> path_extension(const std::filesystem::path& path);

// The content type of a media file by its extension (case-insensitive);
// "application/octet-stream" for anything the table does not name.
std::string file_media_type(const std::filesystem::path& path);

}  // namespace tolva::net
