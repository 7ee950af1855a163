// The public-address rule at every range edge, IPv4 and the IPv6 forms that
// carry an IPv4 address.
#include "sniffer/safe_fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tolva::sniffer {
namespace {

bool is_public(const std::string& text) {
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return is_public_address(a4);
    in6_addr a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) return is_public_address(a6);
    ADD_FAILURE() << "not an address: " << text;
    return true;
}

TEST(PublicAddress, Ipv4RangeEdges) {
    const std::vector<std::pair<std::string, bool>> table = {
        {"0.0.0.0", false},         {"0.255.255.255", false},   {"1.0.0.0", true},
        {"9.255.255.255", true},    {"10.0.0.0", false},        {"10.255.255.255", false},  {"11.0.0.0", true},
        {"100.63.255.255", true},   {"100.64.0.0", false},      {"100.127.255.255", false}, {"100.128.0.0", true},
        {"126.255.255.255", true},  {"127.0.0.1", false},       {"127.255.255.255", false}, {"128.0.0.0", true},
        {"169.253.255.255", true},  {"169.254.0.0", false},     {"169.254.169.254", false}, {"169.255.0.0", true},
        {"172.15.255.255", true},   {"172.16.0.0", false},      {"172.31.0.1", false},      {"172.32.0.1", true},
        {"192.167.255.255", true},  {"192.168.0.0", false},     {"192.168.255.255", false}, {"192.169.0.0", true},
        {"198.17.255.255", true},   {"198.18.0.0", false},      {"198.19.255.255", false},  {"198.20.0.0", true},
        {"223.255.255.255", true},  {"224.0.0.0", false},       {"239.255.255.255", false}, {"240.0.0.0", false},
        {"255.255.255.255", false}, {"192.0.2.1", true},        {"198.51.100.7", true},     {"203.0.113.10", true},
        {"192.0.0.8", true},        {"8.8.8.8", true},
    };
    for (const auto& [address, want] : table) EXPECT_EQ(is_public(address), want) << address;
}

TEST(PublicAddress, Ipv6Rules) {
    const std::vector<std::pair<std::string, bool>> table = {
        {"::", false},
        {"::1", false},
        {"::2", false},  // compatible form of 0.0.0.2
        {"::ffff:10.1.2.3", false},
        {"::ffff:8.8.8.8", true},
        {"::ffff:127.0.0.1", false},
        {"64:ff9b::a01:203", false},
        {"64:ff9b::808:808", true},
        {"64:ff9b:1::a01:203", true},  // not the well-known /96
        {"::a01:203", false},
        {"::808:808", true},
        {"2002:a01:203::1", false},  // 6to4 of 10.1.2.3
        {"2002:7f00:1::", false},    // 6to4 of 127.0.0.1
        {"2002:808:808::1", true},
        {"fc00::1", false},
        {"fd00::1", false},
        {"fbff:ffff::1", true},
        {"fe00::1", true},
        {"fe80::1", false},
        {"febf:ffff::1", false},
        {"fec0::1", true},
        {"ff02::1", false},
        {"2001:db8::1", true},
        {"2606:4700::1111", true},
    };
    for (const auto& [address, want] : table) EXPECT_EQ(is_public(address), want) << address;
}

}  // namespace
}  // namespace tolva::sniffer
