// Test support for the loopback proxy: child processes from argument vectors,
// media fixtures made by ffmpeg, a raw HTTP client, a scriptable upstream
// server on 127.0.0.1 and an event recorder.
#pragma once

#include "vod_proxy/vod_proxy.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vodtest {

using json = nlohmann::json;
namespace fs = std::filesystem;

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
// Runs argv[0] from PATH with the arguments; stdin is /dev/null.
ProcessResult run(const std::vector<std::string>& argv, std::optional<std::chrono::seconds> limit = std::nullopt);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view bytes);

struct ExpectedCue {
    std::uint64_t track;
    std::uint64_t start_ms;
    std::uint64_t end_ms;
    std::string text;
    std::uint64_t pos;  // byte offset of the packet in the file
};

// The MKV made by ffmpeg: video, two AAC tracks (eng default; ger titled
// "Commentary"), S_TEXT/UTF8 (eng), S_TEXT/ASS (fre) and WebVTT, one Cluster a
// second. Cue times and packet offsets come from ffprobe.
struct MediaFixture {
    fs::path mkv;
    std::vector<ExpectedCue> cues;
    std::string bytes;
    std::vector<std::uint64_t> cluster_starts;  // offsets of Cluster IDs
};
const MediaFixture& media_fixture();

// A file made by ffmpeg of roughly `seconds` of video, for the real clients.
fs::path make_mkv(const fs::path& dir, const std::string& name, int seconds, const std::string& size = "160x120");

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order, without Connection
    std::optional<std::string> connection;                     // the server's own Connection header
    std::string body;
    bool closed = false;  // the server closed the connection after this answer
    std::optional<std::string> header(const std::string& name) const;
    std::vector<std::string> header_names() const;
};

// A client socket connected to 127.0.0.1:port, or -1; the caller closes it.
// `receive_buffer` > 0 sets the socket's receive buffer (SO_RCVBUF) first.
int connect_loopback(std::uint16_t port, int receive_buffer = 0);
// Sends raw bytes to 127.0.0.1:port and reads one answer (HEAD answers have no body).
std::optional<HttpResponse> raw_request(std::uint16_t port, const std::string& request, bool head = false,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));
// A GET with the right Host and optional extra header lines.
std::optional<HttpResponse> get(std::uint16_t port, const std::string& target, const std::string& extra = "",
                                const std::string& method = "GET");
std::uint16_t port_of(const std::string& proxy_url);
std::string target_of(const std::string& proxy_url);

// A request the upstream received.
struct UpstreamRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::optional<std::string> header(const std::string& lower_name) const;
};

// A small HTTP/1.1 server on 127.0.0.1 that answers by a handler, one thread
// per connection. The handler writes the whole answer through `send`.
class Upstream {
public:
    struct Conn {
        int fd;
        std::atomic<bool>* stopping;
        bool send(std::string_view bytes);
    };
    using Handler = std::function<void(Conn&, const UpstreamRequest&)>;

    explicit Upstream(Handler handler);
    ~Upstream();
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<UpstreamRequest> requests();
    int open_connections() const { return open_; }

    // A handler serving bytes with single-range support, like a plain file server.
    static void serve_bytes(Conn& c, const UpstreamRequest& r, const std::string& bytes,
                            const std::string& type = "video/x-matroska");

private:
    void accept_loop();
    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<UpstreamRequest> requests_;
    std::vector<std::thread> workers_;
};

// Records events; wait helpers for the asynchronous probe.
class Recorder : public tolva::vod_proxy::VodProxyEventSink {
public:
    void tracks(const json& payload) const noexcept override { add("xt:vodproxy-tracks", payload); }
    void cues(const json& payload) const noexcept override { add("xt:vodproxy-cues", payload); }

    std::vector<std::pair<std::string, json>> events() const;
    std::optional<json> wait_tracks(const std::string& session_id, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Every cue published for a session, as (track, start, end, text).
    std::vector<ExpectedCue> cues_of(const std::string& session_id) const;
    int tracks_events(const std::string& session_id) const;

private:
    void add(const std::string& name, const json& payload) const;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable std::vector<std::pair<std::string, json>> events_;
};

}  // namespace vodtest
