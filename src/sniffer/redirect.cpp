/*
 * Checks a Location value byte by byte, then resolves it against the current URL, so relative
 * targets work too.
 */
#include "sniffer/redirect.hpp"

#include <algorithm>

namespace tolva::sniffer {

bool header_text(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0x09 || (b >= 0x20 && b <= 0x7E);
    });
}

std::expected<net::Url, std::string> redirect_target(const std::optional<std::string>& location,
                                                     const net::Url& current) {
    // The byte test comes before parsing; an empty value passes it and goes on to the parser.
    if (!location || !header_text(*location)) return std::unexpected(std::string("OTHER:redirect missing location"));
    auto next = net::Url::parse(*location, current);
    if (!next) return std::unexpected("OTHER:" + net::url_error_text(next.error()));
    return next;
}

}  // namespace tolva::sniffer
