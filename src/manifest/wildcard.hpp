// One wildcard matcher for labels, path components and URL globs: '*' spans any
// run of characters, '?' (when enabled) one character; everything else is literal.
#pragma once

#include <string_view>

namespace tolva::manifest {

inline bool wildcard_match(std::string_view pat, std::string_view text, bool question_mark) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < text.size()) {
        if (p < pat.size() && pat[p] != '*' && ((question_mark && pat[p] == '?') || pat[p] == text[n])) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

}  // namespace tolva::manifest
