// The loopback HTTP server both media-tool proxies run: Beast on 127.0.0.1
// with a port the system picks, the program's accept loop with a strand per
// connection, one request per connection (answers end with the connection
// closed), and the rules their routes share: the byte-exact Host check and
// the CORS answers. Every wait of a connection ends on its timeout, on the
// peer going away or on the server's stop.
#pragma once

#include "media_tool/core.hpp"
#include "media_tool/request_head.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::media_tool {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One accepted connection as its route sees it. Every member runs on the
// connection's strand (the route's coroutine), except `waker`'s function.
class Connection {
public:
    struct Impl;
    explicit Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

    // Writes the status line, the headers and "Connection: close".
    boost::asio::awaitable<bool> send_head(int status, const Headers& headers);
    boost::asio::awaitable<bool> send_body(std::string_view bytes);
    // A plain-text answer with its length; `cors` adds Access-Control-Allow-Origin "*".
    boost::asio::awaitable<void> send_text(int status, std::string_view body, bool cors = true);
    // The server's own answer for requests outside the routes: no CORS, no body.
    boost::asio::awaitable<void> send_default(int status, std::optional<std::string_view> allow = std::nullopt);
    // True once the peer closed its side or reset the connection, or the server stopped.
    bool peer_gone() const;
    // Waits at most `limit`; ends early when the waker is called, the peer
    // goes or the server stops.
    boost::asio::awaitable<void> wait(std::chrono::milliseconds limit);
    // Ends a `wait` from any thread; does nothing once the connection is gone.
    std::function<void()> waker() const;

    // Runs a function on the connection's strand when the peer goes (at once
    // when it already has), for as long as the hook lives.
    class PeerGoneHook {
    public:
        PeerGoneHook(std::shared_ptr<Impl> impl, std::function<void()> f);
        ~PeerGoneHook();
        PeerGoneHook(const PeerGoneHook&) = delete;
        PeerGoneHook& operator=(const PeerGoneHook&) = delete;

    private:
        std::shared_ptr<Impl> impl_;
    };
    PeerGoneHook on_peer_gone(std::function<void()> f) { return PeerGoneHook(impl_, std::move(f)); }

private:
    std::shared_ptr<Impl> impl_;
};

struct ServerOptions {
    // The request head must arrive whole this soon after the connection opened.
    std::chrono::milliseconds request_timeout{30'000};
    // A write that makes no progress for this long ends the connection.
    std::chrono::milliseconds write_timeout{2'760'000};
};

class LoopbackServer {
public:
    // A route: runs on the connection's strand, answers through the connection.
    using Handler = std::function<boost::asio::awaitable<void>(const Request&, Connection&)>;
    // Binds 127.0.0.1:0 and starts accepting on `io`; the error is the system's text.
    static std::expected<std::shared_ptr<LoopbackServer>, std::string> start(boost::asio::io_context& io,
                                                                             Handler handler, std::string log_tag,
                                                                             ServerOptions options = {});
    ~LoopbackServer();  // stops
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Stops accepting and ends open connections.
    void stop();

    struct Impl;

private:
    explicit LoopbackServer(std::shared_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}
    std::shared_ptr<Impl> impl_;
    std::uint16_t port_;
};

// The write timeout of both proxies' servers: longer than the stalled-client
// rule, so a paused player meets that rule first.
std::chrono::milliseconds write_timeout_for(const Limits& limits);

// A proxy's routes: one request, with the port its server listens on (the
// Host check wants it).
using ProxyRoute = std::function<boost::asio::awaitable<void>(const Request&, Connection&, std::uint16_t port)>;

// Starts a proxy's server: the write timeout for `limits`, every request
// handed to `route`.
std::expected<std::shared_ptr<LoopbackServer>, std::string> start_proxy_server(boost::asio::io_context& io,
                                                                               const Limits& limits,
                                                                               std::string log_tag, ProxyRoute route);

// A proxy state's server: started on first use, kept for the program's life,
// stopped when the state goes.
class ServerSlot {
public:
    using Start = std::function<std::expected<std::shared_ptr<LoopbackServer>, std::string>()>;
    ServerSlot() = default;
    ~ServerSlot();
    ServerSlot(const ServerSlot&) = delete;
    ServerSlot& operator=(const ServerSlot&) = delete;

    // The running server's port, or 0.
    std::uint16_t port() const;
    // The running server's port, or the port of one `start` starts (outside
    // the lock); of two started at once the first stored is kept and the
    // other stops as it is dropped.
    std::expected<std::uint16_t, std::string> ensure(const Start& start);

private:
    mutable std::mutex m_;
    std::shared_ptr<LoopbackServer> server_;
};

// Answers OPTIONS on a stream route: 204, CORS and the allowed methods.
boost::asio::awaitable<void> send_preflight(Connection& c);

// The still-encoded session segment of a playback path "/live/<segment>"
// (one non-empty segment); none for any other path.
std::optional<std::string_view> live_segment(std::string_view path);

// The checks of a session route once its path matched and its preflight (if
// any) was answered, in this order: another method than GET gets a 405 with
// `allow`, a segment that does not decode a 400, a Host other than
// "127.0.0.1:<port>" a 403 "forbidden". Gives the decoded session id when
// the request goes on.
boost::asio::awaitable<std::optional<std::string>> accept_session_request(const Request& req, Connection& c,
                                                                          std::string_view segment,
                                                                          std::string_view allow, std::uint16_t port);

// The checks of the playback route "/live/<segment>" once its path matched,
// the same in both proxies: OPTIONS gets the preflight, any other request the
// checks above with "GET, OPTIONS" allowed.
boost::asio::awaitable<std::optional<std::string>> accept_playback_request(const Request& req, Connection& c,
                                                                           std::string_view segment,
                                                                           std::uint16_t port);

// The playback answer: 200 "video/mp2t" with CORS, then the channel's chunks
// until its senders are gone or the client leaves; the receiver is closed at
// the end, so the tool's output pump sees the client gone.
boost::asio::awaitable<void> stream_playback(Connection& c, ChunkChannel& channel);

}  // namespace tolva::media_tool
