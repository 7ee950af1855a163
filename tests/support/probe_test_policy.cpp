/*
 * Decides which addresses a test fetch may reach and answers its name lookups from a script. The
 * policy puts loopback on top of the fetch's own public-address check. The resolver takes answers
 * from a queue per host, with one mutex around queues and counters.
 */
#include "probe_test_policy.hpp"

#include <thread>

namespace tolva::test {

const char* const kProbeTestPolicyMarker = "tolva-probe-test-policy-loopback";

bool loopback_or_public(const boost::asio::ip::address& address) {
    if (address.is_loopback()) return true;
    if (address.is_v6() && address.to_v6().is_v4_mapped() &&
        boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback())
        return true;
    return sniffer::is_public_address(address);
}

void ScriptedResolver::script(const std::string& host, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_[host] = std::deque<Answer>(answers.begin(), answers.end());
}

int ScriptedResolver::calls(const std::string& host) {
    std::lock_guard lock(mutex_);
    return calls_[host];
}

ScriptedResolver::Answer ScriptedResolver::resolve(const std::string& host, std::uint16_t) {
    std::chrono::milliseconds wait;
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        ++calls_[host];
        wait = delay_;
        auto it = answers_.find(host);
        if (it == answers_.end() || it->second.empty()) {
            answer = std::unexpected(std::string("Name or service not known"));
        } else {
            answer = it->second.front();
            // Answers A and B are given as A, B, B and so on, because the last one is not removed.
            if (it->second.size() > 1) it->second.pop_front();
        }
    }
    // Slept outside the lock, so parallel lookups do not queue behind each other.
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    return answer;
}

}  // namespace tolva::test
