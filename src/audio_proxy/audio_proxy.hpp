// The live audio transcoding proxy: the media tool reads the provider's live
// stream on its standard input (fetched here, with the session's User-Agent
// and, on the registered origin only, its Authorization), copies the video,
// re-encodes the first audio stream to stereo AAC and writes MPEG-TS that a
// loopback server hands to the page's player at /live/{session_id}.
#pragma once

#include "audio_proxy/core.hpp"
#include "audio_proxy/loopback_server.hpp"
#include "audio_proxy/tools.hpp"
#include "shell/command.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tolva::audio_proxy {

using json = nlohmann::json;
// Emits a named event with its payload to every page; failures are ignored.
using EventEmitter = std::function<void(std::string_view, const json&)>;

// Counts the threads of a proxy that are still running (tests wait for 0).
struct ThreadCount {
    std::atomic<int> running{0};
};
struct ThreadGuard {
    std::shared_ptr<ThreadCount> count;
    explicit ThreadGuard(std::shared_ptr<ThreadCount> c) : count(std::move(c)) { ++count->running; }
    ~ThreadGuard() { --count->running; }
    ThreadGuard(const ThreadGuard&) = delete;
    ThreadGuard& operator=(const ThreadGuard&) = delete;
};

// The stderr reader task of a session: the tool's standard error into the
// session's tail until its end or the session's task cancel.
template <class Session>
void collect_session_stderr(std::shared_ptr<Session> s, std::shared_ptr<ThreadCount> threads, shell::UniqueFd err) {
    ThreadGuard guard(threads);
    collect_tool_stderr(err.get(), s->stderr_tail, s->tasks_cancel);
}

template <class Session> using SessionMap = std::unordered_map<std::string, std::shared_ptr<Session>>;

// The unregister step both proxies share: takes the session `id` out of the
// table and empties the current slot when it holds that session; none when
// the id is not registered.
template <class Session, class Slot>
std::shared_ptr<Session> take_session(std::mutex& table_mutex, SessionMap<Session>& table, Slot& current,
                                      const std::string& id) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(table_mutex);
        auto it = table.find(id);
        if (it == table.end()) return s;
        s = std::move(it->second);
        table.erase(it);
    }
    std::lock_guard lock(current.mutex);
    if (current.session && current.session->id == id) current.session.reset();
    return s;
}

// The first step of a registration in both proxies: the session the
// current slot holds, taken out of it (the slot left empty).
template <class Session, class Slot> std::shared_ptr<Session> take_current_session(Slot& current) {
    std::lock_guard lock(current.mutex);
    return std::exchange(current.session, nullptr);
}

// Starts a session's stderr reader and its watchdog `watch` (called with the
// session, the thread count and the watchdog's abort latch), each on a thread
// of its own. The watchdog's handle is stored in `slot` before its thread
// starts, so a stop from now on reaches it.
template <class Session, class Watch>
void start_session_watch(const std::shared_ptr<Session>& s, const std::shared_ptr<ThreadCount>& threads,
                         shell::UniqueFd err, TaskSlot& slot, Watch watch) {
    std::thread(collect_session_stderr<Session>, s, threads, std::move(err)).detach();
    TaskHandle watchdog;
    auto cancel = watchdog.cancel();
    slot.store(std::move(watchdog));
    std::thread(watch, s, threads, std::move(cancel)).detach();
}

// The exit shutdown's step both proxies share: the current slot emptied and
// every session taken out of the table.
template <class Session, class Slot>
SessionMap<Session> take_all_sessions(std::mutex& table_mutex, SessionMap<Session>& table, Slot& current) {
    {
        std::lock_guard lock(current.mutex);
        current.session.reset();
    }
    SessionMap<Session> taken;
    std::lock_guard lock(table_mutex);
    taken.swap(table);
    return taken;
}

// The rest of a session's exit shutdown once its own flags are set and its
// waiters woken: the tool killed when nobody holds it (its reaping is left to
// whoever does), the pumps and the stderr reader cancelled, the watchdog aborted.
void end_session_tasks(ToolProcess& tool, Latch& tasks_cancel, TaskSlot& watchdog) noexcept;

// The payload of "xt:audioproxy-error" and "xt:vodaudio-error": the session
// and an error text with its code prefix.
struct ProxyErrorEvent {
    std::string session_id;
    std::string detail;
    json to_json() const { return json{{"sessionId", session_id}, {"detail", detail}}; }
};

// The answer of register_audio_transcode.
struct AudioTranscodeRegistration {
    std::string session_id;
    std::string local_url;
    json to_json() const { return json{{"sessionId", session_id}, {"localUrl", local_url}}; }
};

// The answer of audio_transcode_available: the tool found (all three set) or
// none (all null), and why a custom path was not used.
struct AudioTranscodeAvailability {
    std::optional<std::string> version;
    std::optional<std::string> path;
    std::optional<std::string> source;
    std::optional<std::string> custom_error;
    // Not available because a tool did not answer in time ("timeoutError",
    // only present then): the answer is not final.
    std::optional<std::string> timeout_error;
    json to_json() const;
};

// The live proxy's running loopback server (its port, and its stop when dropped).
using AudioProxyServer = LoopbackServer;

struct AudioSession {
    std::string id;
    Limits limits;

    std::mutex consumer_mutex;
    SenderHandle consumer;                         // the attached playback client
    std::optional<Clock::time_point> no_client_since;  // set while nobody is attached

    StderrTail stderr_tail;
    ToolProcess child;
    Wakeup stop;           // wakes the watchdog; kept when nobody waits
    Wakeup first_output;   // the output pump's first read, or its end
    Latch tasks_cancel;    // ends the two pumps and the stderr reader
    TaskSlot watchdog;     // aborted by stop_audio_session and the exit shutdown only
    OutputClock last_output;
    std::atomic<bool> stopped{false};
    std::atomic<bool> delivering{false};
    EventEmitter emit;
};

struct CurrentAudioSlot {
    std::mutex mutex;
    std::shared_ptr<AudioSession> session;
};

class AudioProxyState {
public:
    AudioProxyState(boost::asio::io_context& io, Limits limits = Limits::from_environment());
    ~AudioProxyState();
    AudioProxyState(const AudioProxyState&) = delete;
    AudioProxyState& operator=(const AudioProxyState&) = delete;

    boost::asio::io_context& io;
    Limits limits;
    std::shared_ptr<CurrentAudioSlot> current = std::make_shared<CurrentAudioSlot>();
    std::mutex sessions_mutex;
    SessionMap<AudioSession> sessions;
    ServerSlot server;
    TranscodeToolCache tool_cache;
    std::mutex register_lock;
    std::shared_ptr<ThreadCount> threads = std::make_shared<ThreadCount>();

    // The running server's port, or 0.
    std::uint16_t port();
};

// The 34 arguments of the live transcode.
std::vector<std::string> live_transcode_args();

// Commands (blocking: run them on the blocking pool).
shell::CommandResult register_audio_transcode(AudioProxyState& state, EventEmitter emit, const std::string& url,
                                              const std::optional<std::string>& user_agent,
                                              const std::optional<std::string>& authorization,
                                              const std::optional<std::string>& ffmpeg_path);
shell::CommandResult unregister_audio_transcode(AudioProxyState& state, const std::string& session_id);
shell::CommandResult audio_transcode_available(AudioProxyState& state, const std::optional<std::string>& custom_path,
                                               bool force);

void stop_audio_session(AudioSession& session);
// At exit: every session stopped without events, nothing awaited.
void shutdown_audio_proxy(AudioProxyState& state);

// "OTHER:" + the WHATWG parser's text for a URL that does not parse, or the
// scheme check; none when the URL is http or https.
std::optional<std::string> check_stream_url(std::string_view url);

}  // namespace tolva::audio_proxy
