/*
 * Wraps whole-file writing and reading for the plugins and turns system errors into text. Writing
 * makes sure of the folder and leaves the replacement itself to shell::replace_file; reading
 * collects the file in memory.
 */
#include "host/plugins/common/atomic_file.hpp"

#include "shell/unique_fd.hpp"
#include "shell/user_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tolva::host::plugins {

// Code 2, for example, gives "No such file or directory (os error 2)" on Linux.
std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode, mode_t dir_mode) {
    namespace fs = std::filesystem;
    const fs::path dir = path.parent_path();
    std::error_code ec;
    // A bare file name has an empty parent and needs no folder. When several levels are missing,
    // only the innermost one is given dir_mode.
    if (!dir.empty() && !fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected("cannot create folder " + dir.string() + ": " + ec.message());
        ::chmod(dir.c_str(), dir_mode);
    }
    if (auto failed = shell::replace_file(path, bytes, mode))
        return std::unexpected("cannot replace " + path.string() + ": " + os_error_text(failed.value()));
    return {};
}

std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path) {
    shell::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The braces evaluate from left to right, so errno is stored before building the text can
    // change it.
    if (!fd) return std::unexpected(ReadFailure{errno, os_error_text(errno)});
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before it took any data, so it is simply tried again.
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{errno, os_error_text(errno)});
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace tolva::host::plugins
