// parse_matroska_head over arbitrary bytes: never reads out of bounds, and
// every text it returns is at most 200 characters without control characters.
#include "vod_proxy/matroska.hpp"

#include <cstdlib>

using namespace tolva::vod_proxy;

namespace {
void check_text(const std::string& s) {
    const auto cps = decode_utf8_lossy(Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    if (cps.size() > 200) std::abort();
    for (char32_t c : cps)
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto head = parse_matroska_head(Bytes(data, size));
    if (!head) return 0;
    for (const auto& t : head->tracks) {
        check_text(t.codec_id);
        if (t.language) check_text(*t.language);
        if (t.name) check_text(*t.name);
    }
    return 0;
}
