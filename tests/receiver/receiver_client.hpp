// A plain HTTP/1.1 and WebSocket client for the receiver tests: requests are
// written byte for byte (so a test can repeat a header or leave one out) and
// answers read with Beast's parser.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::test {

namespace rasio = boost::asio;
namespace rbeast = boost::beast;
namespace rhttp = rbeast::http;

struct HttpAnswer {
    int status = 0;
    std::string body;
    rhttp::response<rhttp::string_body> raw;
    std::string header(const std::string& name) const {
        auto it = raw.find(name);
        return it == raw.end() ? std::string() : std::string(it->value());
    }
};

inline rasio::io_context& test_io() {
    static rasio::io_context io;
    return io;
}

// `source`, when given, is the local address the connection comes from: any
// 127.x address of the namespace's loopback stands for another device.
inline rasio::ip::tcp::socket connect_to(std::uint16_t port, const std::string& address = "127.0.0.1",
                                         const std::string& source = {}) {
    rasio::ip::tcp::socket s(test_io());
    if (!source.empty()) {
        s.open(rasio::ip::tcp::v4());
        s.bind({rasio::ip::make_address(source), 0});
    }
    s.connect({rasio::ip::make_address(address), port});
    return s;
}

// Sends `head` (request line and headers, without the blank line) and `body`.
inline HttpAnswer raw_request(std::uint16_t port, const std::string& head, const std::string& body = {},
                              bool head_method = false) {
    auto s = connect_to(port);
    std::string out = head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (body.empty() && head.rfind("GET", 0) == 0) out = head + "\r\n\r\n";
    rbeast::error_code ec;
    rasio::write(s, rasio::buffer(out), ec);
    rbeast::flat_buffer buf;
    rhttp::response_parser<rhttp::string_body> p;
    p.skip(head_method);
    p.body_limit(1 << 24);
    rhttp::read(s, buf, p, ec);
    HttpAnswer a;
    if (ec) return a;
    a.raw = p.release();
    a.status = a.raw.result_int();
    a.body = a.raw.body();
    return a;
}

inline HttpAnswer request(std::uint16_t port, const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::vector<std::string>& headers = {},
                          const std::string& source = {}) {
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port);
    for (const auto& h : headers) head += "\r\n" + h;
    if (method != "GET" || !body.empty() || !source.empty()) {
        auto s = connect_to(port, "127.0.0.1", source);
        std::string out = head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        rbeast::error_code ec;
        rasio::write(s, rasio::buffer(out), ec);
        rbeast::flat_buffer buf;
        rhttp::response_parser<rhttp::string_body> p;
        p.skip(method == "HEAD");
        p.body_limit(1 << 24);
        rhttp::read(s, buf, p, ec);
        HttpAnswer a;
        if (ec) return a;
        a.raw = p.release();
        a.status = a.raw.result_int();
        a.body = a.raw.body();
        return a;
    }
    return raw_request(port, head, {}, method == "HEAD");
}

// Another program's listener on the port; not inherited by the bridge.
inline rasio::ip::tcp::acceptor listen_on(std::uint16_t port) {
    rasio::ip::tcp::acceptor a(test_io(), {rasio::ip::address_v4::any(), port});
    ::fcntl(a.native_handle(), F_SETFD, FD_CLOEXEC);
    return a;
}

using WebSocket = rbeast::websocket::stream<rasio::ip::tcp::socket>;

// Writes `raw` (a whole request, or any bytes) from `source` and reads one
// answer, everything within `limit`; status 0 when no complete answer came.
inline HttpAnswer timed_exchange(std::uint16_t port, const std::string& raw, std::chrono::milliseconds limit,
                                 const std::string& source = "127.0.0.1") {
    rasio::io_context io;
    rbeast::tcp_stream s(io);
    rbeast::error_code ec;
    s.socket().open(rasio::ip::tcp::v4(), ec);
    if (!ec) s.socket().bind({rasio::ip::make_address(source), 0}, ec);
    HttpAnswer a;
    if (ec) return a;
    rbeast::flat_buffer buf;
    rhttp::response_parser<rhttp::string_body> p;
    p.body_limit(1 << 24);
    s.expires_after(limit);
    s.async_connect({rasio::ip::make_address("127.0.0.1"), port}, [&](rbeast::error_code e) {
        if (e) return;
        rasio::async_write(s, rasio::buffer(raw), [&](rbeast::error_code, std::size_t) {
            // A refused connection is answered before its request is read: read even after a failed write.
            rhttp::async_read(s, buf, p, [&](rbeast::error_code e3, std::size_t) {
                if (e3) return;
                a.raw = p.release();
                a.status = a.raw.result_int();
                a.body = a.raw.body();
            });
        });
    });
    io.run();
    return a;
}

inline std::string get_head(std::uint16_t port, const std::string& target, const std::vector<std::string>& headers = {}) {
    std::string out = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    return out + "\r\n";
}

// A plain POSIX connection from `source`, for tests that hold many at once
// and wait on them with deadlines.
class RawConnection {
public:
    RawConnection(const std::string& source, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
    }
    RawConnection(RawConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    RawConnection& operator=(RawConnection&&) = delete;
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes) {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What the peer sends until it closes (then `closed` is set) or `limit` passes.
    std::string read_to_end(std::chrono::milliseconds limit) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (fd_ >= 0 && !closed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) closed = true;
            else got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }
    bool closed = false;

private:
    int fd_ = -1;
};

// Whether the bytes are the receiver's "busy" answer.
inline bool is_busy_answer(const std::string& bytes) {
    return bytes.rfind("HTTP/1.1 503", 0) == 0 && bytes.find("\r\nRetry-After: ") != std::string::npos;
}

// A WebSocket client on the caller's io_context whose every wait ends after a limit.
class EventsClient {
public:
    explicit EventsClient(rasio::io_context& io) : io_(io), ws_(io) {}
    // Connects from `source` and opens the target; false when that did not finish in time.
    bool open(std::uint16_t port, const std::string& target, std::chrono::milliseconds limit,
              const std::string& source = "127.0.0.1") {
        auto& tcp = rbeast::get_lowest_layer(ws_);
        rbeast::error_code ec;
        tcp.socket().open(rasio::ip::tcp::v4(), ec);
        if (!ec) tcp.socket().bind({rasio::ip::make_address(source), 0}, ec);
        if (ec) return false;
        bool done = false;
        tcp.expires_after(limit);
        tcp.async_connect({rasio::ip::make_address("127.0.0.1"), port}, [&, port, target](rbeast::error_code e) {
            if (e) return;
            ws_.async_handshake("127.0.0.1:" + std::to_string(port), target, [&](rbeast::error_code e2) {
                done = !e2;
            });
        });
        io_.restart();
        io_.run();
        tcp.expires_never();
        return done;
    }
    // The next text frame; none with `error` set when the socket ended (a Close
    // frame gives websocket::error::closed) or nothing came within `limit`.
    std::optional<std::string> next(std::chrono::milliseconds limit) {
        std::optional<std::string> text;
        bool finished = false;
        rbeast::flat_buffer buf;
        ws_.async_read(buf, [&](rbeast::error_code e, std::size_t) {
            finished = true;
            error = e;
            if (!e) text = rbeast::buffers_to_string(buf.data());
        });
        io_.restart();
        io_.run_for(limit);
        if (!finished) {
            rbeast::get_lowest_layer(ws_).cancel();
            io_.restart();
            io_.run();
            error = rbeast::error::timeout;
        }
        return text;
    }
    rbeast::error_code error;

private:
    rasio::io_context& io_;
    rbeast::websocket::stream<rbeast::tcp_stream> ws_;
};

}  // namespace tolva::test
