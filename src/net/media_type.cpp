/*
 * Picks the content type for a local file from its name alone, without opening it: file_media_type
 * takes the extension from path_extension, looks it up in a small fixed table and falls back to a
 * generic binary type.
 */
#include "net/media_type.hpp"

#include "net/utf8.hpp"

#include <string_view>

namespace tolva::net {

namespace {

struct MediaType {
    std::string_view extension;
    std::string_view type;
};
constexpr MediaType kMediaTypes[] = {
    {"ts", "video/mp2t"},      {"webm", "video/webm"},     {"mkv", "video/x-matroska"}, {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},      {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
};

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(a[i]);
        // Only a is folded to lower case, so b must already be lower case, as the table's entries
        // are.
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> path_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // "clip." yields an empty extension, while ".mp4" yields none.
    return name.substr(dot + 1);
}

std::string file_media_type(const std::filesystem::path& path) {
    const auto ext = path_extension(path);
    if (ext && valid_utf8(*ext))
        for (const auto& m : kMediaTypes)
            if (ascii_iequal(*ext, m.extension)) return std::string(m.type);
    return "application/octet-stream";
}

}  // namespace tolva::net
