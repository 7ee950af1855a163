// The plugins' file writes: shell::replace_file (temporary file, flush, rename,
// folder flush) with the parent folder made when missing, and whole-file reads.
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
