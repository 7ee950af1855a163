#include "shell/user_file.hpp"

#include "shell/helpers.hpp"
#include "shell/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tolva::shell {

namespace {

// The longest name of a folder entry, in bytes.
constexpr std::size_t kNameMax = 255;

// ".<name>.<12 random characters>.tmp", the copied name cut between two UTF-8
// characters so that the whole stays within kNameMax (a file whose own name
// is near the limit, as a download's sidecar can be, is written too).
std::string temporary_name(const std::string& name) {
    const std::string tail = "." + random_token().substr(0, 12) + ".tmp";
    std::size_t keep = std::min(name.size(), kNameMax - 1 - tail.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + tail;
}

}  // namespace

std::error_code replace_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    const std::filesystem::path dir = path.parent_path();
    const std::filesystem::path temp = dir / temporary_name(path.filename().string());
    auto os_error = [] { return std::error_code(errno, std::generic_category()); };
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return os_error();
    std::error_code failed;
    if (::fchmod(fd.get(), mode) != 0) failed = os_error();
    const char* p = content.data();
    std::size_t left = failed ? 0 : content.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = os_error();
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!failed && ::fsync(fd.get()) != 0) failed = os_error();
    if (::close(fd.release()) != 0 && !failed) failed = os_error();
    if (!failed && ::rename(temp.c_str(), path.c_str()) != 0) failed = os_error();
    if (failed) {
        ::unlink(temp.c_str());
        return failed;
    }
    // The rename is an entry of the folder: flush the folder so it survives a crash.
    UniqueFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) (void)::fsync(folder.get());
    return {};
}

}  // namespace tolva::shell
