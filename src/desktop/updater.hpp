// The updater engine: the release feed request, the package download with
// per-chunk progress, minisign verification and the install step. Blocking
// calls: the commands run them on the blocking pool.
#pragma once

#include "desktop/update_feed.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::desktop {

// The largest package an install takes. It is held whole in memory until it
// is verified, so a larger one is refused: by its Content-Length before any
// of it is read, else as soon as the bytes received pass the limit.
inline constexpr std::uint64_t max_update_package_bytes = std::uint64_t{512} << 20;

struct UpdaterSettings {
    std::string endpoint;  // the release feed; its host is the one update host
    std::string pubkey;    // minisign public key (line, file text or base64 of the file)
    std::string ca_file;   // empty: the system's certificate store
    // curl connect-to entries ("host:port:addr:port") for hosts that resolve
    // elsewhere (test set-ups).
    std::vector<std::string> connect_to;
    // Bounds the whole feed request, and each stall of a package download.
    std::chrono::milliseconds timeout{20'000};
    std::uint64_t max_package_bytes = max_update_package_bytes;  // tests set a smaller one
};

// Process-wide settings, from the application description at start-up; a
// host may override them before the first command (tolva-bridge's flags).
UpdaterSettings& updater_settings();

// GET of the feed with a JSON Accept header, bounded by `timeout` as a whole
// and by max_feed_bytes. Answers the body of a 2xx response.
std::expected<std::string, std::string> fetch_update_feed(const UpdaterSettings& s, const std::string& url);

// GET of the package, at most `max_package_bytes` of it. `on_chunk` gets each
// chunk's length with the response's Content-Length (when it parses); `on_end`
// runs once after the last byte.
std::expected<std::vector<std::uint8_t>, std::string> download_update_package(
    const UpdaterSettings& s, const std::string& url,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_end);

// Checks downloaded package bytes before an install: the minisign signature
// against `pubkey`, then that its trusted comment names the feed's `version`
// (check_signed_version). The first failure's text.
std::expected<void, std::string> verify_update_package(std::string_view pubkey, std::string_view signature,
                                                       std::string_view version, std::span<const std::uint8_t> bytes);

// Counts received bytes into the progress events: Started on the first chunk,
// Progress once 256 KiB or more went unreported, Finished at the end.
class UpdateProgress {
public:
    using Emit = std::function<void(const nlohmann::json&)>;
    explicit UpdateProgress(Emit emit) : emit_(std::move(emit)) {}
    void chunk(std::size_t length, std::optional<std::uint64_t> content_length);
    void finished();

private:
    Emit emit_;
    bool started_ = false;
    std::uint64_t unreported_ = 0;
};

// Where an install writes: $APPIMAGE when it names a regular file the user may
// replace; else the refusal text ("OTHER:…").
std::expected<std::filesystem::path, std::string> update_install_target();

// Replaces `target` with `bytes`: a temporary file beside it, synced, mode
// 0755, renamed over it. The old file stays intact on any failure.
std::expected<void, std::string> install_update_package(const std::filesystem::path& target,
                                                        std::span<const std::uint8_t> bytes);

}  // namespace tolva::desktop
