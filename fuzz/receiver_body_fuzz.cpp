// The receiver's request-body readers over arbitrary bytes: never crash; a
// body the strict reader takes is one JSON value without duplicate members;
// a PlaybackReport that reads is written and read back unchanged.
#include "receiver/receiver_records.hpp"
#include "receiver/strict_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tolva::receiver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto doc = parse_strict_json(body);
    (void)read_body(body, read_play_request);
    (void)read_body(body, read_seek_request);
    (void)read_body(body, read_volume_request);
    (void)read_body(body, read_ambient_push_request);
    (void)read_body(body, read_pair_request);
    (void)read_body(body, read_sweep_info);
    if (!doc) return 0;
    if (auto r = read_playback_report(*doc)) {
        const std::string text = write_playback_report(*r);
        auto again = parse_strict_json(text);
        if (!again) std::abort();
        auto back = read_playback_report(*again);
        if (!back || write_playback_report(*back) != text) std::abort();
    }
    if (auto p = read_play_request(*doc)) (void)write_play_request(*p).dump();
    return 0;
}
