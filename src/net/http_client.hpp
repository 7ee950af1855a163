// A streaming HTTP client over libcurl for loopback proxies: one GET at a time
// per transfer, the response head as soon as it is known, the body pulled
// chunk by chunk with back-pressure (the transfer pauses while the reader is
// behind) or sent straight from curl's receive buffer to a socket, and
// cancellation that stops the transfer at once.
//
// Error texts never contain the request URL: they are curl's short
// descriptions of the failure kind.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::net {

struct HttpHeader {
    std::string name;   // as the server spelled it
    std::string value;  // bytes as sent, surrounding white space removed
};

struct HttpResponseHead {
    int status = 0;
    std::vector<HttpHeader> headers;  // the final response's, in order

    // The first value of a header, names compared without regard to ASCII case.
    std::optional<std::string_view> first(std::string_view name) const;
};

struct HttpRequest {
    std::string url;
    // Added as given; an empty value is sent as an empty header.
    std::vector<std::pair<std::string, std::string>> headers;
    // When not empty, the URL's host name is reached only at these addresses
    // (IPv4 or IPv6 literals) and never looked up again; they stay the
    // client's answer for that name and port until another request pins it.
    // A proxy from the environment still looks the name up itself.
    std::vector<std::string> pinned_addresses;
    // true: the body is taken with HttpTransfer::send_body_to, never read():
    // it waits in curl, the transfer paused, until a socket is given.
    bool to_socket = false;
};

// Where send_body_to puts a body.
struct BodySink {
    // A connected stream socket; the transfer writes to a duplicate of it, so
    // the caller keeps its own and must not write to it until the call ends.
    int socket = -1;
    // Each run of bytes goes out as one HTTP/1.1 chunk (the last chunk,
    // "0\r\n\r\n", is the caller's to write).
    bool chunked = false;
    // The transfer fails when the socket takes nothing for this long.
    std::chrono::milliseconds write_timeout{300'000};
    // Sees every body byte once, in order, before it is sent; runs on the
    // client's thread and must not block.
    std::function<void(std::string_view)> inspect;
};

struct HttpClientOptions {
    // false: 3xx responses reach the reader as they are (it follows them itself).
    bool follow_redirects = true;
    long max_redirects = 10;
    std::chrono::milliseconds connect_timeout{30'000};
    // A transfer that receives nothing for this long while the reader keeps up fails.
    std::chrono::milliseconds stall_timeout{30'000};
    // When set, the response head must arrive this soon after the request starts.
    std::optional<std::chrono::milliseconds> head_timeout;
    long idle_connection_seconds = 90;
    // The transfer pauses once this many received bytes wait for the reader.
    std::size_t max_queued_bytes = 4 << 20;
    // true: straight to the host, never through a proxy the environment names.
    bool direct = false;
};

class HttpTransfer;

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a GET. The transfer runs until its body has been read to the
    // end, it failed, or the returned handle is dropped.
    std::unique_ptr<HttpTransfer> get(HttpRequest request);

    // Ends every transfer with an error and stops the client's thread; later
    // requests fail at once. Idempotent; the destructor does it too.
    void shutdown();

    struct Loop;

private:
    std::shared_ptr<Loop> loop_;
};

class HttpTransfer {
public:
    struct State;
    HttpTransfer(std::shared_ptr<HttpClient::Loop> loop, std::shared_ptr<State> state);
    ~HttpTransfer();  // cancels a transfer still running
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Waits for the response head, or the failure of the request.
    boost::asio::awaitable<std::expected<HttpResponseHead, std::string>> head();

    // Waits for the next received bytes, in order: one or more chunks; none
    // at the end of the body; an error text when the transfer broke off.
    boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> read();

    // For a request made with to_socket: sends the body to the sink's socket
    // from the client's thread, with no copy of its own (the transfer pauses
    // while the socket is full and resumes when it drains), until the body
    // ends: the number of body bytes sent, or the error text (of the
    // transfer, or "client write failed: …" / "client write timed out").
    boost::asio::awaitable<std::expected<std::uint64_t, std::string>> send_body_to(BodySink sink);

    // Stops the transfer now; pending and later reads report an error.
    void cancel();

private:
    boost::asio::awaitable<void> wait(std::uint64_t generation);

    std::shared_ptr<HttpClient::Loop> loop_;
    std::shared_ptr<State> state_;
};

}  // namespace tolva::net
