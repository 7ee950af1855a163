/*
 * Turns the text of HTTP range headers into byte offsets, working on views into the caller's
 * string. The three range functions trim the value, match its unit prefix, cut the rest at its
 * separators and pass the digits to one strict number parser. Text that does not parse never
 * throws: it comes back as an empty optional, false or the whole file, depending on the function.
 * No state is kept between calls.
 */
#include "net/byte_range.hpp"

#include <algorithm>

namespace tolva::net {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// An unsigned 64-bit decimal with one optional leading '+', nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Catches both an empty string and a lone "+". The suffix form "bytes=-500" has nothing before
    // its dash, so parse_range_start gets none here.
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With v =
        // 1844674407370955161 a last digit 5 still fits (the maximum), while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

constexpr std::string_view kBytesEq = "bytes=";

}  // namespace

bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

std::optional<std::uint64_t> parse_range_start(std::string_view value) {
    const auto v = trim(value);
    if (!v.starts_with(kBytesEq)) return std::nullopt;
    const auto rest = v.substr(kBytesEq.size());
    if (rest.find(',') != std::string_view::npos) return std::nullopt;
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return parse_u64(rest.substr(0, dash));
}

bool content_range_starts_at(int status, std::optional<std::string_view> content_range, std::uint64_t start) {
    if (status != 206) return true;
    if (!content_range || !is_visible_ascii(*content_range)) return false;
    const auto v = trim(*content_range);
    constexpr std::string_view kBytesSp = "bytes ";
    if (!v.starts_with(kBytesSp)) return false;
    const auto rest = v.substr(kBytesSp.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const auto range = rest.substr(0, slash);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return false;
    const auto first = parse_u64(range.substr(0, dash));
    return first && *first == start;
}

FileRange local_file_range(std::string_view value, std::uint64_t length) {
    const auto v = trim(value);
    if (!v.starts_with(kBytesEq)) return FileRangeWhole{};
    const auto spec = v.substr(kBytesEq.size());
    if (spec.find(',') != std::string_view::npos) return FileRangeUnsatisfiable{};
    // Must come before the arithmetic below, where length - 1 would wrap for an empty file.
    if (length == 0) return FileRangeUnsatisfiable{};
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return FileRangeWhole{};
    const auto before = spec.substr(0, dash);
    const auto after = spec.substr(dash + 1);
    if (before.empty()) {
        const auto n = parse_u64(after);
        if (!n || *n == 0) return FileRangeWhole{};
        // The last n bytes: of 1000, "bytes=-200" gives 800 to 999. The min keeps the subtraction
        // from wrapping, so "bytes=-5000" gives 0 to 999.
        return FileRangeSpan{length - std::min(*n, length), length - 1};
    }
    const auto first = parse_u64(before);
    if (!first) return FileRangeWhole{};
    if (*first >= length) return FileRangeUnsatisfiable{};
    std::uint64_t last = length - 1;
    if (!after.empty()) {
        const auto n = parse_u64(after);
        if (!n) return FileRangeWhole{};
        // An end past the file is cut to its last byte: "bytes=900-5000" of 1000 gives 900 to 999.
        last = std::min(*n, length - 1);
    }
    // Reached only by a reversed range such as "bytes=5-2", as the start is already known to lie
    // inside the file.
    if (last < *first) return FileRangeWhole{};
    return FileRangeSpan{*first, last};
}

}  // namespace tolva::net
