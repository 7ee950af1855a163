// The guarded fetch's reading of a redirect: the header-text test on the
// Location value and its resolution against the current URL.
#pragma once

#include "net/url.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::sniffer {

// Every byte visible ASCII (0x20 to 0x7E) or a horizontal tab.
bool header_text(std::string_view value);

// The next URL of a redirect: "OTHER:redirect missing location" without a
// Location that passes the header-text test, "OTHER:" and the parser's text
// when it does not resolve against `current`.
std::expected<net::Url, std::string> redirect_target(const std::optional<std::string>& location,
                                                     const net::Url& current);

}  // namespace tolva::sniffer
