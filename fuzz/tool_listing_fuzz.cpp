// The media tool's version line and listing readers over arbitrary bytes
// (a custom tool path may name any program): never crash; a version line is
// valid UTF-8 (it reaches JSON answers), holds no line feed, is trimmed and
// reads back as itself; a codec line found stays found after more lines,
// and the listing's first line is judged like any other.
#include "media_tool/tool_listing.hpp"
#include "net/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tolva::media_tool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    if (const auto line = first_version_line(bytes)) {
        if (line->empty() || !tolva::net::valid_utf8(*line)) std::abort();
        if (line->find('\n') != std::string::npos) std::abort();
        if (trim_unicode(*line) != *line) std::abort();
        if (first_version_line(*line) != line) std::abort();
    }

    for (const char* codec : {"h264", "hevc", "H264", "x"}) {
        const bool found = listing_has_codec(bytes, codec);
        if (listing_has_codec("\n" + bytes, codec) != found) std::abort();
        if (found && !listing_has_codec(bytes + "\n garbage line", codec)) std::abort();
    }
    if (!listing_has_codec(bytes + "\n V..... h264 the decoder", "h264")) std::abort();

    if (demuxers_listed(bytes) && !demuxers_listed(bytes + bytes)) std::abort();
    if (help_lists_readrate_burst(bytes) && !help_lists_readrate_burst("x" + bytes)) std::abort();
    return 0;
}
