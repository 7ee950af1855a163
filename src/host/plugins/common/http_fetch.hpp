// The HTTP plugin on libcurl: any method and headers, the body as given, no
// automatic decompression, redirects followed only to http and https, TLS
// verified against the system store, proxies from the environment. One
// engine thread drives every transfer; a response body is a bounded queue that
// pauses the transfer while its reader is behind, so a live stream can run for
// hours without being held in memory.
//
//   fetch {clientConfig: {method?, url, headers?: [[name, value]…] | {name: value},
//          data?: base64, connectTimeout?: ms, maxRedirections?: n, gzipInTransit?: bool}} → rid
//   fetch_send {rid} → {status, statusText, url, headers: [[name, value]…], rid, bodyUrl?}
//          answered once the final response head has arrived; `rid` names the body
//   fetch_read_body {rid, maxBytes?} → {data: base64, done}   (chunked replies;
//          answered when bytes arrive, without holding a thread meanwhile)
//   fetch_save_body {rid, folder, name} → {written, done, error?}   appends the
//          body to folder/name on the host (called until done); the folder in
//          the file-system scope, the name one plain file name
//   fetch_cancel {rid}        cancels the request (also one still in flight)
//   fetch_cancel_body {rid}   stops the body
//
// A transfer that receives nothing for the stall limit (30 s unless set
// otherwise; time paused for a slow reader does not count) ends with an error.
//
// With `gzipInTransit` a successful body that is not gzip already is handed over
// gzip-compressed (and without its Content-Length): for large text the page
// inflates itself, so far fewer bytes cross into the web view.
//
// In the desktop program `bodyUrl` is a per-response tolva:// address whose
// request streams the body to the page's fetch() as it arrives; a body is
// handed out once, either there or through fetch_read_body.
#pragma once

#include "host/plugins/common/resources.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolva::shell {
class App;
}

namespace tolva::host::plugins {

struct PluginState;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;
    long connect_timeout_ms = 0;  // 0: curl's default
    long max_redirects = 20;      // 0: redirects are answered, not followed
    bool gzip_in_transit = false;
};

struct FetchHead {
    int status = 0;
    std::string status_text;
    std::string url;  // after redirects
    HeaderList headers;
};

// Checks a request the page built; the refusal text names the bad part.
std::optional<std::string> fetch_request_problem(const FetchRequest& r);

// The bytes of one response body between the transfer and its reader.
class BodyQueue {
public:
    static constexpr std::size_t kHighWater = 2u << 20;   // the transfer pauses here
    static constexpr std::size_t kLowWater = 512u << 10;  // and resumes below this

    // Writer (engine thread). false: full, the writer must pause (nothing taken).
    bool try_push(const char* data, std::size_t n);
    // Takes the bytes even past the high-water mark (a body's last few bytes).
    void push(std::string data);
    void finish(std::optional<std::string> error);
    void set_on_drain(std::function<void()> f);

    enum class Read { data, end, error, timeout, closed };
    // Calls `f` once (on the writer's thread, or now) when a read would not
    // wait. Several readers may wait at once; each is called.
    void when_readable(std::function<void()> f);
    // Waits up to `wait` for bytes; appends up to `max` of them to `out`.
    Read read(std::string& out, std::size_t max, std::chrono::milliseconds wait,
              std::string* error = nullptr);
    // As read, but hands over whole chunks (moved, not copied) until they
    // hold at least `max` bytes or none are left.
    Read take(std::vector<std::string>& out, std::size_t max, std::chrono::milliseconds wait,
              std::string* error = nullptr);
    // The reader is gone: the writer stops and later pushes are dropped.
    void close_reader();
    bool reader_closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> chunks_;
    std::size_t front_offset_ = 0;
    std::size_t bytes_ = 0;
    bool ended_ = false;
    bool writer_paused_ = false;
    bool reader_closed_ = false;
    std::optional<std::string> error_;
    std::function<void()> on_drain_;
    std::vector<std::function<void()>> on_readable_;
    std::vector<std::function<void()>> take_readable();  // under mutex_
    // What read() and take() share: waits up to `wait` for bytes, the end of the
    // body or the reader's close; with bytes queued, `move_out` (called under
    // mutex_) moves some to the caller and returns how many, and a paused writer
    // is resumed once the queue is below kLowWater.
    template <class MoveOut>
    Read take_queued(std::chrono::milliseconds wait, std::string* error, MoveOut move_out);
};

class FetchEngine;

// One request the page prepared ("fetch") and later sends.
class FetchTransfer : public Resource, public std::enable_shared_from_this<FetchTransfer> {
    std::weak_ptr<FetchEngine> engine_;

public:
    FetchTransfer(std::weak_ptr<FetchEngine> engine, FetchRequest request);
    ~FetchTransfer() override;
    void close() override;

    using HeadCallback = std::function<void(std::expected<FetchHead, std::string>)>;

    FetchRequest request;
    std::shared_ptr<BodyQueue> body = std::make_shared<BodyQueue>();
    std::atomic<bool> sent{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> body_claimed{false};

    // Engine thread only.
    struct Live;
    std::unique_ptr<Live> live;
    HeadCallback on_head;
};

// The response body as a page resource; closing it stops the transfer.
class ResponseBody : public Resource {
public:
    ResponseBody(std::shared_ptr<FetchTransfer> t, std::string token)
        : transfer(std::move(t)), token(std::move(token)) {}
    void close() override;
    std::shared_ptr<FetchTransfer> transfer;
    std::string token;
    std::atomic<bool> chunked{false};  // read through fetch_read_body
    std::function<void()> on_close;
};

class FetchEngine : public std::enable_shared_from_this<FetchEngine> {
public:
    static constexpr std::chrono::milliseconds kDefaultStallLimit{30'000};

    // `stall_limit`: how long a transfer may go without receiving or sending a byte.
    explicit FetchEngine(std::chrono::milliseconds stall_limit = kDefaultStallLimit);
    ~FetchEngine();
    FetchEngine(const FetchEngine&) = delete;
    FetchEngine& operator=(const FetchEngine&) = delete;

    // Starts the transfer; `on_head` is called once (engine thread) with the
    // final response head or the failure.
    void start(const std::shared_ptr<FetchTransfer>& t, FetchTransfer::HeadCallback on_head);
    void cancel(const std::shared_ptr<FetchTransfer>& t);
    void stop();

    // The per-response address prefix ("tolva://localhost/__http-body/") when a
    // host serves bodies by URL; empty otherwise.
    void set_body_url_base(std::string base);
    std::string body_url_base() const;
    // Body tokens: registered when a head is answered, claimed once.
    void register_body(const std::string& token, std::shared_ptr<FetchTransfer> t, std::uint32_t body_rid);
    struct ClaimedBody {
        std::shared_ptr<FetchTransfer> transfer;
        std::uint32_t rid = 0;
    };
    std::optional<ClaimedBody> claim_body(const std::string& token);
    void forget_body(const std::string& token);

    struct Loop;

private:
    void post(std::function<void()> f);
    void run();

    std::chrono::milliseconds stall_limit_;
    std::unique_ptr<Loop> loop_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::string body_url_base_;
    std::map<std::string, std::pair<std::weak_ptr<FetchTransfer>, std::uint32_t>> bodies_;
    bool stopping_ = false;
    std::thread thread_;
};

// The stall limit of the program's engine: TOLVA_HTTP_STALL_MS (milliseconds,
// for tests) when it holds a positive number, else the default.
std::chrono::milliseconds fetch_stall_limit_from_environment();

void add_http_plugin(shell::App& app, const std::shared_ptr<PluginState>& state);

}  // namespace tolva::host::plugins
