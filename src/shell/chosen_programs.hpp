// The programs the user picked in the program's own file-open dialog: the only
// paths outside those found on this machine that a page may have started (an
// external player, a custom media tool). The list is kept in the app data
// folder (chosen-programs.json, owner-only, replaced whole) and is never taken
// from a command's arguments; the file-system plugin's scope denies the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {

inline constexpr std::string_view kChosenProgramsFile = "chosen-programs.json";
// The newest picks are kept; an older one drops out past this many.
inline constexpr std::size_t kChosenProgramsLimit = 32;

// Adds a dialog's pick when it is an absolute path of a regular file the user
// may execute; anything else (a playlist file, a folder) is left out.
void record_chosen_program(const std::string& path);

// Whether `path` is one of the recorded picks.
bool is_chosen_program(std::string_view path);

// The recorded picks, oldest first; empty when the file is missing or unreadable.
std::vector<std::string> chosen_programs();

// The existing files a start of `path` would run: the path itself, and when
// the start searches PATH and the path is a bare name, the first executable of
// that name in a PATH folder. Empty when nothing would run.
std::vector<std::string> files_started_by(const std::string& path, bool searches_path);

// Whether two paths name the same program: the same text, or both resolve to
// the same existing file.
bool same_program(std::string_view a, std::string_view b);

}  // namespace tolva::shell
