// The media-tool proxies' request-head reader and the checks made on a head
// before any session is looked at, over arbitrary bytes: never crash; a
// request read does not depend on how the bytes were split into reads; a read
// request's path is its target up to '?' or '#'; a Host accepted for a port
// is exactly "127.0.0.1:<port>"; a decoded path segment is valid UTF-8.
#include "media_tool/request_head.hpp"
#include "net/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tolva::media_tool;

namespace {

struct Outcome {
    RequestHeadReader::State state = RequestHeadReader::State::more;
    Request request;
};

Outcome read_in_pieces(std::string_view bytes, std::size_t piece) {
    RequestHeadReader reader;
    Outcome out;
    while (!bytes.empty() && out.state == RequestHeadReader::State::more) {
        const auto n = std::min(piece, bytes.size());
        out.state = reader.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    if (out.state == RequestHeadReader::State::done) out.request = reader.request();
    return out;
}

bool same(const Request& a, const Request& b) {
    return a.method == b.method && a.target == b.target && a.path == b.path && a.headers == b.headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Outcome whole = read_in_pieces(bytes, bytes.size() + 1);
    const Outcome split = read_in_pieces(bytes, piece);
    // A head read whole and one read in pieces agree: a request is read the same
    // either way; a malformed input is malformed or still waiting for more (the
    // parser may only decide once the head's end arrives).
    using State = RequestHeadReader::State;
    if ((whole.state == State::done) != (split.state == State::done)) std::abort();
    if (whole.state != split.state && whole.state != State::more && split.state != State::more) std::abort();
    if (whole.state != State::done) return 0;
    if (!same(whole.request, split.request)) std::abort();

    const Request& req = whole.request;
    if (req.path != req.target.substr(0, req.target.find_first_of("?#"))) std::abort();
    for (const std::uint16_t port : {std::uint16_t{0}, std::uint16_t{8080}, std::uint16_t{65535}}) {
        if (host_is_loopback_port(req, port) && *req.header("HOST") != "127.0.0.1:" + std::to_string(port))
            std::abort();
    }
    for (std::size_t at = 0; at < req.path.size();) {
        const auto slash = req.path.find('/', at);
        const auto segment = std::string_view(req.path).substr(at, slash == std::string::npos ? slash : slash - at);
        if (const auto decoded = decode_segment(segment); decoded && !tolva::net::valid_utf8(*decoded)) std::abort();
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return 0;
}
