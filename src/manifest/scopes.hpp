// Scopes: which files, folders and URLs the host's plugin commands may touch
// for the pages. Fixed data built once; the path variables are resolved
// against the current user's folders, which the caller supplies.
#pragma once

#include "net/url.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::manifest {

namespace fs = std::filesystem;

// The folders the path variables stand for. The caller fills them (the shell's
// store paths); an empty folder makes every pattern on its variable match nothing.
struct ScopeVariables {
    fs::path app_data;        // $APPDATA
    fs::path app_local_data;  // $APPLOCALDATA
    fs::path app_log;         // $APPLOG; empty means app_local_data / "logs"
    fs::path download;        // $DOWNLOAD
    fs::path video;           // $VIDEO
    fs::path home;            // $HOME

    // The folder of a variable name such as "$VIDEO"; nothing for an unknown name.
    std::optional<fs::path> folder(std::string_view variable) const;
};

// One scope entry: exactly one of a path pattern or a URL pattern.
struct ScopeValue {
    enum class Kind { path, url };
    Kind kind;
    std::string_view pattern;
};

// An allow list and a deny list; a value is allowed when it matches an allow
// entry and no deny entry.
struct Scope {
    std::vector<ScopeValue> allow;
    std::vector<ScopeValue> deny;
};

// Command scope ids as the permission table hands them out.
inline constexpr std::uint64_t kScopeHttpFetch = 1;
inline constexpr std::uint64_t kScopeHttpFetchCancel = 2;
inline constexpr std::uint64_t kScopeHttpFetchSend = 3;
inline constexpr std::uint64_t kScopeHttpFetchReadBody = 4;
inline constexpr std::uint64_t kScopeHttpFetchCancelBody = 5;
inline constexpr std::uint64_t kScopeOpenPath = 6;
inline constexpr std::uint64_t kScopeRevealItemInDir = 7;
inline constexpr std::uint64_t kScopeOpenUrl = 8;

// The file-system plugin's global scope (plugin name "fs"): the twelve base
// entries, then the sidecar-folder entries ("**/.xtream-meta" and below it).
const Scope& fs_global_scope();
std::size_t fs_global_scope_base_entries();
// The command scope of an id 1-8; null for any other id.
const Scope* command_scope(std::uint64_t id);
// The asset protocol's allow list, as a scope with an empty deny list.
const Scope& asset_protocol_scope();

// --- matching -------------------------------------------------------------

// Resolves "." and "..", follows every symlink (also a dangling one, and one
// met after a component that does not exist yet), and keeps the components that
// do not exist as they are. The path must be absolute. Fails on a relative or
// empty path, a NUL byte, or a symlink loop.
std::expected<fs::path, std::string> canonicalize_for_scope(const fs::path& path);

// Glob over path components: "*" and "?" match within one component, "**"
// matches any number of components (a trailing "/**" at least one). A wildcard
// never matches a leading dot of a component.
bool glob_match_components(const std::vector<std::string>& pattern, const std::vector<std::string>& path);

// A path pattern's variable resolved and canonicalised, the rest as glob
// components. Fails for a pattern that does not begin with a known variable.
struct PathPattern {
    std::string variable;           // "$HOME"
    std::vector<std::string> tail;  // components after the variable
    static std::expected<PathPattern, std::string> parse(std::string_view pattern);
    // `canonical` must come from canonicalize_for_scope.
    bool matches(const ScopeVariables& vars, const fs::path& canonical) const;
};

// The subset of URL Pattern syntax the tables use: per component, literal text
// and "*" wildcards (any run of characters). Components left out of the pattern
// text (user, password, query, fragment) match anything; a port left out
// matches only the scheme's default port.
class UrlPattern {
public:
    static std::expected<UrlPattern, std::string> parse(std::string_view pattern);
    // The URL must parse as an absolute URL with a host; the default port of
    // the scheme counts as no port. Components are compared in their
    // serialised form (lower-case ASCII host, percent-encoded path).
    bool matches(std::string_view url) const;
    bool matches(const net::Url& url) const;

private:
    std::string protocol_, username_ = "*", password_ = "*", hostname_, port_, pathname_ = "/", search_ = "*",
                           hash_ = "*";
};

// Glob over the URL's serialisation: "*" spans any characters including "/",
// and "**/" may also match nothing.
bool url_glob_match(std::string_view pattern, const net::Url& url);

enum class UrlMatching { url_pattern, glob };

bool scope_allows_path(const Scope& scope, const ScopeVariables& vars, const fs::path& canonical);
bool scope_allows_url(const Scope& scope, const net::Url& url, UrlMatching how);

// Parses every pattern of every scope; the first failure's text. Building the
// description relies on this being empty.
std::optional<std::string> validate_scopes();

// --- the plugins' checks, with their refusal texts ({} is the path or URL as given)
// The URL checks parse the text once with the URL layer and judge its
// serialisation; on success they hand back the parsed URL, whose
// serialisation is what the command must send or open.

// File-system commands: "forbidden path: {}". On success, the canonical path
// the command must operate on.
std::expected<fs::path, std::string> check_fs_path(const ScopeVariables& vars, std::string_view path);
// Opener open_path (scope 6) and reveal_item_in_dir (scope 7): "Not allowed to open path {}".
std::expected<fs::path, std::string> check_open_path(const ScopeVariables& vars, std::string_view path);
std::expected<fs::path, std::string> check_reveal_path(const ScopeVariables& vars, std::string_view path);
// Asset protocol: "asset protocol not configured to allow the path: {}" (the
// host logs it and fails the request).
std::expected<fs::path, std::string> check_asset_path(const ScopeVariables& vars, std::string_view path);
// HTTP fetch commands (scopes 1-5): "url not allowed on the configured scope: {}".
std::expected<net::Url, std::string> check_fetch_url(std::string_view url,
                                                     std::uint64_t scope_id = kScopeHttpFetch);
// Opener open_url (scope 8): "Not allowed to open url {}".
std::expected<net::Url, std::string> check_open_url(std::string_view url);

}  // namespace tolva::manifest
