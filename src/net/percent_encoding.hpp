// Percent-decoding as URLs use it: "%" and two hex digits become that byte;
// any other "%" stays as written. Callers decide what the bytes must be.
#pragma once

#include <string>
#include <string_view>

namespace tolva::net {

constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces `out` (any string type) with the decoded bytes of `in`.
template <typename Str>
void percent_decode_into(std::string_view in, Str& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const int hi = in[i] == '%' && i + 2 < in.size() ? hex_digit_value(in[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_digit_value(in[i + 2]) : -1;
        if (lo >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
}

inline std::string percent_decode(std::string_view in) {
    std::string out;
    percent_decode_into(in, out);
    return out;
}

}  // namespace tolva::net
