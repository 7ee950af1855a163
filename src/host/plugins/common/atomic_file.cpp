#include "host/plugins/common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tolva::host::plugins {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode, mode_t dir_mode) {
    namespace fs = std::filesystem;
    const fs::path dir = path.parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected("cannot create folder " + dir.string() + ": " + ec.message());
        ::chmod(dir.c_str(), dir_mode);
    }
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return std::unexpected("cannot create a temporary file in " + dir.string() + ": " +
                               os_error_text(errno));
    auto fail = [&](const std::string& what) -> std::expected<void, std::string> {
        int e = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        return std::unexpected(what + " " + path.string() + ": " + os_error_text(e));
    };
    if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        off += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return std::unexpected("cannot write " + path.string() + ": " + os_error_text(e));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return std::unexpected("cannot replace " + path.string() + ": " + os_error_text(e));
    }
    // The rename itself must survive a crash too.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ReadFailure{errno, os_error_text(errno)});
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(ReadFailure{e, os_error_text(e)});
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace tolva::host::plugins
