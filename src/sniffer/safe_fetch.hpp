// The guarded manifest fetch: one small text resource for the main window's
// pages, only over http and https, only from hosts whose every address the
// address policy accepts, following at most three redirects itself and
// checking each target again, each hop connected to the one address it
// checked, with a byte cap and one deadline for the whole call.
//
// The public-address rule: only public addresses pass; loopback, private,
// link-local, shared, benchmarking, multicast and reserved ranges do not, and
// IPv6 forms that carry an IPv4 address (mapped, NAT64 well-known, compatible,
// 6to4) are judged by it.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <netinet/in.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tolva::sniffer {

// `address` in host byte order (a.b.c.d is a << 24 | b << 16 | c << 8 | d).
bool is_public_ipv4(std::uint32_t address);

bool is_public_address(const in_addr& address);
bool is_public_address(const in6_addr& address);
bool is_public_address(const boost::asio::ip::address& address);

// Which addresses a probe may contact. The program has only the public-only
// policy; tests link a loopback-permitting one of their own.
using AddressPolicy = bool (*)(const boost::asio::ip::address&);

// Name resolution for the probe. Called on the blocking pool.
class Resolver {
public:
    virtual ~Resolver() = default;
    // The addresses of `host` (a name, never an address literal) in the order
    // the resolver gives them, or the resolver's error text.
    virtual std::expected<std::vector<boost::asio::ip::address>, std::string> resolve(const std::string& host,
                                                                                    std::uint16_t port) = 0;
};

// getaddrinfo.
class SystemResolver final : public Resolver {
public:
    std::expected<std::vector<boost::asio::ip::address>, std::string> resolve(const std::string& host,
                                                                            std::uint16_t port) override;
};

struct ProbeRequest {
    std::string url;
    std::optional<std::string> user_agent;  // none or empty: no User-Agent header
    std::optional<std::string> referer;     // none or empty: no Referer header
    std::uint64_t timeout_ms = 0;           // clamped to 500 … 10,000
    std::uint64_t max_bytes = 0;            // clamped to 1 … 4 MiB
};

struct ManifestProbeResult {
    std::uint16_t status = 0;
    std::optional<std::string> content_type;
    std::string body;  // UTF-8, invalid sequences replaced
};

struct ProbeEnvironment {
    AddressPolicy allows;
    Resolver& resolver;
    boost::asio::thread_pool& pool;  // where resolutions run
};

inline constexpr std::uint64_t kProbeCapLimit = 4'194'304;
inline constexpr int kProbeMaxRedirects = 3;

// Runs the whole probe on the calling thread (a blocking-pool thread), with
// each resolution as its own job on `env.pool`. Errors are "CODE:text" with
// the code BLOCKED, TOO_LARGE, TIMEOUT or OTHER; none holds the URL.
std::expected<ManifestProbeResult, std::string> probe_manifest(const ProbeRequest& request,
                                                               const ProbeEnvironment& env);

// The command's policy: only public addresses.
bool public_only(const boost::asio::ip::address& address);

}  // namespace tolva::sniffer
