/*
 * Keeps large reply texts under random tokens, oldest first, until a claim moves each one out.
 * Every method takes the mutex, and waiting_bytes_ changes with the deque, so it equals the summed
 * text sizes.
 */
#include "host/gtk/reply_bodies.hpp"

#include "shell/helpers.hpp"

namespace tolva::host::gtk {

std::string ReplyBodies::add(std::string text, std::chrono::steady_clock::time_point now) {
    std::string token = shell::random_token();
    std::lock_guard lock(mutex_);
    // A page that left before fetching its result leaves it here: the stale and the oldest go.
    while (!waiting_.empty() && (waiting_.size() >= kMaxWaiting || now - waiting_.front().added > kKeep ||
                                 waiting_bytes_ + text.size() > kMaxWaitingBytes)) {
        waiting_bytes_ -= waiting_.front().text.size();
        waiting_.pop_front();
    }
    // Counted before the move below empties text. A text over the byte limit drops all others and
    // is still kept, since the loop ends on an empty queue.
    waiting_bytes_ += text.size();
    waiting_.push_back({token, std::move(text), now});
    return token;
}

std::optional<std::string> ReplyBodies::claim(std::string_view token) {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->token != token) continue;
        std::string text = std::move(it->text);
        waiting_bytes_ -= text.size();
        waiting_.erase(it);
        return text;
    }
    return std::nullopt;
}

std::size_t ReplyBodies::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace tolva::host::gtk
