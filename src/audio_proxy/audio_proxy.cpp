#include "audio_proxy/audio_proxy.hpp"

#include "net/byte_range.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "shell/helpers.hpp"

#include <fcntl.h>
#include <poll.h>

#include <thread>

namespace tolva::audio_proxy {

namespace {

constexpr int kMaxRedirects = 5;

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

void pump_upstream_to_tool(std::shared_ptr<AudioSession> s, std::shared_ptr<ThreadCount> threads,
                           boost::asio::io_context& io, std::string url, std::optional<std::string> user_agent,
                           std::optional<std::string> authorization, shell::UniqueFd stdin_fd) {
    ThreadGuard guard(threads);
    net::HttpClientOptions options;
    options.follow_redirects = false;
    auto client = std::make_shared<net::HttpClient>(options);
    const std::string registered = url;
    std::string current = url;
    auto cancelled = [&] { return s->tasks_cancel.raised(); };
    for (int redirects = 0;;) {
        net::HttpRequest req{current, {}};
        if (user_agent) req.headers.emplace_back("User-Agent", *user_agent);
        if (authorization && net::same_origin(registered, current))
            req.headers.emplace_back("Authorization", *authorization);
        auto transfer = client->get(std::move(req));
        auto head = await_on(io, transfer->head(), cancelled, [&] { transfer->cancel(); });
        if (cancelled()) return;
        if (!head) {
            fail_audio_session(*s, "OTHER:upstream fetch failed: " + head.error());
            return;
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
            fail_audio_session(*s, "OTHER:upstream status " + std::to_string(head->status));
            return;
        }
        bool got_data = false, write_failed = false;
        while (!write_failed) {
            auto body = await_on(io, transfer->read(), cancelled, [&] { transfer->cancel(); });
            if (cancelled()) return;
            if (!body) {
                fail_audio_session(*s, "OTHER:upstream stream error: " + body.error());
                return;
            }
            if (body->empty()) break;
            for (const auto& piece : *body) {
                if (piece.empty()) continue;
                got_data = true;
                if (!write_all(stdin_fd.get(), piece, &s->tasks_cancel)) {
                    write_failed = true;
                    break;
                }
            }
        }
        if (cancelled()) return;
        if (!got_data && !write_failed) fail_audio_session(*s, "OTHER:upstream sent no data");
        return;  // stdin_fd closes here: the tool sees the end of its input
    }
}

void pump_tool_output(std::shared_ptr<AudioSession> s, std::shared_ptr<ThreadCount> threads, shell::UniqueFd out) {
    ThreadGuard guard(threads);
    ToolOutput output(out.get(), s->tasks_cancel, s->first_output, s->last_output);
    auto aborted = [&] { return s->tasks_cancel.raised(); };
    while (auto chunk = output.next()) {
        SenderHandle client;
        {
            std::lock_guard lock(s->consumer_mutex);
            client = s->consumer;
        }
        if (!client) continue;  // nobody attached: the output is discarded
        s->delivering = true;
        const auto r = client->channel().send(std::move(*chunk), std::nullopt, aborted);
        s->delivering = false;
        if (r == ChunkChannel::SendResult::closed) {
            std::lock_guard lock(s->consumer_mutex);
            if (s->consumer == client) {
                s->consumer.reset();
                s->no_client_since = Clock::now();
            }
        }
        if (r == ChunkChannel::SendResult::aborted) break;
    }
    output.finish();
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
    std::thread(pump_upstream_to_tool, s, threads, std::ref(state.io), url, user_agent, authorization,
                std::move(spawned->in))
        .detach();
    std::thread(pump_tool_output, s, threads, std::move(spawned->out)).detach();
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
