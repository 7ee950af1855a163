// ExternalPlayerState: per player kind the reuse slot a reusable start left,
// the lock that runs reusable starts of one kind one at a time, and the one
// current exit watcher.
#pragma once

#include "external_player/player_process.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolva::shell {
class App;
}

namespace tolva::external_player {

struct ReuseSlot {
    std::string pipe_name;  // mpv's control socket; empty for VLC
    Pid pid = 0;
};

// One holder at a time; a waiter is queued, not blocked. Each continuation
// receives the release function it must call once.
class KindLock {
public:
    using Release = std::function<void()>;
    void acquire(std::function<void(Release)> then);

private:
    void release();
    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::function<void(Release)>> waiting_;
};

class ExternalPlayerState : public std::enable_shared_from_this<ExternalPlayerState> {
public:
    std::shared_ptr<KindLock> kind_lock(const std::string& kind);
    std::optional<ReuseSlot> get_slot(const std::string& kind);
    void put_slot(const std::string& kind, ReuseSlot slot);
    std::optional<ReuseSlot> take_slot(const std::string& kind);
    // take_slot, then removes the mpv socket file the slot names (mpv 0.35
    // leaves it behind when it is killed).
    void drop_slot(const std::string& kind);
    bool is_current_watch(const std::string& kind, std::uint64_t generation);
    void clear_watched_pid(const std::string& kind, Pid pid);
    // Watches the pid of a "mpv" or "vlc" launch every 2 s; a newer watch of
    // the same kind supersedes this one; the same pid starts no second watch.
    void start_exit_watch(shell::App& app, const std::string& kind, Pid pid);

private:
    void watch(shell::App& app, std::string kind, std::uint64_t generation, Pid pid);

    std::mutex slots_mutex_;
    std::map<std::string, ReuseSlot> reuse_slots_;
    std::mutex locks_mutex_;
    std::map<std::string, std::shared_ptr<KindLock>> kind_locks_;
    std::mutex generations_mutex_;
    std::map<std::string, std::uint64_t> watch_generations_;
    std::mutex pids_mutex_;
    std::map<std::string, Pid> watched_pids_;
};

// The pipe names of mpv sockets are files in our private folder.
void remove_socket_file(const std::string& pipe_name);

}  // namespace tolva::external_player
