// The loopback VOD proxy: sessions that map a random token to a remote URL or
// an admitted local media file, the one HTTP server on 127.0.0.1 that serves
// them with byte ranges, the per-session track probe, and the cue tap that
// extracts Matroska text subtitles from the bytes on their way to the page.
#pragma once

#include "net/byte_range.hpp"
#include "net/http_client.hpp"
#include "shell/command.hpp"
#include "vod_proxy/matroska.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolva::shell {
class Runtime;
}

namespace tolva::vod_proxy {

using json = nlohmann::json;

// Where the proxy reports tracks and cues; the program binds the shell's
// VodProxyEvents, tests bind a recorder. Callable from any thread.
class VodProxyEventSink {
public:
    virtual ~VodProxyEventSink() = default;
    virtual void tracks(const json& payload) const noexcept = 0;  // "xt:vodproxy-tracks"
    virtual void cues(const json& payload) const noexcept = 0;    // "xt:vodproxy-cues"
};

// Adapts any object with tracks(json) and cues(json) (the shell's sink).
template <class Events> class EventSinkOf final : public VodProxyEventSink {
public:
    explicit EventSinkOf(Events events) : events_(std::move(events)) {}
    void tracks(const json& payload) const noexcept override { events_.tracks(payload); }
    void cues(const json& payload) const noexcept override { events_.cues(payload); }

private:
    Events events_;
};
template <class Events> std::shared_ptr<const VodProxyEventSink> make_event_sink(Events events) {
    return std::make_shared<EventSinkOf<Events>>(std::move(events));
}

struct VodProxySource {
    enum class Kind { remote, file };
    Kind kind = Kind::remote;
    std::string url;             // remote: the URL text exactly as registered
    std::filesystem::path path;  // file: the canonical path
};

// (track, start, SipHash-1-3 of the text): the end time is not part of it.
struct CueKey {
    std::uint64_t track_number;
    std::uint64_t start_ms;
    std::uint64_t text_hash;
    bool operator==(const CueKey&) const = default;
};
struct CueKeyHash {
    std::size_t operator()(const CueKey& k) const noexcept;
};

struct VodProxySession {
    std::string id;     // 32 lower-case hex digits
    std::string token;  // the same value; first path segment of the proxy URL
    VodProxySource source;
    std::optional<std::string> user_agent;  // remote only; an empty text stays empty
    std::chrono::steady_clock::time_point registered_at;
    SubtitlePlanCell subtitle_plan;
    std::mutex seen_mutex;
    std::unordered_set<CueKey, CueKeyHash> seen_cues;
};

// Every live session under its token, shared with the server.
struct SessionTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<VodProxySession>> sessions;
};

inline constexpr std::size_t kMaxSessions = 8;

class VodProxyServer;

// The proxy's managed state: the sessions and the server slot.
class VodProxyState {
public:
    explicit VodProxyState(shell::Runtime& runtime, net::HttpClientOptions client_options = {});
    ~VodProxyState();
    VodProxyState(const VodProxyState&) = delete;
    VodProxyState& operator=(const VodProxyState&) = delete;

    shell::Runtime& runtime() { return runtime_; }
    const std::shared_ptr<SessionTable>& sessions() const { return sessions_; }

    struct ServerSlot {
        std::shared_ptr<net::HttpClient> client;
        std::shared_ptr<VodProxyServer> server;
        std::uint16_t port = 0;
    };
    std::mutex server_mutex;
    ServerSlot server;
    net::HttpClientOptions client_options;

    // The running server's port, or 0.
    std::uint16_t port();
    // Stops the running server (tests use it to check the restart rule).
    void stop_server_for_test();
    // Orderly teardown: stops the server and its open connections, ends the
    // client's transfers, then waits (at most `limit`) for the proxy's tasks.
    // Returns whether they all ended.
    bool shutdown(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Tasks of this proxy still running (connections and probes).
    const std::shared_ptr<std::atomic<int>>& tasks() const { return tasks_; }

private:
    shell::Runtime& runtime_;
    std::shared_ptr<SessionTable> sessions_;
    std::shared_ptr<std::atomic<int>> tasks_;
};

// Whether `url` is a stream address this proxy handed out and still serves:
// http on 127.0.0.1, the running server's port, a registered session's token.
bool is_own_proxy_url(VodProxyState& state, std::string_view url);

// The three commands. The register bodies take the sink built from the
// invoking application handle.
shell::CommandResult register_vod_proxy(VodProxyState& state, std::shared_ptr<const VodProxyEventSink> events,
                                        std::string_view url, std::optional<std::string> user_agent);
// Runs its file-system work on the runtime's blocking pool and answers from there.
void register_vod_proxy_file(std::shared_ptr<VodProxyState> state, std::shared_ptr<const VodProxyEventSink> events,
                             std::string path, std::optional<std::string> extra_allowed_root,
                             std::function<void(shell::CommandResult)> reply);
// The same on the calling thread.
shell::CommandResult register_vod_proxy_file_now(VodProxyState& state, std::shared_ptr<const VodProxyEventSink> events,
                                                 const std::string& path,
                                                 const std::optional<std::string>& extra_allowed_root);
shell::CommandResult unregister_vod_proxy(VodProxyState& state, std::string_view session_id);

// Starts the server when none is running: (port, shared client) or the error text.
std::expected<std::pair<std::uint16_t, std::shared_ptr<net::HttpClient>>, std::string> ensure_vod_proxy_server(
    VodProxyState& state, std::shared_ptr<const VodProxyEventSink> events);

// The extension suffix of a remote URL's path: from the last segment's last
// dot, dot included; empty when that segment has none.
std::string url_stream_extension(std::string_view encoded_path);

// Local media admission.
std::vector<std::filesystem::path> allowed_media_roots();
bool is_allowed_media_file(const std::filesystem::path& canonical, const std::vector<std::filesystem::path>& roots);

// Track lists and the plan from a head.
json text_track_list(const std::vector<MatroskaTrack>& tracks);
json audio_track_list(const std::vector<MatroskaTrack>& tracks);
std::map<std::uint64_t, bool> subtitle_track_map(const std::vector<MatroskaTrack>& tracks);
// How to decode the frames of the listed text tracks whose frames are encoded.
std::map<std::uint64_t, FrameDecoding> subtitle_decodings(const std::vector<MatroskaTrack>& tracks);

// Drops cues already published for the session and emits the rest, one
// "xt:vodproxy-cues" per track.
void publish_vod_cues(VodProxySession& session, const VodProxyEventSink& events, const std::vector<SubtitleCue>& cues);
std::vector<SubtitleCue> retain_unseen_cues(const std::vector<SubtitleCue>& cues,
                                            std::unordered_set<CueKey, CueKeyHash>& seen);
CueKey cue_key(const SubtitleCue& cue);

// SipHash-1-3 with both keys 0 over the bytes, then one 0xFF byte.
std::uint64_t cue_text_hash(std::string_view text);

}  // namespace tolva::vod_proxy
