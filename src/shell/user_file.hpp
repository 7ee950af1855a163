// Files that users keep are replaced whole: the content goes to a temporary
// file in the same folder, is flushed to disk, and is renamed over the old
// file, so a reader sees the old content or the new, never a partial write.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tolva::shell {

// Writes `content` as the file at `path`. The folder must exist. On failure
// the old file is untouched and the temporary file is removed.
std::error_code replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tolva::shell
