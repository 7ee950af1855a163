#include "net/http_client.hpp"

#include "net/url.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tolva::net {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A header value a request may carry: no control characters but tab.
bool valid_header_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

bool valid_header_name(std::string_view n) {
    return !n.empty() && std::all_of(n.begin(), n.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c > 0x20 && c < 0x7F && c != ':';
    });
}

// A URL whose host name is held to some addresses: the URL as curl is given
// it, serialised so that curl reads the very host the entry names, and the
// CURLOPT_RESOLVE entry "name:port:a,[b]" (empty when the host is itself an
// address).
struct PinnedUrl {
    std::string url;
    std::string entry;
};

std::expected<PinnedUrl, std::string> pin_url(const std::string& url, const std::vector<std::string>& addresses) {
    const auto u = Url::parse(url);
    if (!u || !u->has_host() || u->host().empty() || !u->effective_port()) return std::unexpected("unusable URL");
    PinnedUrl out{u->serialize(), {}};
    const std::string host(u->host());
    boost::system::error_code ec;
    if (host.front() == '[') return out;
    boost::asio::ip::make_address_v4(host, ec);
    if (!ec) return out;
    out.entry = host + ":" + std::to_string(*u->effective_port()) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto a = boost::asio::ip::make_address(addresses[i], ec);
        if (ec) return std::unexpected("invalid pinned address");
        if (i) out.entry += ",";
        out.entry += a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    }
    return out;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// Queued bytes that wake the reader at once.
constexpr std::size_t kWakeBytes = 256 * 1024;

}  // namespace

std::optional<std::string_view> HttpResponseHead::first(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

// ---------------------------------------------------------------------------

// A body on its way to a socket (send_body_to). Touched only by the loop
// thread. Every count is of the bytes of the delivery curl hands the write
// callback next: a paused delivery comes again from its first byte.
struct SocketSink {
    BodySink spec;
    int fd = -1;  // our duplicate of spec.socket
    std::size_t inspected_ahead = 0;
    std::size_t sent_ahead = 0;
    std::uint64_t frame_left = 0;  // chunked: data bytes the open chunk still takes
    std::string owed;              // chunked: framing bytes to send before anything else
    std::uint64_t body_sent = 0;
    bool waiting = false;  // paused until the socket is writable
    bool corked = false;   // TCP_CORK set during this round of the loop
    bool can_cork = true;  // false once the socket refused it
    Clock::time_point last_progress = Clock::now();
    std::optional<std::string> failure;

    ~SocketSink() {
        if (fd < 0) return;
        // The socket stays open for the caller: what the cork holds goes now,
        // not at the kernel's 200 ms limit.
        if (corked) {
            int off = 0;
            ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        }
        ::close(fd);
    }
};

struct HttpTransfer::State {
    std::mutex m;
    CURL* easy = nullptr;  // touched only by the loop thread once added
    curl_slist* request_headers = nullptr;
    curl_slist* pinned = nullptr;  // the CURLOPT_RESOLVE entry, if any

    int status = 0;
    std::vector<HttpHeader> headers;
    bool has_location = false;

    bool head_ready = false;
    HttpResponseHead head;
    std::deque<std::string> chunks;
    std::size_t queued = 0;
    std::size_t max_queued = 0;
    bool paused = false;
    bool done = false;
    bool cancelled = false;
    bool stalled = false;
    bool head_late = false;
    bool follow_redirects = true;
    bool to_socket = false;
    std::unique_ptr<SocketSink> sink;  // loop thread only
    std::uint64_t sink_sent = 0;       // the body bytes sent, once done
    std::optional<std::string> error;
    Clock::time_point started = Clock::now();
    Clock::time_point last_activity = Clock::now();

    std::uint64_t generation = 0;
    std::function<void()> waiter;

    // Call with the lock held; returns the waiter to run after unlocking.
    std::function<void()> bump() {
        ++generation;
        return std::exchange(waiter, nullptr);
    }
    void make_head_ready() {
        head_ready = true;
        head.status = status;
        head.headers = std::move(headers);
        headers.clear();
    }
};

struct HttpClient::Loop {
    HttpClientOptions options;
    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex m;
    std::vector<std::function<void()>> commands;
    bool stopping = false;
    std::unordered_map<CURL*, std::shared_ptr<HttpTransfer::State>> active;  // loop thread only

    bool post(std::function<void()> f) {
        {
            std::lock_guard lock(m);
            if (stopping) return false;
            commands.push_back(std::move(f));
        }
        curl_multi_wakeup(multi);
        return true;
    }

    void finish(CURL* easy, std::optional<std::string> failure) {
        auto it = active.find(easy);
        if (it == active.end()) return;
        auto state = it->second;
        active.erase(it);
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        // The socket is let go (uncorked, our duplicate closed) before the
        // sender hears of the end and writes to it again.
        std::optional<std::uint64_t> sink_sent;
        if (state->sink) {
            sink_sent = state->sink->body_sent;
            state->sink.reset();
        }
        std::function<void()> w;
        {
            std::lock_guard lock(state->m);
            if (sink_sent) state->sink_sent = *sink_sent;
            state->easy = nullptr;
            curl_slist_free_all(std::exchange(state->request_headers, nullptr));
            curl_slist_free_all(std::exchange(state->pinned, nullptr));
            state->done = true;
            if (failure) {
                state->error = state->head_late ? "no response head within the time limit"
                               : state->stalled ? "no data from upstream within the stall timeout"
                                                : std::move(failure);
            } else if (!state->head_ready) {
                state->make_head_ready();
            }
            w = state->bump();
        }
        if (w) w();
    }

    // Wakes readers that wait while bytes are queued for them.
    void flush_readers() {
        std::vector<std::function<void()>> wake;
        for (auto& [easy, state] : active) {
            std::lock_guard lock(state->m);
            if (state->queued > 0 && state->waiter) wake.push_back(state->bump());
        }
        for (auto& w : wake) w();
    }

    void check_stalls() {
        const auto now = Clock::now();
        std::vector<CURL*> stalled;
        for (auto& [easy, state] : active) {
            std::lock_guard lock(state->m);
            if (options.head_timeout && !state->head_ready && now - state->started > *options.head_timeout) {
                state->head_late = true;
                stalled.push_back(easy);
            } else if (!state->paused && now - state->last_activity > options.stall_timeout) {
                state->stalled = true;
                stalled.push_back(easy);
            }
        }
        for (auto* easy : stalled) finish(easy, std::string("stalled"));
        // Sockets that failed or took nothing for too long end their transfers.
        std::vector<std::pair<CURL*, std::string>> broken;
        for (auto& [easy, state] : active) {
            auto* k = state->sink.get();
            if (!k) continue;
            if (k->failure)
                broken.emplace_back(easy, *k->failure);
            else if (k->waiting && now - k->last_progress > k->spec.write_timeout)
                broken.emplace_back(easy, "client write timed out");
        }
        for (auto& [easy, why] : broken) finish(easy, std::move(why));
    }

    // After a round of curl calls: what was held back for one large send goes out.
    void uncork_sinks() {
        for (auto& [easy, state] : active)
            if (auto* k = state->sink.get(); k && k->corked) {
                int off = 0;
                ::setsockopt(k->fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
                k->corked = false;
            }
    }

    // Waits for curl's sockets, a wake-up, or a full sink socket that drained,
    // and resumes the transfers whose sockets did.
    void wait() {
        std::vector<curl_waitfd> fds;
        std::vector<CURL*> owners;
        for (auto& [easy, state] : active)
            if (auto* k = state->sink.get(); k && k->waiting) {
                fds.push_back(curl_waitfd{k->fd, CURL_WAIT_POLLOUT, 0});
                owners.push_back(easy);
            }
        curl_multi_poll(multi, fds.data(), static_cast<unsigned>(fds.size()), 250, nullptr);
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) resume(owners[i]);
    }

    // Lets a transfer paused for its sink go on; curl hands the write callback
    // the held bytes again from inside this call.
    void resume(CURL* easy) {
        const auto it = active.find(easy);
        if (it == active.end()) return;
        auto state = it->second;
        if (state->sink) state->sink->waiting = false;
        {
            std::lock_guard lock(state->m);
            state->paused = false;
            state->last_activity = Clock::now();
        }
        curl_easy_pause(easy, CURLPAUSE_CONT);
        uncork_sinks();
    }

    void run() {
        for (;;) {
            std::vector<std::function<void()>> todo;
            {
                std::lock_guard lock(m);
                if (stopping) break;
                todo.swap(commands);
            }
            for (auto& f : todo) f();
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                const CURLcode code = msg->data.result;
                finish(msg->easy_handle,
                       code == CURLE_OK ? std::nullopt : std::optional<std::string>(curl_easy_strerror(code)));
            }
            uncork_sinks();
            check_stalls();
            flush_readers();
            wait();
        }
        // Transfers still waiting to be added end like the running ones.
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard lock(m);
            todo.swap(commands);
        }
        for (auto& f : todo) f();
        std::vector<CURL*> rest;
        for (auto& [easy, state] : active) rest.push_back(easy);
        for (auto* easy : rest) finish(easy, std::string("client shut down"));
    }
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<HttpTransfer::State*>(user);
    const std::size_t len = size * count;
    const std::string_view line(data, len);
    std::function<void()> w;
    {
        std::lock_guard lock(s->m);
        if (s->cancelled) return 0;
        s->last_activity = Clock::now();
        if (s->head_ready) return len;  // trailers
        if (line.starts_with("HTTP/")) {
            s->status = 0;
            const auto sp = line.find(' ');
            if (sp != std::string_view::npos)
                for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                    s->status = s->status * 10 + (line[i] - '0');
            s->headers.clear();
            s->has_location = false;
            return len;
        }
        if (trim_ows(line).empty()) {
            const bool interim = s->status >= 100 && s->status < 200;
            const bool followed = s->follow_redirects && s->status >= 300 && s->status < 400 && s->has_location;
            if (!interim && !followed) {
                s->make_head_ready();
                w = s->bump();
            }
        } else if ((line.front() == ' ' || line.front() == '\t') && !s->headers.empty()) {
            auto& v = s->headers.back().value;
            v.push_back(' ');
            v.append(trim_ows(line));
        } else {
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                HttpHeader h{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))};
                if (iequals(h.name, "location")) s->has_location = true;
                s->headers.push_back(std::move(h));
            }
        }
    }
    if (w) w();
    return len;
}

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

// Sends what it can of one delivery to the sink's socket, without blocking:
// whether all of it went (else the transfer pauses; `sent_ahead` says where
// the delivery, handed over again, goes on).
bool send_to_sink(SocketSink& k, const char* data, std::size_t len) {
    std::size_t at = std::min(k.sent_ahead, len);
    static constexpr char kCrlf[] = "\r\n";
    if (!k.corked && k.can_cork) {
        // The write callback gets at most 16 KiB at a time; the socket sends
        // full segments of them and the rest when the loop's round ends.
        int on = 1;
        k.corked = ::setsockopt(k.fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
        k.can_cork = k.corked;
    }
    while (at < len || !k.owed.empty()) {
        if (k.spec.chunked && at < len && k.frame_left == 0) {
            char line[24];
            const int n = std::snprintf(line, sizeof line, "%zx\r\n", len - at);
            k.owed.append(line, static_cast<std::size_t>(n));
            k.frame_left = len - at;
        }
        const std::size_t take =
            k.spec.chunked ? static_cast<std::size_t>(std::min<std::uint64_t>(k.frame_left, len - at)) : len - at;
        const bool closes = k.spec.chunked && take > 0 && take == k.frame_left;
        iovec iov[3];
        int parts = 0;
        if (!k.owed.empty()) iov[parts++] = {k.owed.data(), k.owed.size()};
        if (take > 0) iov[parts++] = {const_cast<char*>(data + at), take};
        if (closes) iov[parts++] = {const_cast<char*>(kCrlf), 2};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(parts);
        const std::size_t whole = k.owed.size() + take + (closes ? 2 : 0);
        const ssize_t r = ::sendmsg(k.fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) k.failure = "client write failed: " + errno_text(errno);
            k.sent_ahead = at;
            return false;
        }
        auto n = static_cast<std::size_t>(r);
        if (n > 0) k.last_progress = Clock::now();
        const std::size_t framing = std::min(n, k.owed.size());
        k.owed.erase(0, framing);
        n -= framing;
        const std::size_t body = std::min(n, take);
        at += body;
        k.body_sent += body;
        n -= body;
        if (k.spec.chunked) {
            k.frame_left -= body;
            if (closes && body == take) k.owed.assign(kCrlf + n, 2 - n);  // what is left of the chunk's end
        }
        if (static_cast<std::size_t>(r) < whole) {  // the socket is full
            k.sent_ahead = at;
            return false;
        }
    }
    k.sent_ahead = 0;
    return true;
}

// The write callback of a to_socket transfer.
std::size_t on_write_to_sink(HttpTransfer::State* s, char* data, std::size_t len) {
    const bool held = !s->sink || s->sink->failure;
    std::function<void()> w;
    {
        std::lock_guard lock(s->m);
        if (s->cancelled) return 0;
        s->last_activity = Clock::now();
        if (!s->head_ready) {
            s->make_head_ready();
            w = s->bump();
        }
        if (held && len > 0) s->paused = true;
    }
    if (w) w();
    if (len == 0) return 0;
    // No socket yet (or a broken one the loop is about to end): curl holds
    // the bytes until send_body_to gives one.
    if (held) return CURL_WRITEFUNC_PAUSE;
    SocketSink& k = *s->sink;
    if (k.inspected_ahead < len && k.spec.inspect)
        k.spec.inspect(std::string_view(data + k.inspected_ahead, len - k.inspected_ahead));
    k.inspected_ahead = std::max(k.inspected_ahead, len);
    if (!send_to_sink(k, data, len)) {
        // Waits for the socket to drain (the loop polls it) or for the loop to end a failed one.
        k.waiting = !k.failure;
        std::lock_guard lock(s->m);
        s->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    k.inspected_ahead -= len;
    return len;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<HttpTransfer::State*>(user);
    const std::size_t len = size * count;
    if (s->to_socket) return on_write_to_sink(s, data, len);
    std::size_t taken = len;
    std::function<void()> w;
    {
        std::lock_guard lock(s->m);
        if (s->cancelled) return 0;
        s->last_activity = Clock::now();
        bool wake = false;
        if (!s->head_ready) {
            s->make_head_ready();
            wake = true;
        }
        if (s->queued >= s->max_queued) {
            // The reader has bytes to take; it resumes the transfer when it does.
            s->paused = true;
            taken = CURL_WRITEFUNC_PAUSE;
        } else {
            s->chunks.emplace_back(data, len);
            s->queued += len;
            // Small pieces are handed over in batches: the loop wakes the
            // reader after each round (flush_readers) instead of per piece.
            wake = wake || s->queued >= kWakeBytes;
        }
        if (wake) w = s->bump();
    }
    if (w) w();
    return taken;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : loop_(std::make_shared<Loop>()) {
    global_init();
    loop_->options = options;
    loop_->multi = curl_multi_init();
    loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
}

void HttpClient::shutdown() {
    {
        std::lock_guard lock(loop_->m);
        loop_->stopping = true;
    }
    curl_multi_wakeup(loop_->multi);
    if (loop_->thread.joinable() && loop_->thread.get_id() != std::this_thread::get_id()) loop_->thread.join();
}

HttpClient::~HttpClient() {
    shutdown();
    curl_multi_cleanup(loop_->multi);
    loop_->multi = nullptr;
}

std::unique_ptr<HttpTransfer> HttpClient::get(HttpRequest request) {
    auto state = std::make_shared<HttpTransfer::State>();
    state->max_queued = loop_->options.max_queued_bytes;
    state->follow_redirects = loop_->options.follow_redirects;
    state->to_socket = request.to_socket;
    auto fail = [&](std::string text) {
        state->done = true;
        state->error = std::move(text);
        return std::make_unique<HttpTransfer>(loop_, state);
    };
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name) || !valid_header_value(value)) {
            curl_slist_free_all(list);
            return fail("invalid request header");
        }
        // "Name;" is curl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    curl_slist* pinned = nullptr;
    if (!request.pinned_addresses.empty()) {
        auto pin = pin_url(request.url, request.pinned_addresses);
        if (!pin) {
            curl_slist_free_all(list);
            return fail(pin.error());
        }
        request.url = std::move(pin->url);
        if (!pin->entry.empty()) pinned = curl_slist_append(nullptr, pin->entry.c_str());
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
        curl_slist_free_all(list);
        curl_slist_free_all(pinned);
        return fail("failed to create a transfer");
    }
    const auto& o = loop_->options;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, o.max_redirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, o.idle_connection_seconds);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (o.direct) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
    if (pinned) curl_easy_setopt(easy, CURLOPT_RESOLVE, pinned);
    state->easy = easy;
    state->request_headers = list;
    state->pinned = pinned;
    state->last_activity = Clock::now();
    auto* loop = loop_.get();
    const bool posted = loop_->post([loop, state, easy] {
        {
            std::lock_guard lock(state->m);
            if (state->cancelled) {
                state->easy = nullptr;
                curl_easy_cleanup(easy);
                curl_slist_free_all(std::exchange(state->request_headers, nullptr));
                curl_slist_free_all(std::exchange(state->pinned, nullptr));
                return;
            }
            state->last_activity = Clock::now();
            state->started = state->last_activity;
        }
        loop->active.emplace(easy, state);
        curl_multi_add_handle(loop->multi, easy);
    });
    if (!posted) {
        curl_easy_cleanup(easy);
        curl_slist_free_all(list);
        curl_slist_free_all(pinned);
        state->easy = nullptr;
        state->request_headers = nullptr;
        state->pinned = nullptr;
        return fail("client shut down");
    }
    return std::make_unique<HttpTransfer>(loop_, state);
}

// ---------------------------------------------------------------------------

HttpTransfer::HttpTransfer(std::shared_ptr<HttpClient::Loop> loop, std::shared_ptr<State> state)
    : loop_(std::move(loop)), state_(std::move(state)) {}

HttpTransfer::~HttpTransfer() { cancel(); }

void HttpTransfer::cancel() {
    std::function<void()> w;
    {
        std::lock_guard lock(state_->m);
        if (state_->cancelled || state_->done) return;
        state_->cancelled = true;
        w = state_->bump();
    }
    if (w) w();
    auto* loop = loop_.get();
    loop_->post([loop, state = state_] {
        CURL* easy;
        {
            std::lock_guard lock(state->m);
            easy = state->easy;
        }
        if (easy) loop->finish(easy, std::string("cancelled"));
    });
}

boost::asio::awaitable<void> HttpTransfer::wait(std::uint64_t generation) {
    // The initiation captures only trivially destructible values: the frame's
    // own `state` keeps the transfer state alive while the coroutine waits.
    auto state = state_;
    State* s = state.get();
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [s, generation](auto handler) {
            auto ex = boost::asio::get_associated_executor(handler);
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void()> fire = [h, ex] { boost::asio::post(ex, [h]() mutable { std::move (*h)(); }); };
            std::unique_lock lock(s->m);
            if (s->generation != generation) {
                lock.unlock();
                fire();
                return;
            }
            s->waiter = std::move(fire);
        },
        boost::asio::use_awaitable);
}

boost::asio::awaitable<std::expected<std::uint64_t, std::string>> HttpTransfer::send_body_to(BodySink spec) {
    if (!state_->to_socket) co_return std::unexpected(std::string("the request was not made with to_socket"));
    auto sink = std::make_shared<std::unique_ptr<SocketSink>>(std::make_unique<SocketSink>());
    (*sink)->fd = ::fcntl(spec.socket, F_DUPFD_CLOEXEC, 0);
    if ((*sink)->fd < 0) {
        const int e = errno;
        cancel();
        co_return std::unexpected("client write failed: " + errno_text(e));
    }
    // The cork gathers each round's pieces; at the uncork the tail must go
    // at once, not wait for the peer's (delayed) acknowledgement.
    int on = 1;
    ::setsockopt((*sink)->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    (*sink)->spec = std::move(spec);
    auto* loop = loop_.get();
    loop_->post([loop, state = state_, sink] {
        CURL* easy;
        {
            std::lock_guard lock(state->m);
            easy = state->easy;
        }
        // A transfer that ended (or was never added) has no more body to send.
        if (!easy || !loop->active.count(easy)) return;
        state->sink = std::move(*sink);
        loop->resume(easy);
    });
    for (;;) {
        std::uint64_t g;
        {
            std::lock_guard lock(state_->m);
            if (state_->done) {
                if (state_->error) co_return std::unexpected(*state_->error);
                co_return state_->sink_sent;
            }
            if (state_->cancelled) co_return std::unexpected(std::string("cancelled"));
            g = state_->generation;
        }
        co_await wait(g);
    }
}

boost::asio::awaitable<std::expected<HttpResponseHead, std::string>> HttpTransfer::head() {
    for (;;) {
        std::uint64_t g;
        {
            std::lock_guard lock(state_->m);
            if (state_->head_ready) co_return state_->head;
            if (state_->cancelled) co_return std::unexpected(std::string("cancelled"));
            if (state_->done) co_return std::unexpected(state_->error.value_or("no response"));
            g = state_->generation;
        }
        co_await wait(g);
    }
}

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> HttpTransfer::read() {
    for (;;) {
        std::uint64_t g;
        std::vector<std::string> out;
        bool resume = false;
        {
            std::lock_guard lock(state_->m);
            if (!state_->chunks.empty()) {
                out.reserve(state_->chunks.size());
                for (auto& c : state_->chunks) out.push_back(std::move(c));
                state_->chunks.clear();
                state_->queued = 0;
                resume = std::exchange(state_->paused, false);
            } else if (state_->cancelled) {
                co_return std::unexpected(std::string("cancelled"));
            } else if (state_->done) {
                if (state_->error) co_return std::unexpected(*state_->error);
                co_return out;
            }
            g = state_->generation;
        }
        if (!out.empty()) {
            if (resume) {
                auto* loop = loop_.get();
                loop_->post([loop, state = state_] {
                    CURL* easy;
                    {
                        std::lock_guard lock(state->m);
                        easy = state->easy;
                        state->last_activity = Clock::now();
                    }
                    if (easy && loop->active.count(easy)) curl_easy_pause(easy, CURLPAUSE_CONT);
                });
            }
            co_return out;
        }
        co_await wait(g);
    }
}

}  // namespace tolva::net
