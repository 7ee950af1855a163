// The request head the media-tool proxies' loopback server reads from a
// client, and the checks both proxies make on it before any session is
// looked at: outside bytes, each with a fuzz target.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::media_tool {

struct Request {
    std::string method;
    std::string target;
    std::string path;  // the target up to '?' or '#', still percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;
    // The first value of a header, names compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Reads one request head from bytes fed as they arrive (at most 16 KiB of
// head); what follows the head is left unread.
class RequestHeadReader {
public:
    enum class State { more, done, malformed };
    RequestHeadReader();
    State feed(std::string_view bytes);
    // The request once feed answered `done`.
    Request request() const;

private:
    boost::beast::http::request_parser<boost::beast::http::empty_body> parser_;
    std::string buffer_;
    std::size_t consumed_ = 0;
    State state_ = State::more;
};

// The Host check of both proxies: present, visible ASCII or tab, and byte for
// byte "127.0.0.1:" + port.
bool host_is_loopback_port(const Request& req, std::uint16_t port);

// Percent-decodes a path segment; none when the result is not UTF-8.
std::optional<std::string> decode_segment(std::string_view encoded);

}  // namespace tolva::media_tool
