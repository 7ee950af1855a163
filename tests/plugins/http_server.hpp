// A small HTTP/1.1 server on 127.0.0.1 for the fetch tests: one thread per
// connection, one request per connection, routes by path.
//   /bytes?n=N      N bytes of a fixed pattern; honours "Range: bytes=a-b"
//   /noise?n=N      N bytes that do not compress (noise_bytes)
//   /echo           the request head and body as the response body
//   /redirect?to=U  302 to U
//   /gzip           a body sent with Content-Encoding: gzip, as given
//   /drip           a head, then one byte every 50 ms until the client goes
//   /stall          a head, then nothing until the client goes
//   /silent         reads the request and never answers
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plugins_test {

std::string pattern_bytes(std::size_t offset, std::size_t n);
std::string noise_bytes(std::size_t n);

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The request heads seen so far.
    std::vector<std::string> heads() const;
    std::atomic<int> drip_closed{0};

private:
    void serve(int fd);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<std::thread> workers_;
};

}  // namespace plugins_test
