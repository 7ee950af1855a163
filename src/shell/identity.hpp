// The program's identity: product name, version and application identifier.
// The application description and the logger's session line read these.
#pragma once

#include <string_view>

namespace tolva::shell {

inline constexpr std::string_view kProductName = "Tolva IPTV";
inline constexpr std::string_view kVersion = "1.0.2";
inline constexpr std::string_view kIdentifier = "com.tolvaiptv.app";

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
