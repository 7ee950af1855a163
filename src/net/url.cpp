#include "net/url.hpp"

#include <boost/url/grammar/parse.hpp>
#include <boost/url/ipv6_address.hpp>

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace tolva::net {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(char c) {
    return is_digit(c) ? c - '0' : (lower(c) - 'a' + 10);
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// The WHATWG percent-encode sets, smallest first; each contains the ones before it.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
    switch (set) {
        case EncodeSet::C0:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return query();
        case EncodeSet::SpecialQuery:
            return query() || c == '\'';
        case EncodeSet::Path:
            return query() || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return query() || c == '?' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
                   c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void encode_into(std::string& out, std::string_view s, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain_char(unsigned char c) {
    return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// ---- IPv4 number forms

// One part of an IPv4 address: decimal, 0x hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (v > 0xffffffffull * 256) return v;  // far too large either way; stop growing
    }
    return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == '.') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// A host whose last label is a number is an IPv4 address (or invalid).
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(v >> 24), unsigned((v >> 16) & 255),
                  unsigned((v >> 8) & 255), unsigned(v & 255));
    return std::string(buf);
}

// ---- IPv6 (parsed by Boost.URL, serialised the WHATWG way)

std::optional<std::string> parse_ipv6(std::string_view inner) {
    auto r = boost::urls::parse_ipv6_address(boost::core::string_view(inner.data(), inner.size()));
    if (!r) return std::nullopt;
    auto bytes = r->to_bytes();
    std::array<unsigned, 8> pieces;
    for (int i = 0; i < 8; ++i) pieces[i] = (unsigned(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", pieces[i]);
        out += buf;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- hosts

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string low = lowered(domain);
    // Plain ASCII needs no mapping; "xn--" labels still have to be valid punycode.
    bool alabel = low.starts_with("xn--") || low.find(".xn--") != std::string::npos;
    if (ascii && !alabel) return low;
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK)
        return std::unexpected(std::string("invalid international host: ") + idn2_strerror(rc));
    std::string result = lowered(out);
    idn2_free(out);
    return result;
}

// The host of a special URL: IPv6, IPv4 in any number form, or a domain.
std::expected<std::string, std::string> parse_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::unexpected(std::string("unclosed IPv6 address"));
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected(std::string("invalid IPv6 address"));
        return *v6;
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    if (ascii->empty()) return std::unexpected(std::string("empty host"));
    for (char c : *ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c)))
            return std::unexpected(std::string("forbidden character in host"));
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::unexpected(std::string("invalid IPv4 address"));
        return *v4;
    }
    return ascii;
}

// The host of a non-special URL: kept as written, controls escaped.
std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::unexpected(std::string("unclosed IPv6 address"));
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected(std::string("invalid IPv6 address"));
        return *v6;
    }
    for (char c : input)
        if (forbidden_host_char(static_cast<unsigned char>(c)))
            return std::unexpected(std::string("forbidden character in host"));
    std::string out;
    encode_into(out, input, EncodeSet::C0);
    return out;
}

// ---- paths

bool single_dot(std::string_view s) {
    return s == "." || lowered(s) == "%2e";
}
bool double_dot(std::string_view s) {
    std::string l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Splits a hierarchical path into segments, resolving "." and "..".
std::vector<std::string> parse_path(std::string_view input, bool special) {
    std::vector<std::string> segments;
    if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) input.remove_prefix(1);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        bool end = i == input.size();
        if (!end && input[i] != '/' && !(special && input[i] == '\\')) continue;
        std::string_view seg = input.substr(start, i - start);
        if (double_dot(seg)) {
            if (!segments.empty()) segments.pop_back();
            if (end) segments.emplace_back();
        } else if (single_dot(seg)) {
            if (end) segments.emplace_back();
        } else {
            std::string enc;
            encode_into(enc, seg, EncodeSet::Path);
            segments.push_back(std::move(enc));
        }
        start = i + 1;
    }
    return segments;
}

std::string join_path(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out;
}

// Cuts "?query#fragment" off the end of `rest`.
void split_query_fragment(std::string_view& rest, std::optional<std::string>& query,
                          std::optional<std::string>& fragment, bool special) {
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string f;
        encode_into(f, rest.substr(hash + 1), EncodeSet::Fragment);
        fragment = std::move(f);
        rest = rest.substr(0, hash);
    }
    auto q = rest.find('?');
    if (q != std::string_view::npos) {
        std::string s;
        encode_into(s, rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        query = std::move(s);
        rest = rest.substr(0, q);
    }
}

}  // namespace

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::expected<Url, std::string> Url::parse(std::string_view raw) {
    // Leading and trailing controls and spaces go; tabs and newlines anywhere go.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    std::size_t colon = 0;
    if (input.empty() || !is_alpha(input[0])) return std::unexpected(std::string("not an absolute URL"));
    while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                    input[colon] == '-' || input[colon] == '.'))
        ++colon;
    if (colon == input.size() || input[colon] != ':')
        return std::unexpected(std::string("not an absolute URL"));
    url.scheme_ = lowered(std::string_view(input).substr(0, colon));
    url.special_ = url.scheme_ == "http" || url.scheme_ == "https" || url.scheme_ == "ws" ||
                   url.scheme_ == "wss" || url.scheme_ == "ftp" || url.scheme_ == "file";
    std::string_view rest = std::string_view(input).substr(colon + 1);
    const bool special = url.special_;
    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

    // Opaque paths ("mailto:", "data:") keep everything up to the query.
    if (!special && (rest.empty() || rest[0] != '/')) {
        split_query_fragment(rest, url.query_, url.fragment_, false);
        encode_into(url.path_, rest, EncodeSet::C0);
        return url;
    }

    split_query_fragment(rest, url.query_, url.fragment_, special);

    bool has_authority;
    if (url.scheme_ == "file") {
        has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
        if (has_authority) rest.remove_prefix(2);
        url.host_ = std::string();  // file URLs always have a host, often empty
    } else if (special) {
        // Any number of slashes (or backslashes), even none, lead to the authority.
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else {
        has_authority = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
        if (has_authority) rest.remove_prefix(2);
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        std::string_view authority = rest.substr(0, end);
        rest = rest.substr(end);

        if (url.scheme_ == "file") {
            if (!authority.empty()) {
                auto host = parse_special_host(authority);
                if (!host) return std::unexpected(host.error());
                url.host_ = *host == "localhost" ? std::string() : *host;
            } else {
                url.host_ = std::string();
            }
        } else {
            // The last '@' ends the user info; earlier ones belong to it.
            auto at = authority.rfind('@');
            if (at != std::string_view::npos) {
                std::string_view info = authority.substr(0, at);
                authority = authority.substr(at + 1);
                auto colon_at = info.find(':');
                encode_into(url.username_, info.substr(0, colon_at), EncodeSet::Userinfo);
                if (colon_at != std::string_view::npos)
                    encode_into(url.password_, info.substr(colon_at + 1), EncodeSet::Userinfo);
            }
            // host[:port]; a ':' inside brackets belongs to an IPv6 address.
            std::size_t port_at = std::string_view::npos;
            bool brackets = false;
            for (std::size_t i = 0; i < authority.size(); ++i) {
                if (authority[i] == '[') brackets = true;
                if (authority[i] == ']') brackets = false;
                if (authority[i] == ':' && !brackets) {
                    port_at = i;
                    break;
                }
            }
            std::string_view host_text = authority.substr(0, port_at);
            if (special && host_text.empty()) return std::unexpected(std::string("missing host"));
            if (!special && host_text.empty() &&
                (at != std::string_view::npos || port_at != std::string_view::npos))
                return std::unexpected(std::string("missing host"));
            auto host = special ? parse_special_host(host_text) : parse_opaque_host(host_text);
            if (!host) return std::unexpected(host.error());
            url.host_ = *host;
            if (port_at != std::string_view::npos) {
                std::string_view digits = authority.substr(port_at + 1);
                std::uint32_t value = 0;
                for (char c : digits) {
                    if (!is_digit(c)) return std::unexpected(std::string("invalid port"));
                    value = value * 10 + static_cast<std::uint32_t>(c - '0');
                    if (value > 65535) return std::unexpected(std::string("port out of range"));
                }
                if (!digits.empty() && default_port(url.scheme_) != value)
                    url.port_ = static_cast<std::uint16_t>(value);
            }
        }
    }

    if (special || !rest.empty()) {
        auto segments = parse_path(rest, special);
        if (special && segments.empty()) segments.emplace_back();
        url.path_ = join_path(segments);
    }
    return url;
}

std::string Url::host_port() const {
    std::string out(host());
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

std::string Url::serialize() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += '@';
        }
        out += host_port();
    }
    // Without a host, a path starting "//" would read back as an authority.
    if (!host_ && path_.starts_with("//")) out += "/.";
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

}  // namespace tolva::net
