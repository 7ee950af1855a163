#include "audio_proxy/audio_proxy.hpp"

#include "net/byte_range.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "shell/helpers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace tolva::audio_proxy {

namespace {

namespace asio = boost::asio;

constexpr int kMaxRedirects = 5;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

void fail_audio_session(AudioSession& s, const std::string& detail);

void teardown_audio_session(AudioSession& s) {
    s.stopped = true;
    s.stop.signal();
    release_tool_if_free(s.child);
    s.tasks_cancel.raise();
}

void fail_audio_session(AudioSession& s, const std::string& detail) {
    const bool was = s.stopped.exchange(true);
    teardown_audio_session(s);
    if (!was && s.emit) s.emit("xt:audioproxy-error", ProxyErrorEvent{s.id, detail}.to_json());
}

// The two pumps of a live session, on one strand of the runtime's Asio pool:
// the provider's stream into the tool's standard input, and the tool's output
// to the attached playback client. The feed is their owned state; each pump
// holds it, and so does the watch that ends their waits when the session's
// task latch is raised.
struct LiveFeed {
    LiveFeed(boost::asio::io_context& io, std::shared_ptr<AudioSession> s, std::shared_ptr<ThreadCount> t,
             shell::UniqueFd cancel_fd, shell::UniqueFd in, shell::UniqueFd out)
        : strand(asio::make_strand(io)),
          session(std::move(s)),
          threads(std::move(t)),
          cancel_watch(strand, cancel_fd.release()),
          tool_in(strand, in.release()),
          tool_out(strand, out.release()),
          space(strand) {}
    ~LiveFeed() { end_watch(); }
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // On the strand, once the latch is raised: every wait of the pumps ends.
    void cancel_waits() {
        boost::system::error_code ignored;
        if (transfer) transfer->cancel();
        tool_in.cancel(ignored);
        tool_out.cancel(ignored);
        space.cancel();
    }
    // On the strand, as a pump ends; the last one ends the watch.
    void pump_ended() {
        if (--pumps == 0) end_watch();
    }
    // The watch's descriptor shares its open file with the latch, so a plain
    // close would leave it in the reactor's epoll set (and a later raise would
    // wake whatever reuses its slot): it is taken off the reactor, then closed.
    void end_watch() {
        if (cancel_watch.is_open()) ::close(cancel_watch.release());
    }
    bool cancelled() const { return session->tasks_cancel.raised(); }

    asio::strand<asio::io_context::executor_type> strand;
    std::shared_ptr<AudioSession> session;
    std::shared_ptr<ThreadCount> threads;
    asio::posix::stream_descriptor cancel_watch;  // the task latch (a duplicate of its descriptor)
    asio::posix::stream_descriptor tool_in;
    asio::posix::stream_descriptor tool_out;
    asio::steady_timer space;            // the output pump's wait for room in the client's channel
    net::HttpTransfer* transfer = nullptr;  // the upstream transfer being read, while there is one
    int pumps = 2;
};

struct Upstream {
    std::string url;
    std::optional<std::string> user_agent;
    std::optional<std::string> authorization;
};

// Ends the pumps' waits once the session's task latch is raised; ends itself
// when both pumps are done first.
asio::awaitable<void> watch_task_latch(std::shared_ptr<LiveFeed> f) {
    ThreadGuard guard(f->threads);
    if (f->pumps == 0) co_return;
    auto [ec] = co_await f->cancel_watch.async_wait(asio::posix::descriptor_base::wait_read, tuple_awaitable);
    if (!ec) f->cancel_waits();
}

asio::awaitable<void> pump_upstream_to_tool(std::shared_ptr<LiveFeed> f, Upstream upstream) {
    ThreadGuard guard(f->threads);
    // However the pump ends, the tool sees the end of its input.
    struct EndOfInput {
        LiveFeed& f;
        ~EndOfInput() {
            boost::system::error_code ignored;
            f.tool_in.close(ignored);
            f.pump_ended();
        }
    } end_of_input{*f};
    AudioSession& s = *f->session;
    net::HttpClientOptions options;
    options.follow_redirects = false;
    auto client = std::make_shared<net::HttpClient>(options);
    const std::string registered = upstream.url;
    std::string current = upstream.url;
    for (int redirects = 0;;) {
        net::HttpRequest req{current, {}};
        if (upstream.user_agent) req.headers.emplace_back("User-Agent", *upstream.user_agent);
        if (upstream.authorization && net::same_origin(registered, current))
            req.headers.emplace_back("Authorization", *upstream.authorization);
        auto transfer = client->get(std::move(req));
        f->transfer = transfer.get();
        struct Forget {
            LiveFeed& f;
            ~Forget() { f.transfer = nullptr; }
        } forget{*f};
        if (f->cancelled()) co_return;
        auto head = co_await transfer->head();
        if (f->cancelled()) co_return;
        if (!head) {
            fail_audio_session(s, "OTHER:upstream fetch failed: " + head.error());
            co_return;
        }
        if (head->status >= 300 && head->status <= 399 && redirects < kMaxRedirects) {
            const auto location = head->first("location");
            if (location && net::is_visible_ascii(*location)) {
                if (auto next = net::Url::parse(*location, current)) {
                    current = next->serialize();
                    ++redirects;
                    continue;
                }
            }
        }
        if (head->status < 200 || head->status > 299) {
            fail_audio_session(s, "OTHER:upstream status " + std::to_string(head->status));
            co_return;
        }
        bool got_data = false, write_failed = false;
        while (!write_failed) {
            auto body = co_await transfer->read();
            if (f->cancelled()) co_return;
            if (!body) {
                fail_audio_session(s, "OTHER:upstream stream error: " + body.error());
                co_return;
            }
            if (body->empty()) break;
            for (const auto& piece : *body) {
                if (piece.empty()) continue;
                got_data = true;
                if (f->cancelled()) {
                    write_failed = true;
                    break;
                }
                auto [ec, n] = co_await asio::async_write(f->tool_in, asio::buffer(piece), tuple_awaitable);
                if (ec) {
                    write_failed = true;
                    break;
                }
            }
        }
        if (f->cancelled()) co_return;
        if (!got_data && !write_failed) fail_audio_session(s, "OTHER:upstream sent no data");
        co_return;
    }
}

// Queues a chunk for the playback client, waiting while its channel is full;
// `aborted` once the session's tasks are cancelled.
asio::awaitable<ChunkChannel::SendResult> deliver(const std::shared_ptr<LiveFeed>& f, ChunkChannel& channel,
                                                  const Chunk& chunk) {
    // Room in the channel ends the wait at once; it runs on the strand, so it
    // cannot come between the offer and the wait.
    auto on_space = [weak = std::weak_ptr<LiveFeed>(f), ex = f->strand] {
        asio::post(ex, [weak] {
            if (auto f = weak.lock()) f->space.cancel();
        });
    };
    for (;;) {
        const auto r = channel.offer(chunk, on_space);
        if (r != ChunkChannel::SendResult::full) co_return r;
        if (f->cancelled()) co_return ChunkChannel::SendResult::aborted;
        f->space.expires_after(std::chrono::milliseconds(50));
        co_await f->space.async_wait(tuple_awaitable);
    }
}

asio::awaitable<void> pump_tool_output(std::shared_ptr<LiveFeed> f) {
    ThreadGuard guard(f->threads);
    struct Ended {
        LiveFeed& f;
        ~Ended() {
            boost::system::error_code ignored;
            f.tool_out.close(ignored);
            f.pump_ended();
        }
    } ended{*f};
    AudioSession& s = *f->session;
    OutputMarks marks(s.first_output, s.last_output);
    std::vector<char> buf(65536);
    while (!f->cancelled()) {
        auto [ec, n] = co_await f->tool_out.async_read_some(asio::buffer(buf), tuple_awaitable);
        if (ec) break;  // the output's end, a read error, or the session's stop
        auto chunk = marks.note(std::string_view(buf.data(), n));
        SenderHandle client;
        {
            std::lock_guard lock(s.consumer_mutex);
            client = s.consumer;
        }
        if (!client) continue;  // nobody attached: the output is discarded
        s.delivering = true;
        const auto r = co_await deliver(f, client->channel(), chunk);
        s.delivering = false;
        if (r == ChunkChannel::SendResult::closed) {
            std::lock_guard lock(s.consumer_mutex);
            if (s.consumer == client) {
                s.consumer.reset();
                s.no_client_since = Clock::now();
            }
        }
        if (r == ChunkChannel::SendResult::aborted) break;
    }
    marks.finish();
}

// Starts both pumps and their watch; the error text when the latch cannot be
// watched (no descriptor left).
std::optional<std::string> start_live_feed(boost::asio::io_context& io, const std::shared_ptr<AudioSession>& s,
                                           const std::shared_ptr<ThreadCount>& threads, Upstream upstream,
                                           shell::UniqueFd in, shell::UniqueFd out) {
    auto cancel_fd = s->tasks_cancel.duplicate_fd();
    if (!cancel_fd)
        return "OTHER:failed to spawn ffmpeg: " +
               shell::os_error_text(std::error_code(errno, std::system_category()));
    auto f = std::make_shared<LiveFeed>(io, s, threads, std::move(cancel_fd), std::move(in), std::move(out));
    asio::co_spawn(f->strand, watch_task_latch(f), asio::detached);
    asio::co_spawn(f->strand, pump_upstream_to_tool(f, std::move(upstream)), asio::detached);
    asio::co_spawn(f->strand, pump_tool_output(f), asio::detached);
    return std::nullopt;
}

void watch_audio_session(std::shared_ptr<AudioSession> s, std::shared_ptr<ThreadCount> threads,
                         std::shared_ptr<const Latch> cancel) {
    ThreadGuard guard(threads);
    auto taken = take_tool(s->child);
    if (!taken) return;
    ToolWatch watch(std::move(*taken), s->limits, s->stop, std::move(cancel), s->first_output);
    const auto& L = s->limits;
    auto end_with = [&](const std::string& detail) {
        watch.end();
        fail_audio_session(*s, detail);
    };
    for (;;) {
        const auto event = watch.next();
        if (event == ToolWatch::Event::exited) {
            if (const auto failure = watch.reap_exited(s->stderr_tail)) fail_audio_session(*s, *failure);
            else teardown_audio_session(*s);
            return;
        }
        if (event != ToolWatch::Event::tick) {  // stopped or aborted: no report
            watch.end();
            return;
        }
        const auto now = Clock::now();
        if (const auto failure = watch.first_output_failure()) {
            end_with(*failure);
            return;
        }
        // A session nobody plays would hold the provider's connection for good.
        std::optional<Clock::time_point> lonely;
        {
            std::lock_guard lock(s->consumer_mutex);
            lonely = s->consumer ? std::nullopt : s->no_client_since;
        }
        if (lonely && now - *lonely >= L.no_client) {
            end_with("TIMEOUT:no playback client for " + seconds_text(L.no_client) + "s" + join_stderr_tail(*s));
            return;
        }
        if (const auto failure = watch.idle_failure(s->last_output, s->delivering, s->stderr_tail)) {
            end_with(*failure);
            return;
        }
    }
}

// The sender it replaces is dropped (after unlocking), so the previous
// playback response ends once it drained its channel.
void attach_playback_client(AudioSession& s, SenderHandle sender) {
    SenderHandle old;
    std::lock_guard lock(s.consumer_mutex);
    old = std::exchange(s.consumer, std::move(sender));
    s.no_client_since.reset();
}

// The stream route: GET (and OPTIONS) on /live/{session_id}.
boost::asio::awaitable<void> serve_audio_live(const SessionBook<AudioSession>& sessions, std::uint16_t port,
                                              const Request& req, Connection& c) {
    const auto segment = live_segment(req.path);
    if (!segment) {
        co_await c.send_default(404);
        co_return;
    }
    const auto id = co_await accept_playback_request(req, c, *segment, port);
    if (!id) co_return;
    auto s = sessions.current_with_id(*id);
    if (!s) {
        co_await c.send_text(404, "unknown session");
        co_return;
    }
    auto channel = std::make_shared<ChunkChannel>(256);
    attach_playback_client(*s, std::make_shared<ChunkChannel::Sender>(channel));
    s.reset();
    co_await stream_playback(c, *channel);
}

// The stream route on a loopback listener, started on first use.
std::expected<std::uint16_t, std::string> ensure_server(AudioProxyState& state) {
    return state.server.ensure([&state] {
        return start_proxy_server(state.io, state.limits, "[audio-proxy]",
                                  [sessions = state.sessions](const Request& req, Connection& c, std::uint16_t port) {
                                      return serve_audio_live(*sessions, port, req, c);
                                  });
    });
}

}  // namespace

AudioProxyState::AudioProxyState(boost::asio::io_context& io_context, Limits l) : ProxyState(io_context, l) {}

AudioProxyState::~AudioProxyState() { shutdown_audio_proxy(*this); }

std::vector<std::string> live_transcode_args() {
    return {"-hide_banner", "-loglevel",   "warning", "-fflags",        "nobuffer", "-probesize",
            "1000000",      "-analyzeduration", "1000000", "-i",        "pipe:0",   "-map",
            "0:v:0",        "-map",        "0:a:0?",  "-c:v",           "copy",     "-c:a",
            "aac",          "-af",         "aresample=async=1:first_pts=0", "-ac", "2", "-b:a",
            "192k",         "-muxdelay",   "0",       "-muxpreload",    "0",        "-flush_packets",
            "1",            "-f",          "mpegts",  "pipe:1"};
}

void stop_audio_session(AudioSession& s) {
    teardown_audio_session(s);
    s.watchdog.abort();
}

shell::CommandResult register_audio_transcode(AudioProxyState& state, EventEmitter emit, const std::string& url,
                                              const std::optional<std::string>& user_agent,
                                              const std::optional<std::string>& authorization,
                                              const std::optional<std::string>& ffmpeg_path) {
    if (auto bad = check_stream_url(url)) return std::unexpected(*bad);
    std::lock_guard registering(state.register_lock);
    if (auto previous = state.sessions->take_current()) stop_audio_session(*previous);
    auto resolution = resolve_transcode_tool(state.tool_cache, ffmpeg_path, false);
    // A tool that did not answer in time is not a missing tool: the caller
    // hears the time-out and may ask again.
    if (!resolution.tool && resolution.timeout_error) return std::unexpected(*resolution.timeout_error);
    if (!resolution.tool)
        return std::unexpected(resolution.custom_error.value_or("NOT_FOUND:ffmpeg binary not found"));
    auto port = ensure_server(state);
    if (!port) return std::unexpected("OTHER:failed to start audio proxy server: " + port.error());

    auto spawned = spawn_tool(resolution.tool->path, live_transcode_args(), true);
    if (!spawned) return std::unexpected(spawned.error());

    auto s = std::make_shared<AudioSession>();
    s->id = shell::random_token();
    s->limits = state.limits;
    s->emit = std::move(emit);
    s->no_client_since = Clock::now();
    s->child.child = std::move(spawned->child);
    auto threads = state.threads;
    if (auto failed = start_live_feed(state.io, s, threads, Upstream{url, user_agent, authorization},
                                      std::move(spawned->in), std::move(spawned->out))) {
        release_tool_if_free(s->child);
        return std::unexpected(*failed);
    }
    start_session_watch(s, threads, std::move(spawned->err), s->watchdog, watch_audio_session);
    state.sessions->add(s);
    state.sessions->make_current(s);
    return AudioTranscodeRegistration{s->id, "http://127.0.0.1:" + std::to_string(*port) + "/live/" + s->id}.to_json();
}

shell::CommandResult unregister_audio_transcode(AudioProxyState& state, const std::string& session_id) {
    if (auto s = state.sessions->take(session_id)) stop_audio_session(*s);
    return json(nullptr);
}

shell::CommandResult audio_transcode_available(AudioProxyState& state, const std::optional<std::string>& custom_path,
                                               bool force) {
    auto r = resolve_transcode_tool(state.tool_cache, custom_path, force);
    AudioTranscodeAvailability a;
    if (r.tool) {
        a.version = r.tool->version;
        a.path = r.tool->path;
        a.source = std::string(source_text(r.tool->source));
    }
    a.custom_error = r.custom_error;
    a.timeout_error = r.timeout_error;
    return a.to_json();
}

json AudioTranscodeAvailability::to_json() const {
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
    json out{{"available", path.has_value()},
             {"version", text_or_null(version)},
             {"path", text_or_null(path)},
             {"source", text_or_null(source)},
             {"customError", text_or_null(custom_error)}};
    if (timeout_error) out["timeoutError"] = *timeout_error;
    return out;
}

void shutdown_audio_proxy(AudioProxyState& state) {
    for (auto& [id, s] : state.sessions->take_all()) {
        s->stopped = true;
        s->stop.signal();
        end_session_tasks(s->child, s->tasks_cancel, s->watchdog);
    }
}

}  // namespace tolva::audio_proxy
