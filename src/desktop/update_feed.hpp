// The release feed: which addresses a check may ask, strict semantic
// versions, and reading the feed document for this build's target.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::desktop {

// The package target of this build in the feed's `platforms`.
inline constexpr std::string_view update_target = "linux-x86_64";
// A feed document larger than this is refused unread.
inline constexpr std::size_t max_feed_bytes = 1 << 20;

// The update host of a release feed address: its lower-case host, or empty
// when the address does not parse or has none.
std::string update_host_of(std::string_view feed_url);

// Checks `url` for updater_check_from: an absolute https URL on exactly
// `update_host`, port 443, no user or password, a path of at least 10
// characters starting with "/releases/". Answers the normalised address, or
// the command's error text ("OTHER:…").
std::expected<std::string, std::string> check_update_endpoint(std::string_view url, std::string_view update_host);

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated prerelease identifiers
};

// "1.2.3", "1.2.3-beta.1", "1.2.3+build" (one leading "v" or "V" allowed).
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence by the semantic versioning rules: <0, 0, >0.
int compare_semver(const SemVer& a, const SemVer& b);

struct UpdateRecord {
    std::string version;
    std::optional<std::string> notes;
    nlohmann::json raw;  // the feed document as received
    std::string download_url;
    std::string signature;
};

// A package's signature is tied to one release: its signed trusted comment
// holds exactly one field "version:<v>" among fields split by tabs or spaces
// (as in "timestamp:1765000000\tfile:tolva.AppImage\tversion:1.4.0"), and <v>
// equals `version`, the feed's, byte for byte once a leading "v" or "V" is
// dropped from each. Otherwise the refusal text ("verify: …"), so an older
// package, validly signed, is never installed as a newer one.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view version);

// Reads a feed body. No update (nullopt) when its version is not newer than
// `current`; errors for a body that is not a feed document, a bad version, or
// no package for this target.
std::expected<std::optional<UpdateRecord>, std::string> read_update_feed(std::string_view body,
                                                                         std::string_view current);

}  // namespace tolva::desktop
