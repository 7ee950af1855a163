/*
 * Starts media players as child processes and asks them for their version. spawn_player and
 * probe_player_version check the path and arguments before anything is spawned. A started player
 * is marked in the running map and waited for by a detached thread, which clears the mark when the
 * player ends; process_alive only reads that map and never asks the system. The probe waits for
 * its own child and leaves the map alone. The error texts built here start with a code such as
 * NOT_FOUND, OTHER or TIMEOUT.
 */
#include "external_player/player_process.hpp"

#include "shell/child_process.hpp"
#include "net/utf8.hpp"
#include "shell/helpers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace tolva::external_player {
namespace {

// Exit records of the players we started: true while running.
std::mutex running_mutex;
std::map<Pid, bool> running;

// Called from the spawning thread and from the reaper threads, hence the lock. A pid the system
// hands out again overwrites its old entry.
void set_running(Pid pid, bool alive) {
    std::lock_guard lock(running_mutex);
    running[pid] = alive;
}

// Reads until end of file. A failure other than EINTR also ends the loop, and what was read so far
// is returned.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// "mpv 1\r\nbuilt today" gives "mpv 1"; a text without a newline is trimmed and returned whole.
std::string first_line(const std::string& text) {
    std::string_view v(text);
    const auto nl = v.find('\n');
    if (nl != std::string_view::npos) {
        v = v.substr(0, nl);
        if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    }
    return trim(v);
}

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

}  // namespace

std::expected<void, std::string> check_path_and_args(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) return std::unexpected("NOT_FOUND:player path is empty");
    if (auto e = shell::reject_control_chars(path, "path")) return std::unexpected(*e);
    for (const auto& a : args)
        if (auto e = shell::reject_control_chars(a, "arg")) return std::unexpected(*e);
    return {};
}

std::expected<Pid, std::string> spawn_player(const std::string& path, const std::vector<std::string>& args) {
    if (auto ok = check_path_and_args(path, args); !ok) return std::unexpected(ok.error());
    // The stream URL is last; one that begins with "-" would be read as an option.
    if (!args.empty() && args.back().starts_with("-"))
        return std::unexpected("OTHER:stream URL must not begin with '-'");
    // Turns a missing path into NOT_FOUND before the spawn is tried; whether the entry can be
    // executed is left to the spawn itself.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("NOT_FOUND:no file at " + path);

    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    shell::SpawnOptions options;  // stdio on /dev/null, own process group, literal path
    auto child = shell::spawn_process(argv, options);
    if (!child) return std::unexpected(shell::io_error_text(child.error()));
    const auto pid = static_cast<Pid>(child->pid);
    // Must come before the reaper thread starts: a player that exits at once would otherwise have
    // its false overwritten by this true and count as running from then on.
    set_running(pid, true);
    const pid_t raw = child->pid;
    child->pid = -1;  // reaped below, not by the record's destructor
    try {
        std::thread([raw, pid] {
            int status = 0;
            while (::waitpid(raw, &status, 0) < 0 && errno == EINTR) {
            }
            set_running(pid, false);
        }).detach();
    } catch (...) {
        // No thread to spare: the shell's reaper waits for it instead; the
        // record then stays "running" until the program ends.
        shell::ChildProcess again;
        again.pid = raw;
        shell::wait_child_and_close(std::move(again));
    }
    return pid;
}

std::expected<std::string, std::string> probe_player_version(const std::string& path,
                                                             std::vector<std::string> args) {
    if (auto ok = check_path_and_args(path, args); !ok) return std::unexpected(ok.error());
    // Only an exact match counts: an argument such as "--version=x" still gets "--version" added
    // after it.
    if (std::find(args.begin(), args.end(), "--version") == args.end()) args.push_back("--version");
    std::vector<std::string> argv;
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    shell::SpawnOptions options;
    options.stdout_mode = shell::StdioMode::Pipe;
    options.stderr_mode = shell::StdioMode::Pipe;
    // "mpv" is looked up on PATH, while "./mpv" and "/usr/bin/mpv" are taken literally.
    options.search_path = path.find('/') == std::string::npos;
    auto child = shell::spawn_process(argv, options);
    if (!child) return std::unexpected(shell::io_error_text(child.error()));

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(child->pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        // The wait failed for good, for instance because the child was already reaped. errno is
        // saved before another call can change it, and the pid is cleared because there is no
        // child left to wait for.
        if (r < 0) {
            const int e = errno;
            child->pid = -1;
            return std::unexpected("OTHER:" + shell::os_error_text(errno_code(e)));
        }
        if (r == child->pid) {
            child->pid = -1;
            break;
        }
        // A result of 0 from waitpid means the child still runs, so the time is checked here.
        // After the kill the child is still waited for, or it would stay behind as a zombie.
        if (clock::now() - start >= kVersionProbeLimit) {
            ::kill(child->pid, SIGKILL);
            shell::wait_child_and_close(std::move(*child));
            return std::unexpected("TIMEOUT:" + path + " did not exit within " +
                                   std::to_string(kVersionProbeLimit.count()) + "ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The pipes are read only after the exit; what the child wrote is buffered.
    std::string out = net::utf8_lossy(read_all(child->stdout_pipe.get()));
    std::string err = net::utf8_lossy(read_all(child->stderr_pipe.get()));
    // Standard error is used when standard output holds nothing but white space, so a player that
    // prints its version there is still understood.
    const std::string& chosen = trim(out).empty() ? err : out;
    return first_line(chosen);
}

std::expected<std::string, std::string> check_player_exists(const std::string& path) {
    if (path.empty()) return std::unexpected("NOT_FOUND:player path is empty");
    if (auto e = shell::reject_control_chars(path, "path")) return std::unexpected(*e);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("NOT_FOUND:no file at " + path);
    return std::string("(path verified)");
}

bool process_alive(Pid pid) {
    if (pid == 0) return false;
    std::lock_guard lock(running_mutex);
    const auto it = running.find(pid);
    // A pid that was never started here has no entry and counts as not running.
    return it != running.end() && it->second;
}

}  // namespace tolva::external_player
