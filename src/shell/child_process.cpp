/*
 * Starts child processes with posix_spawn and keeps each pid with a single owner. spawn_process
 * first collects the stream, descriptor, folder and signal set-up as file actions and attributes,
 * then starts the child and returns a record with the parent's pipe ends. That record gives a
 * child it still holds to wait_child_and_close when it is destroyed or overwritten.
 */
#include "shell/child_process.hpp"

#include "shell/helpers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tolva::shell {

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid(o.pid),
      stdin_pipe(std::move(o.stdin_pipe)),
      stdout_pipe(std::move(o.stdout_pipe)),
      stderr_pipe(std::move(o.stderr_pipe)) {
    // Only one record may hold the pid, or both destructors would hand over the same child.
    o.pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // The child held so far is handed over with its pipes before the new values overwrite
        // them.
        if (pid > 0) wait_child_and_close(std::move(*this));
        pid = o.pid;
        o.pid = -1;
        stdin_pipe = std::move(o.stdin_pipe);
        stdout_pipe = std::move(o.stdout_pipe);
        stderr_pipe = std::move(o.stderr_pipe);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid > 0) wait_child_and_close(std::move(*this));
}

namespace {

std::error_code last_error(int err) {
    return {err, std::generic_category()};
}

// Sets up one standard stream of the child; `parent_end` receives our end of a pipe.
int plan_stream(posix_spawn_file_actions_t* fa, int target, StdioMode mode, UniqueFd& parent_end,
                UniqueFd& child_end) {
    switch (mode) {
        case StdioMode::Inherit:
            return 0;
        case StdioMode::Null:
            return posix_spawn_file_actions_addopen(fa, target, "/dev/null",
                                                    target == 0 ? O_RDONLY : O_WRONLY, 0);
        case StdioMode::Pipe: {
            int fds[2];
            // Close-on-exec keeps both ends out of a program that another thread starts meanwhile.
            // The copy that dup2 makes in the child does not carry the flag, so the child's stream
            // stays open.
            if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
            // fds[0] reads, fds[1] writes; the child reads its stdin and writes the others.
            parent_end.reset(target == 0 ? fds[1] : fds[0]);
            child_end.reset(target == 0 ? fds[0] : fds[1]);
            return posix_spawn_file_actions_adddup2(fa, child_end.get(), target);
        }
    }
    return EINVAL;
}

}  // namespace

std::expected<ChildProcess, std::error_code> spawn_process(const std::vector<std::string>& argv,
                                                           const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(last_error(EINVAL));

    posix_spawn_file_actions_t fa;
    if (int rc = posix_spawn_file_actions_init(&fa)) return std::unexpected(last_error(rc));
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&fa);
        return std::unexpected(last_error(rc));
    }

    ChildProcess child;
    // These close when the function returns. If the parent kept the write end of the child's
    // output, its reads would never reach end of file.
    UniqueFd child_ends[3];
    // rc holds the first error and the later steps are skipped once it is set. The posix_spawn
    // functions return their error number instead of setting errno.
    int rc = plan_stream(&fa, 0, options.stdin_mode, child.stdin_pipe, child_ends[0]);
    if (!rc) rc = plan_stream(&fa, 1, options.stdout_mode, child.stdout_pipe, child_ends[1]);
    if (!rc) rc = plan_stream(&fa, 2, options.stderr_mode, child.stderr_pipe, child_ends[2]);
    // File actions run in the order they were added, so this must follow the dup2 steps; before
    // them it would close the pipe ends they copy.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!rc && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());

    // Blocked and ignored signals survive exec, so the child gets an empty mask and default
    // handling for its signals.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!rc) rc = posix_spawnattr_setflags(&attr, flags);
    if (!rc) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 means the child's own pid becomes the group id.
    if (!rc && options.own_process_group) rc = posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call; the cast only fits the C signature.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envs;
    if (options.env) {
        for (const auto& e : *options.env) envs.push_back(const_cast<char*>(e.c_str()));
        envs.push_back(nullptr);
    }
    char** envp = options.env ? envs.data() : environ;

    pid_t pid = -1;
    if (!rc) {
        rc = options.search_path ? posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp)
                                 : posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp);
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // On failure child.pid is still -1, so dropping the record just closes the parent's pipe ends.
    if (rc) return std::unexpected(last_error(rc));
    child.pid = pid;
    return child;
}

}  // namespace tolva::shell
