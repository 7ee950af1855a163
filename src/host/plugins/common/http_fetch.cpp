/*
 * Runs the page's HTTP requests on one thread with a libcurl multi handle and passes each response
 * body on through a bounded queue. http_fetch checks a request and stores it under an id,
 * http_fetch_send starts it and answers with the response head and a body id, and the read and
 * save commands then drain the queue. While the loop runs, curl handles and the Live state belong
 * to its thread; other threads reach them through FetchEngine::post. A full queue pauses the
 * transfer, and a reader that drains it far enough posts the resume. A body has one kind of
 * consumer, settled by whoever first sets body_claimed: its address or the chunked commands.
 */
#include "host/plugins/common/http_fetch.hpp"

#include "host/plugins/common/atomic_file.hpp"

#include "host/plugins/common/file_system.hpp"
#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/common/plugin_command.hpp"
#include "manifest/scopes.hpp"
#include "net/utf8.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"
#include "shell/unique_fd.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <zlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <cstdlib>
#include <cstring>

namespace tolva::host::plugins {

namespace {

auto log() {
    return shell::logger("app_lib::http");
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// std::all_of is true for an empty range, so the empty check is what refuses a blank method or
// header name. The cast keeps bytes above 127 from reaching std::isalnum as negative values, for
// which it is undefined.
bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// A response body nobody asked for within this long is dropped.
constexpr std::chrono::seconds kUnclaimedBodyLimit{60};

// Strips line ends as well as blanks, and gives an empty string for input of nothing else.
// on_header relies on that to recognise the blank line that closes a header block.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::optional<std::string> fetch_request_problem(const FetchRequest& r) {
    if (!is_token(r.method)) return "invalid HTTP method: " + r.method;
    for (const auto& [name, value] : r.headers) {
        if (!is_token(name)) return "invalid header name: " + name;
        // A line break inside a value would end the header line and begin another one. The
        // explicit length 3 is needed to keep the NUL in the search set, because a plain literal
        // would stop before it.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return "invalid header value for " + name;
    }
    return std::nullopt;
}

// ---- BodyQueue --------------------------------------------------------------

std::vector<std::function<void()>> BodyQueue::take_readable() {
    // The caller holds mutex_. Swapping the list out makes each callback run once, and the callers
    // run them after unlocking, since a callback may come back into the queue.
    std::vector<std::function<void()>> out;
    out.swap(on_readable_);
    return out;
}

// False means that nothing was taken and the writer must offer the same bytes again later. The
// mark is tested before the chunk is added, so a queue one byte below kHighWater still takes a
// chunk whole and ends up above it.
bool BodyQueue::try_push(const char* data, std::size_t n) {
    std::vector<std::function<void()>> readable;
    {
        std::lock_guard lock(mutex_);
        if (reader_closed_) return true;  // dropped: nobody reads any more
        if (bytes_ >= kHighWater) {
            // Remembers that somebody waits for room; take_queued calls the drain callback only
            // when this is set.
            writer_paused_ = true;
            return false;
        }
        chunks_.emplace_back(data, n);
        bytes_ += n;
        cv_.notify_all();
        readable = take_readable();
    }
    for (auto& f : readable) f();
    return true;
}

// Takes the bytes whatever the fill level, for the end of a compressed body, when there is no
// write callback left to pause. Empty data is dropped because readers judge by bytes_ whether
// anything is there.
void BodyQueue::push(std::string data) {
    if (data.empty()) return;
    std::vector<std::function<void()>> readable;
    {
        std::lock_guard lock(mutex_);
        if (reader_closed_) return;
        bytes_ += data.size();
        chunks_.push_back(std::move(data));
        cv_.notify_all();
        readable = take_readable();
    }
    for (auto& f : readable) f();
}

// The first call decides how the body ends and later ones change nothing, so a cancel after a
// normal end does no harm. Bytes still queued stay readable: a reader gets the end or the error
// only after taking them.
void BodyQueue::finish(std::optional<std::string> error) {
    std::vector<std::function<void()>> readable;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        error_ = std::move(error);
        cv_.notify_all();
        readable = take_readable();
    }
    for (auto& f : readable) f();
}

// Runs f at once, on the calling thread, when a read would not wait. The test and the storing
// happen under one lock, so bytes that arrive between a reader's empty read and this call cannot
// be missed.
void BodyQueue::when_readable(std::function<void()> f) {
    {
        std::lock_guard lock(mutex_);
        if (bytes_ == 0 && !ended_ && !reader_closed_) {
            on_readable_.push_back(std::move(f));
            return;
        }
    }
    f();
}

// The callback stays in place for the whole transfer and is copied at each use, since a transfer
// can pause and resume many times.
void BodyQueue::set_on_drain(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    on_drain_ = std::move(f);
}

// Shared frame of read() and take(): waits, sorts out the outcome, and lets move_out take the
// bytes under the lock and return their count. The order of tests matters: a closed reader comes
// first, then queued bytes, and only an empty queue reports the end or the error. A wait of zero
// just tests the state once.
template <class MoveOut>
BodyQueue::Read BodyQueue::take_queued(std::chrono::milliseconds wait, std::string* error, MoveOut move_out) {
    std::function<void()> drained;
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, wait, [&] { return bytes_ > 0 || ended_ || reader_closed_; });
        if (reader_closed_) return Read::closed;
        if (bytes_ == 0) {
            if (!ended_) return Read::timeout;
            if (error_) {
                if (error) *error = *error_;
                return Read::error;
            }
            return Read::end;
        }
        bytes_ -= move_out();
        // The writer is woken only below kLowWater, not as soon as one byte fits, so a transfer
        // does not pause and resume on every small read. The callback runs after the unlock
        // because it takes the engine's own lock.
        if (writer_paused_ && bytes_ < kLowWater) {
            writer_paused_ = false;
            drained = on_drain_;
        }
    }
    if (drained) drained();
    return Read::data;
}

// Copies at most max bytes and may stop inside a chunk; front_offset_ marks where the next read
// goes on. With one chunk of 16 bytes and max 10, the first read takes 10 and leaves the offset at
// 10, and the second takes 6 and drops the chunk.
BodyQueue::Read BodyQueue::read(std::string& out, std::size_t max, std::chrono::milliseconds wait,
                                std::string* error) {
    return take_queued(wait, error, [&] {
        std::size_t taken = 0;
        while (taken < max && !chunks_.empty()) {
            std::string& front = chunks_.front();
            std::size_t n = std::min(max - taken, front.size() - front_offset_);
            out.append(front, front_offset_, n);
            taken += n;
            front_offset_ += n;
            if (front_offset_ == front.size()) {
                chunks_.pop_front();
                front_offset_ = 0;
            }
        }
        return taken;
    });
}

// Hands over whole chunks by move, without copying, so the result can exceed max. With max 10 and
// three chunks of 6 bytes it takes two, 12 bytes in all, because the limit is tested before each
// chunk.
BodyQueue::Read BodyQueue::take(std::vector<std::string>& out, std::size_t max, std::chrono::milliseconds wait,
                                std::string* error) {
    return take_queued(wait, error, [&] {
        std::size_t taken = 0;
        while (taken < max && !chunks_.empty()) {
            std::string& front = chunks_.front();
            if (front_offset_ > 0) {  // a read() took its start
                // bytes_ no longer counts the part that read() took, so that part has to go before
                // front.size() is added to the count.
                front.erase(0, front_offset_);
                front_offset_ = 0;
            }
            taken += front.size();
            out.push_back(std::move(front));
            chunks_.pop_front();
        }
        return taken;
    });
}

// Throws away what is queued and wakes waiting readers, who then get Read::closed. From here on
// pushes are accepted and dropped, and the loop in FetchEngine::run sees reader_closed() and ends
// the transfer.
void BodyQueue::close_reader() {
    std::vector<std::function<void()>> readable;
    {
        std::lock_guard lock(mutex_);
        reader_closed_ = true;
        chunks_.clear();
        bytes_ = 0;
        cv_.notify_all();
        readable = take_readable();
    }
    for (auto& f : readable) f();
}

bool BodyQueue::reader_closed() const {
    std::lock_guard lock(mutex_);
    return reader_closed_;
}

// ---- the engine ---------------------------------------------------------------

// A body compressed on its way to the page (gzipInTransit).
struct TransitGzip {
    z_stream z{};
    bool decided = false;  // at the body's first bytes
    bool on = false;       // compressing; otherwise the bytes pass as they are
    std::string held;      // compressed bytes the full queue has not taken yet
    TransitGzip() = default;
    // zlib's internal state points back to its z_stream, so the struct has to stay at one address
    // and cannot be copied.
    TransitGzip(const TransitGzip&) = delete;
    TransitGzip& operator=(const TransitGzip&) = delete;
    ~TransitGzip() {
        // on is set only after deflateInit2 succeeded, so there is a stream to release exactly
        // then.
        if (on) deflateEnd(&z);
    }
    // Appends what `n` bytes of input (or, with Z_FINISH, the end) compress to.
    void deflate_into(std::string& out, const char* data, std::size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(n);
        char buf[64 * 1024];
        // An output buffer filled to the brim may mean that more is waiting, so the loop goes
        // round again. If nothing was left after all, that extra call yields no bytes, leaves
        // avail_out at its full size and ends the loop.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            const int rc = deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
            if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR) break;
        } while (z.avail_out == 0 || z.avail_in > 0);
    }
};

// The curl side of a transfer. It exists from the task that start() posts until the transfer ends,
// and is null before and after. Tasks that run later therefore have to test live before they use
// it.
struct FetchTransfer::Live {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    FetchHead head;
    bool head_done = false;
    // Set when a write callback has refused bytes. The stall check skips such a transfer, since
    // then it is the reader that is slow and not the server.
    bool paused = false;
    std::chrono::steady_clock::time_point head_at;
    // The last time a byte went either way (or the transfer resumed from a pause).
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    // The counters at the last progress call, kept so that on_progress can tell movement from a
    // mere repeat.
    curl_off_t seen_down = 0, seen_up = 0;
    std::unique_ptr<TransitGzip> gzip;
    ~Live() {
        // The handle refers to the header list, so it is released first. Code that resets live has
        // to take the handle out of the multi handle before that.
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

struct FetchEngine::Loop {
    CURLM* multi = nullptr;
    // These pointers keep a transfer alive while curl works on it, because curl itself holds only
    // the raw FetchTransfer pointer given as callback data.
    std::map<CURL*, std::shared_ptr<FetchTransfer>> active;
};

namespace {

// Gives the head or the failure to the waiting callback at most once; every path that ends a
// transfer can call it without asking whether an answer has gone out. on_head is cleared before
// the call, as a moved-from std::function is not sure to be empty.
void answer_head(FetchTransfer& t, std::expected<FetchHead, std::string> r) {
    if (auto cb = std::move(t.on_head)) {
        t.on_head = nullptr;
        cb(std::move(r));
    }
}

// curl calls this once for each header line, with the line end included and no terminating NUL.
// Any return value other than n would make curl fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<FetchTransfer*>(user);
    auto& live = *t->live;
    const std::size_t n = size * count;
    live.last_activity = std::chrono::steady_clock::now();
    std::string_view line(data, n);
    if (live.head_done) return n;  // trailers
    if (line.starts_with("HTTP/")) {
        // A new response (a redirect hop or an interim 1xx): start over.
        live.head.headers.clear();
        // The status text is what follows the second space. In "HTTP/1.1 404 Not Found" the spaces
        // are at 8 and 12, which leaves "Not Found"; a status line without a text gives an empty
        // string.
        auto sp = line.find(' ');
        auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
        live.head.status_text = sp2 == std::string_view::npos ? std::string() : trim(line.substr(sp2 + 1));
        return n;
    }
    // The blank line ends a header block. Only now can the code tell whether this block is the
    // final response or one that curl will follow with another.
    if (trim(line).empty()) {
        long code = 0;
        curl_easy_getinfo(live.easy, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200) return n;  // interim response
        const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        const bool has_location = std::any_of(
            live.head.headers.begin(), live.head.headers.end(),
            [](const auto& h) { return strcasecmp(h.first.c_str(), "location") == 0 && !h.second.empty(); });
        // A redirect status is passed to the page as the final answer when redirects are off or no
        // Location came with it. If curl runs over the redirect limit, the transfer fails instead
        // and the page gets an error in place of a head.
        if (redirect && has_location && t->request.max_redirects > 0) return n;  // curl follows it
        live.head.status = static_cast<int>(code);
        char* eff = nullptr;
        // The address after redirects, which can differ from the one requested.
        curl_easy_getinfo(live.easy, CURLINFO_EFFECTIVE_URL, &eff);
        live.head.url = eff ? eff : t->request.url;
        live.head_done = true;
        live.head_at = std::chrono::steady_clock::now();
        if (live.gzip) {
            // The length of the bytes handed over is not known before their end.
            std::erase_if(live.head.headers,
                          [](const auto& h) { return strcasecmp(h.first.c_str(), "content-length") == 0; });
        }
        answer_head(*t, live.head);
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        live.head.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return n;
}

// Progress of either direction counts as activity for the stall limit.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    // curl calls this regularly even when nothing moves, so only a changed count renews
    // last_activity. Returning a value other than 0 would abort the transfer.
    auto& live = *static_cast<FetchTransfer*>(user)->live;
    if (down != live.seen_down || up != live.seen_up) {
        live.seen_down = down;
        live.seen_up = up;
        live.last_activity = std::chrono::steady_clock::now();
    }
    return 0;
}

std::string stall_text(std::chrono::milliseconds limit) {
    // Whole seconds are shown as such: 30000 gives "30 s", while 1500 stays "1500 ms".
    const auto ms = limit.count();
    return "no data from the server within " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

// A compressed body's bytes: what the queue could not take stays held, and the
// transfer pauses before any more input is taken.
size_t on_gzip_body(FetchTransfer& t, const char* data, std::size_t n) {
    auto& live = *t.live;
    auto& g = *live.gzip;
    if (!g.decided) {
        g.decided = true;
        const auto* b = reinterpret_cast<const unsigned char*>(data);
        // A body that starts with the gzip signature passes through as it is, since compressing it
        // again would gain nothing and wrap it twice. If the first piece is a single byte, that
        // byte alone decides.
        const bool gzip_already = b[0] == 0x1f && (n < 2 || b[1] == 0x8b);
        const bool ok = live.head.status >= 200 && live.head.status < 300;
        // Adding 16 to the window bits makes zlib write a gzip wrapper, and level 1 favours speed.
        // Responses outside 200 to 299, or a failed initialisation, leave the body uncompressed.
        g.on = ok && !gzip_already && deflateInit2(&g.z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    // Held output is older than the new input and has to go first to keep the order. On a pause
    // nothing of data has been used yet, and curl delivers the same bytes again after the resume.
    if (!g.held.empty()) {
        if (!t.body->try_push(g.held.data(), g.held.size())) {
            live.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        g.held.clear();
    }
    if (!g.on) {
        if (t.body->try_push(data, n)) return n;
        live.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::string out;
    g.deflate_into(out, data, n, Z_NO_FLUSH);
    // The input is already inside the deflate stream, so asking curl to deliver it again would
    // compress it twice. The output is held instead and the input reported as taken; the next call
    // pauses if the queue is still full.
    if (!out.empty() && !t.body->try_push(out.data(), out.size())) g.held = std::move(out);
    return n;
}

// The compressed body's end: what was held and the stream's tail.
void finish_gzip_body(FetchTransfer& t) {
    // Called only when curl reports success. A body without any bytes never got as far as
    // deciding, so on is still false and the page receives an empty body rather than an empty gzip
    // stream.
    auto& g = *t.live->gzip;
    t.body->push(std::move(g.held));
    if (!g.on) return;
    std::string tail;
    g.deflate_into(tail, nullptr, 0, Z_FINISH);
    t.body->push(std::move(tail));
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<FetchTransfer*>(user);
    const std::size_t n = size * count;
    t->live->last_activity = std::chrono::steady_clock::now();
    if (!t->live->head_done) return n;  // the body of a response that is not the final one
    // Must come before the gzip path, which looks at the first byte of data.
    if (n == 0) return 0;
    if (t->live->gzip) return on_gzip_body(*t, data, n);
    if (!t->body->try_push(data, n)) {
        // The pause value tells curl to keep these bytes and call again with them once the
        // transfer is resumed by the drain callback set in start().
        t->live->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    return n;
}

}  // namespace

// The limit is raised to at least 1 ms. The thread starts last because run() uses the multi handle
// from its first pass.
FetchEngine::FetchEngine(std::chrono::milliseconds stall_limit)
    : stall_limit_(std::max(stall_limit, std::chrono::milliseconds(1))), loop_(std::make_unique<Loop>()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    loop_->multi = curl_multi_init();
    thread_ = std::thread([this] { run(); });
}

FetchEngine::~FetchEngine() {
    // The loop thread has to be joined before active and the multi handle are touched from here.
    // The easy handles are then detached before the multi handle is cleaned up.
    stop();
    for (auto& [easy, t] : loop_->active) curl_multi_remove_handle(loop_->multi, easy);
    loop_->active.clear();
    curl_multi_cleanup(loop_->multi);
}

// Ends the loop without running tasks that are still queued. It must not be called first from the
// loop thread, which would then try to join itself. The wakeup cuts short a poll that could
// otherwise sleep up to a second.
void FetchEngine::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    curl_multi_wakeup(loop_->multi);
    if (thread_.joinable()) thread_.join();
}

// The way for any thread to have work done on the loop thread; curl_multi_wakeup is one of the few
// multi calls allowed from elsewhere. After stop() the task is dropped without being run.
void FetchEngine::post(std::function<void()> f) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(f));
    }
    curl_multi_wakeup(loop_->multi);
}

// As long as the base is empty, http_fetch_send offers no body address and the page has to use the
// chunked commands.
void FetchEngine::set_body_url_base(std::string base) {
    std::lock_guard lock(mutex_);
    body_url_base_ = std::move(base);
}

std::string FetchEngine::body_url_base() const {
    std::lock_guard lock(mutex_);
    return body_url_base_;
}

void FetchEngine::register_body(const std::string& token, std::shared_ptr<FetchTransfer> t,
                                std::uint32_t body_rid) {
    std::lock_guard lock(mutex_);
    // The entry holds the transfer weakly, so a registered address that nobody visits does not
    // keep it alive.
    bodies_[token] = {t, body_rid};
}

// A token works once: the entry is erased even if the claim then fails. The exchange on
// body_claimed settles a race with the read and save commands, where the first to set it gets the
// body.
std::optional<FetchEngine::ClaimedBody> FetchEngine::claim_body(const std::string& token) {
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(token);
    if (it == bodies_.end()) return std::nullopt;
    auto t = it->second.first.lock();
    const std::uint32_t rid = it->second.second;
    bodies_.erase(it);
    if (!t || t->body_claimed.exchange(true)) return std::nullopt;
    return ClaimedBody{std::move(t), rid};
}

void FetchEngine::forget_body(const std::string& token) {
    std::lock_guard lock(mutex_);
    bodies_.erase(token);
}

// Returns at once; the request is set up on the loop thread and on_head is called there. The drain
// callback holds weak pointers because the transfer owns the body and the body owns this callback,
// so a strong one would keep the transfer alive for good.
void FetchEngine::start(const std::shared_ptr<FetchTransfer>& t, FetchTransfer::HeadCallback on_head) {
    std::weak_ptr<FetchEngine> weak = weak_from_this();
    t->body->set_on_drain([weak, w = std::weak_ptr<FetchTransfer>(t)] {
        auto engine = weak.lock();
        if (!engine) return;
        engine->post([w] {
            auto t = w.lock();
            // The transfer may have ended or been resumed between the drain and this task.
            if (!t || !t->live || !t->live->paused) return;
            // Cleared before curl_easy_pause, since that call can deliver the kept bytes before it
            // returns and on_body may then set paused again. Renewing last_activity keeps the time
            // spent paused from counting as a stall.
            t->live->paused = false;
            t->live->last_activity = std::chrono::steady_clock::now();
            curl_easy_pause(t->live->easy, CURLPAUSE_CONT);
        });
    });
    post([this, t, on_head = std::move(on_head)]() mutable {
        t->on_head = std::move(on_head);
        // Covers a cancel whose task ran before this one, when on_head was not yet set and could
        // not be answered.
        if (t->cancelled) {
            answer_head(*t, std::unexpected(std::string("request cancelled")));
            t->body->finish(std::string("request cancelled"));
            return;
        }
        auto live = std::make_unique<FetchTransfer::Live>();
        if (t->request.gzip_in_transit) live->gzip = std::make_unique<TransitGzip>();
        CURL* e = curl_easy_init();
        live->easy = e;
        const FetchRequest& r = t->request;
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        // The two protocol options hold the first request and the redirects to http and https.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, r.max_redirects);
        // Keeps curl from using signals for its timeouts, which does not suit a program with
        // several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, live->errbuf);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
        // Progress callbacks are off by default in curl; without this line on_progress would not
        // be called.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
        if (r.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
        bool has_expect = false;
        for (const auto& [name, value] : r.headers) {
            // curl reads "Name;" as a header with an empty value, whereas "Name:" with nothing
            // after it would remove the header.
            std::string line = name + (value.empty() ? ";" : ": " + value);
            live->headers = curl_slist_append(live->headers, line.c_str());
            if (strcasecmp(name.c_str(), "expect") == 0) has_expect = true;
        }
        // An empty Expect entry stops curl from adding "Expect: 100-continue" to larger uploads by
        // itself. A value given by the page is left alone.
        if (!has_expect) live->headers = curl_slist_append(live->headers, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, live->headers);
        if (r.body) {
            // The size has to be set before the copy: curl then copies that many bytes, where it
            // would otherwise stop at the first NUL of a binary body.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body->data());
        }
        // NOBODY keeps curl from waiting for a body that a HEAD response does not have. A plain
        // GET and a POST with a body already follow from the other options. The rest need the
        // method by name, including a GET with a body, which curl would otherwise send as POST.
        if (r.method == "HEAD")
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        else if (r.method != "GET" || r.body)
            if (!(r.method == "POST" && r.body)) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        // Moving the unique_ptr leaves the Live object where it is, so the errbuf address given to
        // curl stays valid.
        t->live = std::move(live);
        loop_->active[e] = t;
        curl_multi_add_handle(loop_->multi, e);
    });
}

// The flag is set at once, for a start() task that has not run yet; the rest waits for the loop
// thread. If the transfer has already ended, answering the head and finishing the body change
// nothing.
void FetchEngine::cancel(const std::shared_ptr<FetchTransfer>& t) {
    t->cancelled = true;
    post([this, t] {
        answer_head(*t, std::unexpected(std::string("request cancelled")));
        t->body->finish(std::string("request cancelled"));
        if (!t->live) return;
        CURL* e = t->live->easy;
        // The handle leaves the multi handle before live.reset() cleans it up. A transfer no
        // longer in active was already detached.
        if (loop_->active.erase(e) > 0) curl_multi_remove_handle(loop_->multi, e);
        t->live.reset();
    });
}

// One pass runs the posted tasks, lets curl work, settles finished transfers, sweeps those that
// must end early, and then sleeps until there is socket activity, a wakeup or the end of the time
// slice.
void FetchEngine::run() {
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Taking the whole queue at once lets the tasks run without mutex_, so other threads
            // can go on posting meanwhile.
            work.swap(queue_);
        }
        for (auto& f : work) shell::guarded(f);

        int running = 0;
        curl_multi_perform(loop_->multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(loop_->multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* e = m->easy_handle;
            // Copied out now, because the message is no longer valid once the handle has been
            // removed from the multi handle.
            const CURLcode code = m->data.result;
            auto it = loop_->active.find(e);
            if (it == loop_->active.end()) continue;
            // A copy of the pointer, since the map entry erased next may be the last owner.
            auto t = it->second;
            loop_->active.erase(it);
            curl_multi_remove_handle(loop_->multi, e);
            auto& live = *t->live;
            if (code == CURLE_OK) {
                // A transfer can succeed without on_header having settled on a final head. The
                // answer is then made from what curl knows, so that the page is not left waiting.
                if (!live.head_done) {
                    long status = 0;
                    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
                    live.head.status = static_cast<int>(status);
                    char* eff = nullptr;
                    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff);
                    live.head.url = eff ? eff : t->request.url;
                    live.head_done = true;
                    answer_head(*t, live.head);
                }
                // The compressed tail has to be queued before finish(), or a reader could see the
                // end of the body while bytes are still missing.
                if (live.gzip) finish_gzip_body(*t);
                t->body->finish(std::nullopt);
            } else {
                std::string text = curl_easy_strerror(code);
                if (live.errbuf[0]) text += std::string(": ") + live.errbuf;
                // A failure before the head answers the send command. After the head only the body
                // can report it, once the reader has taken what was queued.
                if (!live.head_done) answer_head(*t, std::unexpected("error sending request: " + text));
                t->body->finish("error reading response body: " + text);
            }
            t->live.reset();
        }

        // Bodies that nobody claimed, bodies whose reader went away and
        // transfers that stalled end here.
        const auto now = std::chrono::steady_clock::now();
        for (auto it = loop_->active.begin(); it != loop_->active.end();) {
            auto& t = it->second;
            auto& live = *t->live;
            const bool gone = t->body->reader_closed();
            // Applies only once the head is known; an address or a chunked command that claims the
            // body in time lifts this limit.
            const bool unclaimed = live.head_done && !t->body_claimed && now - live.head_at > kUnclaimedBodyLimit;
            // Paused transfers are exempt, so a claimed body may be read as slowly as the page
            // likes.
            const bool stalled = !live.paused && now - live.last_activity > stall_limit_;
            if (gone || unclaimed || stalled) {
                curl_multi_remove_handle(loop_->multi, it->first);
                if (gone || unclaimed) {
                    if (unclaimed)
                        log()->warn("[http] a response body was never read; its transfer was stopped");
                    answer_head(*t, std::unexpected(std::string("request cancelled")));
                    t->body->finish(std::string("request cancelled"));
                } else {
                    log()->warn("[http] a transfer received nothing for {} ms and was stopped",
                                stall_limit_.count());
                    const std::string why = stall_text(stall_limit_);
                    if (!live.head_done) answer_head(*t, std::unexpected("error sending request: " + why));
                    t->body->finish("error reading response body: " + why);
                }
                t->live.reset();
                it = loop_->active.erase(it);
            } else {
                ++it;
            }
        }
        // A quarter of the stall limit, kept between 10 and 1000 ms, bounds how late a stall is
        // noticed. A limit of 2000 ms gives 500 ms, one of 60000 ms gives 1000 ms, and one of 20
        // ms gives 10 ms.
        const auto slice = std::clamp<long long>(stall_limit_.count() / 4, 10, 1000);
        curl_multi_poll(loop_->multi, nullptr, 0, static_cast<int>(slice), nullptr);
    }
}

FetchTransfer::FetchTransfer(std::weak_ptr<FetchEngine> engine, FetchRequest r)
    : engine_(std::move(engine)), request(std::move(r)) {}
// Defined here because destroying the live pointer needs the full Live type, which this source
// file defines.
FetchTransfer::~FetchTransfer() = default;

void FetchTransfer::close() {
    if (auto e = engine_.lock()) e->cancel(shared_from_this());
}

// The reader side closes first, so a waiting read reports a closed body and not the error text
// that the cancel puts in afterwards. on_close is moved out before it is called.
void ResponseBody::close() {
    transfer->body->close_reader();
    transfer->close();
    if (auto f = std::move(on_close)) f();
}

// ---- the plugin commands ----------------------------------------------------------

namespace {

// Turns the page's clientConfig object into a request. Only url is required; an optional field
// that is null counts as absent, and one of the wrong type is an error rather than being ignored.
std::expected<FetchRequest, std::string> read_client_config(const PluginArgs& a) {
    const json& c = a.value("clientConfig");
    if (c.is_null()) return std::unexpected(a.missing("clientConfig"));
    if (!c.is_object()) return std::unexpected(a.invalid("clientConfig", shell::invalid_type(c, "a map")));
    FetchRequest r;
    auto bad = [&](std::string_view why) { return std::unexpected(a.invalid("clientConfig", why)); };
    auto url = c.find("url");
    if (url == c.end() || !url->is_string()) return bad("missing field `url`");
    r.url = url->get<std::string>();
    if (auto m = c.find("method"); m != c.end() && !m->is_null()) {
        if (!m->is_string()) return bad(shell::invalid_type(*m, "a string"));
        r.method = m->get<std::string>();
        // start() compares the method with upper-case names, so "head" has to become "HEAD" here.
        for (auto& ch : r.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (auto h = c.find("headers"); h != c.end() && !h->is_null()) {
        // Headers may come as an object or as a list of pairs. The list form can repeat a name and
        // keeps the given order.
        if (h->is_object()) {
            for (auto& [k, v] : h->items()) {
                if (!v.is_string()) return bad("header values must be strings");
                r.headers.emplace_back(k, v.get<std::string>());
            }
        } else if (h->is_array()) {
            for (const auto& pair : *h) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                    return bad("headers must be [name, value] pairs of strings");
                r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
        } else {
            return bad(shell::invalid_type(*h, "a sequence of [name, value] pairs"));
        }
    }
    if (auto d = c.find("data"); d != c.end() && !d->is_null()) {
        if (!d->is_string()) return bad(shell::invalid_type(*d, "base64 text"));
        auto bytes = base64_decode(d->get<std::string>());
        if (!bytes) return bad("data is not valid base64 text");
        r.body = std::move(*bytes);
    }
    if (auto t = c.find("connectTimeout"); t != c.end() && !t->is_null()) {
        auto v = shell::read_u32(*t);
        if (!v) return bad(v.error());
        r.connect_timeout_ms = *v;
    }
    if (auto m = c.find("maxRedirections"); m != c.end() && !m->is_null()) {
        auto v = shell::read_u32(*m);
        if (!v) return bad(v.error());
        // At most 50 redirects are followed, and 0 turns them off, so that the page gets the
        // redirect response itself.
        r.max_redirects = std::min<long>(*v, 50);
    }
    if (auto g = c.find("gzipInTransit"); g != c.end() && !g->is_null()) {
        if (!g->is_boolean()) return bad(shell::invalid_type(*g, "a boolean"));
        r.gzip_in_transit = g->get<bool>();
    }
    if (auto p = fetch_request_problem(r)) return bad(*p);
    return r;
}

json head_json(const FetchHead& h) {
    json headers = json::array();
    // Headers go out as pairs so that repeated names such as Set-Cookie survive. Their values can
    // hold arbitrary bytes, while JSON text has to be UTF-8.
    for (const auto& [k, v] : h.headers) headers.push_back(json::array({k, net::utf8_lossy(v)}));
    return json{{"status", h.status},
                {"statusText", net::utf8_lossy(h.status_text)},
                {"url", h.url},
                {"headers", headers}};
}

// One fetch_read_body call. It tries a read that never waits; with nothing
// there yet it asks the queue to call back once a read would not wait, and
// tries again on the async runtime then. No thread is held in between.
struct BodyRead {
    shell::App& app;
    // Weak, so a read that is still waiting does not keep the plugin state alive.
    std::weak_ptr<PluginState> state;
    std::shared_ptr<BodyQueue> queue;
    std::size_t limit;
    std::uint32_t rid;
    std::function<void(shell::CommandResult)> resolve;

    static void attempt(const std::shared_ptr<BodyRead>& self) {
        std::string bytes;
        std::string error;
        auto close_rid = [&] {
            if (auto s = self->state.lock()) s->resources.close(self->rid);
        };
        switch (self->queue->read(bytes, self->limit, std::chrono::milliseconds(0), &error)) {
            case BodyQueue::Read::timeout:
                // The callback is run by whichever thread adds the bytes, often the curl loop.
                // Spawning a new attempt keeps the encoding and the answer off that thread, and
                // the captured self keeps this read alive until then.
                self->queue->when_readable([self] { self->app.runtime().spawn([self] { attempt(self); }); });
                return;
            case BodyQueue::Read::data:
                return self->resolve(json{{"data", base64_encode(bytes)}, {"done", false}});
            case BodyQueue::Read::end:
                // The end is reported together with closing the id, so the page has nothing left
                // to release.
                close_rid();
                return self->resolve(json{{"data", ""}, {"done", true}});
            case BodyQueue::Read::closed:
                return self->resolve(std::unexpected(std::string("response body cancelled")));
            case BodyQueue::Read::error:
                close_rid();
                return self->resolve(std::unexpected(error));
        }
    }
};

// A file name a body may be saved under: one plain component, so the file
// stays in the folder it is saved to whatever the title it was made from.
bool plain_file_name(std::string_view name) {
    // "a..b" is accepted, while "..", "a/b" and an empty name are not. The explicit length 2 keeps
    // the NUL in the search set.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// One fetch_save_body call, on the blocking pool: appends what the body holds
// to the file and answers with the count; with nothing there yet it waits for
// bytes without holding a thread. A call ends after kSaveMax bytes, after
// kSaveFor, or when the body has had nothing more for kRefillWait, so the page
// sees progress as it goes. (The wait lets a transfer that paused on a full
// queue refill it: an answer at once would stop the transfer for the page's
// whole round trip each time the queue ran dry.) Every answer costs such a
// round trip with the queue full behind it, so a fast transfer is answered
// seldom: at 8 MiB a call, a 1 GiB loopback download ran at 0.6 of curl.
struct BodySave {
    static constexpr std::size_t kSaveMax = 64u << 20;
    static constexpr std::chrono::milliseconds kSaveFor{250};
    static constexpr std::size_t kReadMax = 1u << 20;
    static constexpr std::chrono::milliseconds kRefillWait{20};

    shell::App& app;
    std::weak_ptr<PluginState> state;
    std::shared_ptr<BodyQueue> queue;
    std::filesystem::path file;
    std::uint32_t rid;
    std::function<void(shell::CommandResult)> resolve;

    // Each attempt opens the file anew and appends, so several calls build up one file, and a file
    // already there is continued. It is opened before anything is taken from the queue, so a
    // failed open loses no bytes of the body.
    static void attempt(const std::shared_ptr<BodySave>& self) {
        auto close_rid = [&] {
            if (auto s = self->state.lock()) s->resources.close(self->rid);
        };
        // O_NOFOLLOW: a symlink planted under the file's name is not written through.
        shell::UniqueFd fd(::open(self->file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd.get() < 0) {
            const int code = errno;
            return self->resolve(std::unexpected("failed to open file at path " + self->file.string() + ": " +
                                                 os_error_text(code)));
        }
        std::uint64_t written = 0;
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::string> chunks;
        std::vector<iovec> pieces;
        std::string error;
        // A body that broke off is still an ordinary answer with an extra "error" field, so that
        // the count of written bytes reaches the page.
        auto answer = [&](bool done, const std::string& failure = {}) {
            json out{{"written", written}, {"done", done}};
            if (!failure.empty()) out["error"] = net::utf8_lossy(failure);
            self->resolve(std::move(out));
        };
        for (;;) {
            chunks.clear();
            // Until something has been written the queue is only looked at, and an empty one leads
            // to when_readable below. After that a short wait on this thread is allowed.
            switch (self->queue->take(chunks, kReadMax, written > 0 ? kRefillWait : std::chrono::milliseconds(0),
                                      &error)) {
                case BodyQueue::Read::data: {
                    // The queue's own chunks go to the file in one writev (the
                    // transfer hands them over 16 KiB at a time).
                    pieces.clear();
                    std::size_t total = 0;
                    // Empty chunks must stay out: writev would return 0 for a remaining empty
                    // piece, first would not move on, and the loop would not end.
                    for (const auto& c : chunks)
                        if (!c.empty()) {
                            pieces.push_back(iovec{const_cast<char*>(c.data()), c.size()});
                            total += c.size();
                        }
                    std::size_t first = 0;
                    while (first < pieces.size()) {
                        // writev refuses more than IOV_MAX pieces in one call, so a longer list is
                        // written in several rounds.
                        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
                        const ssize_t n = ::writev(fd.get(), pieces.data() + first, count);
                        if (n < 0 && errno == EINTR) continue;
                        if (n < 0) {
                            const int code = errno;
                            return self->resolve(std::unexpected("failed to write file at path " +
                                                                 self->file.string() + ": " + os_error_text(code)));
                        }
                        // Past the pieces written whole, into the one written in part.
                        for (auto left = static_cast<std::size_t>(n); left > 0;) {
                            // With two pieces of 16 KiB and 20 KiB written, the first step uses up
                            // piece 0 and the second moves 4 KiB into piece 1. The next writev
                            // then starts with its remaining 12 KiB.
                            iovec& p = pieces[first];
                            const std::size_t step = std::min(left, p.iov_len);
                            p.iov_base = static_cast<char*>(p.iov_base) + step;
                            p.iov_len -= step;
                            left -= step;
                            if (p.iov_len == 0) ++first;
                        }
                    }
                    written += total;
                    if (written >= kSaveMax || std::chrono::steady_clock::now() - began >= kSaveFor)
                        return answer(false);
                    break;
                }
                case BodyQueue::Read::timeout:
                    if (written > 0) return answer(false);
                    // The file is not kept open while waiting, which may take long. The new
                    // attempt goes to the blocking pool because it writes to disk.
                    fd.reset();
                    self->queue->when_readable(
                        [self] { self->app.runtime().spawn_blocking([self] { attempt(self); }); });
                    return;
                case BodyQueue::Read::end:
                    close_rid();
                    return answer(true);
                case BodyQueue::Read::closed:
                    return self->resolve(std::unexpected(std::string("response body cancelled")));
                case BodyQueue::Read::error:
                    // The bytes written so far are on disk: the count goes back with the failure.
                    close_rid();
                    return answer(true, error);
            }
        }
    }
};

using Call = PluginCall<PluginContext>;

// Only checks and stores the request; nothing is sent before http_fetch_send is called with the
// returned id.
CommandResult http_fetch(const Call& c) {
    auto r = read_client_config(c.args);
    if (!r) return std::unexpected(r.error());
    // The request goes out as the URL layer serialises it (what a browser sends).
    auto checked = manifest::check_fetch_url(r->url, manifest::kScopeHttpFetch);
    if (!checked) return std::unexpected(checked.error());
    r->url = checked->serialize();
    auto t = std::make_shared<FetchTransfer>(c.state->http, std::move(*r));
    return json(c.state->resources.add(t));
}

void http_fetch_send(const Call& c) {
    const auto& state = c.state;
    const auto& engine = state->http;
    auto rid = c.args.req("rid", shell::read_u32);
    if (!rid) return c.invoke.resolve(std::unexpected(rid.error()));
    auto t = state->resources.get<FetchTransfer>(*rid);
    if (!t) return c.invoke.resolve(std::unexpected(invalid_resource_text(*rid)));
    // The exchange lets just one of several send calls for the same id go ahead.
    if (t->sent.exchange(true)) return c.invoke.resolve(std::unexpected(std::string("request already sent")));
    // This callback holds the transfer, and the transfer holds the callback in on_head.
    // answer_head breaks that circle by moving the callback out, so every way a transfer can end
    // has to go through it. It runs on the engine's loop thread.
    engine->start(t, [state, engine, t, rid = *rid,
                      resolve = c.invoke.resolve](std::expected<FetchHead, std::string> head) {
        // The request id is spent once the head (or the failure) is known.
        if (!head) {
            state->resources.close(rid);
            return resolve(std::unexpected(head.error()));
        }
        std::string token = shell::random_token();
        auto body = std::make_shared<ResponseBody>(t, token);
        // The request id goes with its body.
        body->on_close = [state, engine, rid, token] {
            engine->forget_body(token);
            state->resources.close(rid);
        };
        const std::uint32_t body_rid = state->resources.add(body);
        json out = head_json(*head);
        out["rid"] = body_rid;
        if (auto base = engine->body_url_base(); !base.empty()) {
            // Registered before the answer goes out, so the address is already known when the page
            // first asks for it.
            engine->register_body(token, t, body_rid);
            out["bodyUrl"] = base + token;
        }
        resolve(std::move(out));
    });
}

void http_fetch_read_body(const Call& c) {
    const auto& state = c.state;
    auto rid = c.args.req("rid", shell::read_u32);
    if (!rid) return c.invoke.resolve(std::unexpected(rid.error()));
    auto max = c.args.opt("maxBytes", shell::read_u32);
    if (!max) return c.invoke.resolve(std::unexpected(max.error()));
    auto body = state->resources.get<ResponseBody>(*rid);
    if (!body) return c.invoke.resolve(std::unexpected(invalid_resource_text(*rid)));
    // The first chunked call claims the body for good, and later calls find chunked set and skip
    // the claim. If the address was used first, the exchange returns true and the command is
    // refused.
    if (!body->chunked.load()) {
        // Read here: the address form is no longer on offer.
        if (body->transfer->body_claimed.exchange(true))
            return c.invoke.resolve(std::unexpected(std::string("response body already taken")));
        body->chunked = true;
        state->http->forget_body(body->token);
    }
    // The default is 1 MiB and the ceiling 16 MiB. A request for 0 bytes becomes 1, since
    // otherwise a call could answer with no data and the page would make no progress.
    const std::size_t limit = std::clamp<std::size_t>(max->value_or(1u << 20), 1, 16u << 20);
    auto reader =
        std::make_shared<BodyRead>(BodyRead{c.app, state, body->transfer->body, limit, *rid, c.invoke.resolve});
    BodyRead::attempt(reader);
}

// The body appended to folder/name by the host (no bytes cross the bridge):
// {rid, folder, name} → {written, done, error?}; called until done. The
// folder is checked against the file-system scope, the name is one plain
// file name. `error` is a body that broke off (what was written stays).
void http_fetch_save_body(const Call& c) {
    const auto& state = c.state;
    const auto& args = c.args;
    auto rid = args.req("rid", shell::read_u32);
    if (!rid) return c.invoke.resolve(std::unexpected(rid.error()));
    auto folder = args.req("folder", shell::read_text);
    if (!folder) return c.invoke.resolve(std::unexpected(folder.error()));
    auto name = args.req("name", shell::read_text);
    if (!name) return c.invoke.resolve(std::unexpected(name.error()));
    if (!plain_file_name(*name)) return c.invoke.resolve(std::unexpected(args.invalid("name", "not a plain file name")));
    auto body = state->resources.get<ResponseBody>(*rid);
    if (!body) return c.invoke.resolve(std::unexpected(invalid_resource_text(*rid)));
    // The same claim as in http_fetch_read_body; both share the chunked flag, so a page may use
    // the two commands on one body.
    if (!body->chunked.load()) {
        if (body->transfer->body_claimed.exchange(true))
            return c.invoke.resolve(std::unexpected(std::string("response body already taken")));
        body->chunked = true;
        state->http->forget_body(body->token);
    }
    // Checking the paths and writing the file both touch the disk, so they run on the blocking
    // pool.
    c.app.runtime().spawn_blocking([&app = c.app, state, queue = body->transfer->body, rid = *rid, folder = *folder,
                                    name = *name, resolve = c.invoke.resolve] {
        auto dir = manifest::check_fs_path(scope_variables(), folder);
        if (!dir) return resolve(std::unexpected(dir.error()));
        auto file = manifest::check_fs_path(scope_variables(), (*dir / name).string());
        if (!file) return resolve(std::unexpected(file.error()));
        // If name is a symlink, the checked path is its target. A link leading to another folder
        // then has a different parent and is refused, even when that folder is in scope. The
        // attempt below gets the unresolved name, so that O_NOFOLLOW still applies to a link
        // within the same folder.
        if (file->parent_path() != *dir) return resolve(std::unexpected("forbidden path: " + (*dir / name).string()));
        BodySave::attempt(std::make_shared<BodySave>(BodySave{app, state, queue, *dir / name, rid, resolve}));
    });
}

CommandResult http_fetch_cancel(const Call& c) {
    auto rid = c.args.req("rid", shell::read_u32);
    if (!rid) return std::unexpected(rid.error());
    // Looking the id up as a FetchTransfer first keeps this command from closing some other kind
    // of resource.
    if (!c.state->resources.get<FetchTransfer>(*rid)) return std::unexpected(invalid_resource_text(*rid));
    c.state->resources.close(*rid);
    return json(nullptr);
}

CommandResult http_fetch_cancel_body(const Call& c) {
    auto rid = c.args.req("rid", shell::read_u32);
    if (!rid) return std::unexpected(rid.error());
    if (!c.state->resources.get<ResponseBody>(*rid)) return std::unexpected(invalid_resource_text(*rid));
    c.state->resources.close(*rid);
    return json(nullptr);
}

// The rows marked main_thread return their result directly. The others are given no result to
// return and answer through invoke.resolve, possibly much later and from another thread.
constexpr CommandRow<PluginContext> kHttpCommands[] = {
    {"plugin:http|fetch", Runs::main_thread, http_fetch},
    {"plugin:http|fetch_send", http_fetch_send},
    {"plugin:http|fetch_read_body", http_fetch_read_body},
    {"plugin:http|fetch_save_body", http_fetch_save_body},
    {"plugin:http|fetch_cancel", Runs::main_thread, http_fetch_cancel},
    {"plugin:http|fetch_cancel_body", Runs::main_thread, http_fetch_cancel_body},
};

}  // namespace

std::chrono::milliseconds fetch_stall_limit_from_environment() {
    if (const char* v = std::getenv("TOLVA_HTTP_STALL_MS")) {
        char* end = nullptr;
        const long long ms = std::strtoll(v, &end, 10);
        // The whole text has to be a positive number: "1500" gives 1500 ms, while "1500ms", "0"
        // and an empty value fall back to the default.
        if (end != v && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
    }
    return FetchEngine::kDefaultStallLimit;
}

void add_http_plugin(shell::App& app, const std::shared_ptr<PluginState>& state) {
    add_commands<PluginContext>(app, {app, state}, kHttpCommands);
}

}  // namespace tolva::host::plugins
