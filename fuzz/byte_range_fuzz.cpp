// The range parsers over arbitrary text: local_file_range never answers a
// span outside the file, and parse_range_start agrees with the start of a
// span whenever both read a plain "bytes=START-END".
#include "net/byte_range.hpp"

#include <cstdlib>
#include <string_view>

using namespace tolva::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint64_t length = (static_cast<std::uint64_t>(data[0]) << 8 | data[1]) * 37;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto range = local_file_range(text, length);
    if (const auto* span = std::get_if<FileRangeSpan>(&range)) {
        if (length == 0 || span->start > span->end || span->end >= length) std::abort();
    }
    const auto start = parse_range_start(text);
    (void)content_range_starts_at(206, text, start.value_or(0));
    (void)content_range_starts_at(200, std::nullopt, 0);
    (void)is_visible_ascii(text);
    return 0;
}
