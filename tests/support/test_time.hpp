// Time in native tests: limits that stretch on a busy machine, and waits that
// poll for a condition instead of sleeping a fixed time and hoping.
//
// TOLVA_TEST_TIME_SCALE (a positive number, default 1) multiplies every limit
// made with scaled(); the test script raises it in CI and on machines with few
// cores. A limit only bounds how long a test waits for something that should
// happen; it never decides that something happened early enough.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tolva::test {

inline double time_scale() {
    static const double scale = [] {
        const char* text = std::getenv("TOLVA_TEST_TIME_SCALE");
        if (!text || !*text) return 1.0;
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        return (end && *end == '\0' && v > 0) ? v : 1.0;
    }();
    return scale;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(
        static_cast<long long>(static_cast<double>(limit.count()) * time_scale() + 0.5));
}

// Polls `done` every `poll` until it holds or `limit` has passed; whether it
// held. The condition is checked once more at the deadline.
template <class Predicate>
bool wait_until(Predicate&& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(poll);
    }
}

// A TOLVA_MEDIA_PROXY_TEST_LIMITS-style list ("first=4000,noclient=2500")
// with every number scaled.
inline std::string scaled_limits(const std::string& list) {
    std::string out;
    std::size_t at = 0;
    while (at <= list.size()) {
        const auto comma = std::min(list.find(',', at), list.size());
        const auto item = list.substr(at, comma - at);
        const auto eq = item.find('=');
        if (!out.empty()) out += ',';
        if (eq == std::string::npos) {
            out += item;
        } else {
            const long long ms = std::atoll(item.c_str() + eq + 1);
            out += item.substr(0, eq + 1) + std::to_string(scaled(std::chrono::milliseconds(ms)).count());
        }
        at = comma + 1;
    }
    return out;
}

}  // namespace tolva::test
