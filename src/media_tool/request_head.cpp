/*
 * Turns the raw bytes of an HTTP request head into a plain Request and checks its Host and path
 * segment. Bytes go through RequestHeadReader::feed until it answers done or malformed, both of
 * which are final; request() then copies the parsed fields out, so the result does not depend on
 * the reader. The two free functions keep no state.
 */
#include "media_tool/request_head.hpp"

#include "net/byte_range.hpp"
#include "net/percent_encoding.hpp"
#include "net/utf8.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace tolva::media_tool {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;

// Only A to Z are folded ('A' 65 + 32 = 'a' 97), whatever the locale. The size check must come
// first, as std::equal is given no end for `b`.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

// The view points into this Request and must not outlive it.
std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

RequestHeadReader::RequestHeadReader() {
    parser_.header_limit(kHeaderLimit);
    parser_.eager(false);
}

RequestHeadReader::State RequestHeadReader::feed(std::string_view bytes) {
    if (state_ != State::more) return state_;
    // The parser may leave an unfinished part unconsumed; it stays in buffer_ and is offered again
    // ahead of the new bytes.
    buffer_.append(bytes);
    boost::beast::error_code ec;
    const auto used = parser_.put(boost::asio::buffer(buffer_), ec);
    buffer_.erase(0, used);
    // Counted across calls, so a head of 16,385 bytes is refused even if it came in pieces.
    consumed_ += used;
    if (ec == http::error::need_more) return state_;
    if (ec) return state_ = State::malformed;
    // The parser checks its limit only while the head is incomplete, so a head
    // that arrives whole could pass it; the limit holds however the bytes came.
    if (parser_.is_header_done()) state_ = consumed_ > kHeaderLimit ? State::malformed : State::done;
    return state_;
}

Request RequestHeadReader::request() const {
    const auto& msg = parser_.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    // "/live/a%20b?x=1" gives "/live/a%20b"; without '?' or '#' the whole target is the path.
    req.path = req.target.substr(0, req.target.find_first_of("?#"));
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return req;
}

bool host_is_loopback_port(const Request& req, std::uint16_t port) {
    const auto host = req.header("host");
    return host && net::is_visible_ascii(*host) && *host == "127.0.0.1:" + std::to_string(port);
}

std::optional<std::string> decode_segment(std::string_view encoded) {
    std::string out;
    net::percent_decode_into(encoded, out);
    // Checked after decoding, because the escapes can hide bad bytes: "%FF" is plain ASCII but
    // decodes to a byte that is not UTF-8.
    if (!net::valid_utf8(out)) return std::nullopt;
    return out;
}

}  // namespace tolva::media_tool
