// Local files served to the web view by address (the asset server): the
// request path decoded, checked against the asset scope on its canonical
// form, opened as a regular file, and the byte range the request asks for.
#pragma once

#include "manifest/scopes.hpp"
#include "shell/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::host::plugins {

struct AssetAnswer {
    int status = 200;        // 200, 206, or 416 (no body)
    std::string media_type;  // of the media table
    shell::UniqueFd file;    // open for reading; empty for 416
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // bytes to send from `start`
    std::uint64_t total = 0;   // the file's size
    // "bytes START-END/TOTAL" for 206, "bytes */TOTAL" for 416.
    std::string content_range;
};

struct AssetRefusal {
    bool scope = false;  // refused by the asset scope (the others: missing, unreadable, not a file)
    std::string text;    // the log line; names the path as requested
};

// `encoded` is the percent-encoded absolute path after the route prefix;
// `range` the request's Range header, if any. Blocks on the file system.
std::expected<AssetAnswer, AssetRefusal> open_asset_file(const manifest::ScopeVariables& vars,
                                                         std::string_view encoded,
                                                         std::optional<std::string_view> range);

}  // namespace tolva::host::plugins
