/*
 * Runs a small HTTP server on the loopback address that gives a media player remote URLs or local
 * files under per-session tokens, and reports the subtitle cues found in the bytes passing
 * through. Registering a source starts the server when none is running, stores a session in the
 * shared table and spawns a probe that reads the track list. A request goes from the accept loop
 * to a connection coroutine, which routes it, frames the answer and streams the body. The
 * streaming feeds a subtitle extractor, which depends on the plan the probe stores in the session.
 */
#include "vod_proxy/vod_proxy.hpp"

#include "net/accept_loop.hpp"
#include "net/file_send.hpp"
#include "net/media_type.hpp"
#include "net/percent_encoding.hpp"
#include "net/url.hpp"
#include "net/utf8.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"
#include "shell/runtime.hpp"
#include "shell/siphash.hpp"
#include "shell/store_paths.hpp"
#include "shell/unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>
#include <cstdlib>

namespace tolva::vod_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using shell::CommandResult;

// ---------------------------------------------------------------------------
// What this module uses of the shell and the url layer.

namespace platform {

// The message is an argument to a fixed "{}" pattern, so braces inside an upstream error text are
// printed as they are and not read as format fields.
void warn(const std::string& message) { shell::logger("app_lib::vod_proxy")->warn("{}", message); }

std::string random_token() { return shell::random_token(); }

std::optional<std::filesystem::path> folder(const shell::FolderResult& r) {
    if (!r) return std::nullopt;
    return *r;
}

std::expected<net::Url, std::string> parse_url(std::string_view text) {
    auto u = net::Url::parse(text);
    if (!u) return std::unexpected(net::url_error_text(u.error()));
    return u;
}

}  // namespace platform

// ---------------------------------------------------------------------------
// Cue keys

std::uint64_t cue_text_hash(std::string_view text) {
    // The text followed by a 0xFF terminator, under SipHash-1-3 with zero keys.
    std::string bytes(text);
    bytes.push_back(static_cast<char>(0xFF));
    return shell::siphash13_64(0, 0, bytes);
}

// Folds the track number and then the start time into the text hash. Each step mixes in shifted
// copies of the running value, so the order of the two numbers matters, which a plain XOR would
// lose. Equal fields give equal hashes, as the unordered set requires.
std::size_t CueKeyHash::operator()(const CueKey& k) const noexcept {
    std::uint64_t h = k.text_hash;
    h ^= k.track_number + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= k.start_ms + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

// The end time is left out of the key, so two cues that differ only in when they end count as the
// same cue.
CueKey cue_key(const SubtitleCue& cue) { return CueKey{cue.track_number, cue.start_ms, cue_text_hash(cue.text)}; }

// The insert both tests and records a key, so a cue repeated inside one batch is dropped as well
// as one seen earlier. For cues A, B, A with B already in the set, only the first A is returned.
// The input order is kept, and the caller must hold the lock that guards the set.
std::vector<SubtitleCue> retain_unseen_cues(const std::vector<SubtitleCue>& cues,
                                            std::unordered_set<CueKey, CueKeyHash>& seen) {
    std::vector<SubtitleCue> out;
    for (const auto& c : cues)
        if (seen.insert(cue_key(c)).second) out.push_back(c);
    return out;
}

// Both body senders call this with the cues of one feed. A player that seeks back or opens a
// second connection makes an extractor read the same frames again, and the session's set of seen
// cues keeps them from being reported twice.
void publish_vod_cues(VodProxySession& session, const VodProxyEventSink& events, const std::vector<SubtitleCue>& cues) {
    if (cues.empty()) return;
    std::vector<SubtitleCue> fresh;
    {
        // The lock covers only the set and is released before the sink runs, so a slow sink does
        // not hold up other connections of the session here.
        std::lock_guard lock(session.seen_mutex);
        fresh = retain_unseen_cues(cues, session.seen_cues);
    }
    if (fresh.empty()) return;
    // One event is sent per track, in the order in which the tracks first appear. Cues from tracks
    // 5, 3, 5 give an event for track 5 with two cues, then one for track 3; a map would sort them
    // by number instead.
    std::vector<std::pair<std::uint64_t, json>> by_track;
    for (const auto& c : fresh) {
        auto it = std::find_if(by_track.begin(), by_track.end(), [&](const auto& p) { return p.first == c.track_number; });
        if (it == by_track.end()) {
            by_track.emplace_back(c.track_number, json::array());
            it = by_track.end() - 1;
        }
        it->second.push_back(json{{"startMs", c.start_ms}, {"endMs", c.end_ms}, {"text", c.text}});
    }
    for (auto& [track, list] : by_track)
        events.cues(json{{"sessionId", session.id}, {"trackNumber", track}, {"cues", std::move(list)}});
}

// ---------------------------------------------------------------------------
// Track lists

namespace {

bool is_text_codec(std::string_view c) { return c == "S_TEXT/UTF8" || c == "S_TEXT/ASS" || c == "S_TEXT/SSA"; }
// A text subtitle track whose frames this proxy can read: a text codec, and
// any encoding of its frames one that can be undone.
bool is_readable_text_track(const MatroskaTrack& t) {
    return t.track_type == 17 && is_text_codec(t.codec_id) && frame_decoding(t.encodings).has_value();
}
json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

// Uses the same filter as subtitle_track_map and subtitle_decodings, so a track announced here is
// also one the extractor's plan covers. If the filters drifted apart, a listed track could stay
// without cues.
json text_track_list(const std::vector<MatroskaTrack>& tracks) {
    json out = json::array();
    for (const auto& t : tracks)
        if (is_readable_text_track(t))
            out.push_back(json{{"number", t.number}, {"codec", t.codec_id}, {"language", text_or_null(t.language)},
                               {"name", text_or_null(t.name)}});
    return out;
}

// Track type 2 is audio in Matroska. Audio tracks are listed whatever their codec or encoding,
// since this code only describes them and does not read their frames.
json audio_track_list(const std::vector<MatroskaTrack>& tracks) {
    json out = json::array();
    for (const auto& t : tracks)
        if (t.track_type == 2)
            out.push_back(json{{"number", t.number}, {"codec", t.codec_id}, {"language", text_or_null(t.language)},
                               {"name", text_or_null(t.name)}, {"default", t.is_default}});
    return out;
}

// Maps each readable text track to whether its frames are ASS or SSA rather than plain text. Track
// 3 with S_TEXT/ASS and track 4 with S_TEXT/UTF8 give {3: true, 4: false}. The filter leaves no
// other codecs, so one comparison settles it. If two tracks share a number, the later one wins.
std::map<std::uint64_t, bool> subtitle_track_map(const std::vector<MatroskaTrack>& tracks) {
    std::map<std::uint64_t, bool> out;
    for (const auto& t : tracks)
        if (is_readable_text_track(t)) out[t.number] = t.codec_id != "S_TEXT/UTF8";
    return out;
}

// Holds an entry only where frames need at least one decoding stage. A track that is in
// subtitle_track_map but absent here has nothing to undo; it is not an unreadable track.
std::map<std::uint64_t, FrameDecoding> subtitle_decodings(const std::vector<MatroskaTrack>& tracks) {
    std::map<std::uint64_t, FrameDecoding> out;
    for (const auto& t : tracks)
        if (is_readable_text_track(t))
            if (auto d = frame_decoding(t.encodings); d && !d->stages.empty()) out[t.number] = std::move(*d);
    return out;
}

// ---------------------------------------------------------------------------
// Admission and content types

namespace {

// Changes only A to Z, whatever the locale, and takes each byte as unsigned so that values above
// 127 pass through unchanged.
std::string ascii_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
    return s;
}

// Entries are lower case and have no dot, because is_allowed_media_file compares them with a
// lowered extension. An entry in another form would never match.
constexpr std::string_view kMediaExtensions[] = {"ts",  "webm", "flac", "mkv", "avi", "mp4",
                                                 "m4v", "mov",  "mp3",  "aac", "m4a", "ogg"};

// Roots are compared part by part with a fully resolved file path, so a root that contains a
// symbolic link must be resolved too, or nothing under it would match. When resolving fails, for
// example because the folder does not exist, the path is kept as given.
std::filesystem::path canonical_or_self(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    return ec ? p : c;
}

}  // namespace

// A folder the platform cannot name is left out and does not make the registration fail.
std::vector<std::filesystem::path> allowed_media_roots() {
    std::vector<std::filesystem::path> roots;
    for (auto dir : {platform::folder(shell::download_dir()), platform::folder(shell::video_dir()),
                     platform::folder(shell::home_dir()), platform::folder(shell::app_data_dir()),
                     platform::folder(shell::local_data_dir())}) {
        if (dir) roots.push_back(canonical_or_self(*dir));
    }
    return roots;
}

// Requires a listed extension and a place under one of the roots. The path must already be
// canonical, because ".." would be compared like an ordinary name.
bool is_allowed_media_file(const std::filesystem::path& canonical, const std::vector<std::filesystem::path>& roots) {
    const auto ext = net::path_extension(canonical);
    if (!ext || !net::valid_utf8(*ext)) return false;
    const auto lower = ascii_lower(*ext);
    if (std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), lower) == std::end(kMediaExtensions))
        return false;
    // Compares whole path components, not characters. With the root /data/video, the file
    // /data/video/a.mkv is inside, while /data/video2/a.mkv fails at the third component although
    // its text begins the same way.
    for (const auto& root : roots) {
        auto r = root.begin();
        auto p = canonical.begin();
        bool inside = true;
        for (; r != root.end(); ++r, ++p) {
            if (r->empty()) continue;  // a trailing separator
            if (p == canonical.end() || *p != *r) {
                inside = false;
                break;
            }
        }
        if (inside) return true;
    }
    return false;
}

// Returns the last dot of the final path segment and what follows it, still percent-encoded,
// because it is appended to the proxy URL as it stands. "/films/a%20b.mkv" gives ".mkv";
// "/films.d/play" gives an empty string, since a dot in a folder name does not count.
std::string url_stream_extension(std::string_view encoded_path) {
    const auto slash = encoded_path.rfind('/');
    const auto segment = slash == std::string_view::npos ? encoded_path : encoded_path.substr(slash + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return "";
    return std::string(segment.substr(dot));
}

// ---------------------------------------------------------------------------
// The server

namespace {

// Deadline for reading one whole request, which on a kept connection includes the wait before the
// request begins.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
// The media element may stop reading while its buffer is full; a write that
// makes no progress for this long ends the connection (it re-requests a range).
constexpr auto kWriteTimeout = std::chrono::minutes(5);
// Local files are inspected and sent in blocks of this size, so the first bytes go out without
// waiting for the inspection of the entire range.
constexpr std::size_t kFileBlock = 1024 * 1024;

using Stream = beast::tcp_stream;
using Executor = asio::strand<asio::io_context::executor_type>;

struct TextAnswer {
    http::status status;
    std::string_view body;
};
constexpr TextAnswer kForbidden{http::status::forbidden, "forbidden"};
constexpr TextAnswer kUnknownSession{http::status::not_found, "unknown session"};
constexpr TextAnswer kFileNotFound{http::status::not_found, "file not found"};
constexpr TextAnswer kMetadataFailed{http::status::internal_server_error, "metadata failed"};
constexpr TextAnswer kResponseBuildFailed{http::status::internal_server_error, "response build failed"};
constexpr TextAnswer kUpstreamFailed{http::status::bad_gateway, "upstream request failed"};
constexpr TextAnswer kRangeMismatch{http::status::bad_gateway, "upstream range response mismatch"};

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

// The callable is taken by reference, so it must live in the caller's coroutine frame until the
// awaited result is back.
template <class T, class F> asio::awaitable<T> on_blocking_pool(asio::thread_pool& pool, F& f) {
    return net::on_pool<T>(pool, f);
}

// Path parameters: percent-decoded, and UTF-8 or refused.
bool decode_path_parameter(std::string_view in, std::string& out) {
    net::percent_decode_into(in, out);
    return net::valid_utf8(out);
}

using net::TaskGuard;

}  // namespace

// The state every request of the server sees.
class VodProxyServer : public std::enable_shared_from_this<VodProxyServer> {
public:
    // The acceptor must arrive open and bound: the system chose the port, which is read back here
    // once the acceptor has been moved in. The Host value that requests must carry is then built
    // from it, ending in ":5000" for port 5000.
    VodProxyServer(asio::io_context& io, asio::thread_pool& blocking, std::shared_ptr<const VodProxyEventSink> events,
                   std::shared_ptr<SessionTable> sessions, std::shared_ptr<net::HttpClient> client, tcp::acceptor acceptor,
                   std::shared_ptr<std::atomic<int>> tasks)
        : tasks_(std::move(tasks)),
          io_(io),
          blocking_(blocking),
          events_(std::move(events)),
          sessions_(std::move(sessions)),
          client_(std::move(client)),
          acceptor_(std::move(acceptor)) {
        port_ = acceptor_.local_endpoint().port();
        expected_host_ = "127.0.0.1:" + std::to_string(port_);
    }

    // Sets running_ before the loop is spawned, so ensure_vod_proxy_server cannot take a server
    // that is about to run for one that has ended. shared_from_this needs an owning shared_ptr, so
    // the constructor could not do this itself.
    void start() {
        running_ = true;
        asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
    }
    // Stops accepting; open connections finish on their own.
    void stop() {
        // Posted to the acceptor's executor, where the accept loop runs, because the acceptor must
        // not be closed from another thread during an accept. The call returns before the close
        // has happened, and the captured pointer keeps the server alive until then. stopping_ is
        // set first so that the loop ends without a warning.
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            self->stopping_ = true;
            beast::error_code ec;
            self->acceptor_.close(ec);
        });
    }
    // Closes every open connection (teardown only).
    void close_connections() {
        // Connections that have already ended no longer lock and are passed over. Each close is
        // posted to the connection's own executor, since a socket may not be used from two threads
        // at once. It makes a pending read or write fail, which leads that connection's coroutine
        // to its end.
        std::lock_guard lock(connections_mutex_);
        for (auto& weak : connections_)
            if (auto s = weak.lock())
                asio::post(s->get_executor(), [s] {
                    beast::error_code ec;
                    s->socket().close(ec);
                });
        connections_.clear();
    }
    bool running() const { return running_; }
    std::uint16_t port() const { return port_; }

private:
    struct Connection;
    enum class BodyKind { none, text, upstream, file };
    // kind decides which other fields count: text for a fixed string, upstream for a transfer
    // whose head has been read, file with file_start and body_length for a span of an open file.
    // With none, the head is the entire answer. session is filled for the two streamed kinds,
    // which need its subtitle plan.
    struct Answer {
        http::response<http::empty_body> head;
        BodyKind kind = BodyKind::none;
        std::string_view text;
        std::unique_ptr<net::HttpTransfer> upstream;
        std::shared_ptr<shell::UniqueFd> file;
        std::uint64_t file_start = 0;
        std::uint64_t body_length = 0;  // file bodies
        std::shared_ptr<VodProxySession> session;
    };
    struct Framing {
        std::optional<std::uint64_t> announced;  // Content-Length, when valid
        bool chunked = false;
        bool keep = false;
        bool bodiless = false;  // HEAD, 1xx, 204, 304
    };
    static Framing frame_answer(const http::request<http::empty_body>& req, Answer& answer);
    // The two streamed bodies; false when the body did not reach the client whole.
    static asio::awaitable<bool> send_upstream_body(std::shared_ptr<VodProxyServer> self, Stream& stream,
                                                    beast::flat_buffer& buffer, Answer& answer, Framing framing);
    static asio::awaitable<bool> send_file_body(std::shared_ptr<VodProxyServer> self, Stream& stream, Answer& answer);

    // Static, with self as a parameter, like serve_connection: the detached coroutine's frame then
    // owns the server, which stays alive even after the state has let go of it.
    static asio::awaitable<void> accept_loop(std::shared_ptr<VodProxyServer> self) {
        net::AcceptOptions options;
        options.tasks = self->tasks_;
        // Out of descriptors or memory: try again shortly; anything else ends the server.
        options.on_error = [self](const beast::error_code& ec) {
            if (self->stopping_ || ec == asio::error::operation_aborted) return net::AcceptStep{net::AcceptStep::stop};
            // no_descriptors stands for the limit of this process (EMFILE), so ENFILE, the limit
            // of the whole system, is tested by value. connection_aborted means a client left
            // before it was accepted, which says nothing about the listener. The pause keeps the
            // loop from spinning while a shortage lasts.
            if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
                ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec.value() == ENFILE)
                return net::AcceptStep{net::AcceptStep::pause, std::chrono::milliseconds(100)};
            platform::warn("[vod-proxy] server exited: " + ec.message());
            return net::AcceptStep{net::AcceptStep::stop};
        };
        auto serve = [self](tcp::socket socket) {
            auto ex = socket.get_executor();
            asio::co_spawn(ex, serve_connection(self, std::move(socket)), asio::detached);
        };
        co_await net::run_accept_loop(self->acceptor_, self->io_, options, serve);
        // Tells ensure_vod_proxy_server to start a new server at the next registration.
        self->running_ = false;
    }

    static asio::awaitable<void> serve_connection(std::shared_ptr<VodProxyServer> self, tcp::socket socket);

    // A request passes three stages: route checks path and method, serve_vod_proxy checks the Host
    // and finds the session, and serve_remote or serve_file prepares the answer. None of them
    // writes to the client; they return a head and a description of the body, which
    // serve_connection sends.
    asio::awaitable<Answer> route(const http::request<http::empty_body>& req);
    asio::awaitable<Answer> serve_vod_proxy(const http::request<http::empty_body>& req, const std::string& token);
    asio::awaitable<Answer> serve_remote(const http::request<http::empty_body>& req,
                                         const std::shared_ptr<VodProxySession>& session);
    asio::awaitable<Answer> serve_file(const http::request<http::empty_body>& req,
                                       const std::shared_ptr<VodProxySession>& session);

    static Answer text_answer(TextAnswer t) {
        Answer a;
        a.head.result(t.status);
        a.head.set(http::field::content_type, "text/plain; charset=utf-8");
        a.head.set(http::field::content_length, std::to_string(t.body.size()));
        a.kind = BodyKind::text;
        a.text = t.body;
        return a;
    }
    // The explicit zero length tells the client that the answer is over, so a kept connection can
    // go on to its next request.
    static Answer empty_answer(http::status s) {
        Answer a;
        a.head.result(s);
        a.head.set(http::field::content_length, "0");
        return a;
    }

    friend class VodProxyState;
    friend std::expected<std::pair<std::uint16_t, std::shared_ptr<net::HttpClient>>, std::string> ensure_vod_proxy_server(
        VodProxyState&, std::shared_ptr<const VodProxyEventSink>);

    // Shared with VodProxyState and the probes. TaskGuard counts running coroutines in it, and
    // VodProxyState::shutdown waits for it to reach zero.
    std::shared_ptr<std::atomic<int>> tasks_;
    asio::io_context& io_;
    asio::thread_pool& blocking_;
    std::shared_ptr<const VodProxyEventSink> events_;
    std::shared_ptr<SessionTable> sessions_;
    std::shared_ptr<net::HttpClient> client_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::string expected_host_;
    std::atomic<bool> running_{false};
    bool stopping_ = false;
    std::mutex connections_mutex_;
    std::vector<std::weak_ptr<beast::tcp_stream>> connections_;
};

asio::awaitable<VodProxyServer::Answer> VodProxyServer::route(const http::request<http::empty_body>& req) {
    std::string_view target(req.target().data(), req.target().size());
    std::string path;
    if (target.starts_with("/")) {
        path = std::string(target.substr(0, target.find_first_of("?#")));
    } else {
        auto u = boost::urls::parse_absolute_uri(target);
        if (!u) co_return empty_answer(http::status::bad_request);
        path = std::string(u->encoded_path());
    }
    // "/{token}/{*rest}": a non-empty first segment, then a non-empty remainder.
    const auto second = path.find('/', 1);
    // For "/abc/stream.mkv", second is 4, the token is "abc" and the rest is "stream.mkv". "/abc",
    // "/abc/" and "//x" lack one of the two parts. This comes before the method check, so a POST
    // to such a path gets 404, not 405.
    if (path.size() < 2 || second == std::string::npos || second == 1 || second + 1 >= path.size())
        co_return empty_answer(http::status::not_found);
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        Answer a = empty_answer(http::status::method_not_allowed);
        a.head.set(http::field::allow, "GET,HEAD");
        co_return a;
    }
    std::string token, rest;
    // rest only has to decode to valid UTF-8. Its text is not used further, so any name after the
    // token reaches the same session.
    if (!decode_path_parameter(std::string_view(path).substr(1, second - 1), token) ||
        !decode_path_parameter(std::string_view(path).substr(second + 1), rest)) {
        static constexpr TextAnswer kBadPath{http::status::bad_request, "invalid path parameters"};
        co_return text_answer(kBadPath);
    }
    co_return co_await serve_vod_proxy(req, token);
}

asio::awaitable<VodProxyServer::Answer> VodProxyServer::serve_vod_proxy(const http::request<http::empty_body>& req,
                                                                        const std::string& token) {
    const auto host = req.find(http::field::host);
    // The Host must be exactly the loopback address and port that register_session puts into the
    // URL. A request that reached this port under another name, even localhost, gets 403 before
    // the session table is consulted.
    if (host == req.end() || !net::is_visible_ascii(host->value()) || host->value() != expected_host_)
        co_return text_answer(kForbidden);
    std::shared_ptr<VodProxySession> session;
    {
        // The shared_ptr is copied out under the lock and used after it. If the session is
        // unregistered or pushed out meanwhile, this request still finishes with its own
        // reference, and only later requests get 404.
        std::lock_guard lock(sessions_->mutex);
        const auto it = sessions_->sessions.find(token);
        if (it != sessions_->sessions.end()) session = it->second;
    }
    if (!session) co_return text_answer(kUnknownSession);
    if (session->source.kind == VodProxySource::Kind::remote) co_return co_await serve_remote(req, session);
    co_return co_await serve_file(req, session);
}

namespace {

// A Range header with bytes outside visible ASCII is treated as absent, so it is neither passed
// upstream nor applied to a local file.
std::optional<std::string> usable_range(const http::request<http::empty_body>& req) {
    const auto it = req.find(http::field::range);
    if (it == req.end() || !net::is_visible_ascii(it->value())) return std::nullopt;
    return std::string(it->value());
}

}  // namespace

asio::awaitable<VodProxyServer::Answer> VodProxyServer::serve_remote(const http::request<http::empty_body>& req,
                                                                     const std::shared_ptr<VodProxySession>& session) {
    net::HttpRequest up{session->source.url, {}};
    up.to_socket = true;  // send_upstream_body hands the socket over
    std::optional<std::uint64_t> start;
    if (const auto range = usable_range(req)) {
        up.headers.emplace_back("Range", *range);
        start = net::parse_range_start(*range);
    }
    if (session->user_agent) up.headers.emplace_back("User-Agent", *session->user_agent);
    auto transfer = client_->get(std::move(up));
    auto head = co_await transfer->head();
    if (!head) {
        platform::warn("[vod-proxy] upstream request failed: " + head.error());
        co_return text_answer(kUpstreamFailed);
    }
    // A partial answer that begins at another byte than the one requested would put data at the
    // wrong position in the player, so it is refused with 502. When no start could be parsed from
    // the client's Range header, there is nothing to compare and the check is left out.
    if (start && !net::content_range_starts_at(head->status, head->first("content-range"), *start)) {
        platform::warn("[vod-proxy] upstream sent a 206 starting at the wrong byte for range " + std::to_string(*start));
        co_return text_answer(kRangeMismatch);
    }
    Answer a;
    // Beast throws on a status code above 999, so such a value is turned into an answer of its own
    // before it is set.
    if (head->status < 100 || head->status > 999) {
        platform::warn("[vod-proxy] failed to build response: invalid status code");
        co_return text_answer(kResponseBuildFailed);
    }
    a.head.result(static_cast<unsigned>(head->status));
    // Only headers that describe the body and its range are passed on. Cookies and connection
    // headers of the upstream stay behind; frame_answer settles how the client's connection is
    // handled.
    for (const char* name : {"content-type", "content-length", "content-range", "accept-ranges"})
        if (const auto v = head->first(name)) a.head.insert(name, *v);
    a.kind = BodyKind::upstream;
    a.upstream = std::move(transfer);
    a.session = session;
    co_return a;
}

asio::awaitable<VodProxyServer::Answer> VodProxyServer::serve_file(const http::request<http::empty_body>& req,
                                                                   const std::shared_ptr<VodProxySession>& session) {
    const auto range = usable_range(req);
    struct Opened {
        std::shared_ptr<shell::UniqueFd> file;
        std::string error;
        bool metadata_failed = false;
        std::uint64_t length = 0;
    };
    const auto path = session->source.path;
    // Opening a file can block on a slow disk, so it runs on the blocking pool. The length comes
    // from the same descriptor that is sent later, so putting another file at this path during a
    // request does not mix the size of one with the bytes of the other.
    auto open_file = [path] {
        Opened r;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            r.error = errno_text(errno);
            return r;
        }
        r.file = std::make_shared<shell::UniqueFd>(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            r.error = errno_text(errno);
            r.metadata_failed = true;
            return r;
        }
        r.length = static_cast<std::uint64_t>(st.st_size);
        return r;
    };
    Opened o = co_await on_blocking_pool<Opened>(blocking_, open_file);
    if (!o.file) {
        platform::warn("[vod-proxy] local file open failed: " + o.error);
        co_return text_answer(kFileNotFound);
    }
    if (o.metadata_failed) {
        platform::warn("[vod-proxy] local file metadata failed: " + o.error);
        co_return text_answer(kMetadataFailed);
    }
    const auto mime = net::file_media_type(path);
    // Handled before any range arithmetic, because o.length - 1 would wrap around for an empty
    // file. A Range header is ignored in this case.
    if (o.length == 0) {
        Answer a;
        a.head.result(http::status::ok);
        a.head.set(http::field::content_type, mime);
        a.head.set(http::field::content_length, "0");
        a.head.set(http::field::accept_ranges, "bytes");
        co_return a;
    }
    const net::FileRange fr = range ? net::local_file_range(*range, o.length) : net::FileRange(net::FileRangeWhole{});
    if (std::holds_alternative<net::FileRangeUnsatisfiable>(fr)) {
        Answer a;
        a.head.result(http::status::range_not_satisfiable);
        a.head.set(http::field::content_range, "bytes */" + std::to_string(o.length));
        a.head.set(http::field::content_length, "0");
        co_return a;
    }
    // Both ends are inclusive, hence the + 1 in the lengths. For a file of 1000 bytes, a span from
    // 200 to 499 gives 206 with Content-Range "bytes 200-499/1000" and length 300; without a span,
    // 0 to 999 gives 200 and length 1000.
    std::uint64_t start = 0, end = o.length - 1;
    bool partial = false;
    if (const auto* span = std::get_if<net::FileRangeSpan>(&fr)) {
        start = span->start;
        end = span->end;
        partial = true;
    }
    Answer a;
    a.head.result(partial ? http::status::partial_content : http::status::ok);
    a.head.set(http::field::content_type, mime);
    a.head.set(http::field::content_length, std::to_string(end - start + 1));
    a.head.set(http::field::accept_ranges, "bytes");
    if (partial)
        a.head.set(http::field::content_range,
                   "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(o.length));
    a.kind = BodyKind::file;
    a.file = std::move(o.file);
    a.file_start = start;
    a.body_length = end - start + 1;
    a.session = session;
    co_return a;
}

// How an answer goes on the wire: its announced length, chunked framing for
// an upstream body of unknown length on HTTP/1.1, and whether the connection
// is kept (only when the client can tell where the body ends).
VodProxyServer::Framing VodProxyServer::frame_answer(const http::request<http::empty_body>& req, Answer& answer) {
    auto& h = answer.head;
    h.version(req.version());
    Framing f;
    // The length counts only when the entire value is a number: "1000" is taken, "1000, 1000" is
    // not, because parsing stops at the comma. send_upstream_body later compares it with the
    // number of bytes sent.
    if (const auto cl = h.find(http::field::content_length); cl != h.end()) {
        std::uint64_t v = 0;
        const auto s = cl->value();
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc() && p == s.data() + s.size()) f.announced = v;
    }
    const bool no_body_status = h.result_int() < 200 || h.result_int() == 204 || h.result_int() == 304;
    f.bodiless = req.method() == http::verb::head || no_body_status;
    f.keep = req.keep_alive();
    // An upstream body without a known length needs another way to mark its end. HTTP/1.1 clients
    // get chunked framing; HTTP/1.0 has none, so there the closing of the connection marks the end
    // and keep must be false.
    if (!f.bodiless && !f.announced && answer.kind == BodyKind::upstream) {
        if (req.version() >= 11)
            f.chunked = true;
        else
            f.keep = false;
    }
    if (f.chunked) h.chunked(true);
    h.keep_alive(f.keep);
    return f;
}

// The body goes from curl's receive buffer straight to the client's socket,
// on the client's thread (net::HttpTransfer::send_body_to); the subtitle
// extractor reads each byte there before it is sent. This coroutine only
// watches the client and waits for the end.
asio::awaitable<bool> VodProxyServer::send_upstream_body(std::shared_ptr<VodProxyServer> self, Stream& stream,
                                                         beast::flat_buffer& buffer, Answer& answer, Framing framing) {
    // An aliasing shared_ptr: it points at the plan cell but owns the whole session, so the plan
    // stays valid if the session leaves the table during the transfer.
    auto extractor = std::make_shared<SubtitleExtractor>(
        std::shared_ptr<const SubtitlePlanCell>(answer.session, &answer.session->subtitle_plan));
    // Watch the client while the body streams: a client that goes away (or a
    // connection closed under us) stops the upstream transfer at once, even
    // while it is idle.
    struct Watch {
        bool done = false;
        bool closed = false;
        bool stopping = false;  // this coroutine ends the watch itself
        // Used as a signal, not as a clock: it does not expire by itself, and the watcher cancels
        // it to wake the wait near the end of this function.
        asio::steady_timer finished;
        explicit Watch(const asio::any_io_executor& ex) : finished(ex, asio::steady_timer::time_point::max()) {}
    };
    auto watch = std::make_shared<Watch>(stream.get_executor());
    net::HttpTransfer* transfer = answer.upstream.get();
    asio::co_spawn(
        stream.get_executor(),
        [&stream, &buffer, watch, transfer]() -> asio::awaitable<void> {
            // Bytes that arrive during the body belong to the client's next request. They go into
            // the connection's buffer, where the next read in serve_connection finds them; a
            // separate buffer would lose them. One successful read ends the watch.
            auto [ec, n] = co_await stream.socket().async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
            if (!ec) {
                buffer.commit(n);
            } else if (ec != asio::error::operation_aborted || !watch->stopping) {
                // An abort counts as a lost client unless this function asked for it, since a
                // close from close_connections also ends the read with operation_aborted.
                watch->closed = true;
                transfer->cancel();
            }
            watch->done = true;
            watch->finished.cancel();
        },
        asio::detached);
    net::BodySink sink;
    sink.socket = stream.socket().native_handle();
    sink.chunked = framing.chunked;
    sink.write_timeout = kWriteTimeout;
    sink.inspect = [extractor, session = answer.session, events = self->events_](std::string_view bytes) {
        publish_vod_cues(*session, *events,
                         extractor->feed(Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    };
    const auto sent = co_await answer.upstream->send_body_to(std::move(sink));
    bool complete = sent.has_value();
    answer.upstream.reset();
    // The zero-length chunk is the client's proof that the body is whole, so it is written only
    // when the transfer ended without error. After a failure the connection closes without it.
    if (complete && framing.chunked) {
        stream.expires_after(kWriteTimeout);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), asio::as_tuple(asio::use_awaitable));
        complete = !ec;
    }
    // The watcher refers to stream and buffer, so it must end before this function returns and the
    // connection reads again. stopping is set before the cancel so that the abort is not taken for
    // a lost client. done is checked first, because a timer cancelled earlier would not wake a
    // wait that begins later.
    if (!watch->done) {
        watch->stopping = true;
        beast::error_code ignored;
        stream.socket().cancel(ignored);
        co_await watch->finished.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (watch->closed) complete = false;
    // After a short body the client would read the next answer as the rest of this one. With 1000
    // bytes announced and 900 sent, the result is false and the connection is closed.
    if (framing.announced && (!sent || *sent != *framing.announced)) complete = false;
    co_return complete;
}

// The bytes go out with sendfile, straight from the page cache. The subtitle
// extractor reads only what it looks at: element heads and subtitle frames
// while it walks, everything while it holds bytes for a plan not yet known,
// nothing once it knows the film has no text track.
asio::awaitable<bool> VodProxyServer::send_file_body(std::shared_ptr<VodProxyServer> self, Stream& stream,
                                                     Answer& answer) {
    SubtitleExtractor extractor(std::shared_ptr<const SubtitlePlanCell>(answer.session, &answer.session->subtitle_plan));
    struct Walked {
        std::vector<std::vector<SubtitleCue>> batches;  // one per 4 KiB feed, published as such
        bool complete = true;
    };
    std::uint64_t offset = answer.file_start;
    std::uint64_t left = answer.body_length;
    const auto file = answer.file;
    std::vector<std::uint8_t> buffer;
    // Clears the deadline left from writing the head, since a long file may take more time than
    // that. send_file_span gets its own write timeout.
    stream.expires_never();
    while (left > 0) {
        const std::uint64_t span = std::min<std::uint64_t>(left, kFileBlock);
        // When the extractor needs nothing from the entire block, neither a read nor a trip to the
        // pool is made.
        if (extractor.skippable() >= span) {
            extractor.skip(span);
        } else {
            auto walk = [&extractor, &buffer, fd = file->get(), offset, span] {
                Walked w;
                std::uint64_t pos = 0;
                while (pos < span) {
                    if (const auto s = extractor.skippable(); s > 0) {
                        const auto n = std::min(s, span - pos);
                        extractor.skip(n);
                        pos += n;
                        continue;
                    }
                    // While the extractor is armed, one piece of at most 4096 bytes is read and
                    // the skip check above is made again. Otherwise the rest of the block is read
                    // at once and fed in pieces: 10,000 remaining bytes go in as 4096, 4096 and
                    // 1808.
                    const std::uint64_t want = extractor.armed() ? std::min<std::uint64_t>(4096, span - pos) : span - pos;
                    buffer.resize(static_cast<std::size_t>(want));
                    std::size_t got = 0;
                    // pread may return fewer bytes than asked, so it is repeated until the piece
                    // is full. It takes an explicit offset and leaves the descriptor's own
                    // position alone.
                    while (got < buffer.size()) {
                        const auto n = ::pread(fd, buffer.data() + got, buffer.size() - got,
                                               static_cast<off_t>(offset + pos + got));
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) break;
                        got += static_cast<std::size_t>(n);
                    }
                    // The extractor sees the same chunks a 4 KiB reader would hand it.
                    for (std::size_t i = 0; i < got; i += 4096) {
                        auto cues = extractor.feed(Bytes(buffer.data() + i, std::min<std::size_t>(4096, got - i)));
                        if (!cues.empty()) w.batches.push_back(std::move(cues));
                    }
                    pos += got;
                    if (got < buffer.size()) {  // a read error or a file that shrank
                        w.complete = false;
                        break;
                    }
                }
                return w;
            };
            Walked w = co_await net::on_pool<Walked>(self->blocking_, walk);
            for (const auto& cues : w.batches) publish_vod_cues(*answer.session, *self->events_, cues);
            // Cues found before the failure have been published by now, but the block itself is
            // not sent, and the connection closes on a short body.
            if (!w.complete) co_return false;
        }
        const auto end = co_await net::send_file_span(stream.socket(), file->get(), offset, span, kWriteTimeout);
        if (end != net::FileSendEnd::sent) co_return false;
        offset += span;
        left -= span;
    }
    co_return true;
}

asio::awaitable<void> VodProxyServer::serve_connection(std::shared_ptr<VodProxyServer> self, tcp::socket socket) {
    TaskGuard task(self->tasks_);
    // This coroutine owns the stream, and the server's list gets only a weak pointer, so the entry
    // expires when the connection ends. Expired entries are swept out whenever a new connection
    // joins, which keeps the list from growing without end.
    const auto stream_ptr = std::make_shared<Stream>(std::move(socket));
    {
        std::lock_guard lock(self->connections_mutex_);
        std::erase_if(self->connections_, [](const auto& w) { return w.expired(); });
        self->connections_.push_back(stream_ptr);
    }
    Stream& stream = *stream_ptr;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(16 * 1024);
        parser.body_limit(1024 * 1024);
        stream.expires_after(kIdleTimeout);
        auto [rec, rn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (rec) break;
        const auto req = parser.release();

        Answer answer;
        // Nothing of the answer has been sent at this point, so an exception can still be turned
        // into a complete 500.
        try {
            answer = co_await self->route(req);
        } catch (const std::exception& e) {
            platform::warn(std::string("[vod-proxy] failed to build response: ") + e.what());
            answer = text_answer(kResponseBuildFailed);
        }
        const Framing framing = frame_answer(req, answer);
        // Only the head goes through Beast, whose body type here is empty even when Content-Length
        // announces more. The branches below send the body themselves.
        http::response_serializer<http::empty_body> sr(answer.head);
        stream.expires_after(kWriteTimeout);
        auto [wec, wn] = co_await http::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
        if (wec) break;
        bool complete = true;
        if (framing.bodiless) {
            answer.upstream.reset();
        } else if (answer.kind == BodyKind::text) {
            auto [ec, n] = co_await asio::async_write(stream, asio::buffer(answer.text.data(), answer.text.size()),
                                                      asio::as_tuple(asio::use_awaitable));
            complete = !ec;
        } else if (answer.kind == BodyKind::upstream) {
            complete = co_await send_upstream_body(self, stream, buffer, answer, framing);
        } else if (answer.kind == BodyKind::file) {
            complete = co_await send_file_body(self, stream, answer);
        }
        // After a partial body the client cannot tell where a further answer would start, so the
        // connection must close.
        if (!complete || !framing.keep) break;
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.close();
}

// ---------------------------------------------------------------------------
// State and commands

VodProxyState::VodProxyState(shell::Runtime& runtime, net::HttpClientOptions options)
    : client_options(options),
      runtime_(runtime),
      sessions_(std::make_shared<SessionTable>()),
      tasks_(std::make_shared<std::atomic<int>>(0)) {}

// Takes the server out of its slot under the lock and closes everything outside it. The result
// tells whether all counted coroutines ended within the limit. The calling thread is blocked
// meanwhile, so the io context must be running on another thread for them to finish.
bool VodProxyState::shutdown(std::chrono::milliseconds limit) {
    ServerSlot slot;
    {
        std::lock_guard lock(server_mutex);
        slot = std::exchange(server, {});
    }
    if (slot.server) {
        slot.server->stop();
        slot.server->close_connections();
    }
    if (slot.client) slot.client->shutdown();
    const auto until = std::chrono::steady_clock::now() + limit;
    // Connections are closed again on each round, because one accepted just before the stop took
    // effect may join the list after the first pass.
    while (*tasks_ > 0 && std::chrono::steady_clock::now() < until) {
        if (slot.server) slot.server->close_connections();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *tasks_ == 0;
}

VodProxyState::~VodProxyState() {
    std::lock_guard lock(server_mutex);
    if (server.server) server.server->stop();
}

// Returns 0 while the slot is empty, which is_own_proxy_url reads as having no URLs of its own.
std::uint16_t VodProxyState::port() {
    std::lock_guard lock(server_mutex);
    return server.client ? server.port : 0;
}

// Recognises the URLs that register_session hands out, and only while their session is registered.
// For the path "/abc/stream.mkv", slash is 4, the remainder starts with "/stream" and the token
// looked up is "abc". port() releases the server lock before the table lock is taken, so the two
// are not held together.
bool is_own_proxy_url(VodProxyState& state, std::string_view url) {
    const auto u = net::Url::parse(url);
    const std::uint16_t port = state.port();
    if (!u || port == 0 || u->scheme() != "http" || u->host() != "127.0.0.1" || u->port() != port)
        return false;
    const std::string_view path = u->path();
    if (!path.starts_with('/')) return false;
    const auto slash = path.find('/', 1);
    if (slash == std::string_view::npos || !path.substr(slash).starts_with("/stream")) return false;
    const std::string token(path.substr(1, slash - 1));
    auto& table = *state.sessions();
    std::lock_guard lock(table.mutex);
    return table.sessions.contains(token);
}

// Leaves the ended server in its slot, so the next ensure_vod_proxy_server meets a stored client
// whose server no longer runs and starts another.
void VodProxyState::stop_server_for_test() {
    std::shared_ptr<VodProxyServer> s;
    {
        std::lock_guard lock(server_mutex);
        s = server.server;
    }
    if (!s) return;
    s->stop();
    while (s->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The sink goes to the server only when this call creates it. A server already running keeps the
// sink it was started with and reports the cues of its sessions there.
std::expected<std::pair<std::uint16_t, std::shared_ptr<net::HttpClient>>, std::string> ensure_vod_proxy_server(
    VodProxyState& state, std::shared_ptr<const VodProxyEventSink> events) {
    {
        std::lock_guard lock(state.server_mutex);
        if (state.server.client) {
            if (state.server.server && state.server.server->running())
                return std::pair{state.server.port, state.server.client};
            // The serving task ended: start a new one rather than hand out dead URLs.
            state.server = {};
        }
    }
    const std::string prefix = "OTHER:failed to start vod proxy server: ";
    auto& io = state.runtime().io();
    tcp::acceptor acceptor(io);
    beast::error_code ec;
    // Port 0 lets the system pick a free port, and the loopback address keeps other machines from
    // connecting. The shared error code makes later steps wait on earlier ones, so the first
    // failure is the one reported.
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(prefix + ec.message());
    acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(prefix + ec.message());
    auto client = std::make_shared<net::HttpClient>(state.client_options);
    auto server = std::make_shared<VodProxyServer>(io, state.runtime().blocking(), std::move(events), state.sessions(),
                                                   client, std::move(acceptor), state.tasks());
    server->start();
    std::lock_guard lock(state.server_mutex);
    // The lock was not held during the setup, so another caller may have stored its server first.
    // That one is used and the new one stopped, which gives both callers the same port.
    if (state.server.client) {
        server->stop();
        return std::pair{state.server.port, state.server.client};
    }
    state.server = {client, server, server->port()};
    return std::pair{server->port(), client};
}

namespace {

// Reads one head window of a session: bytes, or none on any failure.
asio::awaitable<std::optional<std::string>> read_media_head(const std::shared_ptr<net::HttpClient>& client,
                                                            const std::shared_ptr<VodProxySession>& session,
                                                            asio::thread_pool& blocking, std::uint64_t first,
                                                            std::uint64_t last) {
    const std::uint64_t window = last - first + 1;
    if (session->source.kind == VodProxySource::Kind::remote) {
        net::HttpRequest req{session->source.url,
                             {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}}};
        if (session->user_agent) req.headers.emplace_back("User-Agent", *session->user_agent);
        auto transfer = client->get(std::move(req));
        const auto head = co_await transfer->head();
        // A server that ignores Range answers 200 with the file from byte 0, which would be the
        // wrong data for the second window.
        if (!head || head->status != 206) co_return std::nullopt;
        // Keeps a server that sends more than was asked from filling memory: for the first window
        // of 2,097,152 bytes the cap is 2,162,688. A read error ends the loop just as the end of
        // the body does, so the bytes that did arrive are still returned.
        const std::uint64_t cap = window + 65536;
        std::string out;
        while (out.size() < cap) {
            auto r = co_await transfer->read();
            if (!r || r->empty()) break;
            for (auto& c : *r) out += c;
        }
        if (out.size() > cap) out.resize(static_cast<std::size_t>(cap));
        co_return out;
    }
    const auto path = session->source.path;
    auto read_window = [path, first, last]() -> std::optional<std::string> {
        shell::UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!f) return std::nullopt;
        struct stat st {};
        if (::fstat(f.get(), &st) != 0) return std::nullopt;
        const auto length = static_cast<std::uint64_t>(st.st_size);
        // A window starting at or past the end gives nothing, which also keeps length - 1 from
        // wrapping for an empty file. One starting inside is cut at the end: in a file of
        // 3,000,000 bytes, the window from 2,097,152 yields 902,848 bytes.
        if (first >= length) return std::nullopt;
        const std::uint64_t n = std::min(last, length - 1) - first + 1;
        std::string out(static_cast<std::size_t>(n), '\0');
        std::size_t got = 0;
        while (got < out.size()) {
            const auto r = ::pread(f.get(), out.data() + got, out.size() - got, static_cast<off_t>(first + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            got += static_cast<std::size_t>(r);
        }
        return out;
    };
    co_return co_await on_blocking_pool<std::optional<std::string>>(blocking, read_window);
}

// Runs detached, so its parameters are taken by value and live in the coroutine frame after
// register_session has returned.
asio::awaitable<void> probe_vod_tracks(std::shared_ptr<net::HttpClient> client, std::shared_ptr<VodProxySession> session,
                                       std::shared_ptr<const VodProxyEventSink> events, asio::thread_pool* blocking,
                                       std::shared_ptr<std::atomic<int>> tasks) {
    TaskGuard task(std::move(tasks));
    std::optional<MatroskaHead> head;
    auto as_bytes = [](const std::string& s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    // The first 2 MiB are tried alone. Only if they do not parse is the part up to 8 MiB fetched,
    // and the joined bytes are then parsed again from the start.
    auto first = co_await read_media_head(client, session, *blocking, 0, 0x1FFFFF);
    if (first) {
        head = parse_matroska_head(as_bytes(*first));
        if (!head) {
            auto second = co_await read_media_head(client, session, *blocking, 0x200000, 0x7FFFFF);
            if (second) {
                *first += *second;
                head = parse_matroska_head(as_bytes(*first));
            }
        }
    }
    json tracks = json::array(), audio = json::array();
    SubtitlePlan plan;
    if (head) {
        tracks = text_track_list(head->tracks);
        audio = audio_track_list(head->tracks);
        plan = SubtitlePlan{subtitle_track_map(head->tracks), head->timecode_scale, subtitle_decodings(head->tracks)};
    }
    // Set even when no head could be parsed. An empty plan says there is no text track, whereas a
    // plan that never arrives would leave the extractor holding bytes. The tracks event follows in
    // both cases, with empty lists after a failure.
    session->subtitle_plan.set(std::move(plan));
    events->tracks(json{{"sessionId", session->id}, {"tracks", std::move(tracks)}, {"audioTracks", std::move(audio)}});
}

CommandResult register_session(VodProxyState& state, std::shared_ptr<const VodProxyEventSink> events,
                               VodProxySource source, std::optional<std::string> user_agent, const std::string& suffix) {
    // The server comes first, so a failure to start it leaves no session behind in the table.
    auto server = ensure_vod_proxy_server(state, events);
    if (!server) return std::unexpected(server.error());
    const auto [port, client] = *server;
    auto session = std::make_shared<VodProxySession>();
    session->token = platform::random_token();
    session->id = session->token;
    session->source = std::move(source);
    session->user_agent = std::move(user_agent);
    session->registered_at = std::chrono::steady_clock::now();
    {
        // The session is complete before it enters the table, because a request may look it up at
        // once. Above kMaxSessions the one registered earliest is dropped, found by a scan of the
        // registration times. Streams already running keep their own reference to it.
        auto& table = *state.sessions();
        std::lock_guard lock(table.mutex);
        table.sessions[session->token] = session;
        if (table.sessions.size() > kMaxSessions) {
            auto oldest = table.sessions.begin();
            for (auto it = table.sessions.begin(); it != table.sessions.end(); ++it)
                if (it->second->registered_at < oldest->second->registered_at) oldest = it;
            table.sessions.erase(oldest);
        }
    }
    asio::co_spawn(state.runtime().io(), probe_vod_tracks(client, session, events, &state.runtime().blocking(), state.tasks()),
                   asio::detached);
    // For the token "abc" and the suffix ".mkv" the path is "/abc/stream.mkv", the shape that
    // route and is_own_proxy_url expect. The track list is not part of this result; the probe
    // sends it later as an event.
    return json{{"sessionId", session->token},
                {"proxyUrl", "http://127.0.0.1:" + std::to_string(port) + "/" + session->token + "/stream" + suffix}};
}

}  // namespace

CommandResult register_vod_proxy(VodProxyState& state, std::shared_ptr<const VodProxyEventSink> events,
                                 std::string_view url, std::optional<std::string> user_agent) {
    const auto parsed = platform::parse_url(url);
    if (!parsed) return std::unexpected("OTHER:" + parsed.error());
    if (parsed->scheme() != "http" && parsed->scheme() != "https")
        return std::unexpected(std::string("OTHER:url must be http or https"));
    const auto suffix = url_stream_extension(parsed->path());
    // Upstream gets the URL as a browser would send it: "a b.mkv" goes out as "a%20b.mkv".
    VodProxySource source{VodProxySource::Kind::remote, parsed->serialize(), {}};
    return register_session(state, std::move(events), std::move(source), std::move(user_agent), suffix);
}

CommandResult register_vod_proxy_file_now(VodProxyState& state, std::shared_ptr<const VodProxyEventSink> events,
                                          const std::string& path, const std::optional<std::string>& extra_allowed_root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // canonical follows symbolic links and fails if the path does not exist. The checks below and
    // the session use the resolved path, so a link inside an allowed folder is judged by where it
    // leads.
    const fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec) return std::unexpected("OTHER:file not found: " + ec.message());
    const auto status = fs::symlink_status(canonical, ec);
    if (ec) return std::unexpected("OTHER:file not found: " + ec.message());
    if (!fs::is_regular_file(status)) return std::unexpected(std::string("OTHER:path is not a file"));
    auto roots = allowed_media_roots();
    // An extra root that does not resolve or is not a directory is ignored, and the standard roots
    // alone decide. It is resolved like the file so that their components can be compared.
    if (extra_allowed_root && !extra_allowed_root->empty()) {
        const fs::path extra = fs::canonical(fs::path(*extra_allowed_root), ec);
        if (!ec) {
            const auto st = fs::symlink_status(extra, ec);
            if (!ec && fs::is_directory(st)) roots.push_back(extra);
        }
    }
    if (!is_allowed_media_file(canonical, roots))
        return std::unexpected(std::string("OTHER:path is outside the allowed media directories"));
    // The extension has passed the list check, so it is plain ASCII and needs no percent-encoding.
    // Its case is kept: "Film.MKV" gives ".MKV".
    const auto ext = net::path_extension(canonical);
    const std::string suffix = ext && net::valid_utf8(*ext) ? "." + *ext : "";
    VodProxySource source{VodProxySource::Kind::file, {}, canonical};
    return register_session(state, std::move(events), std::move(source), std::nullopt, suffix);
}

void register_vod_proxy_file(std::shared_ptr<VodProxyState> state, std::shared_ptr<const VodProxyEventSink> events,
                             std::string path, std::optional<std::string> extra_allowed_root,
                             std::function<void(CommandResult)> reply) {
    // Resolving paths can block, so the work runs on the pool. The captured pointer keeps the
    // state alive until it is done. reply is called on a pool thread, with an error result if an
    // exception was thrown.
    asio::post(state->runtime().blocking(), [state, events = std::move(events), path = std::move(path),
                                             extra = std::move(extra_allowed_root), reply = std::move(reply)]() mutable {
        CommandResult result;
        try {
            result = register_vod_proxy_file_now(*state, std::move(events), path, extra);
        } catch (const std::exception& e) {
            result = std::unexpected(std::string("OTHER:file not found: background task failed"));
        }
        reply(std::move(result));
    });
}

// An unknown or already removed id is not an error: the result is null either way. Streams in
// progress hold their own reference and go on, while new requests with the token get 404.
CommandResult unregister_vod_proxy(VodProxyState& state, std::string_view session_id) {
    auto& table = *state.sessions();
    std::shared_ptr<VodProxySession> removed;  // released after the lock
    {
        std::lock_guard lock(table.mutex);
        const auto it = table.sessions.find(std::string(session_id));
        if (it != table.sessions.end()) {
            removed = std::move(it->second);
            table.sessions.erase(it);
        }
    }
    return json(nullptr);
}

}  // namespace tolva::vod_proxy
