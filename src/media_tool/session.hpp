// The session frame both media-tool proxies share: the book of registered
// sessions and the current one the playback route serves, the proxy state
// around it (loopback server, limits, registration lock, task count), the
// start and end of a session's stderr reader and watchdog, and the error
// event a failed session reports.
#pragma once

#include "media_tool/core.hpp"
#include "media_tool/loopback_server.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace tolva::shell {
class App;
}

namespace tolva::media_tool {

using json = nlohmann::json;
// Emits a named event with its payload to every page; failures are ignored.
using EventEmitter = std::function<void(std::string_view, const json&)>;

// Events of a proxy go to every page through the application.
EventEmitter emitter_of(shell::App& app);

// Counts the threads and tasks of a proxy that are still running (tests wait for 0).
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

// The sessions of one proxy, under one lock: the table of registered
// sessions by id, and the current one, which the playback route serves.
// Every take hands the session out, so it is never dropped under the lock.
template <class Session> class SessionBook {
public:
    // Files the session under its id (one filed there before is dropped).
    void add(const std::shared_ptr<Session>& s) {
        std::shared_ptr<Session> dropped;
        std::lock_guard lock(m_);
        dropped = std::exchange(table_[s->id], s);
    }
    // The playback route serves this session from now on.
    void make_current(const std::shared_ptr<Session>& s) {
        std::shared_ptr<Session> dropped;
        std::lock_guard lock(m_);
        dropped = std::exchange(current_, s);
    }
    // The filed session `id`; none when it is not filed.
    std::shared_ptr<Session> find(const std::string& id) const {
        std::lock_guard lock(m_);
        auto it = table_.find(id);
        return it == table_.end() ? nullptr : it->second;
    }
    std::shared_ptr<Session> current() const {
        std::lock_guard lock(m_);
        return current_;
    }
    // The current session when it is session `id`, else none.
    std::shared_ptr<Session> current_with_id(const std::string& id) const {
        std::lock_guard lock(m_);
        return current_ && current_->id == id ? current_ : nullptr;
    }
    // A registration's first step: the current session, no longer current
    // and out of the table.
    std::shared_ptr<Session> take_current() {
        std::lock_guard lock(m_);
        auto s = std::exchange(current_, nullptr);
        if (s) table_.erase(s->id);
        return s;
    }
    // The session `id` out of the table, and no longer current when it was;
    // none when it is not filed.
    std::shared_ptr<Session> take(const std::string& id) {
        std::lock_guard lock(m_);
        auto it = table_.find(id);
        if (it == table_.end()) return nullptr;
        auto s = std::move(it->second);
        table_.erase(it);
        if (current_ && current_->id == id) current_.reset();
        return s;
    }
    // The exit shutdown's step: nothing current, and every filed session.
    SessionMap<Session> take_all() {
        SessionMap<Session> taken;
        std::shared_ptr<Session> dropped;
        std::lock_guard lock(m_);
        dropped = std::exchange(current_, nullptr);
        taken.swap(table_);
        return taken;
    }
    std::size_t size() const {
        std::lock_guard lock(m_);
        return table_.size();
    }

private:
    mutable std::mutex m_;
    SessionMap<Session> table_;
    std::shared_ptr<Session> current_;
};

// What both proxies' states hold: the loopback server their routes run on,
// the session book the routes share, the limits of the sessions' watchdogs,
// the lock that keeps registrations one at a time, and the count of the
// sessions' threads and tasks.
template <class Session> class ProxyState {
public:
    ProxyState(boost::asio::io_context& io_context, Limits l) : io(io_context), limits(l) { ignore_sigpipe(); }
    ProxyState(const ProxyState&) = delete;
    ProxyState& operator=(const ProxyState&) = delete;

    boost::asio::io_context& io;
    Limits limits;
    std::shared_ptr<SessionBook<Session>> sessions = std::make_shared<SessionBook<Session>>();
    ServerSlot server;
    std::mutex register_lock;
    std::shared_ptr<ThreadCount> threads = std::make_shared<ThreadCount>();

    // The running server's port, or 0.
    std::uint16_t port() { return server.port(); }
};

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

// "OTHER:" + the WHATWG parser's text for a URL that does not parse, or the
// scheme check; none when the URL is http or https.
std::optional<std::string> check_stream_url(std::string_view url);

}  // namespace tolva::media_tool
