// Unicode white space in UTF-8 text: the test per code point, trimming both
// ends, collapsing runs into single spaces, and a prefix of N code points.
// Invalid bytes are never white space and count as one code point each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva::net {

// U+0009–000D, U+0020, U+0085, U+00A0, U+1680, U+2000–200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool is_unicode_space(char32_t c);

// The text without Unicode white space at either end; inner space stays.
std::string trim_unicode_space(std::string_view text);

// The pieces between runs of Unicode white space, empty ones dropped, joined
// by single spaces.
std::string collapse_unicode_space(std::string_view text);

// The first `count` code points of the text (all of it when shorter).
std::string first_code_points(std::string_view text, std::size_t count);

}  // namespace tolva::net
