// Child processes: an owned descriptor, the child record (pid and the parent's
// ends of its pipes) and spawning from an argument vector with posix_spawn.
#pragma once

#include "shell/unique_fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolva::shell {

// A started child: its pid and the parent's ends of the pipes it was given.
// A record dropped with its pid still set hands itself to the reaper
// (wait_child_and_close), so no child is ever left unreaped.
struct ChildProcess {
    pid_t pid = -1;
    UniqueFd stdin_pipe;   // write end of the child's standard input
    UniqueFd stdout_pipe;  // read end of the child's standard output
    UniqueFd stderr_pipe;  // read end of the child's standard error

    ChildProcess() = default;
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();
};

// What the child's standard streams are connected to.
enum class StdioMode { Inherit, Null, Pipe };

struct SpawnOptions {
    StdioMode stdin_mode = StdioMode::Null;
    StdioMode stdout_mode = StdioMode::Null;
    StdioMode stderr_mode = StdioMode::Null;
    bool search_path = false;                     // look argv[0] up on PATH when it has no '/'
    std::optional<std::vector<std::string>> env;  // "NAME=value" entries; the parent's environment when unset
    std::optional<std::filesystem::path> cwd;
    bool own_process_group = true;  // the child leads a new process group (kill(-pid) reaches its children)
};

// Starts argv[0] with the arguments as given (no shell). Descriptors above
// stderr are closed in the child; signal mask and SIGPIPE are reset to defaults.
// Fails with the errno of the start (ENOENT for a missing program, EACCES ...).
std::expected<ChildProcess, std::error_code> spawn_process(const std::vector<std::string>& argv,
                                                           const SpawnOptions& options = {});

}  // namespace tolva::shell
