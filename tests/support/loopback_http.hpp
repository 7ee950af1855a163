// A small HTTP/1.1 server on a loopback address for client tests: every
// connection is recorded with its request head, and a handler per request
// writes whatever bytes it likes (whole answers, trickles, endless bodies).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolva::test {

struct SeenRequest {
    std::string head;  // request line and headers as received
    std::string path;
    // Finds a header whatever its case. The search runs on a lowered copy and the value is cut
    // from the original, which works because lowering keeps every offset. The leading line break
    // in the pattern stops a match inside a longer name or in the request line.
    std::string header(std::string_view name) const {
        std::string lower_head = head, lower_name(name);
        for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower_head.find("\r\n" + lower_name + ":");
        if (at == std::string::npos) return "<absent>";
        // The 3 stands for CR, LF and the colon: for "Range" the value is looked for from at + 8.
        auto start = at + 3 + lower_name.size();
        while (start < head.size() && head[start] == ' ') ++start;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

class LoopbackHttp {
public:
    // Writes the answer to `fd`; returning ends the connection.
    using Handler = std::function<void(const SeenRequest&, int fd)>;

    explicit LoopbackHttp(Handler handler, const char* address = "127.0.0.1") : handler_(std::move(handler)) {
        // Only an IPv6 address has a colon in its text.
        const bool v6 = std::string_view(address).find(':') != std::string_view::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &a.sin6_addr);
            ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            // The port was left at 0, so bind picks a free one and getsockname reads back which.
            socklen_t len = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &a.sin_addr);
            ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            socklen_t len = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
        ok_ = ok_ && ::listen(fd_, 64) == 0;
        // Started last, after ok_ and port_ have their final values, so the thread never runs
        // beside those writes.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttp() {
        // The order matters: the accepting thread must have ended before workers_ is walked, as it
        // adds to that vector, and the socket is closed once nobody polls it. A running handler is
        // waited for, so it has to return by itself.
        stop_ = true;
        thread_.join();
        for (auto& t : workers_) t.join();
        ::close(fd_);
    }

    bool ok() const { return ok_; }
    int port() const { return port_; }
    int connections() const { return connections_; }
    std::vector<SeenRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    static void send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE
            // that would end the test program. A partial send goes round the loop with the rest.
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // A whole answer with Content-Length unless `chunked_length` is false
    // (then the body ends with the connection).
    static std::string answer(int status, std::string_view extra_headers, std::string_view body,
                              bool with_length = true) {
        // Each extra header must bring its own line break, since the blank line is added straight
        // after them.
        std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
        out += extra_headers;
        if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        out += "\r\n";
        out += body;
        return out;
    }

private:
    void serve() {
        while (!stop_) {
            // The 50 ms limit bounds how long a set stop_ can go unnoticed.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Counted before a byte is read, so a client that connects and sends nothing still
            // shows.
            ++connections_;
            // One thread per connection, so a slow handler does not hold up the others.
            workers_.emplace_back([this, c] {
                std::string head;
                char buf[4096];
                while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
                    pollfd q{c, POLLIN, 0};
                    if (::poll(&q, 1, 50) <= 0) continue;
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                SeenRequest r;
                // Keeps the line break of the last header, which header() needs to find the end of
                // its value.
                r.head = head.substr(0, head.find("\r\n\r\n") + 2);
                const auto sp1 = head.find(' ');
                const auto sp2 = head.find(' ', sp1 + 1);
                // For "GET /to/x HTTP/1.1" the spaces are at 3 and 9, which gives the 5 characters
                // from 4, "/to/x".
                if (sp1 != std::string::npos && sp2 != std::string::npos) r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
                {
                    // Recorded before the handler runs, so a test that has its answer also finds
                    // the request in requests().
                    std::lock_guard lock(mutex_);
                    requests_.push_back(r);
                }
                if (!head.empty()) handler_(r, c);
                ::shutdown(c, SHUT_WR);
                ::close(c);
            });
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::vector<SeenRequest> requests_;
};

}  // namespace tolva::test
