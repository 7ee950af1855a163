// Small routines shared by the native modules: unguessable tokens, hex text,
// and the background reaper of children.
#pragma once

#include "shell/child_process.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::shell {

// 16 bytes from the operating system's cryptographic generator as 32
// lower-case hex digits: job ids, proxy tokens, session ids, device keys.
std::string random_token();

// Appends two lower-case hex digits per byte.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out);

// Takes the child over and returns at once. A detached thread closes its
// stdin pipe, waits for it without limit, then closes the pipes it still holds.
void wait_child_and_close(ChildProcess child);

// Refuses text bound for a command line: "OTHER:<label> contains NUL byte"
// when it holds a NUL anywhere, else "OTHER:<label> contains newline" for a
// line feed or carriage return; nothing when it passes.
std::optional<std::string> reject_control_chars(std::string_view text, std::string_view label);

// The system's message for the code and " (os error N)".
std::string os_error_text(const std::error_code& error);

// A file or process error as a bridge error: "NOT_FOUND:" for a missing file
// or path, "PERMISSION:" for EACCES/EPERM, "OTHER:" otherwise, then its text.
std::string io_error_text(const std::error_code& error);

// Test settings given as "name=ms,name=ms" in an environment variable: every
// entry with a positive whole number of milliseconds, in order (others are skipped).
std::vector<std::pair<std::string, std::chrono::milliseconds>> millisecond_settings(const char* variable);

}  // namespace tolva::shell
