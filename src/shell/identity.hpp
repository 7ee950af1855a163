// The program's identity: product name, version and application identifier.
// The application description and the logger's session line read these.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolva::shell {

inline constexpr std::string_view kProductName = "Tolva IPTV";
// The one place the version is written (the build reads it from here too).
inline constexpr std::string_view kVersion = "1.0.2";
inline constexpr std::string_view kIdentifier = "com.tolvaiptv.app";

// The three numbers of a "major.minor.patch" text, for interfaces that take numbers.
struct VersionNumbers {
    unsigned major = 0, minor = 0, patch = 0;
};
constexpr VersionNumbers version_numbers(std::string_view text) {
    VersionNumbers v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t part = 0;
    for (char c : text) {
        if (c == '.') {
            if (++part == 3) break;
        } else if (c >= '0' && c <= '9') {
            *parts[part] = *parts[part] * 10 + static_cast<unsigned>(c - '0');
        } else {
            break;  // a pre-release or build suffix
        }
    }
    return v;
}
inline constexpr VersionNumbers kVersionNumbers = version_numbers(kVersion);

// The build: operating system, processor and kind, as the session line names them.
#if defined(__linux__)
inline constexpr std::string_view kBuildOs = "linux";
#elif defined(_WIN32)
inline constexpr std::string_view kBuildOs = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kBuildOs = "macos";
#else
inline constexpr std::string_view kBuildOs = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildArch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kBuildArch = "x86";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

#if defined(NDEBUG)
inline constexpr std::string_view kBuildKind = "release";
#else
inline constexpr std::string_view kBuildKind = "debug";
#endif

}  // namespace tolva::shell
