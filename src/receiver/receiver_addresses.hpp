// The machine's own IPv4 addresses as the receiver announces and shows them,
// best first, from the interface list (getifaddrs).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolva::receiver {

struct InterfaceAddress {
    std::string name;
    bool ipv6 = false;
    std::uint32_t ipv4 = 0;      // host order
    std::uint32_t netmask = 0;   // host order
    int prefix = 0;
    in6_addr ipv6_address{};
    bool point_to_point = false;
};

std::vector<InterfaceAddress> list_interfaces();
bool is_virtual_adapter(const InterfaceAddress& a);
int address_class(const InterfaceAddress& a);
std::optional<std::uint32_t> primary_outbound_address();
std::vector<std::string> order_receiver_addresses(const std::vector<InterfaceAddress>& list,
                                                  std::optional<std::uint32_t> primary);
std::vector<std::string> local_receiver_addresses();
std::string ipv4_text(std::uint32_t host_order);

}  // namespace tolva::receiver
