// The codec extension installer: whether this copy runs from a Store package
// folder, and installing an app package file through PowerShell's
// Add-AppxPackage with the path handed over in XT_APPX_PATH, never on the
// command line.
#pragma once

#include "shell/command.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace tolva::desktop {

// How long the installer may run once started; 180 s unless a test shortens it.
std::chrono::milliseconds& appx_install_limit();

// True when one whole component of the path (split at '/' and '\', after a
// drive or UNC prefix) is "windowsapps" with ASCII case folded.
bool path_in_store_folder(std::string_view path);

// path_in_store_folder of the running executable; false when it cannot be read.
bool is_store_build();

// The failure detail of an installer that ended badly: its text with runs of
// white space collapsed, at most 300 code points; when that is empty,
// "exit " and the exit status text ("exit code: N" or "signal: N (NAME)").
// `wait_status` is the status as waitpid reports it.
std::string appx_failure_detail(std::string_view installer_text, int wait_status);

// The outcome for a failure detail: MISSING_DEP, already installed (ok),
// PERMISSION or OTHER, by the first code found in it.
shell::CommandResult classify_appx_failure(const std::string& detail);

// Checks the path, runs the installer, waits at most `limit` (reading its
// output meanwhile, killing its process group at the limit) and answers
// {"ok": true[, "alreadyInstalled": true]} or an error string.
shell::CommandResult install_appx_package(const std::string& path, std::chrono::milliseconds limit);

}  // namespace tolva::desktop
