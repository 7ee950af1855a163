// The receiver's DNS-SD announcement and the sender's browse, both through the
// system's mDNS daemon (avahi-daemon, reached with libavahi-client over the
// system bus). Each announcement and each browse runs its own client on a
// thread of its own; the handles here only send it commands.
#pragma once

#include "receiver/receiver_discovery.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolva::receiver {

struct ReceiverState;

// The DNS-SD service type without the final "local." domain, as the daemon takes it.
inline constexpr const char* kMdnsServiceType = "_xtream-recv._tcp";

// What the advertisement slot holds while the receiver is announced. Dropping
// it withdraws the record and shuts its client down.
struct MdnsRegistration {
    struct Impl;
    std::unique_ptr<Impl> impl;
    ~MdnsRegistration();
    // The record's full service name, as the daemon formed it (it changes when
    // the daemon had to pick another name after a conflict on the network).
    std::string full_name() const;
};

void advertise_receiver(ReceiverState& state, const std::string& name, std::uint16_t port);
void readvertise_receiver(ReceiverState& state, const std::string& name);
void unadvertise_receiver(ReceiverState& state);

// One resolved service of a browse.
struct MdnsResolved {
    std::string full_name;  // instance, ".", service type, ".local."
    std::string host_name;
    std::uint16_t port = 0;
    std::vector<SightingAddress> addresses;
    std::map<std::string, std::optional<std::string>> txt;
};

// A browse of the receiver service type for as long as the object lives.
class MdnsBrowse {
public:
    // Errors are the texts of the two failures: "mdns daemon start failed: …"
    // and "mdns browse failed: …".
    static std::expected<std::unique_ptr<MdnsBrowse>, std::string> start();
    ~MdnsBrowse();
    // The next resolved service, or none when the deadline passed or the
    // browse ended (the daemon went away).
    std::optional<MdnsResolved> next(std::chrono::steady_clock::time_point deadline);

    struct Impl;

private:
    MdnsBrowse() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolva::receiver
