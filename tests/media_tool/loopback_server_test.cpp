// The proxies' loopback server frame on real sockets: every wait of a
// connection ends on its timeout, on the peer leaving or on the server's stop.
#include "media_tool/loopback_server.hpp"
#include "shell/runtime.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace tolva::media_tool {
namespace {

using namespace std::chrono_literals;
using media_test::eventually;

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until the server closes; false when it did not within `limit`.
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

class Frame : public ::testing::Test {
protected:
    shell::Runtime rt{2, 2};
    std::atomic<int> ended{0};       // handlers that returned
    std::atomic<int> hooks{0};       // peer-gone hooks that ran
    std::atomic<int> write_fails{0};  // bodies that could not be written
    std::shared_ptr<LoopbackServer> server;

    void SetUp() override {
        ServerOptions options;
        options.request_timeout = 300ms;
        options.write_timeout = 300ms;
        auto started = LoopbackServer::start(
            rt.io(),
            [this](const Request& req, Connection& c) -> boost::asio::awaitable<void> { return route(req, c); },
            "[test]", options);
        ASSERT_TRUE(started) << started.error();
        server = *started;
    }
    void TearDown() override {
        if (server) server->stop();
    }

    boost::asio::awaitable<void> route(const Request& req, Connection& c) {
        const Headers h{{"Content-Type", "text/plain"}};
        co_await c.send_head(200, h);
        if (req.path == "/flood") {
            const std::string block(1 << 16, 'x');
            for (;;)
                if (!co_await c.send_body(block)) {
                    ++write_fails;
                    break;
                }
        } else {
            std::function<void()> f = [this] { ++hooks; };
            const auto hook = c.on_peer_gone(std::move(f));
            while (!c.peer_gone()) co_await c.wait(60s);
        }
        ++ended;
    }
    int open_request(const std::string& path) {
        const int fd = media_test::connect_loopback(server->port());
        send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return fd;
    }
};

TEST_F(Frame, EveryWaitEndsOnItsTimeoutThePeerOrTheStop) {
    // A head that never completes: closed after the request timeout, unanswered.
    {
        const int fd = media_test::connect_loopback(server->port());
        send_all(fd, "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        EXPECT_TRUE(closed_by_server(fd, 10s));
        ::close(fd);
        EXPECT_EQ(ended.load(), 0);
    }
    // The peer leaves while the route waits: the wait ends and the hook runs once.
    {
        const int fd = open_request("/wait");
        char buf[256];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);  // the head: the route is waiting
        ::close(fd);
        EXPECT_TRUE(eventually([&] { return ended.load() == 1; }, 10s));
        EXPECT_EQ(hooks.load(), 1);
    }
    // A client that does not read: the write gives up after the write timeout.
    {
        const int fd = open_request("/flood");
        EXPECT_TRUE(eventually([&] { return write_fails.load() == 1; }, 20s));
        EXPECT_TRUE(eventually([&] { return ended.load() == 2; }, 10s));
        ::close(fd);
    }
    // The stop ends a waiting connection and refuses new ones.
    {
        const int fd = open_request("/wait");
        char buf[256];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        const auto port = server->port();
        server->stop();
        EXPECT_TRUE(closed_by_server(fd, 10s));
        ::close(fd);
        EXPECT_TRUE(eventually([&] { return ended.load() == 3; }, 10s));
        const int late = media_test::connect_loopback(port);
        if (late >= 0) {
            send_all(late, "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_TRUE(closed_by_server(late, 10s));
            ::close(late);
        }
        EXPECT_EQ(ended.load(), 3);
    }
}

}  // namespace
}  // namespace tolva::media_tool
