/*
 * Keeps what is known about running players per kind and notices when one exits. Each map has its
 * own mutex, held only for the lookup or change and never while a continuation, a file removal or
 * an event runs. start_exit_watch gives each new watch a higher generation number, and watch then
 * polls process_alive on the runtime's timer until the player is gone or a newer watch has taken
 * over.
 */
#include "external_player/player_state.hpp"

#include "shell/app.hpp"

#include <boost/asio/steady_timer.hpp>

#include <unistd.h>

#include <chrono>

namespace tolva::external_player {

// Runs the continuation at once on the calling thread if the lock is free, otherwise later on the
// thread that releases it. The release function holds a bare pointer to this lock, so the lock
// must outlive it.
void KindLock::acquire(std::function<void(Release)> then) {
    {
        std::lock_guard lock(mutex_);
        if (held_) {
            waiting_.push_back(std::move(then));
            return;
        }
        held_ = true;
    }
    // Called outside the mutex, because the continuation may release or acquire again before it
    // returns.
    then([this] { release(); });
}

void KindLock::release() {
    std::function<void(Release)> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            held_ = false;
            return;
        }
        // held_ stays true while the lock passes to the oldest waiter, so a newcomer cannot slip
        // in between.
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    next([this] { release(); });
}

std::shared_ptr<KindLock> ExternalPlayerState::kind_lock(const std::string& kind) {
    std::lock_guard lock(locks_mutex_);
    auto& l = kind_locks_[kind];
    if (!l) l = std::make_shared<KindLock>();
    return l;
}

std::optional<ReuseSlot> ExternalPlayerState::get_slot(const std::string& kind) {
    std::lock_guard lock(slots_mutex_);
    const auto it = reuse_slots_.find(kind);
    if (it == reuse_slots_.end()) return std::nullopt;
    return it->second;
}

void ExternalPlayerState::put_slot(const std::string& kind, ReuseSlot slot) {
    std::lock_guard lock(slots_mutex_);
    reuse_slots_[kind] = std::move(slot);
}

// Lookup and removal share one lock, so two callers can never both get the same slot.
std::optional<ReuseSlot> ExternalPlayerState::take_slot(const std::string& kind) {
    std::lock_guard lock(slots_mutex_);
    const auto it = reuse_slots_.find(kind);
    if (it == reuse_slots_.end()) return std::nullopt;
    ReuseSlot slot = std::move(it->second);
    reuse_slots_.erase(it);
    return slot;
}

void remove_socket_file(const std::string& pipe_name) {
    if (!pipe_name.empty()) ::unlink(pipe_name.c_str());
}

void ExternalPlayerState::drop_slot(const std::string& kind) {
    if (auto slot = take_slot(kind)) remove_socket_file(slot->pipe_name);
}

bool ExternalPlayerState::is_current_watch(const std::string& kind, std::uint64_t generation) {
    std::lock_guard lock(generations_mutex_);
    const auto it = watch_generations_.find(kind);
    return it != watch_generations_.end() && it->second == generation;
}

void ExternalPlayerState::clear_watched_pid(const std::string& kind, Pid pid) {
    std::lock_guard lock(pids_mutex_);
    const auto it = watched_pids_.find(kind);
    // Erases only its own pid; a newer launch of the kind may have replaced it.
    if (it != watched_pids_.end() && it->second == pid) watched_pids_.erase(it);
}

void ExternalPlayerState::start_exit_watch(shell::App& app, const std::string& kind, Pid pid) {
    if ((kind != "mpv" && kind != "vlc") || pid == 0) return;
    {
        std::lock_guard lock(pids_mutex_);
        auto [it, fresh] = watched_pids_.try_emplace(kind, pid);
        if (!fresh && it->second == pid) return;
        it->second = pid;
    }
    std::uint64_t generation;
    {
        std::lock_guard lock(generations_mutex_);
        // With pid 100 watched as generation 1, a launch of pid 200 makes it 2; the first watch
        // finds 1 outdated at its next tick and stops.
        generation = ++watch_generations_[kind];
    }
    watch(app, kind, generation, pid);
}

void ExternalPlayerState::watch(shell::App& app, std::string kind, std::uint64_t generation, Pid pid) {
    auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(), std::chrono::seconds(2));
    // The handler holds the timer itself, since destroying the timer would cancel the wait. Each
    // round makes a new one.
    timer->async_wait([self = shared_from_this(), &app, kind = std::move(kind), generation, pid,
                       timer](const boost::system::error_code& ec) mutable {
        if (ec) return;  // the runtime is shutting down
        if (!self->is_current_watch(kind, generation)) return;
        if (process_alive(pid)) {
            self->watch(app, std::move(kind), generation, pid);
            return;
        }
        // Asked again because a new launch may have begun while the pid was being checked.
        if (!self->is_current_watch(kind, generation)) return;
        // A slot with another pid belongs to a newer player, so it must not be removed.
        if (auto slot = self->get_slot(kind); slot && slot->pid != pid) return;
        if (auto slot = self->take_slot(kind)) remove_socket_file(slot->pipe_name);
        self->clear_watched_pid(kind, pid);
        app.emit("xt:external-player-exited", nlohmann::json{{"kind", kind}});
    });
}

}  // namespace tolva::external_player
