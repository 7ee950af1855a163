/*
 * Decides from a JSON release feed whether a newer version exists, and holds the checks on
 * addresses and versions around that. read_update_feed parses both versions, compares them with
 * compare_semver and, only for a newer one, collects the notes, package address and signature into
 * a record. check_update_endpoint compares an address with an expected host, which update_host_of
 * can extract from a feed address. check_signed_version matches the announced version with the one
 * in a signature's trusted comment, so that comment should have passed signature verification
 * first.
 */
#include "desktop/update_feed.hpp"

#include "net/url.hpp"

#include <algorithm>
#include <charconv>

namespace tolva::desktop {
namespace {

using json = nlohmann::json;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

// Refuses leading zeros, so "0" passes and "01" does not. A value beyond 64 bits fails in
// from_chars and also gives nothing.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Yields at least one part and keeps empty ones, so "1..2" gives "1", "" and "2" and the callers'
// checks can refuse it. The parts are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string_view without_v(std::string_view v) {
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
    return v;
}

}  // namespace

// An address without a usable host gives an empty string, for which check_update_endpoint then
// refuses every address.
std::string update_host_of(std::string_view feed_url) {
    auto u = net::Url::parse(feed_url);
    if (!u || !u->has_host()) return {};
    return std::string(u->host());
}

// The host is compared exactly, so `update_host` should have the form that Url::host gives, as
// update_host_of returns it.
std::expected<std::string, std::string> check_update_endpoint(std::string_view url, std::string_view update_host) {
    auto u = net::Url::parse(url);
    if (!u) return std::unexpected("OTHER:" + net::url_error_text(u.error()));
    const auto refuse = [&] { return std::unexpected("OTHER:endpoint not allowed: " + std::string(url)); };
    // A bracketed IPv6 host or a dotted number can never equal a host name,
    // and an empty setting allows nothing.
    if (update_host.empty() || u->scheme() != "https" || !u->has_host() || u->host() != update_host) return refuse();
    // The effective port is tested, so an address without a port passes as 443 for https, while
    // one with ":8443" is refused.
    if (u->effective_port() != std::optional<std::uint16_t>(443)) return refuse();
    if (!u->username().empty() || !u->password().empty()) return refuse();
    if (u->path().size() < 10 || !u->path().starts_with("/releases/")) return refuse();
    // Returns the serialized form of the address that was checked, not the caller's text.
    return u->serialize();
}

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // Build metadata goes first because it may contain a dash: in "1.2.3+a-b" the dash must not
    // start a prerelease. It is checked, then dropped, so it has no part in comparisons.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier_chars(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer v;
    // Only the first dash separates; later ones belong to the identifiers. "1.0.0-rc-1.2" gives
    // the core "1.0.0" and the prerelease parts "rc-1" and "2".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // An empty part fails identifier_chars, so "1.0.0-" is refused. Numeric parts must
            // have no leading zero, which compare_semver relies on.
            if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
            v.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

// Returns -1, 0 or 1. Core numbers decide first, then the prerelease parts from left to right.
int compare_semver(const SemVer& a, const SemVer& b) {
    const auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A release ranks above its prereleases.
    if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        // Two numeric parts are compared by length first, then as text, so they need no conversion
        // and cannot overflow. "9" ranks below "10" because 1 < 2, where plain text order would
        // say the opposite.
        const bool xn = all_digits(x), yn = all_digits(y);
        int c;
        if (xn && yn)
            c = x.size() != y.size() ? cmp(x.size(), y.size()) : x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
        else if (xn != yn)
            c = xn ? -1 : 1;  // numeric identifiers rank lower
        else
            c = x < y ? -1 : (x == y ? 0 : 1);
        if (c) return c;
    }
    // With all shared parts equal the longer list ranks higher: 1.0.0-rc is below 1.0.0-rc.1.
    return cmp(a.pre.size(), b.pre.size());
}

std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view version) {
    constexpr std::string_view key = "version:";
    // The leading "v" is removed on both sides, so "version:v1.4.0" matches a feed that says
    // "1.4.0". Apart from that the texts must be identical, including build metadata.
    const std::string feed(without_v(version));
    std::optional<std::string_view> signed_version;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        const std::size_t end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
        const std::string_view field = trusted_comment.substr(at, end - at);
        // May step one past the end after the last field, which ends the loop. Repeated blanks
        // only give empty fields, which are skipped.
        at = end + 1;
        if (!field.starts_with(key)) continue;
        // A second version field is refused even if it repeats the first, so the result never
        // depends on which one is taken.
        if (signed_version)
            return std::unexpected("verify: the signature's trusted comment names more than one version");
        signed_version = without_v(field.substr(key.size()));
    }
    if (!signed_version)
        return std::unexpected("verify: the signature's trusted comment names no version; the feed announces " + feed);
    if (*signed_version != feed)
        return std::unexpected("verify: the signature is for version " + std::string(*signed_version) +
                               ", but the feed announces " + feed);
    return {};
}

// Three outcomes: an error, an empty optional when nothing newer is offered, or a filled record.
std::expected<std::optional<UpdateRecord>, std::string> read_update_feed(std::string_view body,
                                                                         std::string_view current) {
    if (body.size() > max_feed_bytes) return std::unexpected("error decoding response body: the feed exceeds 1 MiB");
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before any other use.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::unexpected("error decoding response body: not JSON");
    if (!doc.is_object()) return std::unexpected("error decoding response body: the feed is not a JSON object");
    const auto version = doc.find("version");
    if (version == doc.end() || !version->is_string())
        return std::unexpected("error decoding response body: missing field `version`");
    const auto latest = parse_semver(version->get<std::string>());
    if (!latest) return std::unexpected("error decoding response body: `version` is not a semantic version");
    const auto running = parse_semver(current);
    if (!running) return std::unexpected("the running version is not a semantic version");
    // Equal and older versions end here, before notes and platforms are looked at, so errors in
    // those fields are reported only for a newer release.
    if (compare_semver(*latest, *running) <= 0) return std::optional<UpdateRecord>{};

    UpdateRecord r;
    r.version = version->get<std::string>();
    if (!r.version.empty() && (r.version[0] == 'v' || r.version[0] == 'V')) r.version.erase(0, 1);
    // Missing and null notes are both accepted and leave the field at its default; any other type
    // than a string is an error.
    if (const auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
        if (!notes->is_string()) return std::unexpected("error decoding response body: `notes` is not a string");
        r.notes = notes->get<std::string>();
    }
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
        return std::unexpected("error decoding response body: missing field `platforms`");
    const auto entry = platforms->find(std::string(update_target));
    if (entry == platforms->end())
        return std::unexpected("the platform `" + std::string(update_target) + "` was not found in the release feed");
    if (!entry->is_object()) return std::unexpected("error decoding response body: the platform entry is not an object");
    const auto url = entry->find("url");
    const auto sig = entry->find("signature");
    if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string())
        return std::unexpected("error decoding response body: the platform entry needs `url` and `signature`");
    auto parsed = net::Url::parse(url->get<std::string>());
    if (!parsed || parsed->scheme() != "https")
        return std::unexpected("error decoding response body: the package address is not an https URL");
    r.download_url = parsed->serialize();
    r.signature = sig->get<std::string>();
    // Must stay last: `version`, `entry`, `url` and `sig` are iterators into `doc`, so everything
    // read through them has to be copied before the move.
    r.raw = std::move(doc);
    return std::optional<UpdateRecord>(std::move(r));
}

}  // namespace tolva::desktop
