#include "shell/user_file.hpp"

#include "shell/helpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolva::shell {

std::error_code replace_file(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path temp =
        path.parent_path() / ("." + path.filename().string() + "." + random_token().substr(0, 12) + ".tmp");
    auto os_error = [] { return std::error_code(errno, std::generic_category()); };
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return os_error();
    std::error_code failed;
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = os_error();
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!failed && ::fsync(fd) != 0) failed = os_error();
    if (::close(fd) != 0 && !failed) failed = os_error();
    if (!failed && ::rename(temp.c_str(), path.c_str()) != 0) failed = os_error();
    if (failed) ::unlink(temp.c_str());
    return failed;
}

}  // namespace tolva::shell
