// Runs the real tolva-bridge as a child with JSON lines on stdin, HOME and
// XDG_DATA_HOME of the caller's choosing, and collects its stdout lines.
#pragma once

#include "build_paths.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the bridge with two pipes as its stdin and stdout, plays a whole list of request lines to
// it and returns once it has exited. A writer thread feeds stdin while the calling thread drains
// stdout to end of file; the child is then reaped and the collected text is cut into JSON lines.
// Closing stdin after the last request is what tells the bridge that no more input comes. Nothing
// here sets a time limit, so a call lasts as long as the child keeps its stdout open.
extern char** environ;

namespace tolva::test {

// The exit code stays -1 when the pipes or the spawn failed, and is also -1 when the child was
// ended by a signal, so 0 always means a normal exit.
struct BridgeOutput {
    std::vector<nlohmann::json> lines;
    std::string raw;
    int exit_code = -1;

    // The answer with this id, or {"missing": id}.
    nlohmann::json answer(const nlohmann::json& id) const {
        // The object check skips lines that did not parse as well as arrays and plain values; if
        // an id occurs twice, the first line wins.
        for (const auto& l : lines)
            if (l.is_object() && l.contains("id") && l["id"] == id) return l;
        return nlohmann::json{{"missing", id}};
    }
};

inline BridgeOutput run_bridge(const std::vector<std::string>& input, const std::filesystem::path& home,
                               const std::filesystem::path& data_home) {
    BridgeOutput out;
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; only the copies made by dup2 on
    // 0 and 1 survive. A child that inherited the write end of its own stdin would never see end
    // of file.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return out;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    std::vector<std::string> env;
    // The caller's environment is passed on, minus the two variables set below, so each of them
    // appears exactly once.
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("HOME=")) continue;
        env.emplace_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + data_home.string());
    std::vector<char*> envp;
    // These pointers aim into the strings of env, so env must not change from here until the spawn
    // has returned.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = TOLVA_BRIDGE_PATH;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // posix_spawn returns the error number itself, which is why the message uses rc and not errno.
    if (rc != 0) {
        ADD_FAILURE() << "spawn " << exe << ": " << std::strerror(rc);
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return out;
    }
    // Writing happens on its own thread because a pipe holds a limited amount: with long input and
    // long output, one thread could block on writing while the child blocks on its answers. The
    // input is captured by reference, which holds because the thread is joined before this
    // function returns.
    std::thread writer([fd = in_pipe[1], &input] {
        for (const auto& line : input) {
            std::string l = line + "\n";
            std::size_t done = 0;
            while (done < l.size()) {
                // A write may take only part of the line, so the loop goes on from the bytes
                // already done.
                ssize_t n = ::write(fd, l.data() + done, l.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(fd);
    });
    char buf[4096];
    // The read returns 0 only when every write end is closed, so the parent's own copy of
    // out_pipe[1] had to be closed above.
    for (ssize_t n; (n = ::read(out_pipe[0], buf, sizeof buf)) > 0;)
        out.raw.append(buf, static_cast<std::size_t>(n));
    ::close(out_pipe[0]);
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t start = 0;
    while (start < out.raw.size()) {
        std::size_t end = out.raw.find('\n', start);
        // A last line without a newline still counts. For "{}\n{}" the first pass takes 0 to 2 and
        // starts again at 3; the second finds no newline, takes 3 to 5 and sets start to 6, which
        // ends the loop. A trailing newline adds no empty entry.
        if (end == std::string::npos) end = out.raw.size();
        // With exceptions turned off, text that is not JSON becomes a discarded value in its
        // place, so the line count stays true and the caller can test for it.
        out.lines.push_back(nlohmann::json::parse(out.raw.substr(start, end - start), nullptr, false));
        start = end + 1;
    }
    return out;
}

// A fresh folder under the system's temporary folder, removed by the destructor.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& tag) {
        static int serial = 0;
        // The process id keeps test programs running at once apart, and the serial keeps folders
        // within one program apart even when they share a tag.
        path = std::filesystem::temp_directory_path() /
               ("tolva-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace tolva::test
