// Files users keep are replaced whole: written to a temporary file in the same
// folder, flushed, then renamed over the old one, so a reader (or a crash)
// sees either the old content or the new, never a mix.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::host::plugins {

// Creates the parent folder (mode `dir_mode`) when it is missing.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode = 0600, mode_t dir_mode = 0700);

// Reads a whole file; NOT_FOUND-style errors keep errno in `code`.
struct ReadFailure {
    int code;
    std::string text;
};
std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

// "<strerror> (os error N)"
std::string os_error_text(int code);

}  // namespace tolva::host::plugins
