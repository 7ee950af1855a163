/*
 * Judges addresses against a table of non-public ranges, and fetches one resource with curl under
 * a byte cap and a deadline. probe_manifest makes one pass per hop: it checks the URL, gets the
 * host's addresses, puts them to env.allows, pins the first in a fresh curl handle and performs
 * the request. The callbacks fill a HopAnswer and stop a transfer by returning 0, so the loop
 * reads the answer's flags before curl's result code. A redirect replaces the URL and starts the
 * next pass, where its target meets the same checks.
 */
#include "sniffer/safe_fetch.hpp"

#include "net/url.hpp"
#include "sniffer/redirect.hpp"
#include "net/utf8.hpp"
#include "shell/logging.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>

namespace tolva::sniffer {
namespace {

// An IPv4 block in host byte order. The bits of `base` below the prefix must be zero, or the
// masked comparison could never match.
struct Range {
    std::uint32_t base;
    int bits;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr Range non_public_v4[] = {
    {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},    {v4(100, 64, 0, 0), 10}, {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12}, {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},
    {v4(224, 0, 0, 0), 4},    {v4(240, 0, 0, 0), 4},
};

// Reads four bytes in network order; going byte by byte makes the result independent of the
// machine's byte order and of alignment.
std::uint32_t ipv4_at(const std::uint8_t* p) { return v4(p[0], p[1], p[2], p[3]); }

}  // namespace

bool is_public_ipv4(std::uint32_t address) {
    for (const auto& r : non_public_v4) {
        const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
        if ((address & mask) == r.base) return false;
    }
    return true;
}

// in_addr holds network byte order, while the table is in host order.
bool is_public_address(const in_addr& address) { return is_public_ipv4(ntohl(address.s_addr)); }

bool is_public_address(const boost::asio::ip::address& address) {
    if (address.is_v4()) return is_public_ipv4(address.to_v4().to_uint());
    const auto bytes = address.to_v6().to_bytes();
    in6_addr a6{};
    std::memcpy(a6.s6_addr, bytes.data(), 16);
    return is_public_address(a6);
}

bool public_only(const boost::asio::ip::address& address) { return is_public_address(address); }

// Forms that carry an IPv4 address are decided by that address alone and return at once; the
// native IPv6 ranges are tested after them.
bool is_public_address(const in6_addr& address) {
    const std::uint8_t* b = address.s6_addr;
    const auto zero = [b](int from, int to) { return std::all_of(b + from, b + to, [](std::uint8_t x) { return x == 0; }); };
    // :: and ::1.
    if (zero(0, 15) && (b[15] == 0 || b[15] == 1)) return false;
    // ::ffff:a.b.c.d (mapped).
    if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return is_public_ipv4(ipv4_at(b + 12));
    // 64:ff9b::a.b.c.d (the NAT64 well-known prefix, exactly /96).
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zero(4, 12)) return is_public_ipv4(ipv4_at(b + 12));
    // ::a.b.c.d (compatible).
    if (zero(0, 12)) return is_public_ipv4(ipv4_at(b + 12));
    // 2002:aabb:ccdd::/48 (6to4) carries the IPv4 address it tunnels to.
    if (b[0] == 0x20 && b[1] == 0x02) return is_public_ipv4(ipv4_at(b + 2));
    // Masking out the lowest bit lets one test cover both fc and fd.
    if ((b[0] & 0xfe) == 0xfc) return false;                 // fc00::/7 unique local
    // Ten prefix bits: the second byte may be anything from 0x80 to 0xbf.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10 link-local
    if (b[0] == 0xff) return false;                           // ff00::/8 multicast
    return true;
}

// ---- the probe ---------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;
using Address = boost::asio::ip::address;
using Fail = std::unexpected<std::string>;

Fail fail(std::string text) { return Fail(std::move(text)); }

// A value that could split or end a request header: CR, LF, NUL and the other control bytes.
bool safe_header_value(std::string_view v) {
    // Tab is allowed, and so are bytes from 0x80 up, which makes this test wider than header_text.
    return std::none_of(v.begin(), v.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != 0x09) || b == 0x7F;
    });
}

// Names of local machines: "localhost", "*.localhost" and "*.local" (mDNS),
// with or without a trailing dot. They are never looked up.
bool local_machine_name(std::string_view host) {
    // "localhost." and "localhost" name the same host, so the root dot goes before the comparison.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string h(host);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return h == "localhost" || h.ends_with(".localhost") || h == "local" || h.ends_with(".local");
}

// Tells an address from a name: brackets around an IPv6 host are removed first, and nullopt means
// the host has to be looked up.
std::optional<Address> address_literal(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(std::string(host), ec);
    if (ec) return std::nullopt;
    return a;
}

// Never negative, so callers can test for exactly zero.
Clock::duration time_left(Clock::time_point deadline) {
    const auto now = Clock::now();
    return now >= deadline ? Clock::duration::zero() : deadline - now;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

// What one hop received, filled by curl's callbacks.
struct HopAnswer {
    // Largest body accepted, in bytes; probe_manifest sets it before the transfer starts.
    std::size_t cap = 1;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the last status line
    std::string body;
    bool redirect = false;       // a 3xx head: the body is not read
    bool declared_too_large = false;
    bool body_too_large = false;

    // Header names match without regard to ASCII case; of repeated headers the first received
    // wins.
    std::optional<std::string> first(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                }))
                return v;
        return std::nullopt;
    }
};

std::string_view trim_ows(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    // curl hands over header lines with their line ending, so CR and LF are trimmed here as well.
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return v;
}

// Called by curl once per header line. Returning anything but the line's size aborts the transfer,
// which is how a redirect or an oversized answer ends early; the flag set beforehand tells
// probe_manifest why.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<HopAnswer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line (after an interim 1xx answer): its headers start afresh.
        a->headers.clear();
        const auto sp = line.find(' ');
        // Takes the three characters after the first space, so "HTTP/1.1 404 Not Found" gives 404;
        // a line without a space gives 0.
        a->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        return n;
    }
    // A blank line ends a head. After a 1xx head the real status line is still to come, so the
    // transfer goes on.
    if (line == "\r\n" || line == "\n") {
        if (a->status >= 100 && a->status < 200) return n;
        // The whole 3xx class counts as a redirect; one without a Location, as a 304 can be, later
        // fails in redirect_target.
        if (a->status >= 300 && a->status <= 399) {
            a->redirect = true;
            return 0;  // the head is all a redirect needs
        }
        // Refuses an oversized answer before its body is read. A missing or non-numeric length is
        // not an error here, since on_body counts the bytes that really arrive.
        if (auto length = a->first("content-length")) {
            const std::string digits(trim_ows(*length));
            if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                // Nineteen digits fit in 64 bits, but longer numbers may not, and std::stoull
                // would throw through curl's C code. The length test therefore comes first and
                // short-circuits the conversion.
                const bool huge = digits.size() > 19;
                if (huge || std::stoull(digits) > a->cap) {
                    a->declared_too_large = true;
                    return 0;
                }
            }
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        a->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return n;
}

// Appends before it compares, so a body of exactly `cap` bytes passes. With a cap of 100, chunks
// of 60 and 41 bytes make 101 and abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<HopAnswer*>(user);
    const std::size_t n = size * count;
    a->body.append(data, n);
    if (a->body.size() > a->cap) {
        a->body_too_large = true;
        return 0;
    }
    return n;
}

// Logs the failure and turns it into the probe's error text: curl's time-out code becomes TIMEOUT,
// the others OTHER.
Fail request_error(CURLcode code) {
    const bool timeout = code == CURLE_OPERATION_TIMEDOUT;
    // curl's short description names the kind of failure, never the URL.
    const std::string text = curl_easy_strerror(code);
    auto log = shell::logger("app_lib::safe_fetch");
    if (log->should_log(spdlog::level::warn)) log->warn("[safe-fetch] request failed: {}", text);
    return fail((timeout ? "TIMEOUT:" : "OTHER:") + text);
}

// A client for one hop: no redirects, no proxy, http and https only, the
// host held to the checked address, the time left as its whole time-out.
std::expected<CurlHandle, std::string> build_probe_client(const std::string& host, const Address& pinned,
                                                          std::uint16_t port, Clock::duration left,
                                                          CurlList& resolve) {
    // The options are chained through `ok`, so the first one that fails keeps the later ones from
    // being set and the handle is not returned. A partly configured client would lack some of the
    // limits.
    CurlHandle c(curl_easy_init());
    if (!c) return fail("OTHER:the HTTP client could not be made");
    CURL* h = c.get();
    // Keeps curl from using signals for time-outs, which would be unsound in a program with
    // several threads.
    bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // curl must not follow redirects itself: the next target would skip the address check in
    // probe_manifest.
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // An empty proxy turns off every proxy, the environment's too.
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // The body stays as it was sent, so the cap counts received bytes and a compressed answer is
    // not expanded.
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK;
    // Closes the connection after the transfer instead of keeping it for another one.
    ok = ok && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    // curl reads a time-out of 0 as no limit, so the time is rounded up and held to at least 1 ms:
    // 300 microseconds become 1 ms.
    const auto ms = std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms) == CURLE_OK;
    // Gives curl the checked address for this name and port, so it makes no lookup of its own that
    // could answer differently. A literal host already is the address.
    if (!address_literal(host)) {
        std::string name = host;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        // The brackets keep the colons of an IPv6 address apart from those that separate the
        // entry's fields.
        const std::string addr = pinned.is_v6() ? "[" + pinned.to_string() + "]" : pinned.to_string();
        const std::string entry = name + ":" + std::to_string(port) + ":" + addr;
        // curl keeps a pointer to this list without copying it, so the caller owns the list and
        // must keep it until the transfer is over. A failed append leaves null, which clears `ok`.
        resolve.reset(curl_slist_append(nullptr, entry.c_str()));
        ok = ok && resolve && curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK;
    }
    if (!ok) return fail("OTHER:the HTTP client could not be set up");
    return c;
}

// Resolves on the pool and waits no longer than the deadline; a late answer is dropped.
std::expected<std::vector<Address>, std::string> resolve_within(const ProbeEnvironment& env, const std::string& host,
                                                                std::uint16_t port, Clock::time_point deadline) {
    using Answer = std::expected<std::vector<Address>, std::string>;
    // Shared with the job, so a lookup that ends after the caller has given up still has a valid
    // promise to set.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    // The job copies the host but only points to the resolver, which must therefore outlive a job
    // that is still queued or running after the deadline.
    Resolver* resolver = &env.resolver;
    boost::asio::post(env.pool, [promise, resolver, host, port] {
        // An exception must not leave the pool job: it becomes an error answer, and the waiter
        // need not sit out the deadline.
        try {
            auto r = resolver->resolve(host, port);
            if (!r) promise->set_value(std::unexpected("OTHER:dns resolution failed: " + r.error()));
            else promise->set_value(std::move(*r));
        } catch (const std::exception& e) {
            promise->set_value(std::unexpected(std::string("OTHER:dns worker failed: ") + e.what()));
        } catch (...) {
            promise->set_value(std::unexpected(std::string("OTHER:dns worker failed: unknown error")));
        }
    });
    // A pool with no free thread also ends here, because the job's time in the queue counts
    // against the deadline.
    if (answer.wait_until(deadline) != std::future_status::ready) return fail("TIMEOUT:deadline exceeded");
    return answer.get();
}

}  // namespace

std::expected<std::vector<Address>, std::string> SystemResolver::resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
    std::vector<Address> out;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            // address_v4 takes its number in host byte order, unlike the sockaddr.
            out.emplace_back(boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
        } else if (ai->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            boost::asio::ip::address_v6::bytes_type b;
            std::memcpy(b.data(), sin6->sin6_addr.s6_addr, 16);
            out.emplace_back(boost::asio::ip::address_v6(b));
        }
    }
    ::freeaddrinfo(found);
    return out;
}

std::expected<ManifestProbeResult, std::string> probe_manifest(const ProbeRequest& request,
                                                               const ProbeEnvironment& env) {
    // A request for 0 bytes becomes a cap of 1, and larger requests stop at kProbeCapLimit.
    const std::size_t cap = request.max_bytes == 0 ? 1 : std::min<std::uint64_t>(request.max_bytes, kProbeCapLimit);
    // A time-out of 0 becomes 500 ms and one of 60,000 becomes 10,000 ms.
    const auto budget =
        std::chrono::milliseconds(std::min<std::uint64_t>(std::max<std::uint64_t>(request.timeout_ms, 500), 10'000));
    // Fixed once, before the loop, so lookups and redirects share one budget and no hop starts a
    // new one.
    const auto deadline = Clock::now() + budget;
    const std::string user_agent = request.user_agent.value_or("");
    const std::string referer = request.referer.value_or("");
    // Checked before any lookup or connection, since both values go into the request as they are.
    if (!safe_header_value(user_agent) || !safe_header_value(referer))
        return fail("OTHER:userAgent or referer is not a valid header value");

    auto url = net::Url::parse(request.url);
    if (!url) return fail("OTHER:" + net::url_error_text(url.error()));

    for (int redirects = 0;;) {
        if (time_left(deadline) == Clock::duration::zero()) return fail("TIMEOUT:deadline exceeded");
        // Repeated on each pass because a redirect may change the scheme.
        if (url->scheme() != "http" && url->scheme() != "https") return fail("BLOCKED:url must be http or https");
        if (!url->has_host() || url->host().empty()) return fail("BLOCKED:url has no host");
        const auto port = url->effective_port();
        if (!port) return fail("BLOCKED:url has no resolvable port");
        const std::string host(url->host());

        std::vector<Address> addresses;
        if (auto literal = address_literal(host)) {
            addresses.push_back(*literal);
        } else {
            // Refused by name alone, before a lookup could send it anywhere.
            if (local_machine_name(host)) return fail("BLOCKED:hostname resolves to a non-public address");
            auto found = resolve_within(env, host, *port, deadline);
            if (!found) return fail(found.error());
            addresses = std::move(*found);
        }
        // Must come before front(), which is undefined on an empty vector.
        if (addresses.empty()) return fail("BLOCKED:hostname did not resolve to any address");
        // One refused address fails the whole hop, even when the others would pass; the pinned
        // address is therefore always an accepted one.
        for (const auto& a : addresses)
            if (!env.allows(a)) return fail("BLOCKED:hostname resolves to a non-public address");
        const Address pinned = addresses.front();

        // Measured again because the lookup may have used up part of the budget.
        const auto left = time_left(deadline);
        if (left == Clock::duration::zero()) return fail("TIMEOUT:deadline exceeded");
        // Declared before the client so that it is destroyed after it: the curl handle still
        // points to the list.
        CurlList resolve;
        auto client = build_probe_client(host, pinned, *port, left, resolve);
        if (!client) return fail(client.error());
        CURL* h = client->get();
        HopAnswer answer;
        answer.cap = cap;
        const std::string target = url->serialize();
        bool ok = curl_easy_setopt(h, CURLOPT_URL, target.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        if (!user_agent.empty()) ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK;
        if (!referer.empty()) ok = ok && curl_easy_setopt(h, CURLOPT_REFERER, referer.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer) == CURLE_OK;
        if (!ok) return fail("OTHER:the HTTP client could not be set up");
        const CURLcode rc = curl_easy_perform(h);
        // The flags come before `rc`: a callback that returned 0 makes curl report a write error,
        // which would hide the real reason.
        if (answer.declared_too_large) return fail("TOO_LARGE:content-length exceeds cap");
        if (answer.body_too_large) return fail("TOO_LARGE:body exceeded cap");
        if (answer.redirect) {
            // Counts before it compares: with a limit of 3, the fourth redirect fails, so at most
            // four requests are made.
            if (++redirects > kProbeMaxRedirects) return fail("OTHER:too many redirects");
            auto next = redirect_target(answer.first("location"), *url);
            if (!next) return fail(next.error());
            url = std::move(next);
            continue;
        }
        if (rc != CURLE_OK) return request_error(rc);
        ManifestProbeResult result;
        // Other final statuses, such as 404 or 500, are results and not errors; the caller has to
        // look at the status.
        result.status = static_cast<std::uint16_t>(answer.status);
        // A content type with control or non-ASCII bytes is left out, and the probe still
        // succeeds.
        if (auto type = answer.first("content-type"); type && header_text(*type)) result.content_type = *type;
        result.body = net::utf8_lossy(answer.body);
        return result;
    }
}

}  // namespace tolva::sniffer
