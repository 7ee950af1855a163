// The program's logo mark as a 128×128 PNG with 8-bit RGBA pixels, painted at
// build time (paint_icons.cpp) and compiled into the executable.
#pragma once

#include <span>

namespace tolva::icons {

std::span<const unsigned char> logo_mark_png() noexcept;

}  // namespace tolva::icons
