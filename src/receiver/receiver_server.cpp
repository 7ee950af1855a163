/*
 * Serves the receiver's HTTP interface and its /events push socket. bind() takes the first free
 * port of a short range, and start() spawns the accept loop, which asks ReceiverPeers whether each
 * new connection is served, told "busy" or dropped. A served connection runs as one coroutine that
 * reads heads, checks lengths, Host, route and key, and hands the request to a handler. Handlers
 * change the shared state under its mutexes and report through the context's events, while event
 * sockets forward what is published. Raising the shutdown signal closes the acceptor and ends the
 * sockets.
 */
#include "receiver/receiver_server.hpp"

#include "net/accept_loop.hpp"
#include "net/file_send.hpp"
#include "net/percent_encoding.hpp"
#include "net/url.hpp"
#include "receiver/receiver_logs.hpp"
#include "receiver/receiver_peers.hpp"
#include "receiver/receiver_store.hpp"
#include "receiver/receiver_text.hpp"
#include "receiver/strict_json.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <sstream>

namespace tolva::receiver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

namespace {

// Applies between requests on a kept connection; the wait for a new connection's first byte comes
// from the context's timings.
constexpr auto kKeepAliveIdle = std::chrono::seconds(5);
// One deadline for the whole body, however many reads it takes.
constexpr auto kBodyTimeout = std::chrono::seconds(15);
// Bounds the request line and headers together; going past it is answered with status 431.
constexpr std::size_t kHeadLimit = 16 * 1024;
// How long a peer told "busy" waits before it tries again.
constexpr auto kBusyRetry = std::chrono::seconds(1);
constexpr auto kRefusalTime = std::chrono::seconds(1);  // for writing the answer
// Used twice for a socket that gives way to a newer one: to cut a write already under way, and to
// bound its closing handshake.
constexpr auto kEvictedCloseTimeout = std::chrono::seconds(2);
// Also bounds the writing of HTTP answers, the upgrade handshake and the ordinary close of an
// event socket.
constexpr auto kSocketWriteTimeout = std::chrono::seconds(30);
// What peers send on an event socket is read and dropped, so this only bounds how much of one
// message is buffered.
constexpr std::size_t kSocketMessageLimit = 64 * 1024;
// A lingering close ends at whichever comes first: this time, kLingerBytes, or the peer's own
// close.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 1024 * 1024;

auto rlog() { return shell::logger("app_lib::receiver"); }
// Errors come back as a value beside the result and are not thrown, so each coroutine can decide
// whether to answer, close or clean up.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// A default Answer, with neither body nor content type, also serves in the connection loop as the
// mark that no problem has been found yet.
struct Answer {
    http::status status = http::status::ok;
    std::string content_type;  // none for an empty body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// dump() throws on invalid UTF-8 unless told otherwise; `replace` puts the replacement character
// in, so building an answer cannot fail on a odd byte in a name.
Answer json_answer(http::status s, const json& body) {
    return {s, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}
Answer ok_answer() { return json_answer(http::status::ok, json{{"ok", true}}); }
Answer bad_request_response(std::string_view code) {
    return json_answer(http::status::bad_request, json{{"error", code}});
}
Answer unauthorized_response() { return json_answer(http::status::unauthorized, json{{"error", "unauthorized"}}); }
Answer text_answer(http::status s, std::string text) { return {s, "text/plain; charset=utf-8", std::move(text), {}}; }
Answer empty_answer(http::status s) { return {s, "", "", {}}; }
Answer busy_answer() {
    Answer a = json_answer(http::status::service_unavailable, json{{"error", "busy"}});
    a.headers.emplace_back("Retry-After", std::to_string(kBusyRetry.count()));
    return a;
}
// The same bytes for a connection refused before anything of it is read.
const std::string& busy_text() {
    // Built on first use and kept for the life of the process, so refuse_connection can write
    // straight from it without keeping a buffer of its own alive.
    static const std::string text = [] {
        const Answer a = busy_answer();
        http::response<http::string_body> res{a.status, 11};
        res.set(http::field::content_type, a.content_type);
        for (const auto& [k, v] : a.headers) res.set(k, v);
        // At version 11 (HTTP/1.1) this adds "Connection: close", since the socket is closed right
        // after the answer.
        res.keep_alive(false);
        res.body() = a.body;
        res.prepare_payload();
        std::ostringstream out;
        out << res;
        return out.str();
    }();
    return text;
}

// A connection's source: the address as a number (for the connection
// limits) and as text (for the pairing throttle).
struct PeerAddress {
    std::uint32_t v4 = 0;
    std::string text;
};

using Request = http::request<http::string_body>;

// The first x-xt-key value, its bytes visible ASCII or tab, held by a paired device.
std::optional<std::string> authorize_sender(const Request& req, ReceiverShared& shared) {
    const auto it = req.find("x-xt-key");
    if (it == req.end()) return std::nullopt;
    const std::string_view v(it->value().data(), it->value().size());
    // Space passes, as 0x20 is the lower bound; 0x7F and all bytes from 0x80 up make the request
    // count as having no key.
    for (unsigned char c : v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    // The text found for the key is what the handlers pass on as deviceName.
    return find_device_by_key(shared, v);
}

// The connection loop only asks whether a route is `none`; the other two both have their body read
// under kBodyLimit. The content type check for pairing sits in the /pair branch.
enum class BodyUse { none, raw, pair_json };

// Each path stands once in the table, so it has one method; HEAD is let through as well where that
// method is GET.
struct Route {
    std::string_view method;
    std::string_view path;
    BodyUse body;
};
constexpr Route kRoutes[] = {
    {"GET", "/info", BodyUse::none},     {"POST", "/pair", BodyUse::pair_json}, {"POST", "/play", BodyUse::raw},
    {"POST", "/ambient", BodyUse::raw},  {"POST", "/pause", BodyUse::none},     {"POST", "/resume", BodyUse::none},
    {"POST", "/stop", BodyUse::none},    {"POST", "/seek", BodyUse::raw},       {"POST", "/volume", BodyUse::raw},
    {"GET", "/state", BodyUse::none},    {"GET", "/logs", BodyUse::none},       {"GET", "/events", BodyUse::none},
};

// Compares the whole path byte for byte, so "/info/" is not found. The pointer refers to the
// static table and stays valid.
const Route* find_route(std::string_view path) {
    for (const auto& r : kRoutes)
        if (r.path == path) return &r;
    return nullptr;
}

// "Application/JSON; charset=utf-8" and "application/problem+json" pass, "text/json" does not.
// Parameters after the semicolon are ignored.
bool json_media_type(std::string_view ct) {
    ct = ct.substr(0, ct.find(';'));
    std::string t = trim_space(ct);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto slash = t.find('/');
    if (slash == std::string::npos || t.substr(0, slash) != "application") return false;
    const std::string sub = t.substr(slash + 1);
    return sub == "json" || sub.ends_with("+json");
}

// Turns NaN, infinity and negative numbers into "not given", for fields where a bad value should
// not refuse the whole request. Zero is kept.
std::optional<double> finite_non_negative(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return v;
}

// Query parameters, percent-decoded; a repeated name keeps its last value.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    // For "/events?key=a%2Bb&key=c+d" the value of key is first "a+b" and then "c d", and the
    // latter is returned.
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(q + 1);
    if (const auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
    std::optional<std::string> found;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        // Without another '&' the remainder becomes empty, which ends the loop after this pair.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        std::string k, v;
        // A name without '=' counts as present with an empty value. With no '=', `eq` is npos and
        // the first substr takes the whole pair.
        std::string rk(pair.substr(0, eq)), rv(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        // Plus signs become spaces before the percent-decoding; the other way round, an encoded
        // %2B would turn into a space too.
        std::replace(rk.begin(), rk.end(), '+', ' ');
        std::replace(rv.begin(), rv.end(), '+', ' ');
        net::percent_decode_into(rk, k);
        net::percent_decode_into(rv, v);
        if (k == name) found = std::move(v);
    }
    return found;
}

// ---- handlers ------------------------------------------------------------------

Answer handle_info(ReceiverRouterContext& c) {
    // Each value is copied under its own mutex, one after the other, so two locks are never held
    // together here. The route needs no key.
    std::string name, id;
    {
        std::lock_guard lock(c.shared->name_mutex);
        name = c.shared->name;
    }
    {
        std::lock_guard lock(c.shared->id_mutex);
        id = c.shared->id;
    }
    return json_answer(http::status::ok, json{{"app", "tolva-iptv"}, {"id", id}, {"name", name}, {"v", 1}});
}

// All checks come before the first change, so a refused request leaves the playback report and the
// page untouched. Their order decides which error a request with several faults gets: the version
// is looked at before the source, the source before the rest.
Answer handle_play(ReceiverRouterContext& c, const std::string& device, const std::string& body) {
    auto r = read_body(body, read_play_request);
    if (!r) return bad_request_response("badRequest");
    PlayRequest p = std::move(*r);
    if (p.v != 1) return bad_request_response("unsupportedVersion");
    if (p.src.size() > 8192) return bad_request_response("srcTooLong");
    auto url = net::Url::parse(p.src);
    if (!url) return bad_request_response("invalidSrc");
    const std::string& scheme = url->scheme();
    // rtsp is accepted for live sources only; http and https serve for both.
    if (!(scheme == "http" || scheme == "https" || (scheme == "rtsp" && p.is_live)))
        return bad_request_response("invalidSrc");
    // The reader lets mime be absent, so its absence gets an error code of its own here and not
    // the general badRequest.
    if (!p.mime || p.mime->empty()) return bad_request_response("missingMime");
    if (p.mime->size() > 256) return bad_request_response("mimeTooLong");
    if (p.title && p.title->size() > 512) return bad_request_response("titleTooLong");
    if (p.logo && p.logo->size() > 8192) return bad_request_response("logoTooLong");
    if (p.headers && ((p.headers->user_agent && p.headers->user_agent->size() > 512) ||
                      (p.headers->referer && p.headers->referer->size() > 8192)))
        return bad_request_response("headerTooLong");
    // Measures the compact text, so white space in the sender's JSON does not count against the
    // 16384 bytes.
    if (p.drm && p.drm->dump(-1, ' ', false, json::error_handler_t::replace).size() > 16384)
        return bad_request_response("drmTooLarge");
    // Unusable times and, below, a logo that is not an http or https URL are dropped, and playback
    // goes on without them.
    p.resume_seconds = finite_non_negative(p.resume_seconds);
    p.duration_seconds = finite_non_negative(p.duration_seconds);
    p.timeline_offset_seconds = finite_non_negative(p.timeline_offset_seconds);
    if (p.logo && !is_http_url(*p.logo)) p.logo.reset();
    {
        // The report changes as a whole under the lock, so no reader that takes it sees the new
        // title with the old position. Volume and muted are left as they were.
        std::lock_guard lock(c.shared->playback_mutex);
        PlaybackReport& report = c.shared->playback;
        report.state = "loading";
        report.position_seconds = 0;
        report.duration_seconds = p.duration_seconds;
        report.title = p.title;
        report.error.reset();
    }
    broadcast_playback_state(*c.shared);
    c.events.play(json{{"descriptor", write_play_request(p)}, {"deviceName", device}});
    return ok_answer();
}

// Pause and resume only send the event and leave the playback report alone. Stop also resets it.
Answer handle_transport(ReceiverRouterContext& c, const std::string& device, std::string_view action) {
    c.events.control(json{{"action", action}, {"deviceName", device}});
    if (action == "stop") {
        {
            std::lock_guard lock(c.shared->playback_mutex);
            // Back to state "idle" and position 0, with everything else empty, volume and muted
            // included.
            c.shared->playback = PlaybackReport{};
        }
        broadcast_playback_state(*c.shared);
    }
    return ok_answer();
}

Answer handle_seek(ReceiverRouterContext& c, const std::string& device, const std::string& body) {
    auto r = read_body(body, read_seek_request);
    if (!r) return bad_request_response("badRequest");
    // NaN fails every comparison, so `< 0` would let it through; isfinite is what catches it.
    if (!r->seconds || !std::isfinite(*r->seconds) || *r->seconds < 0) return bad_request_response("invalidSeconds");
    c.events.control(json{{"action", "seek"}, {"seconds", *r->seconds}, {"deviceName", device}});
    return ok_answer();
}

// Unlike a seek, this writes the accepted values into the playback report and broadcasts it, so
// /state shows them at once.
Answer handle_volume(ReceiverRouterContext& c, const std::string& device, const std::string& body) {
    auto r = read_body(body, read_volume_request);
    if (!r) return bad_request_response("badRequest");
    // Both ends are allowed: 0 and 1 pass, 1.01 is refused.
    if (!r->level || !std::isfinite(*r->level) || *r->level < 0 || *r->level > 1)
        return bad_request_response("invalidLevel");
    c.events.control(json{{"action", "volume"}, {"level", *r->level}, {"muted", r->muted}, {"deviceName", device}});
    {
        std::lock_guard lock(c.shared->playback_mutex);
        c.shared->playback.volume = *r->level;
        c.shared->playback.muted = r->muted;
    }
    broadcast_playback_state(*c.shared);
    return ok_answer();
}

Answer handle_ambient(ReceiverRouterContext& c, const std::string& device, const std::string& body) {
    auto r = read_body(body, read_ambient_push_request);
    if (!r) return bad_request_response("badRequest");
    if (r->v != 1) return json_answer(http::status::bad_request, json{{"error", "unsupportedVersion"}, {"supported", 1}});
    // Entries past the fiftieth are dropped without an error. The cut comes before the cleaning,
    // so later entries do not move up for rejected ones.
    if (r->entries.size() > 50) r->entries.resize(50);
    json entries = json::array();
    for (auto& e : r->entries)
        if (auto clean = sanitize_ambient_entry(std::move(e))) entries.push_back(write_ambient_entry(*clean));
    // Counted before the array is moved into the event. With 60 sent and 3 of the first 50
    // rejected, the sender is told 47.
    const std::size_t accepted = entries.size();
    c.events.ambient(json{{"entries", std::move(entries)}, {"deviceName", device}});
    return json_answer(http::status::ok, json{{"ok", true}, {"accepted", accepted}});
}

// Copies under the lock and writes the JSON outside it, so the mutex is held only briefly.
Answer handle_state(ReceiverRouterContext& c) {
    PlaybackReport copy;
    {
        std::lock_guard lock(c.shared->playback_mutex);
        copy = c.shared->playback;
    }
    return {http::status::ok, "application/json", write_playback_report(copy), {}};
}

asio::awaitable<Answer> handle_logs(ReceiverRouterContext& c) {
    // The file is read on the blocking pool, since reading it here would hold up the other
    // connections on this thread.
    auto work = [folder = c.log_dir]() -> std::string {
        try {
            return read_log_tail(folder);
        } catch (...) {
            // A log that cannot be read gives an empty text with status 200, not an error.
            return {};
        }
    };
    std::string text = co_await net::on_pool<std::string>(*c.blocking, work);
    co_return Answer{http::status::ok, "text/plain; charset=utf-8", std::move(text), {}};
}

// Turns a correct code into a paired device: check the version, judge the code under the pairing
// lock, save the enlarged list on the blocking pool, then tell the page and return the key. The
// reference parameters must outlive the suspensions, which holds because the connection's
// coroutine awaits this one.
asio::awaitable<Answer> handle_pair(ReceiverRouterContext& c, const PairRequest& req, const PeerAddress& peer,
                                    ReceiverPeers& peers) {
    if (req.v != 1) co_return json_answer(http::status::bad_request, json{{"error", "unsupportedVersion"}, {"supported", 1}});
    const std::string trimmed = trim_space(req.device_name.value_or(""));
    // A name that is absent or only white space becomes "Unknown device"; a longer one is cut to
    // 64 code points, so no UTF-8 sequence is split.
    const std::string name = trimmed.empty() ? std::string("Unknown device") : first_code_points(trimmed, 64);
    auto& shared = *c.shared;
    const auto now = shared.now();
    PairCheckResult result;
    bool changed = false;
    {
        // Creating a pairing, judging the code and any change of the code happen under one lock,
        // so attempts arriving together are judged one after another.
        std::lock_guard lock(shared.pairing_mutex);
        if (!shared.pairing) shared.pairing = fresh_pairing(now);
        // Comparing the code before and after shows whether the check replaced it. After a bad
        // attempt the page gets a new status only in that case.
        const std::string before = shared.pairing->code;
        result = check_pair_code(*shared.pairing, shared.pairing_throttle, peer.text, trim_space(req.code), now);
        changed = shared.pairing->code != before;
    }
    // The wait comes from the throttle's own result, which is kept by the peer's address as text.
    if (result.outcome == PairCheck::rate_limited) {
        Answer a = json_answer(http::status::too_many_requests, json{{"error", "rateLimited"}});
        a.headers.emplace_back("Retry-After", std::to_string(result.retry_after_seconds));
        co_return a;
    }
    if (result.outcome == PairCheck::bad_code) {
        if (changed) c.events.status(build_receiver_status(shared, true, c.port));
        co_return json_answer(http::status::forbidden, json{{"error", "badCode"}});
    }
    PairedDevice device{shell::random_token(), name, rfc3339_now()};
    std::string id;
    {
        // Copied before the save, so the blocking work uses a fixed id and need not take this
        // mutex.
        std::lock_guard lock(shared.id_mutex);
        id = shared.id;
    }
    // The list with the new device is saved first and only then takes the
    // place of the current one: a device whose key cannot be sealed is not
    // paired at all, since it would be gone at the next start.
    auto save = [&c, id, dev = device]() -> std::optional<StoreSaveError> {
        // Runs on a pool thread. An exception is turned into a value below and so reaches the
        // awaiting coroutine as an ordinary save failure.
        try {
            // Saves and list changes happen under the save lock, in order.
            std::lock_guard saving(*c.save_mutex);
            // Works on a copy: the devices mutex is held only for copying here and for swapping
            // later, so key lookups are not held up while the store is written.
            std::vector<PairedDevice> list;
            {
                std::lock_guard lock(c.shared->devices_mutex);
                list = c.shared->devices;
            }
            const bool full = list.size() >= kMaxPairedDevices;
            list.push_back(dev);
            // Makes room only when the list was already at its limit before the new device was
            // added. From exactly the limit, one device goes.
            while (full && list.size() > kMaxPairedDevices) {
                auto oldest = list.begin();
                // The times are compared as text, which follows the clock as long as they share
                // one RFC 3339 form and offset. Of equal times the first in the list goes.
                for (auto it = list.begin(); it != list.end(); ++it)
                    if (it->created_at < oldest->created_at) oldest = it;
                list.erase(oldest);
            }
            KeySeal seal(c.secrets.get());
            auto saved = save_receiver_store(c.app_data, id, list, seal);
            // Only a sealing failure leaves the current list as it was. After any other failure
            // reported by the save, the new list is still put in place and the error is returned
            // for the log.
            if (!saved && saved.error().kind == StoreSaveError::Kind::seal) return saved.error();
            {
                std::lock_guard lock(c.shared->devices_mutex);
                c.shared->devices = std::move(list);
            }
            if (!saved) return saved.error();
            return std::nullopt;
        } catch (const std::exception& e) {
            return StoreSaveError{StoreSaveError::Kind::io, e.what()};
        }
    };
    // `save` refers to `c` by reference; this frame stays alive while it waits, so the reference
    // holds until the pool is done.
    auto failed = co_await net::on_pool<std::optional<StoreSaveError>>(*c.blocking, save);
    if (failed && failed->kind == StoreSaveError::Kind::seal) {
        rlog()->warn("[receiver] pairing refused: {}", failed->text);
        // The code was used up: the page shows the new one.
        c.events.status(build_receiver_status(shared, true, c.port));
        co_return json_answer(http::status::service_unavailable, json{{"error", "storeUnavailable"}});
    }
    // The device stays paired for this run even though the write failed, and the sender still gets
    // its key.
    if (failed) rlog()->warn("[receiver] failed to persist paired device: {}", failed->text);
    // Lets the new device's address use the reserved connection places at once, before its first
    // request with the key.
    peers.trust(peer.v4, device.key);
    c.events.paired(json{{"deviceName", name}});
    c.events.status(build_receiver_status(shared, true, c.port));
    std::string receiver_name;
    {
        std::lock_guard lock(shared.name_mutex);
        receiver_name = shared.name;
    }
    // The sender presents this key from now on, in the x-xt-key header or in the query of /events.
    co_return json_answer(http::status::ok, json{{"id", id}, {"key", device.key}, {"name", receiver_name}});
}

// ---- event socket ---------------------------------------------------------------

using Socket = websocket::stream<beast::tcp_stream>;

// What wakes an event socket's task, and how its place is taken back: a
// socket closed for a newer one of its key sends a Close frame once its
// current write, if any, has gone out; a write still waiting after 2 s waits
// on a peer that does not read, and the connection is cut then.
struct SocketWake {
    // The timer is set to a time that never comes; cancelling it is the signal that ends the wait.
    explicit SocketWake(const asio::any_io_executor& ex) : timer(ex) { timer.expires_at(asio::steady_timer::time_point::max()); }
    asio::steady_timer timer;
    // These flags say why the task was woken. They are plain bools, so callbacks from elsewhere
    // post to the socket's executor and do not set them directly.
    bool shutdown = false;
    bool peer_gone = false;
    bool evicted = false;
    bool writing = false;
    // Weak, so the wake record does not keep a finished socket open.
    std::weak_ptr<Socket> socket;

    void evict() {
        evicted = true;
        if (writing)
            if (auto ws = socket.lock()) beast::get_lowest_layer(*ws).expires_after(kEvictedCloseTimeout);
        // If the task is not waiting now, the cancel does nothing, and the flag is seen on its
        // next pass through the loop.
        timer.cancel();
    }
};

// Beast handles pings and Close frames only while a read is pending, so one must always be waiting
// even though the messages are dropped. The task holds both objects itself, because it may finish
// after run_event_socket.
asio::awaitable<void> drain_peer(std::shared_ptr<Socket> ws, std::shared_ptr<SocketWake> wake) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await ws->async_read(buffer, tuple_awaitable);
        if (ec) break;
        // Without this the buffer would grow with each message until the connection ends.
        buffer.consume(buffer.size());
    }
    // Reached on a close, a broken connection or a message over the size limit; all of them end
    // the event socket.
    wake->peer_gone = true;
    wake->timer.cancel();
}

// One write at a time is allowed on a stream, so callers await each call before the next. `text`
// must stay unchanged until then.
asio::awaitable<bool> send_text(Socket& ws, SocketWake& wake, const std::string& text) {
    beast::get_lowest_layer(ws).expires_after(kSocketWriteTimeout);
    ws.text(true);
    // Tells evict() that a write is pending, so that it shortens the deadline of that write.
    wake.writing = true;
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), tuple_awaitable);
    wake.writing = false;
    // The deadline belongs to the stream, reads included. Left in place, it would cut a healthy
    // socket that merely has nothing to send.
    beast::get_lowest_layer(ws).expires_never();
    co_return !ec;
}

// Waits for the peer's own Close for at most `limit`. The result is ignored because the caller
// closes the socket in any case.
asio::awaitable<void> send_close(Socket& ws, std::chrono::seconds limit) {
    beast::get_lowest_layer(ws).expires_after(limit);
    // No status code: the frame is 88 00.
    co_await ws.async_close(websocket::close_reason(), tuple_awaitable);
}

// Sends the current playback report and the recent log lines, then forwards published texts until
// shutdown, eviction, loss of the peer or of its key. All writes happen in this one task, so none
// can overlap.
asio::awaitable<void> run_event_socket(std::shared_ptr<Socket> ws, std::shared_ptr<SocketWake> wake,
                                       std::shared_ptr<ReceiverRouterContext> c, std::string key) {
    auto ex = co_await asio::this_coro::executor;
    std::weak_ptr<SocketWake> weak = wake;
    // Publishing and shutdown may call this from other threads, while a timer may not be used by
    // two threads at once; posting moves the work to the socket's executor. The weak pointer makes
    // a late call do nothing.
    const auto poke = [ex, weak](bool shutdown) {
        asio::post(ex, [weak, shutdown] {
            if (auto w = weak.lock()) {
                if (shutdown) w->shutdown = true;
                w->timer.cancel();
            }
        });
    };
    // Subscribing comes before the copies below: a change in between is then sent twice at worst,
    // while the other order could lose it.
    auto sub = c->shared->events.subscribe();
    sub->on_publish([poke] { poke(false); });
    const auto waiter = c->shutdown->on_raise([poke] { poke(true); });

    PlaybackReport report;
    {
        std::lock_guard lock(c->shared->playback_mutex);
        report = c->shared->playback;
    }
    std::vector<std::string> ring;
    {
        std::lock_guard lock(c->shared->log_mutex);
        // Copied under the lock, because the sends below suspend and the mutex must not be held
        // across them.
        ring.assign(c->shared->log_ring.begin(), c->shared->log_ring.end());
    }
    bool alive = co_await send_text(*ws, *wake, write_playback_report(report));
    // No message is sent when there is nothing to build from the log lines.
    if (alive)
        if (auto msg = build_log_message(ring)) alive = co_await send_text(*ws, *wake, *msg);
    if (alive) {
        asio::co_spawn(ex, drain_peer(ws, wake), asio::detached);
        for (;;) {
            // The reasons to stop are looked at before the queue, so a socket that must close does
            // not first send everything still waiting.
            if (wake->shutdown) {
                co_await send_close(*ws, kSocketWriteTimeout);
                break;
            }
            if (wake->evicted) {
                co_await send_close(*ws, kEvictedCloseTimeout);
                break;
            }
            // No Close frame here: reading has already ended, so there is nobody to answer it.
            if (wake->peer_gone) break;
            auto next = sub->take();
            // A lag notice carries no text to send; the loop takes the next item straight away.
            if (next.lagged) continue;
            if (next.text) {
                // The key is checked again before each published text, so a device unpaired in the
                // meantime receives nothing more. An idle socket is closed at the next
                // publication.
                if (!find_device_by_key(*c->shared, key)) {
                    co_await send_close(*ws, kSocketWriteTimeout);
                    break;
                }
                if (!co_await send_text(*ws, *wake, *next.text)) break;
                continue;
            }
            // Nothing suspends between take() and this wait, so a posted wake-up comes either
            // before both or after the wait has begun, provided the executor runs one handler at a
            // time. A co_await added in between could lose one.
            wake->timer.expires_at(asio::steady_timer::time_point::max());
            co_await wake->timer.async_wait(tuple_awaitable);
        }
    }
    // Both callbacks are removed before the socket closes, so neither the shutdown signal nor the
    // subscription keeps one for a finished task.
    c->shutdown->forget(waiter);
    sub->on_publish({});
    beast::error_code ec;
    // Closing also ends the pending read in drain_peer, whose task then lets go of the socket.
    beast::get_lowest_layer(*ws).socket().close(ec);
}

// The upgrade checks, in order, before the key is looked at.
std::optional<Answer> upgrade_problem(const Request& req) {
    if (req.method() != http::verb::get) return text_answer(http::status::method_not_allowed, "Method Not Allowed");
    // Gives whether the header is there and its first value in lower case, so the comparisons
    // below ignore case. An absent header gives an empty text.
    const auto header = [&](http::field f) {
        auto it = req.find(f);
        std::string v = it == req.end() ? std::string() : std::string(it->value());
        std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return std::pair{it != req.end(), v};
    };
    const auto [has_conn, conn] = header(http::field::connection);
    bool upgrade_token = false;
    // Connection is a list: "keep-alive, Upgrade" splits into "keep-alive" and "upgrade", and the
    // second matches.
    for (std::size_t at = 0; at <= conn.size();) {
        const auto comma = conn.find(',', at);
        const std::string part = trim_space(std::string_view(conn).substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (part == "upgrade") upgrade_token = true;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (!upgrade_token) return text_answer(http::status::bad_request, "Connection header did not include 'upgrade'");
    const auto [has_up, up] = header(http::field::upgrade);
    // Here the whole value must match, so a list such as "websocket, h2c" is refused.
    if (trim_space(up) != "websocket") return text_answer(http::status::bad_request, "`Upgrade` header did not include 'websocket'");
    const auto [has_key, wskey] = header(http::field::sec_websocket_key);
    // Only its presence matters here; the handshake takes the value from the request itself, not
    // this lower-cased copy.
    if (!has_key) return text_answer(http::status::bad_request, "`Sec-WebSocket-Key` header missing");
    const auto [has_ver, ver] = header(http::field::sec_websocket_version);
    if (trim_space(ver) != "13") return text_answer(http::status::bad_request, "`Sec-WebSocket-Version` header did not include '13'");
    return std::nullopt;
}

}  // namespace

bool is_http_url(std::string_view text) {
    auto u = net::Url::parse(text);
    return u && (u->scheme() == "http" || u->scheme() == "https");
}

bool acceptable_host(std::string_view host) {
    std::string h(host);
    if (const auto colon = h.rfind(':'); colon != std::string::npos) {
        const std::string_view port = std::string_view(h).substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The digits must fill the whole rest, so "80a" and an empty port fail. A bracketed IPv6
        // host such as "[::1]" fails here too, its last colon being taken for the port's.
        if (port.empty() || port.size() > 5 || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
            value > 65535)
            return false;
        h.resize(colon);
    }
    in_addr a{};
    if (::inet_pton(AF_INET, h.c_str(), &a) == 1) return true;
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    // "tv.local." with the root dot means the same name. The address check has already run, so
    // "1.2.3.4." is not accepted.
    if (h.ends_with(".")) h.pop_back();
    if (h.size() > 253 || !h.ends_with(".local")) return false;
    // One or more DNS labels before "local": 1 to 63 letters, digits and
    // hyphens each, neither starting nor ending with a hyphen.
    const std::string_view name = std::string_view(h).substr(0, h.size() - 6);
    // A bare ".local" leaves no name.
    if (name.empty()) return false;
    // Running to `at <= size` makes a trailing dot yield an empty last label: "tv..local" leaves
    // "tv.", which gives "tv" and then "", and is refused.
    for (std::size_t at = 0; at <= name.size();) {
        const auto dot = std::min(name.find('.', at), name.size());
        const std::string_view label = name.substr(at, dot - at);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (unsigned char c : label)
            if (!std::isalnum(c) && c != '-') return false;
        at = dot + 1;
    }
    return true;
}

// Returns the entry trimmed and corrected, or none when it cannot be shown. A wrong kind, id or
// title rejects it; a bad picture or tier is only repaired.
std::optional<AmbientPushEntry> sanitize_ambient_entry(AmbientPushEntry e) {
    if (e.kind != "series" && e.kind != "vod") return std::nullopt;
    e.id = trim_space(e.id);
    // Ids and titles are limited in code points, the picture URLs below in bytes.
    if (e.id.empty() || code_point_count(e.id) > 256) return std::nullopt;
    e.title = trim_space(e.title);
    if (e.title.empty() || code_point_count(e.title) > 512) return std::nullopt;
    // A bad URL loses only that picture, and the entry falls away just below only if none is left.
    for (auto* u : {&e.poster_url, &e.backdrop_url, &e.logo_url})
        if (*u && (u->value().size() > 8192 || !is_http_url(**u))) u->reset();
    if (!e.poster_url && !e.backdrop_url && !e.logo_url) return std::nullopt;
    if (e.tier != "recent" && e.tier != "catalog" && e.tier != "watching" && e.tier != "recommended") e.tier = "catalog";
    return e;
}

// ---- server ---------------------------------------------------------------------

struct ReceiverServer::Impl {
    asio::io_context& io;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    // Made at each start, from the descriptor limit of that moment.
    std::shared_ptr<ReceiverPeers> peers;
    // Set once the listening socket is closed after a shutdown; the waiters run then.
    std::mutex closed_mutex;
    // Guarded by closed_mutex together with on_closed, so a waiter is either queued before the
    // close or sees it as done.
    bool closed = false;
    std::vector<std::function<void()>> on_closed;

    // Called both by the shutdown callback and after the accept loop ends, in either order; the
    // flag lets only the first call run the waiters. The acceptor is closed before they run, so a
    // waiter may count on the listening socket being gone.
    void close_acceptor() {
        beast::error_code ec;
        acceptor.cancel(ec);
        acceptor.close(ec);
        std::vector<std::function<void()>> run;
        {
            std::lock_guard lock(closed_mutex);
            if (closed) return;
            closed = true;
            run.swap(on_closed);
        }
        // Outside the lock, since a waiter may call when_closed() again, which takes the same
        // mutex.
        for (auto& f : run) f();
    }
};

// Tries kReceiverPortsTried ports upward from kFirstReceiverPort; if the first is taken, the
// second is tried, and so on. When none works, the error of the last attempt is returned.
std::expected<std::shared_ptr<ReceiverServer>, std::string> ReceiverServer::bind(asio::io_context& io) {
    beast::error_code last;
    for (int n = 0; n < kReceiverPortsTried; ++n) {
        // The strand keeps accepting and closing from touching the acceptor at the same time.
        tcp::acceptor acceptor(asio::make_strand(io));
        const tcp::endpoint ep(asio::ip::address_v4::any(), static_cast<std::uint16_t>(kFirstReceiverPort + n));
        beast::error_code ec;
        acceptor.open(ep.protocol(), ec);
        // SO_REUSEADDR (never SO_REUSEPORT): a restart gets its port back at once.
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        // Each step runs only if those before it succeeded, so `ec` holds the first failure of
        // this port.
        if (!ec) acceptor.bind(ep, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            last = ec;
            continue;
        }
        const auto local = acceptor.local_endpoint(ec);
        if (ec) return std::unexpected(ec.message());
        auto impl = std::shared_ptr<Impl>(new Impl{io, std::move(acceptor), local.port()});
        return std::make_shared<ReceiverServer>(std::move(impl));
    }
    return std::unexpected(last.message());
}

std::uint16_t ReceiverServer::port() const { return impl_->port; }

namespace {

// Sends one answer; false when the write failed.
asio::awaitable<bool> send_answer(beast::tcp_stream& stream, Answer answer, unsigned version, bool keep, bool head) {
    http::response<http::string_body> res{answer.status, version};
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    for (const auto& [k, v] : answer.headers) res.set(k, v);
    res.keep_alive(keep);
    // Taken before the body is moved away. A HEAD answer has no body but states the length a GET
    // would have had.
    const std::size_t length = answer.body.size();
    res.body() = head ? std::string() : std::move(answer.body);
    res.prepare_payload();
    if (head) res.content_length(length);
    stream.expires_after(kSocketWriteTimeout);
    beast::error_code wec;
    // Only the header is written for HEAD; bytes of a body would be read by the peer as the start
    // of the next answer.
    if (head) {
        http::response_serializer<http::string_body> sr(res);
        auto [e, n] = co_await http::async_write_header(stream, sr, tuple_awaitable);
        wec = e;
    } else {
        auto [e, n] = co_await http::async_write(stream, res, tuple_awaitable);
        wec = e;
    }
    co_return !wec;
}

// Lingering close: what the peer still sends (an unread body, a request
// never read) is taken and dropped for a moment, so that closing does not
// reset the connection before the peer has read the answer.
asio::awaitable<void> close_lingering(beast::tcp_stream& stream, std::chrono::seconds limit) {
    beast::error_code ec;
    // Ends the sending side only, so the peer sees the end of the answer while reading goes on.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // One deadline for the whole loop; a peer that sends slowly does not extend it.
    stream.expires_after(limit);
    std::array<char, 16384> sink{};
    for (std::size_t drained = 0; drained < kLingerBytes;) {
        auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), tuple_awaitable);
        if (rec) break;
        drained += n;
    }
    stream.close();
}

// The answer to a request head that could not be read, or none when the
// peer just went away or ran out of time.
std::optional<Answer> unreadable_head_answer(const beast::error_code& ec) {
    if (ec == http::error::header_limit)
        return text_answer(http::status::request_header_fields_too_large, "Request header fields too large");
    // Errors outside the HTTP parser's own category, such as a timeout or a reset, get no answer,
    // and neither do the parser errors that only mean the input stopped.
    if (ec.category() != make_error_code(http::error::bad_method).category() || ec == http::error::end_of_stream ||
        ec == http::error::partial_message || ec == http::error::short_read)
        return std::nullopt;
    return text_answer(http::status::bad_request, "Malformed request head: " + ec.message());
}

// Serves one admitted connection. It holds a place in the peers' account
// from start to end; while a request head is unfinished it also holds one of
// its address's few head places. A new connection gets a short wait for its
// first byte, a kept-alive one a few seconds of idle time.
asio::awaitable<void> serve_receiver_connection(tcp::socket socket, ReceiverPeers::Connection ticket,
                                                std::shared_ptr<ReceiverPeers> peers, PeerAddress peer,
                                                std::shared_ptr<ReceiverRouterContext> c) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        // Bytes of a following request may already have come with the previous one; the wait is
        // then skipped, as it could last until the peer sends more.
        if (buffer.size() == 0) {
            stream.expires_after(first ? c->timings.first_byte : std::chrono::milliseconds(kKeepAliveIdle));
            // The first byte is awaited apart from the head, so an idle kept connection holds no
            // head place and runs under the idle time, not the head's.
            auto [rec, rn] = co_await stream.async_read_some(buffer.prepare(1024), tuple_awaitable);
            if (rec) break;
            buffer.commit(rn);
        }
        // The request is not parsed yet, so its version is unknown and the answer goes out as
        // HTTP/1.1.
        if (!ticket.begin_head()) {
            (void)co_await send_answer(stream, busy_answer(), 11, false, false);
            break;
        }
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeadLimit);
        // The limit applies only where a route reads its body (set below).
        parser.body_limit(boost::none);
        // The whole head must arrive within this time, even if single bytes keep trickling in.
        stream.expires_after(c->timings.head);
        auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
        // Stands before the error check, so the place is given back on failure too and is not held
        // through the body or the handler.
        ticket.end_head();
        if (hec) {
            if (hec != http::error::end_of_stream && hec != beast::error::timeout)
                rlog()->debug("[receiver] connection closed: {}", hec.message());
            if (auto answer = unreadable_head_answer(hec); answer && !c->shutdown->raised())
                (void)co_await send_answer(stream, std::move(*answer), 11, false, false);
            break;
        }
        // A stopped receiver answers nothing, also on a connection kept alive from before.
        if (c->shutdown->raised()) break;
        bool keep = parser.get().keep_alive();
        // An unread body would be taken for the next request, so the branches that answer without
        // reading it keep the connection only when there is none.
        const bool has_body = parser.content_length().value_or(0) > 0 || parser.chunked();
        const std::string target(parser.get().target());
        const std::string path = target.substr(0, target.find_first_of("?#"));
        const auto host = parser.get().find(http::field::host);
        const auto lengths = parser.get().count(http::field::content_length);
        Answer answer;
        bool head = false;
        const Route* route = find_route(path);
        // The comma check catches several lengths folded into one header, such as "5, 5".
        if (lengths > 1 || (lengths == 1 && parser.get()[http::field::content_length].find(',') != std::string_view::npos)) {
            // One body length, given once: anything else is how requests are smuggled.
            answer = text_answer(http::status::bad_request, "Malformed request head: duplicate Content-Length");
            keep = false;
        } else if (host == parser.get().end() || !acceptable_host(std::string_view(host->value().data(), host->value().size()))) {
            // Checked before the route, so a wrong Host gets the same 403 for known and unknown
            // paths.
            answer = empty_answer(http::status::forbidden);
            keep = keep && !has_body;
        } else if (!route) {
            answer = empty_answer(http::status::not_found);
            keep = keep && !has_body;
        } else if (route->path == "/events" && websocket::is_upgrade(parser.get())) {
            const Request& req = parser.get();
            if (auto problem = upgrade_problem(req)) {
                answer = *problem;
                keep = false;
            } else {
                // The key comes in the query because the WebSocket interface of browsers cannot
                // set request headers.
                const std::string key = query_value(target, "key").value_or("");
                if (!find_device_by_key(*c->shared, key)) {
                    answer = unauthorized_response();
                    keep = false;
                } else {
                    peers->trust(peer.v4, key);
                    // Taken now, since the stream is moved into the WebSocket below.
                    auto ex = stream.get_executor();
                    auto wake = std::make_shared<SocketWake>(ex);
                    std::weak_ptr<SocketWake> weak = wake;
                    // The callback may run as soon as the slot exists, called from another
                    // connection with the same key, so it only posts to this executor. `slot`
                    // lives until this coroutine returns, and its destructor gives the place back.
                    auto slot = peers->open_event_socket(key, [ex, weak] {
                        asio::post(ex, [weak] {
                            if (auto w = weak.lock()) w->evict();
                        });
                    });
                    if (!slot) {
                        answer = busy_answer();
                        keep = false;
                    } else {
                        auto ws = std::make_shared<Socket>(std::move(stream));
                        wake->socket = ws;
                        // Ten seconds for handshakes, no idle limit and no pings of its own: a
                        // socket without news for a long time is normal here.
                        ws->set_option(websocket::stream_base::timeout{std::chrono::seconds(10),
                                                                        websocket::stream_base::none(), false});
                        ws->read_message_max(kSocketMessageLimit);
                        beast::get_lowest_layer(*ws).expires_after(kSocketWriteTimeout);
                        // Counts the handshake as a write, so an eviction during it cuts the wait
                        // to two seconds.
                        wake->writing = true;
                        auto [aec] = co_await ws->async_accept(req, tuple_awaitable);
                        wake->writing = false;
                        beast::get_lowest_layer(*ws).expires_never();
                        // From here the socket counts as an event socket, not as a connection.
                        ticket.release();
                        // A socket evicted during its handshake never enters the loop and is
                        // dropped at once.
                        if (!aec && !wake->evicted) co_await run_event_socket(ws, wake, c, key);
                        // Returns without the lingering close below, because `stream` has been
                        // moved from.
                        co_return;
                    }
                }
            }
        } else {
            const std::string method(parser.get().method_string());
            // HEAD runs the handler of the GET route, and send_answer then leaves the body out.
            head = method == "HEAD" && route->method == "GET";
            if (route->path == "/events") {
                // A plain request to the socket route: the upgrade checks answer it.
                if (method == "GET" || head) {
                    answer = *upgrade_problem(parser.get());
                } else {
                    answer = empty_answer(http::status::method_not_allowed);
                }
                keep = keep && !has_body;
            } else if (method != route->method && !head) {
                answer = empty_answer(http::status::method_not_allowed);
                keep = keep && !has_body;
            } else {
                if (route->body != BodyUse::none) {
                    parser.body_limit(kBodyLimit);
                    beast::error_code bec;
                    // A declared length over the limit is refused without reading; for a chunked
                    // body the parser finds out while reading.
                    if (parser.content_length().value_or(0) > kBodyLimit) {
                        bec = http::error::body_limit;
                    } else {
                        stream.expires_after(kBodyTimeout);
                        // Goes on with the same parser and buffer, since the head's read may
                        // already have brought part of the body.
                        auto [e, bn] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
                        bec = e;
                    }
                    if (bec == http::error::body_limit) {
                        answer = text_answer(http::status::payload_too_large,
                                             "Failed to buffer the request body: length limit exceeded");
                        keep = false;
                    } else if (bec) {
                        // The peer left or took too long, so no answer is tried.
                        if (bec == beast::error::timeout || bec == http::error::end_of_stream ||
                            bec == asio::error::eof)
                            break;
                        answer = text_answer(http::status::bad_request,
                                             "Failed to buffer the request body: " + bec.message());
                        keep = false;
                    }
                } else {
                    // The body of a route that takes none is never read.
                    keep = keep && !has_body;
                }
                // Still untouched means the body was read or not needed; each error answer set
                // above has a content type.
                if (answer.body.empty() && answer.content_type.empty()) {
                    const Request& req = parser.get();
                    const std::string_view p = route->path;
                    if (p == "/info") {
                        answer = handle_info(*c);
                    } else if (p == "/pair") {
                        const auto ct = req.find(http::field::content_type);
                        if (ct == req.end() || !json_media_type(std::string_view(ct->value().data(), ct->value().size()))) {
                            answer = text_answer(http::status::unsupported_media_type,
                                                 "Expected request with `Content-Type: application/json`");
                        } else if (auto doc = parse_strict_json(req.body()); !doc) {
                            // Status 400 is for text that is not JSON and 422 for JSON that does
                            // not fit, a repeated member included. The other routes answer both
                            // with 400 and badRequest.
                            answer = doc.error().kind == JsonFailure::Kind::duplicate
                                         ? text_answer(http::status::unprocessable_entity,
                                                       "Failed to deserialize the JSON body into the target type: " +
                                                           doc.error().text)
                                         : text_answer(http::status::bad_request,
                                                       "Failed to parse the request body as JSON: " + doc.error().text);
                        } else if (auto pr = read_pair_request(*doc); !pr) {
                            answer = text_answer(http::status::unprocessable_entity,
                                                 "Failed to deserialize the JSON body into the target type: " +
                                                     pr.error());
                        } else {
                            answer = co_await handle_pair(*c, *pr, peer, *peers);
                        }
                    } else if (auto device = authorize_sender(req, *c->shared); !device) {
                        // Every route but /info and /pair comes through this check.
                        answer = unauthorized_response();
                    } else {
                        // An address that used a key keeps slots of its own from now on.
                        peers->trust(peer.v4, std::string(req["x-xt-key"]));
                        // A new route in kRoutes needs a branch here as well; without one the
                        // default Answer goes out, an empty 200.
                        if (p == "/play") {
                            answer = handle_play(*c, *device, req.body());
                        } else if (p == "/ambient") {
                            answer = handle_ambient(*c, *device, req.body());
                        } else if (p == "/pause" || p == "/resume" || p == "/stop") {
                            // "/pause" becomes the action "pause".
                            answer = handle_transport(*c, *device, p.substr(1));
                        } else if (p == "/seek") {
                            answer = handle_seek(*c, *device, req.body());
                        } else if (p == "/volume") {
                            answer = handle_volume(*c, *device, req.body());
                        } else if (p == "/state") {
                            answer = handle_state(*c);
                        } else if (p == "/logs") {
                            answer = co_await handle_logs(*c);
                        }
                    }
                }
            }
        }
        // When kept, the loop starts over with a fresh parser but the same buffer, which may
        // already hold the next request.
        if (!co_await send_answer(stream, std::move(answer), parser.get().version(), keep, head) || !keep) break;
    }
    co_await close_lingering(stream, kLingerTime);
}

// Answers a connection that is not admitted "busy" without reading its
// request, takes what of it has already arrived (closing on unread bytes
// would reset the connection), and closes it at once: a refusal holds its
// descriptor only while the short answer is written.
asio::awaitable<void> refuse_connection(tcp::socket socket, [[maybe_unused]] ReceiverPeers::Refusal refusal) {
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(kRefusalTime);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(busy_text()), tuple_awaitable);
    // Nothing more can be told to the peer; leaving the coroutine closes the socket and gives the
    // refusal's place back.
    if (ec) co_return;
    auto& s = stream.socket();
    beast::error_code rec;
    s.shutdown(tcp::socket::shutdown_send, rec);
    std::array<char, 4096> sink{};
    for (std::size_t taken = 0; !rec && taken < kLingerBytes;) {
        // Asking first how much has arrived keeps read_some from blocking the thread; the loop
        // stops when nothing is waiting.
        if (s.available(rec) == 0 || rec) break;
        taken += s.read_some(asio::buffer(sink), rec);
    }
    s.close(rec);
}

asio::awaitable<void> serve_receiver(std::shared_ptr<ReceiverServer::Impl> impl,
                                     std::shared_ptr<ReceiverRouterContext> c) {
    net::AcceptOptions options;
    options.stopping = [c] { return c->shutdown->raised(); };
    // A peer that gave up before its accept costs nothing; anything else (out of
    // descriptors, for one) pauses the loop for a second.
    options.on_error = [](const beast::error_code& ec) {
        rlog()->debug("[receiver] accept failed: {}", ec.message());
        if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
            ec == asio::error::connection_aborted)
            return net::AcceptStep{net::AcceptStep::retry};
        return net::AcceptStep{net::AcceptStep::pause, std::chrono::seconds(1)};
    };
    auto peers = impl->peers;
    auto serve = [peers, c](tcp::socket socket) {
        beast::error_code ec;
        // Fails when the peer has already gone; the socket is then closed without being counted.
        const auto remote = socket.remote_endpoint(ec);
        if (ec || !remote.address().is_v4()) {
            socket.close(ec);
            return;
        }
        PeerAddress peer{remote.address().to_v4().to_uint(), remote.address().to_string()};
        // An address counts as a paired device's only while a key it used still belongs to one, so
        // unpairing takes its reserved places away.
        const bool trusted =
            peers->trusted(peer.v4, [&c](const std::string& key) { return find_device_by_key(*c->shared, key).has_value(); });
        auto admission = peers->admit(peer.v4, trusted);
        // Taken before the socket is moved into the coroutine that will run on it.
        auto ex = socket.get_executor();
        if (admission.connection)
            asio::co_spawn(ex,
                           serve_receiver_connection(std::move(socket), std::move(*admission.connection), peers,
                                                     std::move(peer), c),
                           asio::detached);
        else if (admission.refusal)
            asio::co_spawn(ex, refuse_connection(std::move(socket), std::move(*admission.refusal)), asio::detached);
        else
            socket.close(ec);
    };
    co_await net::run_accept_loop(impl->acceptor, impl->io, options, serve);
    // Covers a loop that ended before the shutdown callback ran; the second call does nothing.
    impl->close_acceptor();
}

}  // namespace

void ReceiverServer::start(std::shared_ptr<ReceiverRouterContext> context) {
    // The tasks and the callback share the state itself, so they stay valid if the ReceiverServer
    // object goes first.
    auto impl = impl_;
    // Must be set before the accept loop is spawned, which copies this pointer when it begins.
    impl->peers = std::make_shared<ReceiverPeers>(PeerLimits::for_this_process());
    auto ex = impl->acceptor.get_executor();
    // Posted to the acceptor's strand, as the signal may be raised from any thread. The
    // registration also has to precede the line below, which moves `context` away.
    context->shutdown->on_raise([impl, ex] { asio::post(ex, [impl] { impl->close_acceptor(); }); });
    asio::co_spawn(ex, serve_receiver(impl, std::move(context)), asio::detached);
}

// Calls `f` once: right here if the acceptor is already closed, otherwise later from
// close_acceptor().
void ReceiverServer::when_closed(std::function<void()> f) {
    {
        std::lock_guard lock(impl_->closed_mutex);
        if (!impl_->closed) {
            impl_->on_closed.push_back(std::move(f));
            return;
        }
    }
    // Called after the lock is released, so `f` may use when_closed() itself.
    f();
}

}  // namespace tolva::receiver
