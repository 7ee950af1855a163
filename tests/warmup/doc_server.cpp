/*
 * Accepts loopback TCP connections, parses one HTTP request head from each and hands the socket to
 * a callback looked up by path. The constructor binds, learns its port and starts an acceptor
 * thread, which starts one worker per connection to run serve(). One mutex guards the routes, the
 * recorded requests, the worker list and the stop flag. It is released before a handler runs, so
 * handlers may block or call back into the server. The destructor waits for every worker, so a
 * handler that still waits on a Gate holds it up.
 */
#include "doc_server.hpp"
#include "../support/test_time.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace warmup_test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    // The size check must come first: this form of std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 0x7F can be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

bool Conn::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        // The kernel may take only part of the bytes, so the loop goes on with what is left.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Conn::respond(int status, std::string_view body, std::string_view extra_headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    // Each extra header must bring its own CRLF, because the blank line that ends the head is
    // added right after.
    head += extra_headers;
    head += "\r\n";
    return send(head) && send(body);
}

bool Conn::open_ended_head(int status, std::string_view extra_headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
    head += extra_headers;
    head += "\r\n";
    return send(head);
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    // The flag stays set, so a wait that begins after the opening returns at once.
    open_ = true;
    cv_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, tolva::test::scaled(timeout), [&] { return open_; });
}

DocServer::DocServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroing leaves the port at 0, so the kernel picks a free one; getsockname reads it back for
    // url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms limit bounds how long a stop request goes unnoticed while no client
            // connects.
            if (::poll(&p, 1, 50) <= 0) {
                std::lock_guard lock(mutex_);
                if (stop_) return;
                continue;
            }
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // Checked under the same lock as emplace_back, so no worker is added once the
            // destructor has set the flag.
            if (stop_) {
                ::close(fd);
                return;
            }
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

DocServer::~DocServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The acceptor goes first; after that nothing can add to workers_.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The threads are joined without the lock, since serve() needs it to record its request
        // and would deadlock.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listen_fd_);
}

void DocServer::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

std::string DocServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string DocServer::other_origin_url(std::string_view path) const {
    return "http://localhost:" + std::to_string(port_) + std::string(path);
}

std::vector<Request> DocServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<Request> DocServer::requests(std::string_view path) const {
    std::vector<Request> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

void DocServer::serve(int fd) {
    std::string buf;
    char tmp[8192];
    // Reading ends at the blank line, at 1 MiB, or after 10 s of silence; without a blank line the
    // request is dropped unrecorded.
    while (buf.find("\r\n\r\n") == std::string::npos && buf.size() < (1 << 20)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) break;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
    const auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) {
        ::close(fd);
        return;
    }
    Request req;
    std::string_view head(buf.data(), end);
    auto line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.rfind(' ');
    // The target lies between the first and last space: "GET /hop?n=4 HTTP/1.1" gives "/hop?n=4",
    // and the path becomes "/hop".
    if (sp1 != std::string_view::npos && sp2 > sp1) req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    req.path = req.target.substr(0, req.target.find('?'));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto e = rest.find("\r\n");
        std::string_view line = rest.substr(0, e);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
        }
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e + 2);
    }
    Handler handler;
    {
        // The request is recorded before its handler runs, and the handler is copied out so that
        // it runs unlocked.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        auto it = routes_.find(req.path);
        if (it != routes_.end()) handler = it->second;
    }
    Conn conn(fd);
    if (handler)
        handler(req, conn);
    else
        conn.respond(404, "no such document");
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes.
    pollfd p{fd, POLLIN, 0};
    // Closing with unread input can make TCP reset the connection and discard data in flight, so
    // input is drained until the client closes or is silent for 200 ms.
    while (::poll(&p, 1, 200) > 0 && ::recv(fd, tmp, sizeof tmp, 0) > 0) {
    }
    ::close(fd);
}

std::string text_bytes(std::size_t n, char seed) {
    std::string out(n, ' ');
    // The letter moves on every 7 bytes: from seed 'a', bytes 0 to 6 are 'a', byte 7 is 'b', and
    // the pattern repeats after 182.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (seed - 'a' + i / 7) % 26);
    return out;
}

}  // namespace warmup_test
