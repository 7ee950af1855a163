/*
 * Walks UTF-8 text one decoded step at a time, so trimming, cutting and counting move by whole
 * steps and do not cut inside a valid character.
 */
#include "receiver/receiver_text.hpp"

#include "net/utf8.hpp"

namespace tolva::receiver {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_space(std::string_view t) {
    std::size_t start = 0, end = 0;
    bool seen = false;
    for (std::size_t at = 0; at < t.size();) {
        const auto step = net::next_utf8(t.substr(at));
        const bool space = step.valid && is_unicode_space(step.code_point);
        // A malformed sequence counts as text, so it is kept even at the ends. For " a b " start
        // becomes 1 and end 4: the inner space stays, because end moves only past text.
        if (!space) {
            if (!seen) start = at;
            seen = true;
            end = at + step.length;
        }
        at += step.length;
    }
    return seen ? std::string(t.substr(start, end - start)) : std::string();
}

std::string first_code_points(std::string_view t, std::size_t n) {
    std::size_t at = 0;
    // Reaching the end of the text first leaves at on its size, so a short text comes back whole.
    for (std::size_t k = 0; k < n && at < t.size(); ++k) at += net::next_utf8(t.substr(at)).length;
    return std::string(t.substr(0, at));
}

std::size_t code_point_count(std::string_view t) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < t.size(); ++n) at += net::next_utf8(t.substr(at)).length;
    return n;
}

}  // namespace tolva::receiver
