/*
 * Answers HTTP requests with canned responses over plain sockets and generates the repeatable
 * bytes that tests compare them with. The constructor binds a loopback port and starts an acceptor
 * thread, which hands each connection to a worker thread running serve. A worker reads one
 * request, records its head under mutex_, answers by path and then closes the socket. The stop
 * flag ends the accept loop and the open-ended routes, so the destructor can join the acceptor
 * first and the workers after it.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace plugins_test {

// Each byte depends on its absolute offset alone, so a body built in pieces equals one built
// whole. The division by 251 keeps the pattern from repeating every 256 bytes: offset 251 gives
// (1757 + 1) % 256 = 222.
std::string pattern_bytes(std::size_t offset, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(((offset + i) * 7 + (offset + i) / 251) % 256);
    return s;
}

// A xorshift generator with a fixed seed, so the same n gives the same bytes in the server and in
// the test. The seed must not be zero, because the shifts and xors would then yield zeros for
// good.
std::string noise_bytes(std::size_t n) {
    std::string s(n, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 56);
    }
    return s;
}

namespace {

// One send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a departed client
// into a false result instead of a SIGPIPE that would end the process.
bool send_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

std::string query_value(const std::string& target, const std::string& key) {
    auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string rest = target.substr(q + 1);
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        auto amp = rest.find('&', pos);
        std::string kv = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (kv.starts_with(key + "=")) return kv.substr(key.size() + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return {};
}

// The name must be given in lower case, since only the head is lowered. The leading line break
// ties the match to the start of a header line, and the value is cut from the original head to
// keep its case.
std::string header_value(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ":";
    auto at = lower.find(key);
    if (at == std::string::npos) return {};
    auto start = at + key.size();
    auto end = head.find("\r\n", start);
    std::string v = head.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

}  // namespace

HttpServer::HttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one; getsockname below reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The timeout brings the loop back to stop_ every 100 ms; a blocking accept could keep
            // the destructor's join waiting.
            if (::poll(&p, 1, 100) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    });
}

// The acceptor is joined first so that no worker is added after the swap. Workers are joined
// without the lock, because one that is still reading its request needs mutex_ to record the head.
HttpServer::~HttpServer() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listen_fd_);
}

std::vector<std::string> HttpServer::heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

void HttpServer::serve(int fd) {
    std::string req;
    char buf[65536];
    while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        req.append(buf, static_cast<std::size_t>(n));
    }
    auto end = req.find("\r\n\r\n");
    // Keeps the line break of the last header, which header_value needs as an end mark and /echo
    // completes into a blank line.
    std::string head = req.substr(0, end + 2);
    std::string body = req.substr(end + 4);
    std::size_t want = 0;
    if (auto cl = header_value(head, "content-length"); !cl.empty()) want = std::stoul(cl);
    while (body.size() < want) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        body.append(buf, static_cast<std::size_t>(n));
    }
    {
        // Recorded before any answer goes out, so a client that has its response finds its own
        // head in heads().
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
    }
    auto sp = head.find(' ');
    std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    std::string path = target.substr(0, target.find('?'));

    if (path == "/bytes") {
        std::size_t n = std::stoul(query_value(target, "n"));
        std::string range = header_value(head, "range");
        if (range.starts_with("bytes=")) {
            std::size_t a = std::stoul(range.substr(6));
            std::string last = range.substr(range.find('-') + 1);
            // Both ends are inclusive: bytes=1000-2000999 gives 2000000 bytes. With no last
            // position the range runs to n - 1.
            std::size_t b = last.empty() ? n - 1 : std::min<std::size_t>(std::stoul(last), n - 1);
            std::string h = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(b - a + 1) +
                            "\r\nContent-Range: bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                            std::to_string(n) + "\r\nConnection: close\r\n\r\n";
            if (!send_all(fd, h)) return;
            for (std::size_t off = a; off <= b; off += 1 << 20)
                if (!send_all(fd, pattern_bytes(off, std::min<std::size_t>(1 << 20, b + 1 - off)))) return;
            return;
        }
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) +
                              "\r\nConnection: close\r\n\r\n"))
            return;
        for (std::size_t off = 0; off < n; off += 1 << 20)
            if (!send_all(fd, pattern_bytes(off, std::min<std::size_t>(1 << 20, n - off)))) return;
    } else if (path == "/noise") {
        std::string body = noise_bytes(std::stoul(query_value(target, "n")));
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n"))
            return;
        send_all(fd, body);
    } else if (path == "/echo") {
        std::string out = head + "\r\n" + body;
        send_all(fd, "HTTP/1.1 200 OK\r\nX-Echo: yes\r\nContent-Length: " + std::to_string(out.size()) +
                         "\r\nConnection: close\r\n\r\n" + out);
    } else if (path == "/redirect") {
        send_all(fd, "HTTP/1.1 302 Found\r\nLocation: " + query_value(target, "to") +
                         "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
    } else if (path == "/gzip") {
        const std::string gz(
            "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00"
            "\x00",
            25);
        send_all(
            fd,
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 25\r\nConnection: close\r\n\r\n" +
                gz);
    } else if (path == "/drip") {
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        // The body has no length, so closing the connection ends it. drip_closed counts failed
        // sends, not a stop or the limit of 2000 bytes, about 100 seconds.
        for (int i = 0; i < 2000 && !stop_; ++i) {
            if (!send_all(fd, "x")) {
                ++drip_closed;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } else if (path == "/stall" || path == "/silent") {
        if (path == "/stall" && !send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        // Holds the connection open, sending nothing, until the client leaves.
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    } else {
        send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
}

}  // namespace plugins_test
