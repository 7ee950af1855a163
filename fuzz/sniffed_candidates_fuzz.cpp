// The sniffer's candidate reader over arbitrary bytes: never crashes; what it
// reads is exactly what a DOM parse of the same text holds when that text has
// no key given twice, and it keeps no more entries than asked.
#include "sniffer/sniffed_candidates.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tolva::sniffer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t keep = size % 7;
    auto read = read_sniffed_candidates(text, keep);
    if (!read) return 0;
    if (read->size() > keep) std::abort();
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) std::abort();
    for (std::size_t i = 0; i < read->size(); ++i) {
        const auto& entry = doc[i];
        const auto& got = (*read)[i];
        const auto url = entry.is_array() ? entry[0] : entry["url"];
        if (!url.is_string() || url.get<std::string>() != got.url) std::abort();
    }
    return 0;
}
