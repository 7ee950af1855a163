// Test support for the media-tool proxies: media cut by ffmpeg at test time,
// a loopback upstream that logs request headers and can misbehave, raw HTTP
// requests, script tools, and a look at this process's children and
// descriptors.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolva::media_test {

using json = nlohmann::json;

// Runs a command (argv, no shell); its exit code, stdout into `out`.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);

// A scratch folder removed at the end of the test.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

// Media made with ffmpeg into a folder (cached per process in the system temp folder).
// A live MPEG-TS: H.264 test pattern with a 440 Hz tone in `audio` ("mp2" or "ac3" 5.1).
std::filesystem::path live_ts(const std::string& audio, int seconds = 4);
// A Matroska film: H.264 + DTS + MP2, `seconds` long.
std::filesystem::path film_mkv(int seconds = 20);

// One request the upstream saw.
struct SeenRequest {
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
};

// The upstream's answer for a path.
struct Route {
    enum class Kind { stream_loop, file_ranges, redirect, status, empty_ok, hang, random_bytes, short_body };
    Kind kind = Kind::status;
    std::filesystem::path file;        // stream_loop, file_ranges
    double bytes_per_second = 0;       // stream_loop pacing (0: as fast as possible)
    std::string location;              // redirect
    int status = 404;                  // redirect (3xx) or status
    std::uint64_t announced = 0;       // short_body: Content-Length
    std::uint64_t sent = 0;            // short_body: bytes really sent
};

class Upstream {
public:
    // Listens on an IPv4 loopback address and port (0: one the system picks).
    explicit Upstream(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~Upstream();
    std::uint16_t port() const { return port_; }
    // false when the address and port could not be bound.
    bool listening() const { return listener_ >= 0; }
    std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }
    void route(const std::string& path, Route r);
    std::vector<SeenRequest> seen();
    // Closes the listener and every open connection.
    void kill();
    int open_connections() const { return open_.load(); }

private:
    void accept_loop();
    void serve(int fd);
    std::string address_;
    int listener_ = -1;
    int stop_fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex m_;
    std::map<std::string, Route> routes_;
    std::vector<SeenRequest> seen_;
    std::vector<int> conns_;
    std::atomic<int> open_{0};
    std::atomic<bool> killed_{false};
    std::thread thread_;
};

// A raw HTTP/1.1 GET (or other method) to 127.0.0.1:port with the headers given verbatim.
// A client socket connected to 127.0.0.1:port, or -1; the caller closes it.
int connect_loopback(std::uint16_t port);

struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};
RawResponse raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::string>& header_lines, std::size_t max_body = 1 << 20,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// An open streaming GET: reads the body into a file on its own thread until stopped.
class StreamClient {
public:
    StreamClient(std::uint16_t port, const std::string& target);
    ~StreamClient();
    int status();  // waits for the head
    std::uint64_t bytes() const { return bytes_.load(); }
    bool ended() const { return ended_.load(); }
    // Waits until `n` bytes arrived or the body ended.
    bool wait_bytes(std::uint64_t n, std::chrono::milliseconds limit);
    bool wait_end(std::chrono::milliseconds limit);
    void close();  // drops the connection
    std::filesystem::path file() const { return file_; }
    void pause_reading(bool p) { paused_ = p; }

private:
    int fd_ = -1;
    std::filesystem::path file_;
    std::atomic<int> status_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<bool> ended_{false}, closed_{false}, paused_{false};
    std::thread thread_;
};

// ffprobe's streams of a file: [{codec_type, codec_name, channels}, …].
json probe_streams(const std::filesystem::path& file);
// Start time of the first video packet in seconds (ffprobe).
double first_video_pts(const std::filesystem::path& file);

// Live children of this process whose command line holds `needle`, and zombies.
std::vector<int> children_with(const std::string& needle);
int zombie_children();
int open_descriptors();
std::string cmdline_of(int pid);

// Polls `pred` every 20 ms until true or `limit`. Every limit given to these
// helpers is what an idle machine needs; they stretch it by the test time
// scale (TOLVA_TEST_TIME_SCALE).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit);

// True once no media tool (a child with "pipe:1" on its command line) and no
// zombie child is left, each waited for up to `limit`.
bool no_tools_left(std::chrono::milliseconds limit = std::chrono::seconds(5));

// The events a proxy emitted, in order, each as {"event", "payload"}.
class Events {
public:
    std::function<void(std::string_view, const json&)> emitter();
    std::vector<json> all();
    // The detail of the first event of session `id`.
    std::optional<std::string> detail_for(const std::string& id);

private:
    std::mutex m_;
    std::vector<json> list_;
};

// A small shell-script tool in `dir` with the given body; returns its path.
std::filesystem::path script_tool(const std::filesystem::path& dir, const std::string& name, const std::string& body);

// The number of lines in a file (0 when it is missing): how often a script tool ran.
int lines_in(const std::filesystem::path& file);

// Restores PATH when the test ends.
struct PathGuard {
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ~PathGuard() { ::setenv("PATH", saved.c_str(), 1); }
};

}  // namespace tolva::media_test
