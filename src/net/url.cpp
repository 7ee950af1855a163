/*
 * Turns URL text into a normalised Url, or a short failure reason, along the lines of the WHATWG
 * basic parser, and writes it back as text. The input is first stripped of stray controls; then
 * Url::Parser walks it byte by byte, each state consuming a byte, stepping back so that the next
 * state reads it again, or failing. Host helpers reduce IPv4, IPv6 and international names to one
 * spelling, and paths are gathered as segments that are joined only at the end. same_origin relies
 * on this normalisation to compare parsed parts directly.
 */
#include "net/url.hpp"

#include "net/percent_encoding.hpp"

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

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// The WHATWG percent-encode sets, smallest first; each contains the ones before it.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
    // Controls, DEL and bytes from 0x80 up are encoded in every set. '%' is in none of them, so
    // escapes already present in the input are not encoded a second time.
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
            // The range '[' to '^' also covers the backslash and ']'. Escaping ':', '/' and '@'
            // keeps credentials from being taken for delimiters when the serialised URL is parsed
            // again.
            return query() || c == '?' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
                   c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// Appends to out and works on single bytes, so a multi-byte character may be passed in pieces: the
// two bytes of "é" come out as "%C3%A9" whether they arrive together or in two calls.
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
    // A '%' still present after decoding was not part of a valid escape, or was itself escaped as
    // "%25"; either way a domain may not carry it.
    return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// ---- IPv4 number forms

// One part of an IPv4 address: decimal, 0x hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // The hex test comes first, since "0x1f" would otherwise enter the octal branch and fail on
    // the 'x'. A lone "0" has one character and stays decimal.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // Only a bare "0x" is empty at this point, and it counts as zero.
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_digit_value(c);
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // v is at most about 2^40 before each multiplication, so 64 bits cannot overflow. The
        // limit in parse_ipv4 is at most 2^32, so a value returned early is still refused there.
        if (v > 0xffffffffull * 256) return v;  // far too large either way; stop growing
    }
    return v;
}

// Yields at least one part, even for empty input, so callers may use back() without a check.
// "a..b" gives an empty middle part, and a trailing dot gives an empty last one.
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
    // One trailing dot is ignored, so "1.2.3.4." counts as an address; a wholly empty host does
    // not.
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // Digits that are bad octal still count: "1.08" returns true here and then fails in parse_ipv4
    // instead of passing as a domain.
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
    // Each part but the last stands for one byte; the last one fills the bytes that remain.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With n parts the last holds 5 - n bytes. "127.1" has two parts, so the limit is 2^24, and 1
    // + (127 << 24) gives 127.0.0.1. For a single part the limit is 2^32, which needs the 64-bit
    // type.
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
        // The strict comparison keeps the first of two equal runs, and best_len starting at 1
        // rules out a single zero piece.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // A piece before the run has already written its ':', so one more makes "::"; at the
            // very start both are needed. 1:0:0:0:0:0:0:1 is written as "1:", ":" and "1", giving
            // [1::1].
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
    // IDN2_NFC_INPUT lets the library normalise the name first; IDN2_NONTRANSITIONAL keeps
    // characters such as "ß" instead of turning them into "ss".
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK)
        return std::unexpected(std::string("invalid international host: ") + idn2_strerror(rc));
    // The library allocated out, which has to be released with idn2_free, so the lowered copy is
    // taken before that.
    std::string result = lowered(out);
    idn2_free(out);
    return result;
}

// "[...]": an IPv6 address in its serialised form.
std::expected<std::string, std::string> parse_bracketed_ipv6(std::string_view input) {
    if (input.back() != ']') return std::unexpected(std::string("unclosed IPv6 address"));
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::unexpected(std::string("invalid IPv6 address"));
    return *v6;
}

// The host of a special URL: IPv6, IPv4 in any number form, or a domain.
std::expected<std::string, std::string> parse_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') return parse_bracketed_ipv6(input);
    // Decoding comes first so that the checks below see the real characters: "%3127.1" is read as
    // "127.1", and "a%2Fb" is refused for its '/'.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    if (ascii->empty()) return std::unexpected(std::string("empty host"));
    for (char c : *ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c)))
            return std::unexpected(std::string("forbidden character in host"));
    // A name that ends in a number has no way back to being a domain: "a.1" is an error, not a
    // host name.
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::unexpected(std::string("invalid IPv4 address"));
        return *v4;
    }
    return ascii;
}

// The host of a non-special URL: kept as written, controls escaped.
std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') return parse_bracketed_ipv6(input);
    for (char c : input)
        if (forbidden_host_char(static_cast<unsigned char>(c)))
            return std::unexpected(std::string("forbidden character in host"));
    std::string out;
    encode_into(out, input, EncodeSet::C0);
    return out;
}

// ---- paths

bool single_dot(std::string_view s) {
    // Segments arrive already encoded, but '%' itself is not encoded, so a typed "%2E" is still
    // recognised after lowering.
    return s == "." || lowered(s) == "%2e";
}
bool double_dot(std::string_view s) {
    std::string l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string join_path(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out;
}

bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
    // The letter and its mark must form a whole segment: "C:/x" and "C|" qualify, "C:x" does not.
    if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

}  // namespace

// The WHATWG basic URL parser, one state per step of the standard's state
// machine, without the state override used by setters.
class Url::Parser {
public:
    // Expects input already cleaned by preprocess. base is borrowed and may be null; it has to
    // outlive run().
    Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    std::expected<Url, std::string> run();

private:
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
        RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
        File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
    };
    static constexpr int kEof = -1;

    // Going through unsigned char keeps byte 0xFF at 255; as a signed char it would equal kEof and
    // be taken for the end of the input.
    int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof; }
    std::string_view remaining() const {
        return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1) : std::string_view();
    }
    bool special() const { return url_.special_; }
    // The answer for a backslash depends on url_.special_, so a state that takes its scheme from
    // the base has to copy special_ before asking.
    bool slash(int c) const { return c == '/' || (special() && c == '\\'); }
    // Drops the last segment, except that a file path consisting only of "C:" keeps it, so ".."
    // cannot climb above the drive.
    void shorten_path() {
        auto& p = url_.segments_;
        if (url_.scheme_ == "file" && p.size() == 1 && normalized_windows_drive_letter(p[0])) return;
        if (!p.empty()) p.pop_back();
    }
    void start_query() {
        url_.query_ = std::string();
        state_ = State::Query;
    }
    void start_fragment() {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
    }
    // base_ must not be null; the states that call this are reached only with a base.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    std::string input_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    std::size_t pointer_ = 0;
    // Bytes gathered for the current component. Apart from the first scheme letter passed on by
    // SchemeStart and the drive letter passed on by FileHost, a state empties it before handing
    // over to another.
    std::string buffer_;
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

std::expected<Url, std::string> Url::Parser::run() {
    auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
    // There is no exit test here because the end of input is itself a step, with c equal to kEof,
    // in which states flush what they have buffered. The check at the bottom ends the loop.
    for (pointer_ = 0;; ++pointer_) {
        const int c = at(pointer_);
        // A step that re-reads the current character moves the pointer back
        // one; at the start the pointer is 0, so it wraps and the loop's
        // increment brings it back.
        auto again = [this] { --pointer_; };
        switch (state_) {
            case State::SchemeStart:
                if (c != kEof && is_alpha(static_cast<char>(c))) {
                    buffer_ += lower(static_cast<char>(c));
                    state_ = State::Scheme;
                } else {
                    state_ = State::NoScheme;
                    again();
                }
                break;
            case State::Scheme:
                if (c != kEof && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '+' ||
                                  c == '-' || c == '.')) {
                    buffer_ += lower(static_cast<char>(c));
                } else if (c == ':') {
                    url_.scheme_ = std::move(buffer_);
                    buffer_.clear();
                    url_.special_ = is_special_scheme(url_.scheme_);
                    if (url_.scheme_ == "file") {
                        state_ = State::File;
                    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                        // With the same scheme as the base, "http:x" is still relative to it; only
                        // "//" right after the colon starts a new authority.
                        state_ = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state_ = State::SpecialAuthoritySlashes;
                    } else if (remaining().starts_with('/')) {
                        state_ = State::PathOrAuthority;
                        ++pointer_;
                    } else {
                        url_.opaque_path_ = true;
                        state_ = State::OpaquePath;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::NoScheme;
                    // There was no scheme after all, as in "a/b": the wrapped value becomes 0 at
                    // the loop's increment, and the input is read again from its start.
                    pointer_ = static_cast<std::size_t>(-1);
                }
                break;
            case State::NoScheme:
                // A base with an opaque path, such as "mailto:x", has no segments to resolve
                // against, so only a reference starting with '#' may build on it.
                if (!base_ || (base_->opaque_path_ && c != '#')) return fail("not an absolute URL");
                if (base_->opaque_path_) {
                    url_.scheme_ = base_->scheme_;
                    url_.special_ = base_->special_;
                    url_.opaque_path_ = true;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    start_fragment();
                } else {
                    state_ = base_->scheme_ == "file" ? State::File : State::Relative;
                    again();
                }
                break;
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining().starts_with('/')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer_;
                } else {
                    state_ = State::Relative;
                    again();
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state_ = State::Authority;
                } else {
                    state_ = State::Path;
                    again();
                }
                break;
            case State::Relative:
                url_.scheme_ = base_->scheme_;
                url_.special_ = base_->special_;
                if (slash(c)) {
                    state_ = State::RelativeSlash;
                } else {
                    // Starts as a copy of the base, path and query included: an empty reference
                    // returns the base without its fragment, and "?q" replaces only the query.
                    copy_authority_from_base();
                    url_.segments_ = base_->segments_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    } else if (c != kEof) {
                        url_.query_.reset();
                        // The base's last segment gives way to the reference: "c" against "/a/b"
                        // leaves the segment "a" and becomes "/a/c".
                        shorten_path();
                        state_ = State::Path;
                        again();
                    }
                }
                break;
            case State::RelativeSlash:
                // One slash has been read. A second one, as in "//h", replaces the authority,
                // while "/p" keeps the base's and starts from an empty path.
                if (special() && slash(c)) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state_ = State::Authority;
                } else {
                    copy_authority_from_base();
                    state_ = State::Path;
                    again();
                }
                break;
            case State::SpecialAuthoritySlashes:
                state_ = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining().starts_with('/'))
                    ++pointer_;
                else
                    again();
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state_ = State::Authority;
                    again();
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // What came before an '@' was credentials. A further '@' shows that the
                    // previous one belonged to them too, so it is put back as "%40": "a@b@h" gives
                    // the user name "a%40b" and the host h.
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (char b : buffer_) {
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        encode_into(password_token_seen_ ? url_.password_ : url_.username_, std::string_view(&b, 1),
                                    EncodeSet::Userinfo);
                    }
                    buffer_.clear();
                } else if (c == kEof || c == '?' || c == '#' || slash(c)) {
                    if (at_sign_seen_ && buffer_.empty()) return fail("missing host");
                    // The buffer turned out to hold the host and port, not credentials. Going back
                    // by its length and one more makes the loop's increment land on its first
                    // byte, so that Host reads the same text again.
                    pointer_ -= buffer_.size() + 1;
                    buffer_.clear();
                    state_ = State::Host;
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;
            case State::Host:
                // The bracket flag keeps the colons of an IPv6 literal such as [::1] from being
                // read as the start of a port.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return fail("missing host");
                    auto host = special() ? parse_special_host(buffer_) : parse_opaque_host(buffer_);
                    if (!host) return std::unexpected(host.error());
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::Port;
                } else if (c == kEof || c == '?' || c == '#' || slash(c)) {
                    // The delimiter is left for PathStart, which needs it to tell a path from a
                    // query or a fragment.
                    again();
                    if (special() && buffer_.empty()) return fail("missing host");
                    auto host = special() ? parse_special_host(buffer_) : parse_opaque_host(buffer_);
                    if (!host) return std::unexpected(host.error());
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_ += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (c != kEof && is_digit(static_cast<char>(c))) {
                    buffer_ += static_cast<char>(c);
                } else if (c == kEof || c == '?' || c == '#' || slash(c)) {
                    if (!buffer_.empty()) {
                        std::uint32_t value = 0;
                        for (char d : buffer_) {
                            value = value * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checked after each digit, so value stays below 655360 and cannot
                            // overflow however long the number is; leading zeros do not matter.
                            if (value > 65535) return fail("port out of range");
                        }
                        if (default_port(url_.scheme_) == value)
                            url_.port_.reset();
                        else
                            url_.port_ = static_cast<std::uint16_t>(value);
                        buffer_.clear();
                    }
                    state_ = State::PathStart;
                    again();
                } else {
                    return fail("invalid port");
                }
                break;
            case State::File:
                url_.scheme_ = "file";
                url_.special_ = true;
                url_.host_ = std::string();
                if (c == '/' || c == '\\') {
                    state_ = State::FileSlash;
                } else if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.segments_ = base_->segments_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    } else if (c != kEof) {
                        url_.query_.reset();
                        // A reference that begins with a drive letter replaces the whole base
                        // path; other text replaces only the last segment.
                        if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)))
                            shorten_path();
                        else
                            url_.segments_.clear();
                        state_ = State::Path;
                        again();
                    }
                } else {
                    state_ = State::Path;
                    again();
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state_ = State::FileHost;
                } else {
                    if (base_ && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)) &&
                            !base_->segments_.empty() && normalized_windows_drive_letter(base_->segments_[0]))
                            url_.segments_.push_back(base_->segments_[0]);
                    }
                    state_ = State::Path;
                    again();
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    again();
                    if (windows_drive_letter(buffer_)) {
                        // The drive letter stays in the buffer as the first path segment.
                        state_ = State::Path;
                    } else if (buffer_.empty()) {
                        url_.host_ = std::string();
                        state_ = State::PathStart;
                    } else {
                        auto host = parse_special_host(buffer_);
                        if (!host) return std::unexpected(host.error());
                        url_.host_ = *host == "localhost" ? std::string() : std::move(*host);
                        buffer_.clear();
                        state_ = State::PathStart;
                    }
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                if (special()) {
                    state_ = State::Path;
                    if (c != '/' && c != '\\') again();
                } else if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    state_ = State::Path;
                    if (c != '/') again();
                }
                break;
            case State::Path:
                if (c == kEof || slash(c) || c == '?' || c == '#') {
                    auto& segs = url_.segments_;
                    if (double_dot(buffer_)) {
                        shorten_path();
                        // When ".." comes last, an empty segment keeps the trailing slash:
                        // "/a/b/.." drops "b" and becomes "/a/". If a slash follows instead, the
                        // next segment supplies it.
                        if (!slash(c)) segs.emplace_back();
                    } else if (single_dot(buffer_)) {
                        if (!slash(c)) segs.emplace_back();
                    } else {
                        // Rewrites "C|" to "C:" so that shorten_path recognises the drive; only
                        // the first segment of a file path qualifies.
                        if (url_.scheme_ == "file" && segs.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
                        segs.push_back(std::move(buffer_));
                    }
                    // Needed after each branch: dot segments are still in the buffer, and a
                    // moved-from string has unspecified contents.
                    buffer_.clear();
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    }
                } else {
                    const char ch = static_cast<char>(c);
                    encode_into(buffer_, std::string_view(&ch, 1), EncodeSet::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    const char ch = static_cast<char>(c);
                    // Dots and slashes are plain text in an opaque path, so "mailto:a/../b" is
                    // kept as written.
                    encode_into(url_.path_, std::string_view(&ch, 1), EncodeSet::C0);
                }
                break;
            case State::Query:
                if (c == '#' || c == kEof) {
                    encode_into(*url_.query_, buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer_.clear();
                    if (c == '#') {
                        start_fragment();
                    }
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;
            case State::Fragment:
                if (c != kEof) {
                    const char ch = static_cast<char>(c);
                    encode_into(*url_.fragment_, std::string_view(&ch, 1), EncodeSet::Fragment);
                }
                break;
        }
        // After a step back the pointer is no longer at the end, so the next state gets to see
        // kEof as well. For empty input the wrapped pointer has the same effect.
        if (pointer_ == input_.size()) break;
    }
    // Joined only now, when no later ".." can remove a segment; an opaque path was written to
    // path_ directly.
    if (!url_.opaque_path_) url_.path_ = join_path(url_.segments_);
    return std::move(url_);
}

namespace {
}  // namespace

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

namespace {

// Leading and trailing controls and spaces go; tabs and newlines anywhere go.
std::string preprocess(std::string_view raw) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    // Removed before parsing starts, so a line break inside a pasted URL disappears even within
    // the scheme or host, and no state has to deal with one.
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    return input;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view input) {
    return Parser(preprocess(input), nullptr).run();
}

std::expected<Url, std::string> Url::parse(std::string_view input, const Url& base) {
    return Parser(preprocess(input), &base).run();
}

std::expected<Url, std::string> Url::parse(std::string_view input, std::string_view base) {
    // The base has to stand on its own and is parsed first, so a bad base is reported even when
    // input is absolute.
    auto b = parse(base);
    if (!b) return std::unexpected("invalid base URL: " + b.error());
    return parse(input, *b);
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
    // The "/." vanishes when the text is parsed again, since Path drops single dots: "foo:/.//x"
    // has the path "//x" and prints unchanged.
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::string url_error_text(const std::string& reason) {
    struct Entry {
        std::string_view prefix, text;
    };
    static constexpr Entry kTexts[] = {
        {"not an absolute URL", "relative URL without a base"},
        {"missing host", "empty host"},
        {"empty host", "empty host"},
        {"invalid port", "invalid port number"},
        {"port out of range", "invalid port number"},
        {"invalid IPv4 address", "invalid IPv4 address"},
        {"invalid IPv6 address", "invalid IPv6 address"},
        {"unclosed IPv6 address", "invalid IPv6 address"},
        {"forbidden character in host", "invalid domain character"},
        {"invalid international host", "invalid international domain name"},
    };
    // Matching by prefix drops the library's detail after "invalid international host". Reasons
    // outside the table, such as those starting with "invalid base URL", are returned unchanged.
    for (const auto& e : kTexts)
        if (reason.starts_with(e.prefix)) return std::string(e.text);
    return reason;
}

bool same_origin(std::string_view a, std::string_view b) {
    auto ua = Url::parse(a);
    auto ub = Url::parse(b);
    if (!ua || !ub) return false;
    return ua->scheme() == ub->scheme() && ua->has_host() == ub->has_host() && ua->host() == ub->host() &&
           ua->effective_port() == ub->effective_port();
}

}  // namespace tolva::net
