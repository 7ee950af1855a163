// Byte-range arithmetic shared by the loopback media proxies: reading the start
// of a client's single Range request, checking that an upstream partial answer
// starts where it was asked to, and serving ranges of a local file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tolva::net {

// The start offset of a single range "bytes=START-[END]". The end is not read.
// Suffix ranges, several ranges and malformed values give none.
std::optional<std::uint64_t> parse_range_start(std::string_view value);

// True when an upstream answer may be passed on for a request that asked to
// start at `start`: any status but 206, or a 206 whose Content-Range begins at
// `start`. `content_range` is the upstream's first Content-Range value, if any.
bool content_range_starts_at(int status, std::optional<std::string_view> content_range, std::uint64_t start);

// True when every byte is visible ASCII (0x20-0x7E) or a horizontal tab: the
// test a request header value must pass to be read as text.
bool is_visible_ascii(std::string_view value);

// What a local file answer serves for a Range header.
struct FileRangeWhole {
    bool operator==(const FileRangeWhole&) const = default;
};
struct FileRangeSpan {
    std::uint64_t start;  // inclusive
    std::uint64_t end;    // inclusive, start <= end <= length - 1
    bool operator==(const FileRangeSpan&) const = default;
};
struct FileRangeUnsatisfiable {
    bool operator==(const FileRangeUnsatisfiable&) const = default;
};
using FileRange = std::variant<FileRangeWhole, FileRangeSpan, FileRangeUnsatisfiable>;

// The range of a file of `length` bytes that a Range header value asks for.
FileRange local_file_range(std::string_view value, std::uint64_t length);

}  // namespace tolva::net
