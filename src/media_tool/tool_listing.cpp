/*
 * Turns raw tool output into small answers: a trimmed version line, or whether a text mentions
 * certain formats, a codec or an option. Trimming matches UTF-8 byte sequences, so the version
 * line is made valid UTF-8 first. The format and codec checks fold ASCII case only, and the option
 * search is case-sensitive.
 */
#include "media_tool/tool_listing.hpp"

#include "net/utf8.hpp"

#include <algorithm>
#include <array>

namespace tolva::media_tool {
namespace {

// Unlike std::tolower this ignores the locale and accepts negative char values, so the bytes of
// UTF-8 letters pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Length of a white-space code point at the start of `s` (Unicode White_Space), or 0.
std::size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static constexpr std::array<std::string_view, 19> kSpaces = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto sp : kSpaces)
        if (s.starts_with(sp)) return sp.size();
    return 0;
}
std::size_t space_at_back(std::string_view s) {
    // The match must fill the whole suffix. For a text ending in C2 A0, n = 1 sees only A0 and
    // fails, then n = 2 matches. For " ab", n = 3 finds a space of length 1, not 3, so nothing is
    // cut.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
        if (space_at_front(s.substr(s.size() - n)) == n) return n;
    return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    while (auto n = space_at_front(s)) s.remove_prefix(n);
    while (auto n = space_at_back(s)) s.remove_suffix(n);
    return s;
}

std::optional<std::string> first_version_line(std::string_view bytes) {
    const std::string text = net::utf8_lossy(bytes);
    std::string_view line(text);
    if (const auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

bool demuxers_listed(std::string_view listing) {
    // Full lower-casing would only matter for letters outside ASCII, which
    // neither word holds; ASCII lower-casing finds the same matches.
    std::string lower(listing);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower.find("matroska") != std::string::npos && lower.find("mov") != std::string::npos;
}

bool listing_has_codec(std::string_view listing, std::string_view name) {
    while (!listing.empty()) {
        const auto nl = listing.find('\n');
        // Without an LF, nl is npos: substr takes the whole rest, and the emptied listing ends the
        // loop after this line.
        auto line = listing.substr(0, nl);
        listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
        std::size_t i = 0;
        std::string_view fields[2];
        int count = 0;
        while (i < line.size() && count < 2) {
            while (i < line.size() && is_space(line[i])) ++i;
            const auto start = i;
            while (i < line.size() && !is_space(line[i])) ++i;
            // Trailing white space leaves i equal to start, which must not count as a field.
            if (i > start) fields[count++] = line.substr(start, i - start);
        }
        // std::equal reads name without knowing its end, so both lengths are checked first; a name
        // that is not four bytes long never matches. The line " VFS..D h264 H.264" gives the
        // fields "VFS..D" and "h264".
        if (count < 2 || fields[1].size() != 4 || name.size() != 4) continue;
        if (std::equal(fields[1].begin(), fields[1].end(), name.begin(),
                       [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }))
            return true;
    }
    return false;
}

bool help_lists_readrate_burst(std::string_view help) {
    return help.find("-readrate_initial_burst") != std::string_view::npos;
}

}  // namespace tolva::media_tool
