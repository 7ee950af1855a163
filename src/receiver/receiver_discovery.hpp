// The names a receiver is announced under, and the sender-side helpers of
// discovery: known hosts, sweep targets, and the merge of sightings into one
// entry per receiver.
#pragma once

#include "net/http_client.hpp"
#include "receiver/receiver_addresses.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolva::receiver {

inline constexpr std::string_view kServiceType = "_xtream-recv._tcp.local.";

std::string service_instance_name(std::string_view name);
std::string service_host_label(std::string_view instance);
std::string instance_name_from_fullname(std::string_view fullname);

struct KnownHost {
    std::uint32_t address;  // host order
    std::uint16_t port;
    bool operator==(const KnownHost&) const = default;
};
std::optional<KnownHost> parse_known_host(std::string_view text);
std::vector<KnownHost> parse_known_hosts(const std::vector<std::string>& texts, std::size_t limit);
std::vector<std::uint32_t> sweep_candidates(const std::vector<InterfaceAddress>& interfaces);

}  // namespace tolva::receiver

namespace tolva::receiver {

// An IPv4 (host order) or IPv6 address of a sighting.
struct SightingAddress {
    bool v6 = false;
    std::uint32_t v4 = 0;
    std::array<unsigned char, 16> bytes{};
    SightingAddress(std::uint32_t ipv4) : v4(ipv4) {}  // NOLINT: IPv4 literals read as addresses
    static SightingAddress ipv6(const std::array<unsigned char, 16>& b) {
        SightingAddress a(0);
        a.v6 = true;
        a.bytes = b;
        return a;
    }
    // Dotted decimal, or the standard compressed IPv6 form without brackets.
    std::string text() const;
    bool operator==(const SightingAddress&) const = default;
};

struct ReceiverSighting {
    std::string name;
    std::vector<SightingAddress> addresses;  // in the source's order
    std::optional<std::string> id;
    std::uint16_t port = 0;
};

// One entry per receiver, hosts best first for this machine.
nlohmann::json merge_receiver_sightings(const std::vector<ReceiverSighting>& sightings,
                                        const std::vector<InterfaceAddress>& interfaces);
// The shared client's settings for /info probes: 400 ms to connect, 1.5 s more for the answer, no proxy.
net::HttpClientOptions probe_client_options();
// GET /info at the address: a receiver of this program, or none (404 with a valid body included).
// A probe still running at `cut_off` is abandoned.
std::optional<ReceiverSighting> probe_receiver_info(
    net::HttpClient& client, std::uint32_t address, std::uint16_t port,
    std::chrono::steady_clock::time_point cut_off = std::chrono::steady_clock::time_point::max());
std::vector<ReceiverSighting> probe_known_hosts(const std::vector<KnownHost>& hosts);
// Probes every target at `port`, at most 128 at a time, for `window`: what
// answered by then, in the order the probes finished; the rest is abandoned.
std::vector<ReceiverSighting> probe_targets(net::HttpClient& client, const std::vector<std::uint32_t>& targets,
                                            std::uint16_t port, std::chrono::milliseconds window);
// The sweep of this machine's private subnets on port 47815 for 4 s, merged.
nlohmann::json sweep_lan(const std::vector<InterfaceAddress>& interfaces);

}  // namespace tolva::receiver
