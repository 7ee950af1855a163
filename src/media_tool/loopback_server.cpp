#include "media_tool/loopback_server.hpp"

#include "net/accept_loop.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <atomic>

namespace tolva::media_tool {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Failures come back as an error code in the tuple, not as an exception, so a timeout or a
// cancelled wait is an ordinary result.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::string reason(int status) {
    const auto r = http::obsolete_reason(static_cast<http::status>(status));
    return r.empty() ? std::string("Unknown") : std::string(r);
}

// Both proxies' servers log under one name; the tag tells them apart.
void warn(const std::string& tag, const std::string& text) {
    shell::logger("app_lib::audio_proxy")->warn("{} {}", tag, text);
}

}  // namespace

// Shared by the serving coroutine, its Connection, the peer watcher and any PeerGoneHook; the
// server's list holds it weakly. The timer takes the stream's executor, so its waits finish on the
// same strand.
struct Connection::Impl {
    Impl(tcp::socket socket, std::chrono::milliseconds write_timeout)
        : stream(std::move(socket)), timer(stream.get_executor()), write_timeout(write_timeout) {}

    // On the strand: the peer went (or the server stopped). Wakes a wait and
    // runs the hook once.
    void mark_gone() {
        gone = true;
        timer.cancel();
        // The hook is moved out before it runs, so a second mark_gone, as when the watcher's read
        // fails after close(), finds nothing to run.
        if (auto hook = std::exchange(gone_hook, nullptr)) hook();
    }
    // Closing makes pending reads and writes finish with an error. The result of the close itself
    // is dropped, since mark_gone must follow either way.
    void close() {
        beast::error_code ec;
        stream.socket().close(ec);
        mark_gone();
    }

    beast::tcp_stream stream;
    asio::steady_timer timer;
    std::chrono::milliseconds write_timeout;
    bool gone = false;
    std::function<void()> gone_hook;
};

asio::awaitable<bool> Connection::send_body(std::string_view bytes) {
    if (bytes.empty()) co_return true;
    // The deadline covers the whole of `bytes`, not each partial write. When it passes, the stream
    // closes the socket and the write ends with an error, which the caller sees as false.
    impl_->stream.expires_after(impl_->write_timeout);
    auto [ec, n] = co_await asio::async_write(impl_->stream, asio::buffer(bytes.data(), bytes.size()), tuple_awaitable);
    // Cleared so that idle time before the next write does not count against the deadline.
    impl_->stream.expires_never();
    co_return !ec;
}

// Names and values are copied in as they are, so they must hold no line breaks. `head` lives in
// this coroutine's frame until the write is done, which the view passed to send_body needs.
asio::awaitable<bool> Connection::send_head(int status, const Headers& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
    head += "Connection: close\r\n\r\n";
    co_return co_await send_body(head);
}

// `body` is only viewed, so its bytes must stay valid until this coroutine ends. Nothing more is
// written when the head fails.
asio::awaitable<void> Connection::send_text(int status, std::string_view body, bool cors) {
    Headers h;
    if (cors) h.emplace_back("Access-Control-Allow-Origin", "*");
    h.emplace_back("Content-Type", "text/plain; charset=utf-8");
    h.emplace_back("Content-Length", std::to_string(body.size()));
    if (co_await send_head(status, h)) co_await send_body(body);
}

asio::awaitable<void> Connection::send_default(int status, std::optional<std::string_view> allow) {
    Headers h;
    if (allow) h.emplace_back("Allow", std::string(*allow));
    h.emplace_back("Content-Length", "0");
    co_await send_head(status, h);
}

bool Connection::peer_gone() const { return impl_->gone; }

asio::awaitable<void> Connection::wait(std::chrono::milliseconds limit) {
    // mark_gone cancels only a wait already pending, so one started after it would last the full
    // limit without this check.
    if (impl_->gone) co_return;
    impl_->timer.expires_after(limit);
    // Limit reached, woken and peer gone all look the same here; the caller has to check its own
    // condition again.
    co_await impl_->timer.async_wait(tuple_awaitable);
}

// The function holds the connection weakly, so whoever stores it does not keep the connection
// alive. The cancel is posted because the timer may only be used on the strand, and the connection
// is looked up again there as it may have ended meanwhile. A call made while no wait is pending
// has no lasting effect.
std::function<void()> Connection::waker() const {
    std::weak_ptr<Impl> weak = impl_;
    auto ex = impl_->stream.get_executor();
    return [weak, ex] {
        if (!weak.lock()) return;
        asio::post(ex, [weak] {
            if (auto c = weak.lock()) c->timer.cancel();
        });
    };
}

// There is a single hook slot, so a second PeerGoneHook on the same connection would replace the
// first. When the peer is already gone, `f` runs inside this constructor and is not stored.
Connection::PeerGoneHook::PeerGoneHook(std::shared_ptr<Impl> impl, std::function<void()> f) : impl_(std::move(impl)) {
    if (impl_->gone) f();
    else impl_->gone_hook = std::move(f);
}

// After this `f` can no longer run, so it may refer to locals that outlive the hook object.
Connection::PeerGoneHook::~PeerGoneHook() { impl_->gone_hook = nullptr; }

asio::awaitable<void> send_preflight(Connection& c) {
    const Headers h{{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Methods", "GET, OPTIONS"}};
    co_await c.send_head(204, h);
}

// "/live/abc" gives "abc", while "/live/" and "/live/a/b" give none. The split comes before
// decoding, so "/live/a%2Fb" is still one segment. The result points into `path`.
std::optional<std::string_view> live_segment(std::string_view path) {
    constexpr std::string_view kPrefix = "/live/";
    if (!path.starts_with(kPrefix) || path.size() == kPrefix.size() ||
        path.find('/', kPrefix.size()) != std::string_view::npos)
        return std::nullopt;
    return path.substr(kPrefix.size());
}

// Each failed check sends its own answer, so on an empty result the caller just returns.
asio::awaitable<std::optional<std::string>> accept_session_request(const Request& req, Connection& c,
                                                                   std::string_view segment, std::string_view allow,
                                                                   std::uint16_t port) {
    if (req.method != "GET") {
        co_await c.send_default(405, allow);
        co_return std::nullopt;
    }
    auto id = decode_segment(segment);
    if (!id) {
        co_await c.send_default(400);
        co_return std::nullopt;
    }
    // The comparison is exact: with port 8080, "localhost:8080" gets the 403 although it may name
    // the same machine.
    if (!host_is_loopback_port(req, port)) {
        co_await c.send_text(403, "forbidden");
        co_return std::nullopt;
    }
    co_return id;
}

asio::awaitable<std::optional<std::string>> accept_playback_request(const Request& req, Connection& c,
                                                                    std::string_view segment, std::uint16_t port) {
    // The preflight is answered before the segment and the Host are looked at.
    if (req.method == "OPTIONS") {
        co_await send_preflight(c);
        co_return std::nullopt;
    }
    co_return co_await accept_session_request(req, c, segment, "GET, OPTIONS", port);
}

asio::awaitable<void> stream_playback(Connection& c, ChunkChannel& channel) {
    // A destructor closes the receiver on every way out, including a failed head and an exception.
    struct CloseReceiver {
        ChunkChannel& channel;
        ~CloseReceiver() { channel.close_receiver(); }
    } closing{channel};
    // Set before the first try_receive, so a chunk queued after the channel was found empty has a
    // waker to call.
    channel.set_waker(c.waker());
    const Headers h{{"Content-Type", "video/mp2t"}, {"Access-Control-Allow-Origin", "*"}};
    // No Content-Length is sent as the size is not known; the client learns the end from the
    // connection closing.
    if (!co_await c.send_head(200, h)) co_return;
    for (;;) {
        Chunk chunk;
        const auto r = channel.try_receive(chunk);
        if (r == ChunkChannel::ReceiveResult::ended) break;
        if (r == ChunkChannel::ReceiveResult::chunk) {
            if (!co_await c.send_body(*chunk)) break;
            continue;
        }
        // Looked at only when the channel is empty; while chunks are queued, a client that left
        // shows up as a failed send_body.
        if (c.peer_gone()) break;
        // The waker ends this wait as soon as a chunk is queued; checking the
        // channel and starting the wait happen in one step of the strand, so
        // no wake-up falls between them.
        co_await c.wait(std::chrono::milliseconds(200));
    }
}

// A stalled_client of 45 minutes gives 2,700,000 + 60,000 = 2,760,000 ms, the same as the default
// in ServerOptions.
std::chrono::milliseconds write_timeout_for(const Limits& limits) {
    return limits.stalled_client + std::chrono::milliseconds(60'000);
}

// ---------------------------------------------------------------------------

struct LoopbackServer::Impl {
    Impl(asio::io_context& io, tcp::acceptor a) : io(io), acceptor(std::move(a)) {}

    asio::io_context& io;
    tcp::acceptor acceptor;  // on a strand of its own
    // Handler, tag and options are filled in before the accept coroutine is spawned and only read
    // after that, so connections on different strands use them without a lock.
    Handler handler;
    std::string tag;
    ServerOptions options;
    net::TaskCount tasks = std::make_shared<std::atomic<int>>(0);
    std::mutex connections_mutex;
    bool stopping = false;  // under connections_mutex
    // Weak, so the list keeps no finished connection alive; expired entries are swept out when the
    // next connection registers.
    std::vector<std::weak_ptr<Connection::Impl>> connections;
};

namespace {

// Bytes the peer sends after its request are read and dropped; the end of
// that stream (the peer's close or reset, or the server's stop) marks the
// connection gone.
asio::awaitable<void> watch_peer(std::shared_ptr<Connection::Impl> c) {
    char sink[1024];
    for (;;) {
        // Reads from the plain socket, so the stream's deadlines do not time this read. A write
        // that times out closes the socket, though, and so ends this read too.
        auto [ec, n] = co_await c->stream.socket().async_read_some(asio::buffer(sink), tuple_awaitable);
        if (ec) break;
    }
    c->mark_gone();
}

// Reads one request head; none when the client sent garbage (`malformed`),
// closed, was too slow or the server stopped.
asio::awaitable<std::optional<Request>> read_request(Connection::Impl& c, std::chrono::milliseconds timeout,
                                                     bool& malformed) {
    RequestHeadReader reader;
    char chunk[4096];
    // One deadline for the whole head: it is not renewed per read, so a client sending a byte at a
    // time gains no extra time.
    c.stream.expires_after(timeout);
    for (;;) {
        auto [ec, n] = co_await c.stream.async_read_some(asio::buffer(chunk), tuple_awaitable);
        if (ec) co_return std::nullopt;
        switch (reader.feed(std::string_view(chunk, n))) {
            case RequestHeadReader::State::more:
                continue;
            case RequestHeadReader::State::malformed:
                malformed = true;
                co_return std::nullopt;
            case RequestHeadReader::State::done:
                // The deadline was for the head only and must not run on into the handler's work.
                c.stream.expires_never();
                co_return reader.request();
        }
    }
}

asio::awaitable<void> serve_connection(std::shared_ptr<LoopbackServer::Impl> server, tcp::socket socket) {
    net::TaskGuard task(server->tasks);
    auto conn = std::make_shared<Connection::Impl>(std::move(socket), server->options.write_timeout);
    {
        // Registering and checking `stopping` under one lock leaves no gap: a connection either is
        // in the list that stop() takes or sees the flag and ends here.
        std::lock_guard lock(server->connections_mutex);
        if (server->stopping) co_return;
        std::erase_if(server->connections, [](const auto& w) { return w.expired(); });
        server->connections.push_back(conn);
    }
    bool malformed = false;
    const auto req = co_await read_request(*conn, server->options.request_timeout, malformed);
    Connection c(conn);
    if (!req) {
        if (malformed) co_await c.send_default(400);
    } else {
        // Started only once the head is read, since both read from the same socket. It shares the
        // strand, so the gone flag never changes in the middle of a handler's step.
        asio::co_spawn(conn->stream.get_executor(), watch_peer(conn), asio::detached);
        // A catch block cannot contain co_await, so the text is carried out of it and the 500 is
        // sent below.
        std::optional<std::string> failure;
        try {
            co_await server->handler(*req, c);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            warn(server->tag, "failed to build response: " + *failure);
            co_await c.send_text(500, "response build failed");
        }
    }
    beast::error_code ec;
    conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Also makes the watcher's read fail, which releases its share of the connection.
    conn->close();
}

asio::awaitable<void> accept_connections(std::shared_ptr<LoopbackServer::Impl> server) {
    net::AcceptOptions options;
    options.tasks = server->tasks;
    options.stopping = [server] {
        std::lock_guard lock(server->connections_mutex);
        return server->stopping;
    };
    // Out of descriptors or memory: try again shortly; anything else ends the server.
    options.on_error = [server](const boost::system::error_code& ec) {
        // stop() closing the acceptor ends the pending accept this way, so nothing is logged.
        if (ec == asio::error::operation_aborted || !server->acceptor.is_open())
            return net::AcceptStep{net::AcceptStep::stop};
        // The pause keeps the loop from spinning while descriptors or memory stay short.
        if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
            ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec.value() == ENFILE ||
            ec == asio::error::interrupted || ec == asio::error::try_again)
            return net::AcceptStep{net::AcceptStep::pause, std::chrono::milliseconds(100)};
        warn(server->tag, "server exited: " + ec.message());
        return net::AcceptStep{net::AcceptStep::stop};
    };
    auto serve = [server](tcp::socket socket) {
        // Each connection gets a coroutine on its socket's executor, so accepting goes on while it
        // is served.
        auto ex = socket.get_executor();
        asio::co_spawn(ex, serve_connection(server, std::move(socket)), asio::detached);
    };
    co_await net::run_accept_loop(server->acceptor, server->io, options, serve);
}

}  // namespace

std::expected<std::shared_ptr<LoopbackServer>, std::string> LoopbackServer::start(asio::io_context& io, Handler handler,
                                                                                  std::string tag,
                                                                                  ServerOptions options) {
    ignore_sigpipe();
    tcp::acceptor acceptor(asio::make_strand(io));
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    auto sys = [](const boost::system::error_code& e) {
        return shell::os_error_text(std::error_code(e.value(), std::system_category()));
    };
    if (acceptor.open(at.protocol(), ec); ec) return std::unexpected(sys(ec));
    if (acceptor.bind(at, ec); ec) return std::unexpected(sys(ec));
    if (acceptor.listen(64, ec); ec) return std::unexpected(sys(ec));
    // The bind asked for port 0, so the real port has to be read back.
    const auto port = acceptor.local_endpoint(ec).port();
    if (ec) return std::unexpected(sys(ec));
    auto impl = std::make_shared<Impl>(io, std::move(acceptor));
    impl->handler = std::move(handler);
    impl->tag = std::move(tag);
    impl->options = options;
    asio::co_spawn(impl->acceptor.get_executor(), accept_connections(impl), asio::detached);
    // The constructor is private, out of reach for make_shared.
    return std::shared_ptr<LoopbackServer>(new LoopbackServer(impl, port));
}

// The coroutines hold Impl and not this object, so the last owner letting go does reach this
// stop() while they still run.
LoopbackServer::~LoopbackServer() { stop(); }

// Returns without waiting for connections to end. A second call does nothing.
void LoopbackServer::stop() {
    std::vector<std::weak_ptr<Connection::Impl>> open;
    {
        std::lock_guard lock(impl_->connections_mutex);
        if (impl_->stopping) return;
        impl_->stopping = true;
        open.swap(impl_->connections);
    }
    // The acceptor is in use on its strand, so it is closed there; the captured Impl outlives this
    // object if need be.
    asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
        boost::system::error_code ec;
        impl->acceptor.close(ec);
    });
    for (auto& weak : open)
        if (auto c = weak.lock()) asio::post(c->stream.get_executor(), [c] { c->close(); });
}

std::expected<std::shared_ptr<LoopbackServer>, std::string> start_proxy_server(asio::io_context& io,
                                                                               const Limits& limits,
                                                                               std::string log_tag, ProxyRoute route) {
    ServerOptions options;
    options.write_timeout = write_timeout_for(limits);
    // The routes learn the port once the server listens.
    auto port = std::make_shared<std::atomic<std::uint16_t>>(0);
    auto started = LoopbackServer::start(
        io, [route = std::move(route), port](const Request& req, Connection& c) { return route(req, c, port->load()); },
        std::move(log_tag), options);
    if (started) port->store((*started)->port());
    return started;
}

ServerSlot::~ServerSlot() {
    std::lock_guard lock(m_);
    if (server_) server_->stop();
}

std::uint16_t ServerSlot::port() const {
    std::lock_guard lock(m_);
    return server_ ? server_->port() : 0;
}

std::expected<std::uint16_t, std::string> ServerSlot::ensure(const Start& start) {
    {
        std::lock_guard lock(m_);
        if (server_) return server_->port();
    }
    // Run without the lock, so a slow start does not block port(). A failure stores nothing, and
    // the next call tries again.
    auto started = start();
    if (!started) return std::unexpected(started.error());
    std::lock_guard lock(m_);
    // If two calls start servers on 5001 and 5002 and the first is stored, both return 5001.
    // `started` is declared before the lock, so the spare one is dropped after the lock is
    // released.
    if (!server_) server_ = std::move(*started);
    return server_->port();
}

}  // namespace tolva::media_tool
