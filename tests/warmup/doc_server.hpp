// A scriptable HTTP/1.1 server on 127.0.0.1 for the warm-up tests: each path
// has a handler that writes whatever bytes it likes (heads, bodies, pauses,
// garbage) to the connection. One thread per connection, one request per
// connection; every request head is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace warmup_test {

struct Request {
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::vector<std::pair<std::string, std::string>> headers;
    // The first value of a header (name compared without case), or none.
    std::optional<std::string> header(std::string_view name) const;
};

class Conn {
public:
    explicit Conn(int fd) : fd_(fd) {}
    // False once the client has gone.
    bool send(std::string_view bytes);
    // A whole response with Content-Length.
    bool respond(int status, std::string_view body, std::string_view extra_headers = {});
    // A head without Content-Length; the body ends when the connection closes.
    bool open_ended_head(int status = 200, std::string_view extra_headers = {});
    int fd() const { return fd_; }

private:
    int fd_;
};

using Handler = std::function<void(const Request&, Conn&)>;

// A one-shot signal a handler can wait on.
class Gate {
public:
    void open();
    // True when opened within the time.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

class DocServer {
public:
    DocServer();
    ~DocServer();
    DocServer(const DocServer&) = delete;
    DocServer& operator=(const DocServer&) = delete;

    void route(const std::string& path, Handler handler);
    int port() const { return port_; }
    std::string url(std::string_view path) const;
    // The same server under the name "localhost": another origin.
    std::string other_origin_url(std::string_view path) const;
    std::vector<Request> requests() const;
    // Requests for one path.
    std::vector<Request> requests(std::string_view path) const;

private:
    void serve(int fd);
    int listen_fd_ = -1;
    int port_ = 0;
    bool stop_ = false;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
};

// `n` bytes of printable text that differ along the way.
std::string text_bytes(std::size_t n, char seed = 'a');

}  // namespace warmup_test
