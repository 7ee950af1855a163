// Text rules the receiver applies to names, titles and log lines: Unicode
// white space trimmed, lengths counted in code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva::receiver {

// Unicode White_Space.
bool is_unicode_space(char32_t c);
// Unicode White_Space removed from both ends.
std::string trim_space(std::string_view text);
// The first `n` code points (the whole text when shorter).
std::string first_code_points(std::string_view text, std::size_t n);
std::size_t code_point_count(std::string_view text);

}  // namespace tolva::receiver
