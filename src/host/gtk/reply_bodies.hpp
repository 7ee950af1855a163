// Large text results of page commands, handed over by one-use address
// (tolva://localhost/__reply-body/<token>) instead of inside the reply. Inside,
// a catalogue document is copied whole at each step: the reply's JSON, the
// script string, the message to the web process, and on the page the reply's
// parse. By address the page's fetch() takes it in pieces from this copy.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::host::gtk {

class ReplyBodies {
public:
    // String results from this size go by address.
    static constexpr std::size_t kFrom = std::size_t{1} << 20;
    // Unclaimed results kept at most (by count and by size), and for at most this long.
    static constexpr std::size_t kMaxWaiting = 16;
    static constexpr std::size_t kMaxWaitingBytes = std::size_t{256} << 20;
    static constexpr std::chrono::seconds kKeep{120};
    static constexpr std::string_view kPrefix = "/__reply-body/";

    // The token of a kept result; the address is the app origin, kPrefix and the token.
    std::string add(std::string text, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // The text behind a token, once.
    std::optional<std::string> claim(std::string_view token);
    std::size_t waiting() const;

private:
    struct Entry {
        std::string token;
        std::string text;
        std::chrono::steady_clock::time_point added;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> waiting_;
    std::size_t waiting_bytes_ = 0;
};

}  // namespace tolva::host::gtk
