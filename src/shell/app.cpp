/*
 * Runs the program's worker threads and blocking pool, passes named events to one deliver
 * function, and keeps the managed states with their exit functions. Events and states have
 * separate locks, so the two do not wait for each other.
 */
#include "shell/app.hpp"

#include <algorithm>

namespace tolva::shell {

Runtime::Runtime(unsigned workers, unsigned blocking)
    : guard_(boost::asio::make_work_guard(io_)),
      blocking_(blocking ? blocking : std::max(4u, std::thread::hardware_concurrency())) {
    // Zero asks for a count from the hardware. hardware_concurrency may itself return 0, which the
    // lower bound of 2 covers, as 4 does for the blocking pool.
    if (!workers) workers = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    // The guard doubles as the "still running" mark: after the first stop it is empty, so the
    // destructor's call does nothing. The workers are joined before the blocking pool stops, so no
    // handler is still running on them at that point. A worker must not call this, since it would
    // join itself.
    if (guard_) {
        guard_.reset();
        io_.stop();
        for (auto& t : workers_)
            if (t.joinable()) t.join();
        blocking_.stop();
        blocking_.join();
    }
}

void EventHub::set_deliver(Deliver deliver) {
    std::lock_guard lock(mutex_);
    deliver_ = std::move(deliver);
}

bool EventHub::valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

void EventHub::emit(std::string_view name, const nlohmann::json& payload) noexcept {
    try {
        if (!valid_event_name(name)) return;
        // Invalid UTF-8 in a string is replaced here; the default handler would throw and the
        // event would be lost.
        std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        // Called with the lock held, so deliveries from several threads come one at a time and
        // set_deliver waits for the one in progress.
        if (deliver_) deliver_(std::string(name), text);
    } catch (...) {
        // Emit failures never reach the caller.
    }
}

App::App(std::shared_ptr<Runtime> runtime, HostControl* host) : runtime_(std::move(runtime)), host_(host) {}

StateRef App::managed(StateId id) const {
    std::lock_guard lock(managed_mutex_);
    return managed_[static_cast<std::size_t>(id)].state;
}

void App::shut_down_state(StateId id) {
    std::function<void(App&)> on_exit;
    {
        std::lock_guard lock(managed_mutex_);
        const auto& slot = managed_[static_cast<std::size_t>(id)];
        if (!slot.state) return;
        // Copied so that it runs after the lock is released; an exit function that calls managed
        // would otherwise deadlock.
        on_exit = slot.on_exit;
    }
    if (on_exit) on_exit(*this);
}

void App::set_permission_check(PermissionCheck check) {
    std::lock_guard lock(managed_mutex_);
    permission_check_ = std::move(check);
}

PermissionCheck App::permission_check() const {
    std::lock_guard lock(managed_mutex_);
    return permission_check_;
}

}  // namespace tolva::shell
