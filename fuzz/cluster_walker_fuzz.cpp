// The cluster walker over arbitrary bytes: the first byte picks the chunk
// size; the cues must not depend on the chunking, and the walker's buffer
// stays bounded.
#include "vod_proxy/matroska.hpp"

#include <algorithm>
#include <cstdlib>

using namespace tolva::vod_proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const SubtitlePlan plan{{{1, false}, {2, true}, {3, false}}, static_cast<std::uint64_t>(data[1]) * 100'000};
    const Bytes input(data + 2, size - 2);

    ClusterWalker whole(plan);
    const auto expected = whole.feed(input);

    ClusterWalker pieces(plan);
    std::vector<SubtitleCue> got;
    for (std::size_t i = 0; i < input.size(); i += chunk) {
        pieces.feed(input.subspan(i, std::min(chunk, input.size() - i)), got);
        // A pending block holds at most 256 KiB; headers and look-ahead a few dozen bytes.
        if (pieces.buffered() > ClusterWalker::kMaxFrame + 64 + chunk) std::abort();
    }
    if (got != expected) std::abort();
    for (const auto& c : got)
        if (c.text.empty() || c.end_ms < c.start_ms) std::abort();

    // The extractor with a plan set late gives the same cues as the walker.
    auto cell = std::make_shared<SubtitlePlanCell>();
    SubtitleExtractor x(cell);
    std::vector<SubtitleCue> late;
    const std::size_t half = input.size() / 2;
    for (auto& c : x.feed(input.first(half))) late.push_back(c);
    cell->set(plan);
    for (auto& c : x.feed(input.subspan(half))) late.push_back(c);
    if (late != expected) std::abort();
    return 0;
}
