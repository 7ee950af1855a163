// Pure text and address rules of discovery: the names a receiver is announced
// under, known-host texts and the sweep's targets.
#include "receiver/receiver_discovery.hpp"

#include "net/utf8.hpp"
#include "receiver/receiver_text.hpp"

#include <algorithm>
#include <cctype>

namespace tolva::receiver {

// Dots go because the instance is joined to the service type with dots, and control characters go
// with them: "Living.Room" followed by a newline becomes "LivingRoom". A name with nothing left
// but space gets the fixed name.
std::string service_instance_name(std::string_view name) {
    std::string kept;
    for (std::size_t at = 0; at < name.size();) {
        const auto step = net::next_utf8(name.substr(at));
        const char32_t c = step.code_point;
        const bool control = step.valid && (c <= 31 || (c >= 127 && c <= 159));
        if (!control && c != '.') kept.append(name.substr(at, step.length));
        at += step.length;
    }
    std::string t = trim_space(kept);
    if (t.empty()) return "Tolva IPTV App";
    t = first_code_points(t, 63);
    // DNS labels hold at most 63 bytes: keep the whole characters (or stray
    // bytes) that fit.
    if (t.size() > 63) {
        std::size_t keep = 0;
        for (std::size_t at = 0; at < t.size();) {
            const auto step = net::next_utf8(std::string_view(t).substr(at));
            // Forty two-byte characters pass the cut to 63 characters but fill 80 bytes; here 31
            // of them stay, 62 bytes, as the next would end at byte 64.
            if (at + step.length > 63) break;
            at += step.length;
            keep = at;
        }
        t.resize(keep);
    }
    return t;
}

// Turns each character other than a single-byte letter or digit into one '-', however many bytes
// it has, then strips the dashes at both ends: "(Café TV)" becomes "Caf--TV".
std::string service_host_label(std::string_view instance) {
    std::string out;
    for (std::size_t at = 0; at < instance.size();) {
        const auto step = net::next_utf8(instance.substr(at));
        const char32_t c = step.code_point;
        const bool alnum = step.length == 1 && std::isalnum(static_cast<unsigned char>(c));
        out += alnum ? static_cast<char>(c) : '-';
        at += step.length;
    }
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return "xtream-receiver";
    out = out.substr(first, out.find_last_not_of('-') - first + 1);
    return out.substr(0, 63);
}

// "Den._xtream-recv._tcp.local." gives "Den". Without that exact suffix, trailing dot included,
// the whole text is kept; either way the result is cut to 64 characters.
std::string instance_name_from_fullname(std::string_view fullname) {
    const std::string suffix = "." + std::string(kServiceType);
    if (fullname.ends_with(suffix)) fullname.remove_suffix(suffix.size());
    return first_code_points(fullname, 64);
}

namespace {

std::optional<std::uint32_t> strict_ipv4(std::string_view t) {
    std::uint32_t out = 0;
    int parts = 0;
    while (true) {
        const auto dot = t.find('.');
        const std::string_view part = t.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        unsigned v = 0;
        for (char ch : part) {
            if (ch < '0' || ch > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(ch - '0');
        }
        if (v > 255) return std::nullopt;
        out = (out << 8) | v;
        ++parts;
        if (dot == std::string_view::npos) break;
        t = t.substr(dot + 1);
    }
    // A fifth part has already pushed the first out of the 32 bits; the count rejects such a text.
    if (parts != 4) return std::nullopt;
    return out;
}

}  // namespace

std::optional<KnownHost> parse_known_host(std::string_view text) {
    const std::string t = trim_space(text);
    if (t.empty()) return std::nullopt;
    if (auto a = strict_ipv4(t)) return KnownHost{*a, 47815};
    const auto colon = t.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    auto a = strict_ipv4(std::string_view(t).substr(0, colon));
    if (!a) return std::nullopt;
    std::string_view port = std::string_view(t).substr(colon + 1);
    if (port.starts_with('+')) port.remove_prefix(1);
    if (port.empty()) return std::nullopt;
    unsigned long v = 0;
    for (char ch : port) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(ch - '0');
        // Checked after each digit, so a long run of digits can't overflow v.
        if (v > 65535) return std::nullopt;
    }
    return KnownHost{*a, static_cast<std::uint16_t>(v)};
}

std::vector<KnownHost> parse_known_hosts(const std::vector<std::string>& texts, std::size_t limit) {
    std::vector<KnownHost> out;
    for (const auto& t : texts) {
        // The limit counts hosts that parsed, not texts, so a bad entry takes no place.
        if (out.size() >= limit) break;
        if (auto h = parse_known_host(t)) out.push_back(*h);
    }
    return out;
}

std::vector<std::uint32_t> sweep_candidates(const std::vector<InterfaceAddress>& interfaces) {
    std::vector<std::uint32_t> out;
    const auto in = [](std::uint32_t a, std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    for (const auto& i : interfaces) {
        if (i.ipv6) continue;
        const std::uint32_t a = i.ipv4;
        if (in(a, 0x7F000000u, 8) || in(a, 0xA9FE0000u, 16) || i.netmask == 0xFFFFFFFFu) continue;
        if (!in(a, 0x0A000000u, 8) && !in(a, 0xAC100000u, 12) && !in(a, 0xC0A80000u, 16)) continue;
        const int prefix = std::max(24, i.prefix);
        const std::uint32_t mask = prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
        const std::uint32_t net = a & mask, broadcast = net | ~mask;
        for (std::uint32_t c = net + 1; c + 1 <= broadcast && c < broadcast; ++c) {
            if (c == a || std::find(out.begin(), out.end(), c) != out.end()) continue;
            out.push_back(c);
            // Ends the whole list, not just this interface: four separate /24 networks give 1012
            // targets, so a fifth adds 12.
            if (out.size() >= 1024) return out;
        }
    }
    return out;
}

}  // namespace tolva::receiver
