/*
 * Fetches a release feed and an update package over HTTPS, checks the package and puts it in place
 * of the installed file. Both requests go through perform, which drives libcurl; on_write passes
 * the body bytes to a sink that the fetching function supplies, and that sink keeps the size
 * limit. The body is gathered in memory and returned whole, or a failure comes back as text. The
 * steps do not call one another: the caller takes the downloaded bytes to verify_update_package
 * and may pass them to install_update_package only after that succeeds.
 */
#include "desktop/updater.hpp"

#include "desktop/minisign.hpp"

#include "manifest/description.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::desktop {
namespace {

// Takes only the first endpoint of the description; with none listed, the endpoint stays empty.
// The remaining fields keep the defaults of UpdaterSettings.
UpdaterSettings from_description() {
    UpdaterSettings s;
    const auto& u = manifest::description().updater;
    if (!u.endpoints.empty()) s.endpoint = std::string(u.endpoints.front());
    s.pubkey = std::string(u.pubkey);
    return s;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one GET, shared by perform, on_write and the sink. The easy pointer is borrowed from
// perform and dangles once perform returns, so only a running sink may use it.
struct Transfer {
    // The sink sets over_limit when the body passes its limit, and curl stops
    // a response whose Content-Length passes max_declared before its body;
    // either fails with too_large.
    bool over_limit = false;
    // Unset for the feed, which relies on its sink's running count alone.
    std::optional<std::uint64_t> max_declared;
    std::string too_large;
    std::optional<std::uint64_t> content_length;
    bool head_read = false;
    CURL* easy = nullptr;
    std::function<void(std::string_view)> sink;
};

// Runs for body bytes only, so an empty body leaves head_read false. Returning a count other than
// n makes curl abort the transfer, which is how over_limit ends it early.
std::size_t on_write(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->head_read) {
        t->head_read = true;
        // curl reports -1 for an unknown length, as with a chunked response; content_length then
        // stays empty.
        curl_off_t len = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
            t->content_length = static_cast<std::uint64_t>(len);
    }
    t->sink(std::string_view(data, n));
    if (t->over_limit) return 0;
    return n;
}

// "512 MiB" for whole mebibytes, else the count of bytes.
std::string size_text(std::uint64_t n) {
    constexpr std::uint64_t mib = 1 << 20;
    // 536870912 gives "512 MiB", 1000 gives "1000 bytes"; the test for zero yields "0 bytes"
    // rather than "0 MiB".
    return n % mib == 0 && n > 0 ? std::to_string(n / mib) + " MiB" : std::to_string(n) + " bytes";
}

std::string status_error(long status) {
    return "update endpoint did not respond with a successful status code (" + std::to_string(status) + ")";
}

// Runs one GET; the text of a failure in the pages' transient-error pattern.
std::expected<long, std::string> perform(const UpdaterSettings& s, const std::string& url, const char* accept,
                                         bool whole_request_limit, Transfer& t) {
    std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected("error sending request for url (" + url + "): failed to create a transfer");
    t.easy = easy.get();
    // curl keeps a pointer to this list and does not copy it, so the list has to live until the
    // transfer ends.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, (std::string("Accept: ") + accept).c_str()));
    std::unique_ptr<curl_slist, SlistDeleter> connect_to;
    // The append returns the head of the list it was given, so ownership is released first;
    // otherwise reset would free the list it had just extended.
    for (const auto& c : s.connect_to) connect_to.reset(curl_slist_append(connect_to.release(), c.c_str()));
    const std::string agent = "tolva-iptv/" + std::string(manifest::app_version());
    // Zeroed so that an empty first character means curl wrote no detail, and the general text for
    // the code is used instead.
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.timeout.count()));
    if (whole_request_limit) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout.count()));
    } else {
        // A package may take long on a slow link; only a stall fails it.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // curl counts whole seconds here and takes 0 as no stall check. 20000 ms gives 20; 500 ms
        // would give 0 and is raised to 1.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(s.timeout.count() / 1000)));
    }
    if (!s.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.ca_file.c_str());
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    if (t.max_declared) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*t.max_declared));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // Read on failure too, since the error text may depend on it; it stays 0 when no response
    // arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK) return status;
    const std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    // Must come before the tests on rc: a sink that stops the transfer shows up in curl only as a
    // general write error.
    if (t.over_limit) return std::unexpected(t.too_large);
    // A failing answer's declared length says nothing of the package.
    if (rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(status >= 200 && status <= 299 ? t.too_large : status_error(status));
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected("error sending request for url (" + url + "): operation timed out");
    if (rc == CURLE_COULDNT_RESOLVE_HOST)
        return std::unexpected("error sending request for url (" + url + "): dns error: " + detail);
    // Once body bytes have come, a broken connection is a damaged body and not a request that
    // failed.
    if (t.head_read && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR))
        return std::unexpected("error decoding response body: " + detail);
    return std::unexpected("error sending request for url (" + url + "): " + detail);
}


}  // namespace

UpdaterSettings& updater_settings() {
    static UpdaterSettings s = from_description();
    return s;
}

std::expected<std::string, std::string> fetch_update_feed(const UpdaterSettings& s, const std::string& url) {
    std::string body;
    Transfer t;
    t.too_large = "error decoding response body: the feed exceeds 1 MiB";
    t.sink = [&](std::string_view d) {
        // Tested before the append, so body never grows past the limit; exactly max_feed_bytes
        // still passes.
        if (body.size() + d.size() > max_feed_bytes) {
            t.over_limit = true;
            return;
        }
        body.append(d);
    };
    auto status = perform(s, url, "application/json", true, t);
    if (!status) return std::unexpected(status.error());
    // curl counts a 404 as a completed transfer, so perform returns it as a value and it has to be
    // refused here.
    if (*status < 200 || *status > 299) return std::unexpected(status_error(*status));
    return body;
}

std::expected<std::vector<std::uint8_t>, std::string> download_update_package(
    const UpdaterSettings& s, const std::string& url,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_end) {
    std::vector<std::uint8_t> bytes;
    Transfer t;
    t.max_declared = s.max_package_bytes;
    t.too_large = "the update package is larger than " + size_text(s.max_package_bytes);
    long first_status = 0;
    t.sink = [&](std::string_view d) {
        // The sink runs inside perform, before its status is returned, so it asks curl itself on
        // the first chunk; 0 means not asked yet.
        if (first_status == 0) {
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &first_status);
            // Within the limit: curl refused a larger declared length.
            if (first_status >= 200 && first_status <= 299 && t.content_length) bytes.reserve(*t.content_length);
        }
        // A failing status's body is no package: keep it out of the events.
        if (first_status < 200 || first_status > 299) return;
        // Covers responses that declare no length. With a limit of 10 and 8 bytes held, a chunk of
        // 3 is refused whole and never reported to on_chunk.
        if (bytes.size() + d.size() > s.max_package_bytes) {
            t.over_limit = true;
            return;
        }
        bytes.insert(bytes.end(), d.begin(), d.end());
        on_chunk(d.size(), t.content_length);
    };
    auto status = perform(s, url, "application/octet-stream", false, t);
    if (!status) return std::unexpected(status.error());
    if (*status < 200 || *status > 299) return std::unexpected(status_error(*status));
    // Reached only after a complete 2xx response; an empty body gets here without a single
    // on_chunk call.
    on_end();
    return bytes;
}

std::expected<void, std::string> verify_update_package(std::string_view pubkey, std::string_view signature,
                                                       std::string_view version, std::span<const std::uint8_t> bytes) {
    auto key = parse_minisign_public_key(pubkey);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_minisign_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = verify_minisign(*key, *sig, bytes); !ok) return ok;
    // Only a verified comment is read: it is signed with the package.
    return check_signed_version(sig->trusted_comment, version);
}

void UpdateProgress::chunk(std::size_t length, std::optional<std::uint64_t> content_length) {
    if (!started_) {
        started_ = true;
        emit_({{"event", "Started"},
               {"data", {{"contentLength", content_length ? nlohmann::json(*content_length) : nlohmann::json()}}}});
    }
    unreported_ += length;
    // Chunks of 200000 and 100000 bytes give one event of 300000, the full sum and not the
    // threshold, and the count restarts at 0.
    if (unreported_ >= 262'144) {
        emit_({{"event", "Progress"}, {"data", {{"chunkLength", unreported_}}}});
        unreported_ = 0;
    }
}

// Bytes still below the threshold are not sent first, so the reported lengths may add up to less
// than the package.
void UpdateProgress::finished() { emit_({{"event", "Finished"}}); }

std::expected<std::filesystem::path, std::string> update_install_target() {
    const char* env = std::getenv("APPIMAGE");
    const std::string refuse = "OTHER:in-app update not supported for this installation";
    if (!env || !*env) return std::unexpected(refuse);
    std::filesystem::path p(env);
    if (!p.is_absolute()) return std::unexpected(refuse);
    struct stat st{};
    // lstat does not follow links, so a symbolic link is refused; the later rename would replace
    // the link and not the file behind it.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(refuse);
    // Both the file and its folder must be ours to replace; never elevate.
    if (::access(p.c_str(), W_OK) != 0 || ::access(p.parent_path().c_str(), W_OK | X_OK) != 0)
        return std::unexpected(refuse);
    return p;
}

std::expected<void, std::string> install_update_package(const std::filesystem::path& target,
                                                        std::span<const std::uint8_t> bytes) {
    // Reads errno when called, so nothing that may change it can come between the failing call and
    // this.
    const auto fail = [](const std::string& step) {
        return std::unexpected("failed to install the update: " + step + ": " + std::strerror(errno));
    };
    // Placed in the target's folder because rename cannot cross file systems. mkstemp overwrites
    // the six X in this string, which afterwards holds the real name.
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail("create");
    const auto abandon = [&](const std::string& step) {
        // close and unlink may overwrite errno, which fail still has to report.
        const int saved = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail(step);
    };
    std::size_t off = 0;
    while (off < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from the new offset.
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write");
        }
        off += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file with mode 0600, which could not be executed.
    if (::fchmod(fd, 0755) != 0) return abandon("chmod");
    // The contents must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd) != 0) return abandon("sync");
    // abandon is not used from here on, as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return fail("close");
    }
    // Replaces the target in one step: another process opening the path finds either the old file
    // or the complete new one.
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail("rename");
    }
    // Syncing the folder makes the rename itself last through a crash. A failure here is ignored,
    // because the new file is already in place.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace tolva::desktop
