// The manifest list a sniffer report carries: a JSON array of
// SniffedCandidate, read strictly (a key given twice is refused).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::sniffer {

struct SniffedCandidate {
    std::string url;
    std::optional<std::string> user_agent;
    std::optional<std::string> referer;
};

// Reads `text` as one JSON array of SniffedCandidate (objects with the keys
// url, userAgent, referer, or arrays of one to three values in that order),
// refusing a key given twice. Keeps the first `keep` entries and checks the
// rest. The error is the reader's message.
std::expected<std::vector<SniffedCandidate>, std::string> read_sniffed_candidates(std::string_view text,
                                                                                 std::size_t keep);

}  // namespace tolva::sniffer
