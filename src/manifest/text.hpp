// Text helpers of the manifest module.
#pragma once

#include <string>
#include <string_view>

namespace tolva::manifest {

// Concatenates texts; the toolchain's standard library has no std::format yet.
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

}  // namespace tolva::manifest
