#include "host/plugins/common/asset_file.hpp"

#include "net/byte_range.hpp"
#include "net/media_type.hpp"
#include "net/percent_encoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tolva::host::plugins {

namespace {

std::unexpected<AssetRefusal> refuse(std::string text) {
    return std::unexpected(AssetRefusal{false, std::move(text)});
}

}  // namespace

std::expected<AssetAnswer, AssetRefusal> open_asset_file(const manifest::ScopeVariables& vars,
                                                         std::string_view encoded,
                                                         std::optional<std::string_view> range) {
    const std::string given = net::percent_decode(encoded);
    // The scope judges the canonical path, so a symlink that leads out of
    // the allowed folders is refused like a path outside them.
    auto canonical = manifest::check_asset_path(vars, given);
    if (!canonical) return std::unexpected(AssetRefusal{true, std::move(canonical.error())});

    // Only regular files: a FIFO or device would block or have side effects on open.
    struct stat st {};
    if (::lstat(canonical->c_str(), &st) != 0) return refuse("asset " + given + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("asset is not a regular file: " + given);
    shell::UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return refuse("asset " + given + ": " + std::strerror(errno));
    // The path may have been replaced between the checks and the open.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("asset is not a regular file: " + given);

    AssetAnswer a;
    a.media_type = net::file_media_type(*canonical);
    a.total = static_cast<std::uint64_t>(st.st_size);
    const net::FileRange fr =
        range && a.total > 0 ? net::local_file_range(*range, a.total) : net::FileRange(net::FileRangeWhole{});
    if (std::holds_alternative<net::FileRangeUnsatisfiable>(fr)) {
        a.status = 416;
        a.content_range = "bytes */" + std::to_string(a.total);
        return a;
    }
    a.file = std::move(fd);
    a.length = a.total;
    if (const auto* span = std::get_if<net::FileRangeSpan>(&fr)) {
        a.status = 206;
        a.start = span->start;
        a.length = span->end - span->start + 1;
        a.content_range = "bytes " + std::to_string(span->start) + "-" + std::to_string(span->end) + "/" +
                          std::to_string(a.total);
    }
    return a;
}

}  // namespace tolva::host::plugins
