// Files that users keep are replaced whole: the content goes to a temporary
// file in the same folder, is flushed to disk, and is renamed over the old
// file, and the folder is flushed so the rename survives a crash too. A reader
// sees the old content or the new, never a partial write.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tolva::shell {

// Writes `content` as the file at `path` with exactly `mode` (whatever the
// umask). The folder must exist. On failure the old file is untouched and the
// temporary file is removed.
std::error_code replace_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);

}  // namespace tolva::shell
