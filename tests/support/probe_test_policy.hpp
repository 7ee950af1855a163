// Test-only pieces for the guarded manifest fetch: a policy that also lets
// loopback through (the only addresses tests may reach) and a resolver that
// answers from a script. Linked only into the probe's GoogleTest binary; a
// ctest checks that the program and tolva-bridge hold no trace of them.
#pragma once

#include "sniffer/safe_fetch.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tolva::test {

// Public addresses and 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool loopback_or_public(const boost::asio::ip::address& address);

// The text that marks these pieces in a binary.
extern const char* const kProbeTestPolicyMarker;

// Answers each name from its queue of answers (the last one repeats); every
// call is counted. An unknown name fails like an unknown host.
class ScriptedResolver final : public sniffer::Resolver {
public:
    using Answer = std::expected<std::vector<boost::asio::ip::address>, std::string>;
    void script(const std::string& host, std::vector<Answer> answers);
    void delay(std::chrono::milliseconds d) { delay_ = d; }
    int calls(const std::string& host);
    Answer resolve(const std::string& host, std::uint16_t port) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> answers_;
    std::map<std::string, int> calls_;
    std::chrono::milliseconds delay_{0};
};

}  // namespace tolva::test
