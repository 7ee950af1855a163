/*
 * Installs an app package by running PowerShell as a child process and turns the way it ended into
 * a JSON result or an error string with a prefix such as NOT_FOUND or TIMEOUT.
 * install_appx_package checks the path, starts the child with that path in its environment, then
 * loops over waitpid, the time limit and the two output pipes until the process has ended and both
 * pipes are closed. On a bad exit the collected text is shortened by appx_failure_detail and then
 * sorted by classify_appx_failure. Separately, a scan of path components answers whether the
 * running executable lies in a Store folder.
 */
#include "desktop/hevc_extension.hpp"

#include "net/unicode_space.hpp"
#include "net/utf8.hpp"
#include "shell/child_process.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolva::desktop {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The text is constant: PowerShell reads the path from its environment, so the path needs no
// quoting here.
constexpr std::string_view script =
    "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; Add-AppxPackage -Path $env:XT_APPX_PATH";
// Upper bound for one wait in the install loop, because the end of the process is noticed only at
// the next waitpid.
constexpr std::chrono::milliseconds poll_interval{100};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Only `a` is folded, so `b` has to be given in lower case.
bool equals_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// The length of a leading drive ("C:"), UNC ("\\server\share") or device
// ("\\?\C:", "\\?\UNC\server\share") prefix, which is no folder name.
std::size_t prefix_length(std::string_view p) {
    const auto drive_at = [&](std::size_t i) {
        return p.size() >= i + 2 && std::isalpha(static_cast<unsigned char>(p[i])) && p[i + 1] == ':';
    };
    // Moves past `parts` components and the separators between them, but stops on the separator
    // after the last. For "\\server\share\x", skip_parts(2, 2) runs to 8, steps to 9 and returns
    // 14.
    const auto skip_parts = [&](std::size_t i, int parts) {
        for (int k = 0; k < parts; ++k) {
            while (i < p.size() && !is_separator(p[i])) ++i;
            if (k + 1 < parts && i < p.size()) ++i;
        }
        return i;
    };
    if (drive_at(0)) return 2;
    if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_separator(p[3])) {
            if (drive_at(4)) return 6;
            // Has to come before the general device form: server and share both belong to this
            // prefix, whereas skip_parts(4, 1) would stop right after "UNC".
            if (equals_folded(p.substr(4, 3), "unc") && p.size() > 7 && is_separator(p[7])) return skip_parts(8, 2);
            return skip_parts(4, 1);
        }
        return skip_parts(2, 2);
    }
    return 0;
}

std::string signal_name(int sig) {
    static constexpr std::array<std::pair<int, const char*>, 15> names{{
        {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    }};
    for (const auto& [n, name] : names)
        if (n == sig) return name;
    // A signal outside the table still gets a text: 40 gives "SIG40".
    return "SIG" + std::to_string(sig);
}

// Expects the status of a process that has ended, since whatever was not killed by a signal is
// read as an exit code.
std::string exit_status_text(int status) {
    if (WIFSIGNALED(status))
        return "signal: " + std::to_string(WTERMSIG(status)) + " (" + signal_name(WTERMSIG(status)) + ")";
    return "exit code: " + std::to_string(WEXITSTATUS(status));
}

// An inherited XT_APPX_PATH is left out before the new one is added, so the child finds exactly
// one entry.
std::vector<std::string> installer_environment(const std::string& path) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!std::string_view(*e).starts_with("XT_APPX_PATH=")) env.emplace_back(*e);
    env.push_back("XT_APPX_PATH=" + path);
    return env;
}

// Moves what is readable now from `fd` into `out`; closes it at its end.
// False on a read error other than "try again".
bool drain(shell::UniqueFd& fd, std::string& out, std::error_code& error) {
    char buf[16384];
    // One read per call; what is left waits for the next round. The descriptor must be
    // non-blocking, since the install loop calls this without looking at what poll reported.
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
        fd.reset();
    } else if (errno != EAGAIN && errno != EINTR) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    return true;
}

}  // namespace

// Hands out a reference to one shared value, so an assignment through it holds for later callers.
// install_appx_package goes by its own `limit` argument instead.
std::chrono::milliseconds& appx_install_limit() {
    static std::chrono::milliseconds limit{180000};
    return limit;
}

bool path_in_store_folder(std::string_view path) {
    const std::string text = net::utf8_lossy(path);
    // For "C:\Program Files\WindowsApps\App" the prefix is 2 and the components are "", "Program
    // Files" and "WindowsApps", which matches. A server or share of that name is part of the
    // prefix and does not count.
    std::string_view rest = std::string_view(text).substr(prefix_length(text));
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find_first_of("/\\"), rest.size());
        if (equals_folded(rest.substr(0, end), "windowsapps")) return true;
        // The last component has no separator after it, so the step is capped at what is left.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

bool is_store_build() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return !ec && path_in_store_folder(exe.native());
}

std::string appx_failure_detail(std::string_view installer_text, int wait_status) {
    std::string detail = net::first_code_points(net::collapse_unicode_space(installer_text), 300);
    if (detail.empty()) detail = "exit " + exit_status_text(wait_status);
    return detail;
}

// The order of the tests decides, not the position in the text: a detail holding both 0x80070005
// and 0x80073CF3 is MISSING_DEP.
shell::CommandResult classify_appx_failure(const std::string& detail) {
    if (detail.find("0x80073CF3") != std::string::npos) return std::unexpected("MISSING_DEP:" + detail);
    if (detail.find("0x80073D06") != std::string::npos || detail.find("0x80073CFB") != std::string::npos)
        return json{{"ok", true}, {"alreadyInstalled", true}};
    if (detail.find("0x80070005") != std::string::npos) return std::unexpected("PERMISSION:" + detail);
    return std::unexpected("OTHER:" + detail);
}

shell::CommandResult install_appx_package(const std::string& path, std::chrono::milliseconds limit) {
    if (path.empty()) return std::unexpected(std::string("NOT_FOUND:appx path is empty"));
    // The explicit length 6 keeps the leading NUL in the set; without it the literal would count
    // as empty. A NUL in the path would also make stat below look at a shorter path.
    if (path.find_first_of(std::string_view("\0\n\r\"$`", 6)) != std::string::npos)
        return std::unexpected(std::string("OTHER:appx path contains illegal characters"));
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("NOT_FOUND:no file at " + path);

    shell::SpawnOptions options;
    options.stdin_mode = shell::StdioMode::Null;
    options.stdout_mode = shell::StdioMode::Pipe;
    options.stderr_mode = shell::StdioMode::Pipe;
    options.search_path = true;
    options.env = installer_environment(path);
    auto started = shell::spawn_process({"powershell", "-NoProfile", "-NonInteractive", "-Command", std::string(script)},
                                        options);
    if (!started) {
        const std::error_code& e = started.error();
        // Shares its prefix with a missing package file; the "powershell: " after it tells the two
        // apart.
        if (e == std::errc::no_such_file_or_directory) return std::unexpected("NOT_FOUND:powershell: " + shell::os_error_text(e));
        if (e == std::errc::permission_denied || e == std::errc::operation_not_permitted)
            return std::unexpected("PERMISSION:powershell: " + shell::os_error_text(e));
        return std::unexpected("OTHER:" + shell::os_error_text(e));
    }
    shell::ChildProcess child = std::move(*started);
    const auto start = Clock::now();
    // Kept apart because child.pid becomes -1 once the process is reaped, while the group may
    // still need the kill at the limit.
    const pid_t group = child.pid;
    for (auto* fd : {&child.stdout_pipe, &child.stderr_pipe}) {
        const int flags = ::fcntl(fd->get(), F_GETFL);
        ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK);
    }

    // Output is read while waiting, so a talkative installer never blocks on a
    // full pipe; the installer text is still all of stderr, a space, all of stdout.
    std::string out, err;
    // Set once the process is reaped. The loop may go on after that, as a helper can still hold
    // the pipes open.
    std::optional<int> status;
    std::error_code read_error;
    while (true) {
        if (!status) {
            int s = 0;
            const pid_t r = ::waitpid(child.pid, &s, WNOHANG);
            if (r == child.pid) {
                status = s;
                // Marks the process as reaped, so the timeout path does not wait for it a second
                // time.
                child.pid = -1;
            } else if (r < 0) {
                const std::error_code e(errno, std::generic_category());
                child.pid = -1;
                return std::unexpected("OTHER:" + shell::os_error_text(e));
            }
        }
        if (status && !child.stdout_pipe && !child.stderr_pipe) break;
        // Tested after the break above, so an installer that has fully finished is not reported as
        // timed out.
        if (Clock::now() - start >= limit) {
            // The whole group goes, so no helper it started keeps the pipes open.
            ::kill(-group, SIGKILL);
            if (child.pid > 0) shell::wait_child_and_close(std::move(child));
            return std::unexpected("TIMEOUT:install exceeded " + std::to_string(limit.count()) + "ms");
        }
        std::array<pollfd, 2> fds{};
        nfds_t n = 0;
        for (auto* fd : {&child.stdout_pipe, &child.stderr_pipe})
            if (*fd) fds[n++] = pollfd{fd->get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start));
        // At most 100 ms, less near the limit: with 40 ms left it waits 40. The floor of 1 keeps
        // the timeout from becoming 0 and the loop from spinning.
        const int wait_ms = static_cast<int>(std::max<std::int64_t>(1, std::min(poll_interval, left).count()));
        // Both pipes can close while the process still runs; then there is nothing to poll and
        // only waitpid is left to repeat.
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            continue;
        }
        ::poll(fds.data(), n, wait_ms);
        if (child.stdout_pipe && !drain(child.stdout_pipe, out, read_error))
            return std::unexpected("OTHER:" + shell::os_error_text(read_error));
        if (child.stderr_pipe && !drain(child.stderr_pipe, err, read_error))
            return std::unexpected("OTHER:" + shell::os_error_text(read_error));
    }

    const int s = *status;
    if (WIFEXITED(s) && WEXITSTATUS(s) == 0) return json{{"ok", true}};
    // stderr goes first, so it has the first claim on the 300 code points that are kept.
    const std::string text = net::utf8_lossy(err) + " " + net::utf8_lossy(out);
    shell::logger("app_lib::hevc_extension")->warn("[hevc] Add-AppxPackage failed: {}", net::trim_unicode_space(text));
    return classify_appx_failure(appx_failure_detail(text, s));
}

}  // namespace tolva::desktop
