#include "external_player/command_lines.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace tolva::external_player {
namespace {

std::atomic<std::uint64_t> pipe_counter{0};

// The longest name mpv_pipe_name can make after the folder: "/xt-mpv-" and
// three numbers of at most 10, 20 and 20 digits.
constexpr std::size_t kNameTail = 8 + 10 + 1 + 20 + 1 + 20;

bool usable_folder(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

bool fits(const std::string& dir) { return dir.size() + kNameTail < sizeof(sockaddr_un::sun_path); }

std::string private_temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    std::string templ = base + "/tolva-mpv-XXXXXX";
    if (!fits(templ)) templ = "/tmp/tolva-mpv-XXXXXX";
    // No private folder at all: a path that can never be created, so mpv runs
    // without a control socket and a later reuse falls back to a fresh start.
    if (::mkdtemp(templ.data()) == nullptr) return "/dev/null";
    return templ;
}

std::string choose_folder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/') {
        std::string base = xdg;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string dir = base + "/com.tolvaiptv.app";
        ::mkdir(dir.c_str(), 0700);  // an existing entry is checked either way
        if (usable_folder(dir) && fits(dir)) return dir;
    }
    return private_temp_folder();
}

}  // namespace

void drop_mpv_control_args(ArgList& args) {
    std::erase_if(args, [](const std::string& a) {
        return a == "--idle" || a.starts_with("--idle=") || a.starts_with("--input-ipc-server=") ||
               a.starts_with("--input-ipc-server-path=");
    });
}

void drop_vlc_exit_args(ArgList& args) {
    std::erase_if(args, [](const std::string& a) { return a == "--play-and-exit"; });
}

ArgList mpv_reuse_args(ArgList args, const std::string& pipe_name) {
    drop_mpv_control_args(args);
    std::optional<std::string> last;
    if (!args.empty()) {
        last = std::move(args.back());
        args.pop_back();
    }
    args.push_back("--input-ipc-server=" + pipe_name);
    args.push_back("--idle=yes");
    args.push_back("--force-window=immediate");
    if (last) args.push_back(std::move(*last));
    return args;
}

ArgList vlc_reuse_args(ArgList args) {
    drop_vlc_exit_args(args);
    std::optional<std::string> last;
    if (!args.empty()) {
        last = std::move(args.back());
        args.pop_back();
    }
    args.push_back("--one-instance");
    args.push_back("--no-playlist-enqueue");
    if (last) args.push_back(std::move(*last));
    return args;
}

std::string mpv_socket_folder() {
    static std::mutex m;
    static std::string folder;
    std::lock_guard lock(m);
    // Checked on every use: the folder may be removed or replaced under us.
    if (folder.empty() || (folder != "/dev/null" && !usable_folder(folder))) folder = choose_folder();
    return folder;
}

std::string mpv_pipe_name() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    const std::uint64_t n = pipe_counter.fetch_add(1);
    return mpv_socket_folder() + "/xt-mpv-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" +
           std::to_string(n);
}

}  // namespace tolva::external_player
