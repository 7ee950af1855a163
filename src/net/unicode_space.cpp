/*
 * Scans UTF-8 text one decoded step at a time, so that white space is judged on code points while
 * the output is built from the original bytes. Trimming and collapsing share one walker and differ
 * only in the state their callbacks keep; the prefix function steps by itself and stops once its
 * count is used up.
 */
#include "net/unicode_space.hpp"

#include "net/utf8.hpp"

namespace tolva::net {
namespace {

// Calls `each(bytes, is_space)` for every code point (or invalid part) in order.
template <class F>
void walk(std::string_view text, F each) {
    while (!text.empty()) {
        const auto step = next_utf8(text);
        each(text.substr(0, step.length), step.valid && is_unicode_space(step.code_point));
        text.remove_prefix(step.length);
    }
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
    std::size_t at = 0, start = std::string_view::npos, end = 0;
    walk(text, [&](std::string_view bytes, bool space) {
        if (!space) {
            if (start == std::string_view::npos) start = at;
            // end moves past each non-space piece, so inner spaces are kept and only a trailing
            // run is cut.
            end = at + bytes.size();
        }
        at += bytes.size();
    });
    if (start == std::string_view::npos) return {};
    return std::string(text.substr(start, end - start));
}

std::string collapse_unicode_space(std::string_view text) {
    std::string out;
    bool gap = false;
    walk(text, [&](std::string_view bytes, bool space) {
        if (space) {
            gap = true;
            return;
        }
        // A gap is written only once more text follows, so "  a  b " becomes "a b".
        if (gap && !out.empty()) out.push_back(' ');
        gap = false;
        out.append(bytes);
    });
    return out;
}

std::string first_code_points(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    while (count > 0 && at < text.size()) {
        at += next_utf8(text.substr(at)).length;
        --count;
    }
    return std::string(text.substr(0, at));
}

}  // namespace tolva::net
