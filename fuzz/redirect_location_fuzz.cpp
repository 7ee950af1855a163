// The guarded fetch's redirect reading over arbitrary Location values and
// bases: never crashes; a value with a byte outside visible ASCII and tab is
// refused; a resolved target serialises to a URL that parses to itself.
#include "sniffer/redirect.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tolva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto cut = text.find('\n');
    const std::string base_text = cut == std::string::npos ? "http://a.example/d/p?q" : text.substr(0, cut);
    const std::string location = cut == std::string::npos ? text : text.substr(cut + 1);
    auto base = net::Url::parse(base_text);
    if (!base) return 0;
    auto next = sniffer::redirect_target(location, *base);
    if (!sniffer::header_text(location)) {
        if (next) std::abort();
        return 0;
    }
    if (!next) return 0;
    const std::string once = next->serialize();
    auto again = net::Url::parse(once);
    if (!again || again->serialize() != once) std::abort();
    return 0;
}
