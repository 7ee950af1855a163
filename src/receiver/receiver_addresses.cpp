/*
 * Turns the machine's network interfaces into the IPv4 texts a receiver can be reached at, best
 * first. The system's interface list supplies the candidates, a route lookup adds the address used
 * for outbound traffic, and the ordering step filters, ranks and removes duplicates. IPv4
 * addresses stay host-order integers until the last step, so shifts pick out octets and plain
 * comparison sorts them.
 */
#include "receiver/receiver_addresses.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolva::receiver {

std::string ipv4_text(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

std::vector<InterfaceAddress> list_interfaces() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    // A failed query looks the same to callers as a machine without interfaces.
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may give an entry without an address, and the family is read through that
        // pointer below.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
        InterfaceAddress a;
        a.name = i->ifa_name ? i->ifa_name : "";
        a.point_to_point = (i->ifa_flags & IFF_POINTOPOINT) != 0;
        if (i->ifa_addr->sa_family == AF_INET) {
            a.ipv4 = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            if (i->ifa_netmask) a.netmask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
            a.prefix = std::popcount(a.netmask);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            a.ipv6 = true;
            a.ipv6_address = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
        } else {
            continue;
        }
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
}

bool is_virtual_adapter(const InterfaceAddress& a) {
    // An IPv4 address with a /32 mask counts as virtual whatever the interface is called.
    if (!a.ipv6 && a.prefix == 32) return true;
    std::string lower = a.name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The fragments of the virtual adapters of other systems, and Linux's own
    // virtual interface names.
    static constexpr std::array<std::string_view, 16> fragments = {
        "vethernet", "wsl",  "virtualbox", "vmware", "protonvpn", "wireguard", "tap",  "hyper-v",
        "docker",    "veth", "virbr",      "br-",    "vboxnet",   "tun",       "wg",   "lxc"};
    for (auto f : fragments)
        if (lower.find(f) != std::string::npos) return true;
    return false;
}

int address_class(const InterfaceAddress& a) {
    if (a.ipv6) return 0;
    if (is_virtual_adapter(a)) return 1;
    const std::uint32_t v = a.ipv4;
    if ((v >> 24) == 10) return 2;
    if ((v >> 16) == ((192u << 8) | 168u) && ((v >> 8) & 255) != 56) return 2;
    return 1;
}

std::optional<std::uint32_t> primary_outbound_address() {
    // Connecting a UDP socket only picks the route; nothing is sent.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &peer.sin_addr);
    std::optional<std::uint32_t> out;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The order matters: the local address is settled by connect, so getsockname must follow it.
    // Without a route connect fails and the result is none.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        const std::uint32_t a = ntohl(local.sin_addr.s_addr);
        if (a != 0 && (a >> 24) != 127) out = a;
    }
    ::close(fd);
    return out;
}

std::vector<std::string> order_receiver_addresses(const std::vector<InterfaceAddress>& list,
                                                  std::optional<std::uint32_t> primary) {
    std::vector<const InterfaceAddress*> kept;
    for (const auto& a : list) {
        if (a.ipv6 || a.point_to_point) continue;
        // Drops unset, loopback and link-local (169.254.x.x) addresses, which other machines
        // cannot use to reach this one.
        if (a.ipv4 == 0 || (a.ipv4 >> 24) == 127 || (a.ipv4 >> 16) == ((169u << 8) | 254u)) continue;
        kept.push_back(&a);
    }
    // The primary address wins only within its class: a class 1 primary still comes after every
    // class 2 address. The numeric comparison keeps the result independent of the interface order.
    std::stable_sort(kept.begin(), kept.end(), [&](const InterfaceAddress* x, const InterfaceAddress* y) {
        const int cx = address_class(*x), cy = address_class(*y);
        if (cx != cy) return cx > cy;
        const bool px = primary && x->ipv4 == *primary, py = primary && y->ipv4 == *primary;
        if (px != py) return px;
        return x->ipv4 < y->ipv4;
    });
    std::vector<std::string> out;
    std::vector<std::uint32_t> seen;
    for (const auto* a : kept) {
        // Removing duplicates after the sort keeps the best placed occurrence.
        if (std::find(seen.begin(), seen.end(), a->ipv4) != seen.end()) continue;
        seen.push_back(a->ipv4);
        out.push_back(ipv4_text(a->ipv4));
    }
    return out;
}

std::vector<std::string> local_receiver_addresses() {
    return order_receiver_addresses(list_interfaces(), primary_outbound_address());
}

}  // namespace tolva::receiver
