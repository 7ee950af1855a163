/*
 * Serves local files over loopback HTTP with Asio coroutines. One coroutine accepts connections
 * and starts another for each, which reads requests in turn and answers them until the peer, an
 * error or a timeout ends it. The address prefix is tested first, then the file is opened on the
 * blocking pool, and the head and the bytes are written back on the connection. The coroutines
 * hold the server by shared pointer, so it lives while they run; the list of connections exists so
 * that stopping can close them.
 */
#include "host/plugins/common/asset_server.hpp"

#include "host/plugins/common/asset_file.hpp"
#include "net/file_send.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <vector>

namespace tolva::host::plugins {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Covers the wait for a request and the reading of it, so a kept-alive connection that stays
// silent this long is closed.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
// A media element may stop reading while its buffer is full.
constexpr auto kWriteTimeout = std::chrono::minutes(5);
// The only page origin that may read answers through fetch().
constexpr std::string_view kPageOrigin = "tolva://localhost";

auto log() {
    return shell::logger("app_lib::host");
}

// Joins the differences of all bytes instead of returning at the first one, so the time taken does
// not tell how much of the token matched. Only a different length ends it early.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

using Opened = std::expected<AssetAnswer, AssetRefusal>;

class AssetServerImpl final : public AssetServer, public std::enable_shared_from_this<AssetServerImpl> {
public:
    // The io_context and the pool are kept by reference and must outlive the server. The token is
    // drawn once here and holds for the server's whole life.
    AssetServerImpl(asio::io_context& io, asio::thread_pool& blocking, Variables variables)
        : io_(io), blocking_(blocking), variables_(std::move(variables)), acceptor_(io), token_(shell::random_token()) {}

    // Each step runs only if the one before it succeeded, so ec holds the first failure. This
    // cannot be done in the constructor: shared_from_this needs an object already owned by a
    // shared_ptr.
    std::expected<void, std::string> listen() {
        beast::error_code ec;
        const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(at.protocol(), ec);
        if (!ec) acceptor_.bind(at, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return std::unexpected("cannot listen on 127.0.0.1: " + ec.message());
        // Port 0 in the bind lets the system choose, so the real port is known only now. The
        // address must be complete before the accept loop starts, because answer() cuts its prefix
        // out of it.
        base_ = "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/" + token_ + "/";
        asio::co_spawn(io_, accept_loop(shared_from_this()), asio::detached);
        return {};
    }

    const std::string& base() const override { return base_; }

    void stop() override {
        // The work is posted to the io_context, where the coroutines run, and the captured pointer
        // keeps the server alive until it is done. Closing the acceptor ends accept_loop; closing
        // the sockets makes pending reads and writes fail, which ends each serve().
        asio::post(io_, [self = shared_from_this()] {
            beast::error_code ec;
            self->acceptor_.close(ec);
            std::lock_guard lock(self->mutex_);
            for (auto& w : self->connections_)
                if (auto s = w.lock()) s->socket().close(ec);
            self->connections_.clear();
        });
    }

private:
    static asio::awaitable<void> accept_loop(std::shared_ptr<AssetServerImpl> self) {
        for (;;) {
            auto [ec, socket] = co_await self->acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                // A closed acceptor means stop() was called. Other accept errors concern a single
                // attempt, so the loop goes on.
                if (!self->acceptor_.is_open()) co_return;
                continue;
            }
            asio::co_spawn(self->io_, serve(self, std::move(socket)), asio::detached);
        }
    }

    // Lets scripts of the page origin read the answer. Without the exposed names fetch() would
    // hide Content-Range from them. Error texts and the 416 answer carry these headers too.
    static void set_cors(http::response_header<>& h) {
        h.set(http::field::access_control_allow_origin, kPageOrigin);
        h.set(http::field::access_control_expose_headers, "Content-Range, Content-Length, Accept-Ranges");
        h.set(http::field::vary, "Origin");
    }

    static http::response_header<> text_head(http::status status, std::size_t length) {
        http::response_header<> h;
        h.result(status);
        h.set(http::field::content_type, "text/plain; charset=utf-8");
        h.set(http::field::content_length, std::to_string(length));
        return h;
    }

    static asio::awaitable<void> serve(std::shared_ptr<AssetServerImpl> self, tcp::socket socket) {
        auto stream_ptr = std::make_shared<beast::tcp_stream>(std::move(socket));
        {
            std::lock_guard lock(self->mutex_);
            // The list holds weak pointers, so it does not prolong a connection. Entries of
            // finished ones are dropped whenever a new one arrives, which keeps the list from
            // growing without end.
            std::erase_if(self->connections_, [](const auto& w) { return w.expired(); });
            self->connections_.push_back(stream_ptr);
        }
        beast::tcp_stream& stream = *stream_ptr;
        // The buffer outlives the loop's passes because a read may already have taken in the start
        // of the next request. The parser is made anew each time, as it can take only one message.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::empty_body> parser;
            parser.header_limit(16 * 1024);
            // GET, HEAD and OPTIONS need no body here; a request that brings one fails in the read
            // and ends the connection.
            parser.body_limit(0);
            stream.expires_after(kIdleTimeout);
            auto [rec, rn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (rec) break;
            const auto req = parser.release();
            const bool keep = co_await self->answer(stream, req);
            if (!keep || !req.keep_alive()) break;
        }
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.close();
    }

    // Writes one answer; false when the connection cannot carry another.
    asio::awaitable<bool> answer(beast::tcp_stream& stream, const http::request<http::empty_body>& req) {
        // The preflight a browser sends before a cross-origin fetch. It is answered from the
        // method alone, without looking at the path or opening a file.
        if (req.method() == http::verb::options) {
            http::response_header<> h;
            h.result(http::status::no_content);
            set_cors(h);
            h.set(http::field::access_control_allow_methods, "GET, HEAD");
            h.set(http::field::access_control_allow_headers, "Range");
            co_return co_await write_head(stream, req, h, {});
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            co_return co_await send_text(stream, req, http::status::method_not_allowed, "method not allowed");
        // "/<token>/<encoded path>", without query.
        std::string_view target = req.target();
        // With no query or fragment the search gives npos, and substr then keeps the whole target.
        target = target.substr(0, target.find_first_of("?#"));
        const std::string_view prefix = std::string_view(base_).substr(base_.find('/', 7));
        if (target.size() < prefix.size() || !same_text(target.substr(0, prefix.size()), prefix))
            co_return co_await send_text(stream, req, http::status::not_found, "not found");

        std::optional<std::string> range;
        if (auto r = req.find(http::field::range); r != req.end()) range = std::string(r->value());
        const std::string encoded(target.substr(prefix.size()));
        // Runs on a pool thread and captures locals by reference; that holds because this
        // coroutine stays suspended, with its frame intact, until the result is back.
        auto open = [this, &encoded, &range]() -> Opened {
            try {
                // An exception, from the variables callback for example, becomes a refusal here,
                // so it is logged and answered like the other failures.
                return open_asset_file(variables_(), encoded, range);
            } catch (const std::exception& e) {
                return std::unexpected(AssetRefusal{false, std::string("asset request failed: ") + e.what()});
            }
        };
        Opened opened = co_await net::on_pool<Opened>(blocking_, open);
        if (!opened) {
            // The path and the cause stay in the log. The client learns only 403 for a scope
            // refusal or 404 for the rest.
            log()->error("{}", opened.error().text);
            co_return co_await send_text(stream, req, opened.error().scope ? http::status::forbidden : http::status::not_found,
                                    opened.error().scope ? "forbidden" : "not found");
        }
        AssetAnswer& a = *opened;
        http::response_header<> h;
        h.result(static_cast<http::status>(a.status));
        set_cors(h);
        h.set(http::field::accept_ranges, "bytes");
        if (a.status != 416) h.set(http::field::content_type, a.media_type);
        if (!a.content_range.empty()) h.set(http::field::content_range, a.content_range);
        // For bytes 100-199 of a 1000-byte file the status is 206, the length 100 and the range
        // "bytes 100-199/1000". A 416 answer has length 0 and so ends after its head.
        h.set(http::field::content_length, std::to_string(a.length));
        if (!co_await write_head(stream, req, h, {})) co_return false;
        // HEAD gets the same headers as GET, including the full length, but no bytes. The open
        // file is closed when `opened` goes out of scope.
        if (req.method() == http::verb::head || a.length == 0) co_return true;
        co_return co_await send_file(stream, a);
    }

    static asio::awaitable<bool> send_text(beast::tcp_stream& stream, const http::request<http::empty_body>& req,
                                           http::status status, std::string_view body) {
        // The length is taken before the body is emptied for HEAD, so both methods announce the
        // same Content-Length.
        auto h = text_head(status, body.size());
        set_cors(h);
        if (req.method() == http::verb::head) body = {};
        co_return co_await write_head(stream, req, h, body);
    }

    // Sends the head, then the body if there is one. The header fields are moved out of `h`, so
    // the caller must not use it afterwards. Content-Length must already be set; only the version
    // and the keep-alive state are filled in from the request.
    static asio::awaitable<bool> write_head(beast::tcp_stream& stream, const http::request<http::empty_body>& req,
                                            http::response_header<>& h, std::string_view body) {
        h.version(req.version());
        http::response<http::empty_body> res(std::move(h));
        res.keep_alive(req.keep_alive());
        http::response_serializer<http::empty_body> sr(res);
        stream.expires_after(kWriteTimeout);
        auto [ec, n] = co_await http::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return false;
        if (!body.empty()) {
            auto [bec, bn] = co_await asio::async_write(stream, asio::buffer(body.data(), body.size()),
                                                         asio::as_tuple(asio::use_awaitable));
            if (bec) co_return false;
        }
        co_return true;
    }

    // The span straight from the page cache to the socket.
    static asio::awaitable<bool> send_file(beast::tcp_stream& stream, AssetAnswer& a) {
        const auto end = co_await net::send_file_span(stream.socket(), a.file.get(), a.start, a.length, kWriteTimeout);
        // Anything but a complete send gives false: the head has promised a.length bytes, so after
        // a short body the client could not tell where the next answer begins.
        co_return end == net::FileSendEnd::sent;
    }

    asio::io_context& io_;
    asio::thread_pool& blocking_;
    Variables variables_;
    tcp::acceptor acceptor_;
    std::string token_;
    // Set once in listen() before any coroutine starts and only read after that, so it needs no
    // lock.
    std::string base_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<beast::tcp_stream>> connections_;
};

}  // namespace

std::expected<std::shared_ptr<AssetServer>, std::string> AssetServer::start(asio::io_context& io,
                                                                            asio::thread_pool& blocking,
                                                                            Variables variables) {
    // The object must be created by make_shared for listen() to work. If listening fails, no
    // coroutine has been started and the server is destroyed on return.
    auto server = std::make_shared<AssetServerImpl>(io, blocking, std::move(variables));
    if (auto r = server->listen(); !r) return std::unexpected(r.error());
    return server;
}

}  // namespace tolva::host::plugins
