// URLs parsed by the WHATWG rules, as browsers and the pages see them: scheme and domain lower-cased, IDNA hosts in their ASCII form, IPv4
// number forms (0x7f.1, 2130706433) normalised, IPv6 compressed, backslashes
// read as slashes in special schemes, dot segments removed, default ports
// dropped, and the characters a browser escapes percent-encoded.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::net {

class Url {
public:
    // Fails with a short reason for anything that is not an absolute URL.
    static std::expected<Url, std::string> parse(std::string_view input);
    // `input` resolved against `base` as a browser resolves a link or a
    // Location header: "../b", "/x", "//host/p", "?q" and absolute URLs.
    static std::expected<Url, std::string> parse(std::string_view input, const Url& base);
    // The same with the base given as text; fails when the base does not parse.
    static std::expected<Url, std::string> parse(std::string_view input, std::string_view base);

    // The default port of a special scheme (80 http/ws, 443 https/wss, 21 ftp).
    static std::optional<std::uint16_t> default_port(std::string_view scheme);

    const std::string& scheme() const { return scheme_; }  // without the ':'
    bool special() const { return special_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    bool has_host() const { return host_.has_value(); }
    // The serialised host ("[::1]" for IPv6); empty when there is none.
    std::string_view host() const { return host_ ? std::string_view(*host_) : std::string_view(); }
    // The written port, none when absent or equal to the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The written port, else the scheme's default, else none.
    std::optional<std::uint16_t> effective_port() const { return port_ ? port_ : default_port(scheme_); }
    // host, plus ":" and the port when one is written (the URL's "host" field).
    std::string host_port() const;
    // The serialised path: "/a/b" for hierarchical URLs, the text itself for
    // opaque ones ("mailto:x" has path "x").
    const std::string& path() const { return path_; }
    bool opaque_path() const { return opaque_path_; }
    // Without the '?' / '#'; none when absent (an empty query is not none).
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    std::string serialize() const;

private:
    class Parser;

    std::string scheme_;
    bool special_ = false;
    std::string username_, password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    bool opaque_path_ = false;
    std::vector<std::string> segments_;  // the path's segments unless opaque
    std::optional<std::string> query_, fragment_;
};

/** The web's URL-parser name for a parse failure of `Url::parse` (what pages see), else the reason itself. */
std::string url_error_text(const std::string& reason);

// True when both texts parse as absolute URLs with equal scheme, host and
// effective port (80 http/ws, 443 https/wss, 21 ftp): the origin a redirect
// must stay on for credentials to follow it.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace tolva::net
