/*
 * Has ffmpeg rewrap a film as an MPEG-TS stream with one chosen audio track and serves it on a
 * loopback port. Registering stops the current session, starts the tool, and sets a pump to pass
 * its output to the attached player and a watchdog to end it on exit, silence or upstream trouble.
 * A film that is not on loopback reaches the tool through the forward route, which adds the
 * credentials and judges redirects. These parts meet in VodAudioSession, through its client slot,
 * change counter, ended flag and upstream-failure note.
 */
#include "vod_audio_proxy/vod_audio_proxy.hpp"

#include "net/byte_range.hpp"
#include "net/file_send.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"

#include <fcntl.h>
#include <poll.h>

#include <boost/asio/thread_pool.hpp>

#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>

namespace tolva::vod_audio_proxy {

namespace {


// The text is passed as an argument, so braces in an upstream error are not read as a format.
void warn(const std::string& text) { shell::logger("app_lib::vod_audio_proxy")->warn("{}", text); }

// Called by the pump when no player came or the player stopped reading. It marks the end and wakes
// the watchdog, which then ends the tool, tears the session down and reports. idle_ended has to be
// set before the signal, because report_client_idle() stays silent without it.
void end_idle_session(VodAudioSession& s) {
    SenderHandle dropped;
    {
        std::lock_guard lock(s.client_mutex);
        // Moved out under the lock and dropped after it, so that whatever letting go of the sender
        // sets off does not run with client_mutex held.
        dropped = std::move(s.client);
        s.client.reset();
    }
    dropped.reset();
    s.awaiting_client = false;
    s.ended = true;
    s.idle_ended = true;
    s.watchdog_wake.signal();
    s.notify_client_changed();
}

// Ends the session for all its parts. ended is set before the client slot is emptied, which the
// live route relies on when it attaches a player at the same moment. It may run several times on
// one session, since a stop and the watchdog both call it; a later run finds the slot empty.
void teardown_vod_audio_session(VodAudioSession& s) {
    s.ended = true;
    SenderHandle dropped;
    {
        std::lock_guard lock(s.client_mutex);
        dropped = std::move(s.client);
        s.client.reset();
    }
    dropped.reset();
    s.watchdog_wake.signal();
    s.notify_client_changed();
    release_tool_if_free(s.process);
    s.tasks_cancel.raise();
}

void fail_vod_audio_session(VodAudioSession& s, const std::string& detail) {
    // Read before the teardown, which sets the flag itself. The error event goes out only if this
    // call ended the session, so one that was stopped or has failed already stays silent.
    const bool was = s.ended.exchange(true);
    teardown_vod_audio_session(s);
    if (!was && s.emit) s.emit("xt:vodaudio-error", ProxyErrorEvent{s.id, detail}.to_json());
}

// Sends the error for a session the pump ended as idle. It runs after the teardown, when ended is
// already set and fail_vod_audio_session() would send nothing. A session woken by a stop has
// idle_ended unset and ends without an event.
void report_client_idle(VodAudioSession& s) {
    if (!s.idle_ended) return;
    const std::string detail =
        s.client_stalled ? "TIMEOUT:playback client stopped reading for " + seconds_text(s.limits.stalled_client) + "s" +
                               join_stderr_tail(s)
                         : "TIMEOUT:no playback client for " + seconds_text(s.limits.no_client) + "s" +
                               join_stderr_tail(s);
    if (s.emit) s.emit("xt:vodaudio-error", ProxyErrorEvent{s.id, detail}.to_json());
}

// Reads the tool's output chunk by chunk and holds on to each chunk until an attached player has
// taken it. When the player hangs up or is replaced, the same chunk is offered to the next one.
void pump_remux_output(std::shared_ptr<VodAudioSession> s, std::shared_ptr<ThreadCount> threads, shell::UniqueFd out) {
    ThreadGuard guard(threads);
    ToolOutput output(out.get(), s->tasks_cancel, s->first_output, s->last_output);
    const auto& L = s->limits;
    while (const auto next = output.next()) {
        const Chunk& chunk = *next;
        for (;;) {
            // Once the session has ended, the remaining output is read and dropped instead of
            // waiting for a player.
            if (s->ended) {
                s->awaiting_client = false;
                break;
            }
            // Read before the client slot. A player that attaches in between then changes the
            // number, and the wait or send below notices. The other way round the change would be
            // missed, and the pump could wait out no_client with a player attached.
            const auto generation = s->client_generation();
            SenderHandle client;
            {
                std::lock_guard lock(s->client_mutex);
                client = s->client;
            }
            // Tells the watchdog that the player is holding things up. The pump reads nothing
            // meanwhile, so the age of the last output says nothing against the tool.
            s->awaiting_client = true;
            if (!client) {
                std::unique_lock lock(s->changed_mutex);
                const bool changed = s->changed_cv.wait_for(lock, L.no_client, [&] {
                    return s->changed_generation != generation || s->tasks_cancel.raised();
                });
                lock.unlock();
                if (s->tasks_cancel.raised()) return;
                // The change may be a new player or the end of the session; the top of the loop
                // tells which.
                if (changed) continue;
                end_idle_session(*s);
                break;
            }
            // Gives up when the player has not made room within stalled_client. A change of player
            // breaks the wait off early, so the chunk can go to the new one.
            const auto r = client->channel().send(chunk, Clock::now() + L.stalled_client, [&] {
                return s->tasks_cancel.raised() || s->client_generation() != generation;
            });
            if (r == ChunkChannel::SendResult::aborted) {
                if (s->tasks_cancel.raised()) return;
                continue;
            }
            if (r == ChunkChannel::SendResult::timed_out) {
                s->client_stalled = true;
                end_idle_session(*s);
                break;
            }
            s->awaiting_client = false;
            bool still;
            {
                std::lock_guard lock(s->client_mutex);
                still = s->client == client;
                // The player hung up. The slot is emptied only while it still holds that sender,
                // as a newer player may have taken it during the send.
                if (r == ChunkChannel::SendResult::closed && still) s->client.reset();
            }
            // The chunk counts as delivered only if its receiver is still the attached player. If
            // another took over during the send, the chunk is sent again so that the new player
            // does not miss it.
            if (r == ChunkChannel::SendResult::sent && still) break;
        }
    }
    output.finish();
}

// Takes the process over from the session and stays until the tool or the session ends. On each
// way out after that, the tool is killed or reaped before the session is torn down or failed.
void watch_vod_audio_session(std::shared_ptr<VodAudioSession> s, std::shared_ptr<ThreadCount> threads,
                             std::shared_ptr<const Latch> cancel) {
    ThreadGuard guard(threads);
    auto taken = take_tool(s->process);
    if (!taken) return;
    ToolWatch watch(std::move(*taken), s->limits, s->watchdog_wake, std::move(cancel), s->first_output);
    const auto& L = s->limits;
    auto kill_and_wait = [&] { watch.end(); };
    for (;;) {
        const auto event = watch.next();
        // The one who aborts sees to the session's own flags and signals, so only the tool is left
        // to end here.
        if (event == ToolWatch::Event::aborted) {
            kill_and_wait();
            return;
        }
        if (event == ToolWatch::Event::exited) {
            // No failure text means a normal end of the film: the player's stream is closed and no
            // error event is sent.
            if (const auto failure = watch.reap_exited(s->stderr_tail))
                fail_vod_audio_session(*s, *failure);
            else
                teardown_vod_audio_session(*s);
            return;
        }
        // The signal comes from a teardown or from the pump's idle end, and report_client_idle()
        // tells the two apart.
        if (event == ToolWatch::Event::woken) {
            kill_and_wait();
            teardown_vod_audio_session(*s);
            report_client_idle(*s);
            return;
        }
        // Until the tool has produced its first output, the start is all that is judged; the idle
        // and upstream tests below are for a running stream.
        if (!watch.streaming()) {
            if (const auto failure = watch.first_output_failure()) {
                kill_and_wait();
                fail_vod_audio_session(*s, *failure);
                return;
            }
            continue;
        }
        if (const auto failure = watch.idle_failure(s->last_output, s->awaiting_client, s->stderr_tail)) {
            kill_and_wait();
            fail_vod_audio_session(*s, *failure);
            return;
        }
        std::optional<std::string> note;
        {
            std::lock_guard lock(s->upstream_failure_mutex);
            // A broken transfer is not an error at once, as the tool may reconnect and new data
            // clears the note. It ends the session when the note and the last output are both at
            // least upstream_failure old and the player is not the cause. With a limit of 10 s, a
            // note from 12 s ago and output from 3 s ago let the session go on.
            if (s->upstream_failure && Clock::now() - s->upstream_failure->second >= L.upstream_failure)
                note = s->upstream_failure->first;
        }
        if (note && !s->awaiting_client && s->last_output.since() >= L.upstream_failure) {
            kill_and_wait();
            fail_vod_audio_session(*s, *note + join_stderr_tail(*s));
            return;
        }
    }
}

// Redirects of a film address the forward route follows, each one judged.
constexpr int kMaxForwardRedirects = 5;

struct VodAudioRouteState {
    std::shared_ptr<SessionBook<VodAudioSession>> sessions;
    // Redirects reach the forward route as they are: it follows them itself.
    std::shared_ptr<net::HttpClient> client;
    // Where a redirect's address is judged (a name lookup blocks).
    std::shared_ptr<boost::asio::thread_pool> checks;
};

// The upstream transfer a hung-up tool cancels: the one of the current hop.
struct CurrentTransfer {
    // The hang-up hook and the route both touch the pointer. It does not own the transfer, so it
    // has to be cleared or replaced before the transfer it names is destroyed.
    std::mutex mutex;
    net::HttpTransfer* transfer = nullptr;
    void set(net::HttpTransfer* t) {
        std::lock_guard lock(mutex);
        transfer = t;
    }
    void cancel() {
        std::lock_guard lock(mutex);
        if (transfer) transfer->cancel();
    }
};

// A Range value with characters outside visible ASCII is treated as if none had been sent.
std::optional<std::string> usable_range(const Request& req) {
    const auto r = req.header("range");
    if (!r || !net::is_visible_ascii(*r)) return std::nullopt;
    return std::string(*r);
}

// The sender it replaces is dropped after unlocking (the previous playback
// response ends once it drained its channel), then the change is signalled.
void attach_playback_client(VodAudioSession& s, SenderHandle sender) {
    {
        // Declared before the lock and so destroyed after it, which is what drops the old sender
        // outside client_mutex.
        SenderHandle old;
        std::lock_guard lock(s.client_mutex);
        old = std::exchange(s.client, std::move(sender));
    }
    s.notify_client_changed();
}

boost::asio::awaitable<void> serve_vod_audio_live(const VodAudioRouteState& route, const std::string& id,
                                                  const Request& req, Connection& c) {
    if (const auto range = usable_range(req)) {
        const auto start = net::parse_range_start(*range);
        // The stream is made as it plays and cannot start later: "bytes=0-" is served,
        // "bytes=500-" gets 416.
        if (start && *start > 0) {
            co_await c.send_text(416, "resuming mid-stream is not supported");
            co_return;
        }
    }
    auto s = route.sessions->current_with_id(id);
    if (!s) {
        co_await c.send_text(404, "unknown session");
        co_return;
    }
    if (s->ended) {
        co_await c.send_text(404, "session is no longer active");
        co_return;
    }
    std::shared_ptr<ChunkChannel> channel;
    bool ended = false;
    std::optional<std::string> failure;
    try {
        channel = std::make_shared<ChunkChannel>(256);
        auto sender = std::make_shared<ChunkChannel::Sender>(channel);
        // A second handle for recognising this player in the slot below. It ends with the try
        // block; kept any longer, it would hold on to the sender after the pump has let go of it.
        SenderHandle mine = sender;
        attach_playback_client(*s, std::move(sender));
        // Tested again after attaching. Teardown sets ended and then empties the slot, so a sender
        // put in after the emptying is caught here; otherwise it would stay in a dead session and
        // its response would not end.
        if (s->ended) {
            {
                std::lock_guard lock(s->client_mutex);
                if (s->client == mine) s->client.reset();
            }
            ended = true;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Answered here because a coroutine may not await inside a catch handler.
    if (failure) {
        warn("[vod-audio-proxy] failed to build live response: " + *failure);
        co_await c.send_text(500, "response build failed");
        co_return;
    }
    if (ended) {
        co_await c.send_text(404, "session is no longer active");
        co_return;
    }
    // From here on the channel is enough, so a long playback does not keep the session alive.
    s.reset();
    co_await stream_playback(c, *channel);
}

// The body of one relayed response, counted: its first data clears the
// session's upstream-failure note, and a body that ends short of its announced
// length leaves one for the watchdog.
class ForwardBody {
public:
    // expected is the announced length. Without one a short body cannot be recognised, and no note
    // is left.
    ForwardBody(VodAudioSession& session, std::optional<std::uint64_t> expected)
        : session_(session), expected_(expected) {}

    void passed(std::size_t bytes) {
        delivered_ += bytes;
        // Clearing the note once per body is enough, and later pieces then need no lock.
        if (first_data_seen_) return;
        first_data_seen_ = true;
        std::lock_guard lock(session_.upstream_failure_mutex);
        session_.upstream_failure.reset();
    }

    void ended() {
        // With 1000 bytes announced and 400 delivered the note ends in "at 400/1000 bytes"; with
        // all 1000 delivered there is none.
        if (!expected_ || delivered_ >= *expected_) return;
        std::lock_guard lock(session_.upstream_failure_mutex);
        session_.upstream_failure =
            std::pair("OTHER:upstream stream ended prematurely at " + std::to_string(delivered_) + "/" +
                          std::to_string(*expected_) + " bytes",
                      Clock::now());
    }

private:
    VodAudioSession& session_;
    std::optional<std::uint64_t> expected_;
    std::uint64_t delivered_ = 0;
    bool first_data_seen_ = false;
};

// Fetches the film on the tool's behalf: follows redirects, checks the final head, then relays the
// body piece by piece. Nothing is sent to the tool before those checks have passed, so each
// failure up to then can still be answered with an error status.
boost::asio::awaitable<void> serve_vod_audio_forward(const VodAudioRouteState& route, const std::string& token,
                                                     const Request& req, Connection& c) {
    // Looks among all sessions and not just the current one, because the tool can ask before
    // registration has made its session current.
    auto s = route.sessions->find(token);
    if (!s) {
        co_await c.send_text(404, "unknown session");
        co_return;
    }
    const auto range = usable_range(req);
    const std::optional<std::uint64_t> start = range ? net::parse_range_start(*range) : std::nullopt;
    std::unique_ptr<net::HttpTransfer> transfer;
    std::expected<net::HttpResponseHead, std::string> head;
    // A tool that hangs up stops the upstream transfer at once.
    auto current = std::make_shared<CurrentTransfer>();
    std::function<void()> cancel = [current] { current->cancel(); };
    // Declared after transfer and therefore destroyed before it, so the hook does not outlast the
    // transfer it would cancel.
    const auto hook = c.on_peer_gone(std::move(cancel));
    // Each redirect's target is judged as the film's address was before it is
    // asked, and each host name is reached only at the addresses its check
    // found; the credentials go only to the film's own origin.
    std::string at = s->url;
    CheckedAddresses pinned = s->checked_addresses;
    for (int redirects = 0;; ++redirects) {
        net::HttpRequest up{at, {}, pinned};
        if (range) up.headers.emplace_back("Range", *range);
        if (s->user_agent) up.headers.emplace_back("User-Agent", *s->user_agent);
        // Compared with the film's address and not with the previous hop, so a chain that leaves
        // the origin loses the credentials and one that comes back gets them again.
        if (s->authorization && net::same_origin(s->url, at))
            up.headers.emplace_back("Authorization", *s->authorization);
        // The assignment below destroys the previous hop's transfer, so the hook must lose its
        // pointer first.
        current->set(nullptr);
        transfer = route.client->get(std::move(up));
        current->set(transfer.get());
        // A hang-up while the pointer was null had nothing to cancel, so it is asked for here.
        if (c.peer_gone()) co_return;
        head = co_await transfer->head();
        // An error, a status outside 300 to 399, or a redirect without a Location ends the loop;
        // the last is relayed as it stands.
        if (!head || head->status < 300 || head->status > 399) break;
        const auto location = head->first("location");
        if (!location) break;
        std::string next, refused;
        if (net::is_visible_ascii(*location)) {
            const auto u = net::Url::parse(*location, at);
            if (u && (u->scheme() == "http" || u->scheme() == "https")) next = u->serialize();
        }
        if (next.empty()) {
            refused = "the redirect's address is unusable";
        } else if (redirects >= kMaxForwardRedirects) {
            // The count starts at 0, so five redirects are followed and the sixth ends here.
            refused = "too many redirects";
        } else if (s->check) {
            auto judge = [check = s->check, next] { return check(next); };
            auto judged = co_await net::on_pool<std::expected<CheckedAddresses, std::string>>(*route.checks, judge);
            if (judged)
                pinned = std::move(*judged);
            else
                refused = judged.error();
        } else {
            // Without a check there are no addresses for the new host, and those of the previous
            // one must not carry over.
            pinned.clear();
        }
        if (!refused.empty()) {
            warn("[vod-audio-proxy] upstream redirect not followed: " + refused);
            co_await c.send_text(502, "upstream redirect refused");
            co_return;
        }
        at = std::move(next);
    }
    if (!head) {
        if (c.peer_gone()) co_return;
        warn("[vod-audio-proxy] upstream request failed: " + head.error());
        co_await c.send_text(502, "upstream request failed");
        co_return;
    }
    // Bytes from another position, relayed as the answer to the tool's range, would be read as the
    // wrong part of the film, so a mismatch is refused before any head goes out.
    if (start && !net::content_range_starts_at(head->status, head->first("content-range"), *start)) {
        warn("[vod-audio-proxy] upstream sent a 206 starting at the wrong byte for range " + std::to_string(*start));
        co_await c.send_text(502, "upstream range response mismatch");
        co_return;
    }
    if (head->status < 100 || head->status > 999) {
        warn("[vod-audio-proxy] failed to build forward response: invalid status code");
        co_await c.send_text(500, "response build failed");
        co_return;
    }
    Headers headers;
    // Just what the tool needs to know the type, the length and whether it can seek; other
    // upstream headers, such as cookies, are not passed on.
    for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"})
        if (const auto v = head->first(name)) headers.emplace_back(name, std::string(*v));
    if (!co_await c.send_head(head->status, headers)) co_return;
    ForwardBody counted(*s, parse_content_length(head->first("content-length")));
    for (;;) {
        const auto body = co_await transfer->read();
        // A read error and the end of the body take the same path below; the byte count alone
        // decides whether the body was short.
        if (body && !body->empty()) {
            bool written = true;
            for (const auto& piece : *body) {
                if (piece.empty()) continue;
                counted.passed(piece.size());
                if (!co_await c.send_body(piece)) {
                    written = false;
                    break;
                }
            }
            if (written) continue;
            // The tool closed its side. ended() is not called, because a body cut off by the tool
            // is no upstream failure.
            transfer->cancel();
            co_return;
        }
        counted.ended();
        co_return;
    }
}

boost::asio::awaitable<void> route_request(const VodAudioRouteState& route, std::uint16_t port, const Request& req,
                                           Connection& c) {
    std::string_view path(req.path);
    const auto live_id = live_segment(path);
    const bool live = live_id.has_value();
    // "/forward/" has 9 characters and "/stream" has 7, so more than 16 leaves at least one for
    // the id. The first slash from position 9 must be the one of "/stream", which keeps slashes
    // out of the id. In "/forward/abc/stream", 19 long, that slash is at 12 and the id is the 3
    // characters from 9.
    const bool forward = path.starts_with("/forward/") && path.ends_with("/stream") && path.size() > 16 &&
                         path.find('/', 9) == path.size() - 7;
    if (!live && !forward) {
        co_await c.send_default(404);
        co_return;
    }
    if (live) {
        const auto id = co_await accept_playback_request(req, c, *live_id, port);
        if (id) co_await serve_vod_audio_live(route, *id, req, c);
        co_return;
    }
    const auto id = co_await accept_session_request(req, c, path.substr(9, path.size() - 16), "GET", port);
    if (id) co_await serve_vod_audio_forward(route, *id, req, c);
}

// The playback and forward routes on a loopback listener, started on first use.
std::expected<std::uint16_t, std::string> ensure_server(VodAudioProxyState& state) {
    return state.server.ensure([&state] {
        auto route = std::make_shared<VodAudioRouteState>();
        route->sessions = state.sessions;
        net::HttpClientOptions options;
        options.follow_redirects = false;
        route->client = std::make_shared<net::HttpClient>(options);
        // With a single thread the redirect checks of all forward requests run one after another.
        route->checks = std::make_shared<boost::asio::thread_pool>(1);
        return start_proxy_server(state.io, state.limits, "[vod-audio-proxy]",
                                  [route](const Request& req, Connection& c, std::uint16_t port) {
                                      return route_request(*route, port, req, c);
                                  });
    });
}

}  // namespace

void VodAudioSession::notify_client_changed() {
    {
        // Counted under the mutex, so a pump that has just tested the number and is about to sleep
        // cannot miss the change.
        std::lock_guard lock(changed_mutex);
        ++changed_generation;
    }
    changed_cv.notify_all();
}

std::uint64_t VodAudioSession::client_generation() {
    std::lock_guard lock(changed_mutex);
    return changed_generation;
}

VodAudioProxyState::VodAudioProxyState(boost::asio::io_context& io_context, Limits l) : ProxyState(io_context, l) {}

VodAudioProxyState::~VodAudioProxyState() { shutdown_vod_audio_proxy(*this); }

// Plain http with one of these two host spellings counts. Anything else, such as https or another
// loopback address, goes through the forward route.
bool is_loopback_http_url(std::string_view url) {
    auto u = net::Url::parse(url);
    return u && u->scheme() == "http" && (u->host() == "127.0.0.1" || u->host() == "localhost");
}

std::string seconds_argument(double seconds) {
    // Large enough for any finite double: the largest has 309 digits before the point. Fixed
    // notation gives the shortest digits that read back as the same value, so 12.5 stays "12.5",
    // with a point in any locale.
    char buf[512];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, p);
}

std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value) {
    if (!value || !net::is_visible_ascii(*value)) return std::nullopt;
    auto v = *value;
    // One leading plus is accepted, so "+12" gives 12. "-5", "12x", a lone "+" and a number beyond
    // 64 bits give no length.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

std::vector<std::string> vod_remux_args(const std::string& input, std::uint32_t index, double start, bool transcode,
                                        bool readrate_burst) {
    // Order matters to ffmpeg: options before -i apply to the input, those after it to the output.
    std::vector<std::string> a = {"-hide_banner", "-loglevel", "warning"};
    // A start of 0.1 s or less, or one that is not finite, plays from the beginning. Copied video
    // can begin only at a keyframe, often before the asked time; without accurate seeking,
    // re-encoded audio is not cut to the exact time and begins along with it.
    if (start > 0.1 && std::isfinite(start)) a.insert(a.end(), {"-noaccurate_seek", "-ss", seconds_argument(start)});
    // These are options of ffmpeg's http protocol, so they go with an http or https input alone.
    if (auto u = net::Url::parse(input); u && (u->scheme() == "http" || u->scheme() == "https"))
        a.insert(a.end(), {"-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "5"});
    // Reads at one and a half times playing speed, so the tool stays ahead of the player without
    // racing through the film.
    a.insert(a.end(), {"-readrate", "1.5"});
    // An ffmpeg build that does not know this option would refuse to start, so it depends on the
    // resolved tool.
    if (readrate_burst) a.insert(a.end(), {"-readrate_initial_burst", "30"});
    // The tool reads one film over http from this program's own loopback
    // servers: only the Matroska and MP4/QuickTime demuxers, and no protocol
    // beyond http, so a playlist or a reference inside the film cannot send it
    // to other addresses.
    a.insert(a.end(), {"-protocol_whitelist", "http,tcp", "-format_whitelist", "matroska,mov"});
    // The index counts audio streams alone, so 1 means the second audio track. The question mark
    // makes the track optional: an index the film lacks gives video without sound instead of a
    // failure.
    a.insert(a.end(), {"-i", input, "-map", "0:v:0", "-map", "0:a:" + std::to_string(index) + "?", "-c:v", "copy"});
    // Re-encoded audio is filled or trimmed to keep to its timestamps, so that it stays in step
    // with the copied video.
    if (transcode)
        a.insert(a.end(), {"-c:a", "aac", "-af", "aresample=async=1", "-ac", "2", "-b:a", "192k"});
    else
        a.insert(a.end(), {"-c:a", "copy"});
    // No muxing delay and a flush after each packet let the player have data early. pipe:1 is
    // standard output, which the pump reads.
    a.insert(a.end(), {"-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"});
    return a;
}

void stop_vod_audio_session(VodAudioSession& s) {
    // Teardown wakes the watchdog and the abort follows. Whichever it notices first, it ends the
    // tool, and no error event follows unless the pump had already ended the session as idle.
    teardown_vod_audio_session(s);
    s.watchdog_task.abort();
}

shell::CommandResult register_vod_audio_remux(
    VodAudioProxyState& state, EventEmitter emit, const std::string& url,
    const std::optional<std::string>& user_agent, const std::optional<std::string>& authorization,
    std::uint32_t audio_stream_index, double start_seconds, bool transcode_audio,
    const std::optional<std::string>& ffmpeg_path, const InputCheck& check_input) {
    if (auto bad = check_stream_url(url)) return std::unexpected(*bad);
    CheckedAddresses checked;
    if (check_input) {
        // Judged before the lock is taken and the current session stopped, so a refused address
        // leaves a running playback alone.
        auto judged = check_input(url);
        if (!judged) return std::unexpected(judged.error());
        checked = std::move(*judged);
    }
    const bool loopback = is_loopback_http_url(url);
    std::lock_guard registering(state.register_lock);
    // From here on a failure leaves the program without a current session, as the previous one is
    // already stopped.
    if (auto previous = state.sessions->take_current()) stop_vod_audio_session(*previous);
    const auto resolution = resolve_remux_tool(state.tool_cache, ffmpeg_path);
    const auto& tool = resolution.tool;
    // A tool that did not answer in time is not a missing tool.
    if (!tool && resolution.timeout_error) return std::unexpected(*resolution.timeout_error);
    if (!tool) return std::unexpected("NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found");
    auto port = ensure_server(state);
    if (!port) return std::unexpected("OTHER:failed to start vod audio proxy server: " + port.error());

    auto s = std::make_shared<VodAudioSession>();
    s->id = shell::random_token();
    s->url = url;
    // The tool reads a loopback address directly and not through the forward route, the one place
    // that sends these values.
    if (!loopback) {
        s->user_agent = user_agent;
        s->authorization = authorization;
    }
    s->check = check_input;
    s->checked_addresses = std::move(checked);
    s->limits = state.limits;
    s->emit = std::move(emit);
    // The session must be in the book before the tool starts, because the tool may ask the forward
    // route for this id at once.
    state.sessions->add(s);
    const std::string input =
        loopback ? url : "http://127.0.0.1:" + std::to_string(*port) + "/forward/" + s->id + "/stream";
    auto spawned = spawn_tool(
        tool->path, vod_remux_args(input, audio_stream_index, start_seconds, transcode_audio, tool->readrate_burst),
        false);
    if (!spawned) {
        // No thread or watchdog has been started yet, so taking the session out of the book is all
        // there is to undo.
        state.sessions->take(s->id);
        return std::unexpected(spawned.error());
    }
    {
        // The child has to be in place before the watch starts, since the watchdog takes it from
        // there.
        std::lock_guard lock(s->process.m);
        s->process.child = std::move(spawned->child);
    }
    auto threads = state.threads;
    // The detached thread holds the session through its shared pointer, so it may run on after the
    // session has left the book.
    std::thread(pump_remux_output, s, threads, std::move(spawned->out)).detach();
    start_session_watch(s, threads, std::move(spawned->err), s->watchdog_task, watch_vod_audio_session);
    // Done last, so a failed registration does not leave a half-started session as the current
    // one.
    state.sessions->make_current(s);
    return VodAudioRemuxRegistration{s->id, "http://127.0.0.1:" + std::to_string(*port) + "/live/" + s->id}.to_json();
}

shell::CommandResult unregister_vod_audio_remux(VodAudioProxyState& state, const std::string& session_id) {
    // An unknown id, or one already removed, counts as success.
    if (auto s = state.sessions->take(session_id)) stop_vod_audio_session(*s);
    return json(nullptr);
}

shell::CommandResult vod_audio_remux_available(VodAudioProxyState& state, const std::optional<std::string>& path) {
    const auto r = resolve_remux_tool(state.tool_cache, path);
    return VodAudioRemuxAvailability{r.tool.has_value(), r.custom_path_ignored, r.timeout_error}.to_json();
}

void shutdown_vod_audio_proxy(VodAudioProxyState& state) {
    // The sessions leave the book first and are then ended one by one without an error event from
    // here. The flag and the two signals bring the pump and the watchdog out of their waits before
    // their tasks are ended.
    for (auto& [id, s] : state.sessions->take_all()) {
        s->ended = true;
        s->watchdog_wake.signal();
        s->notify_client_changed();
        end_session_tasks(s->process, s->tasks_cancel, s->watchdog_task);
    }
}

}  // namespace tolva::vod_audio_proxy
