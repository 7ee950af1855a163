/*
 * Decides whether a path or URL named by a caller lies inside a fixed set of allow and deny lists.
 * A path is first made canonical, with links resolved, and then compared component by component
 * with patterns that start at a folder variable; the folders come from the ScopeVariables passed
 * in. A URL is parsed and then matched either part by part or as one serialized string, depending
 * on the scope. Deny entries are tried before allow entries, and what matches neither is refused.
 * The lists are constants, and a successful check hands back the canonical path or parsed URL that
 * was matched.
 */
#include "manifest/scopes.hpp"
#include "manifest/text.hpp"
#include "manifest/wildcard.hpp"


#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <system_error>

namespace tolva::manifest {

namespace {

using Kind = ScopeValue::Kind;

// The kind set here decides which matcher looks at an entry: path checks skip url entries and URL
// checks skip path entries.
constexpr ScopeValue path(std::string_view p) {
    return {Kind::path, p};
}
constexpr ScopeValue url(std::string_view u) {
    return {Kind::url, u};
}

const Scope kFsGlobal{
    .allow = {path("$DOWNLOAD/**"), path("$VIDEO/**"), path("$HOME/**"), path("$APPDATA/**"),
              path("$APPLOCALDATA/**"), path("$APPLOG"), path("$APPLOG/**"),
              path("$DOWNLOAD/.xtream-meta/**"), path("$VIDEO/.xtream-meta/**"),
              path("$HOME/.xtream-meta/**"), path("$APPDATA/.xtream-meta/**"),
              path("$APPLOCALDATA/.xtream-meta/**"),
              // The sidecar folder itself (the download pages create it) and the sidecar
              // folder of a download folder below a root, which "/**" cannot reach
              // because a wildcard does not match a leading dot.
              path("$DOWNLOAD/**/.xtream-meta"), path("$DOWNLOAD/**/.xtream-meta/**"),
              path("$VIDEO/**/.xtream-meta"), path("$VIDEO/**/.xtream-meta/**"),
              path("$HOME/**/.xtream-meta"), path("$HOME/**/.xtream-meta/**"),
              path("$APPDATA/**/.xtream-meta"), path("$APPDATA/**/.xtream-meta/**"),
              path("$APPLOCALDATA/**/.xtream-meta"), path("$APPLOCALDATA/**/.xtream-meta/**")},
    // The programs the user picked in the open dialog are the native side's
    // word on what a page may start; no page writes that list.
    .deny = {path("$APPDATA/chosen-programs.json")},
};

// Number of fs entries before the sidecar-folder additions.
constexpr std::size_t kFsBaseEntries = 12;

const Scope kHttp{.allow = {url("http://**:*/*"), url("https://**:*/*")}, .deny = {}};

const Scope kOpenPath{
    .allow = {path("$APPLOCALDATA"), path("$APPLOCALDATA/**"), path("$APPLOG"), path("$APPLOG/**"),
              path("$APPDATA"), path("$APPDATA/**"), path("$DOWNLOAD"), path("$DOWNLOAD/**"), path("$VIDEO"),
              path("$VIDEO/**"), path("$HOME"), path("$HOME/**")},
    .deny = {},
};

// Narrower than kOpenPath: the download, video, home and $APPDATA roots are absent.
const Scope kRevealItem{
    .allow = {path("$APPLOCALDATA"), path("$APPLOCALDATA/**"), path("$APPLOG"), path("$APPLOG/**")},
    .deny = {},
};

// Matched as globs over the whole serialized URL, not by parts, so these entries do not go through
// UrlPattern::parse.
const Scope kOpenUrl{.allow = {url("https://**/*"), url("http://**/*"), url("ms-windows-store://**")},
                     .deny = {}};

const Scope kAssetProtocol{
    .allow = {path("$DOWNLOAD/**"), path("$VIDEO/**"), path("$HOME/**"), path("$APPDATA/**"),
              path("$APPLOCALDATA/**")},
    .deny = {},
};

// Counted over one whole canonicalization, not per component; it ends loops such as a link that
// points to itself. The 41st link is refused.
constexpr int kMaxSymlinks = 40;

// System calls end a path at the first NUL, so a text with one inside could be checked as one path
// and opened as another.
bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// fnmatch-style match of one component: '*' any run, '?' one character; a
// leading dot must be matched by a literal dot.
bool match_component(std::string_view pat, std::string_view name) {
    // So "*" does not match ".cache", but ".c*" does.
    if (!name.empty() && name.front() == '.' && (pat.empty() || pat.front() != '.')) return false;
    return ::tolva::manifest::wildcard_match(pat, name, true);
}

// Matches pat from i against comps from j; both must be used up together. With the tail "**",
// ".xtream-meta" and the path films/a/.xtream-meta, the "**" branch tries k = 0 and 1 without
// success and matches at k = 2.
bool match_from(const std::vector<std::string>& pat, std::size_t i, const std::vector<std::string>& comps,
                std::size_t j) {
    // An empty tail, from a bare variable, therefore matches only the folder itself.
    if (i == pat.size()) return j == comps.size();
    if (pat[i] == "**") {
        if (i + 1 == pat.size()) {
            // Trailing "**": everything inside, at any depth, but not the folder itself.
            if (j == comps.size()) return false;
            return std::none_of(comps.begin() + static_cast<std::ptrdiff_t>(j), comps.end(),
                                [](const std::string& c) { return !c.empty() && c.front() == '.'; });
        }
        for (std::size_t k = j; k <= comps.size(); ++k) {
            if (match_from(pat, i + 1, comps, k)) return true;
            // The test comes after the attempt at k: a dot component may be matched by the literal
            // that follows "**" but may not be swallowed by "**" itself. For .cache/.xtream-meta
            // the loop stops at .cache and refuses.
            if (k < comps.size() && !comps[k].empty() && comps[k].front() == '.') break;
        }
        return false;
    }
    // The bound on j must come first, as it guards comps[j].
    return j < comps.size() && match_component(pat[i], comps[j]) && match_from(pat, i + 1, comps, j + 1);
}

// Plain wildcard match where '*' spans any characters.
bool wildcard_match(std::string_view pat, std::string_view text) {
    // The qualified name is needed: an unqualified call would find only this two-argument wrapper
    // and not compile.
    return ::tolva::manifest::wildcard_match(pat, text, false);
}

// The root is dropped, and so is the empty last element a trailing slash produces: "/home/u/"
// gives "home", "u".
std::vector<std::string> components_of(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p.relative_path()) {
        auto s = c.string();
        if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
}

// "**/" may match nothing: tries the pattern with and without each such run.
bool glob_match_text(std::string_view pattern, std::string_view text) {
    auto pos = pattern.find("**/");
    if (pos == std::string_view::npos) return wildcard_match(pattern, text);
    std::string without = std::string(pattern.substr(0, pos)) + std::string(pattern.substr(pos + 3));
    return glob_match_text(without, text) || wildcard_match(pattern, text);
}

// Shared by the four path checks. Each failure gives the same refusal text plus the path as given,
// so the reason from canonicalization is dropped. On success the result is the resolved path that
// was matched, which can differ from the given text.
std::expected<fs::path, std::string> check_with(const Scope& scope, const ScopeVariables& vars,
                                                std::string_view given, std::string_view refusal) {
    auto refuse = [&] { return std::unexpected(std::string(refusal) + std::string(given)); };
    if (given.empty() || has_nul(given)) return refuse();
    auto canonical = canonicalize_for_scope(fs::path(std::string(given)));
    if (!canonical) return refuse();
    if (!scope_allows_path(scope, vars, *canonical)) return refuse();
    return *canonical;
}

}  // namespace

// Tells apart two cases: nullopt means the variable name is unknown, an empty path means it is
// known but has no folder set. PathPattern::parse relies on the first, PathPattern::matches
// refuses both.
std::optional<fs::path> ScopeVariables::folder(std::string_view variable) const {
    if (variable == "$APPDATA") return app_data;
    if (variable == "$APPLOCALDATA") return app_local_data;
    if (variable == "$APPLOG") {
        if (!app_log.empty()) return app_log;
        // Without this, an unset base would yield the relative path "logs" instead of an empty
        // one.
        if (app_local_data.empty()) return fs::path{};
        return app_local_data / "logs";
    }
    if (variable == "$DOWNLOAD") return download;
    if (variable == "$VIDEO") return video;
    if (variable == "$HOME") return home;
    return std::nullopt;
}

const Scope& fs_global_scope() {
    return kFsGlobal;
}
// Refers to the leading entries of the allow list, so the order there matters: an entry added
// before the sidecar additions must be counted in the constant.
std::size_t fs_global_scope_base_entries() {
    return kFsBaseEntries;
}
const Scope& asset_protocol_scope() {
    return kAssetProtocol;
}

// The fetch ids share one object, which check_fetch_url recognises by its address. An unknown id
// gives null, which callers must handle before dereferencing. The pointers refer to constants with
// static lifetime.
const Scope* command_scope(std::uint64_t id) {
    switch (id) {
        case kScopeHttpFetch:
        case kScopeHttpFetchCancel:
        case kScopeHttpFetchSend:
        case kScopeHttpFetchReadBody:
        case kScopeHttpFetchCancelBody:
            return &kHttp;
        case kScopeOpenPath:
            return &kOpenPath;
        case kScopeRevealItemInDir:
            return &kRevealItem;
        case kScopeOpenUrl:
            return &kOpenUrl;
        default:
            return nullptr;
    }
}

std::expected<fs::path, std::string> canonicalize_for_scope(const fs::path& input) {
    const auto& text = input.native();
    if (text.empty()) return std::unexpected("empty path");
    if (has_nul(text)) return std::unexpected("path contains a NUL byte");
    if (!input.is_absolute()) return std::unexpected("path is not absolute");

    auto todo_vec = components_of(input);
    std::deque<std::string> todo(todo_vec.begin(), todo_vec.end());
    std::vector<std::string> out;
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // Since links before it are already resolved, ".." removes the real parent entry. At
            // the root it has no effect.
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(std::move(c));
        fs::path here = "/";
        for (const auto& o : out) here /= o;
        std::error_code ec;
        auto st = fs::symlink_status(here, ec);
        if (ec || st.type() != fs::file_type::symlink) continue;  // missing or unreadable: kept as written
        if (++links > kMaxSymlinks) return std::unexpected("too many levels of symbolic links");
        auto target = fs::read_symlink(here, ec);
        if (ec) return std::unexpected("cannot read symbolic link " + here.string());
        // The link's own name goes, leaving its parent folder in out as the base for a relative
        // target. An absolute target starts again from the root.
        out.pop_back();
        if (target.is_absolute()) out.clear();
        // The added "/" is dropped again by components_of; a leading ".." in the target survives
        // and is handled by the loop.
        auto tc = components_of(target.is_absolute() ? target : fs::path("/") / target);
        // The target goes ahead of the remaining components, so links within it are resolved too.
        todo.insert(todo.begin(), tc.begin(), tc.end());
    }
    fs::path result = "/";
    for (const auto& o : out) result /= o;
    return result;
}

bool glob_match_components(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
    return match_from(pattern, 0, path, 0);
}

std::expected<PathPattern, std::string> PathPattern::parse(std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '$')
        return std::unexpected(cat("path pattern ", pattern, " has no variable"));
    auto slash = pattern.find('/');
    PathPattern p;
    p.variable = std::string(pattern.substr(0, slash));
    // A default-constructed ScopeVariables serves only to test the name: a known variable returns
    // a value even when its folder is empty.
    if (!ScopeVariables{}.folder(p.variable))
        return std::unexpected(cat("unknown path variable ", p.variable));
    if (slash == std::string_view::npos) return p;
    std::string_view rest = pattern.substr(slash + 1);
    while (true) {
        auto next = rest.find('/');
        auto comp = rest.substr(0, next);
        // An empty component comes from "//" or a trailing slash. Canonical paths contain none of
        // these three, so such a pattern could not match.
        if (comp.empty() || comp == "." || comp == "..")
            return std::unexpected(cat("bad component in path pattern ", pattern));
        p.tail.emplace_back(comp);
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return p;
}

// Expects a path from canonicalize_for_scope. The folder is canonicalized here as well, otherwise
// a link in its own path would keep the two from lining up.
bool PathPattern::matches(const ScopeVariables& vars, const fs::path& canonical) const {
    auto folder = vars.folder(variable);
    if (!folder || folder->empty()) return false;
    auto root = canonicalize_for_scope(*folder);
    if (!root) return false;
    auto rc = components_of(*root);
    auto pc = components_of(canonical);
    // Comparing whole components keeps /home/user2 from counting as inside /home/user.
    if (pc.size() < rc.size() || !std::equal(rc.begin(), rc.end(), pc.begin())) return false;
    // Only the part below the folder meets the dot rule, so a root that itself lies under a hidden
    // folder still works.
    std::vector<std::string> rest(pc.begin() + static_cast<std::ptrdiff_t>(rc.size()), pc.end());
    return glob_match_components(tail, rest);
}

// Cuts the parts off in a fixed order: fragment, query, path, user info, port. The order matters,
// since a "?" or "/" inside a fragment must not be taken for the start of a query or path. Parts
// the pattern lacks keep their members' initial values.
std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view pattern) {
    auto bad = [&](std::string_view why) { return std::unexpected(cat("URL pattern ", pattern, ": ", why)); };
    // Only literals and "*" are supported; reject the rest of the syntax rather than misread it.
    if (pattern.find_first_of("(){}+\\") != std::string_view::npos) return bad("unsupported syntax");
    auto sep = pattern.find("://");
    if (sep == std::string_view::npos || sep == 0) return bad("no scheme");
    UrlPattern p;
    p.protocol_ = std::string(pattern.substr(0, sep));
    std::string_view rest = pattern.substr(sep + 3);
    auto hash_at = rest.find('#');
    if (hash_at != std::string_view::npos) {
        p.hash_ = std::string(rest.substr(hash_at + 1));
        rest = rest.substr(0, hash_at);
    }
    auto query_at = rest.find('?');
    if (query_at != std::string_view::npos) {
        p.search_ = std::string(rest.substr(query_at + 1));
        rest = rest.substr(0, query_at);
    }
    auto path_at = rest.find('/');
    std::string_view authority = rest.substr(0, path_at);
    if (path_at != std::string_view::npos) p.pathname_ = std::string(rest.substr(path_at));
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        auto info = authority.substr(0, at);
        auto colon = info.find(':');
        p.username_ = std::string(info.substr(0, colon));
        p.password_ = colon == std::string_view::npos ? std::string() : std::string(info.substr(colon + 1));
        authority = authority.substr(at + 1);
    }
    auto colon = authority.rfind(':');
    // A colon with "]" after it belongs to a bracketed IPv6 address, not to a port: "[::1]" has no
    // port, "[::1]:80" has port 80.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        p.port_ = std::string(authority.substr(colon + 1));
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return bad("no host");
    p.hostname_ = std::string(authority);
    // Bracketed IPv6 hosts contain colons and are refused here too.
    if (p.pathname_.find(':') != std::string::npos || p.hostname_.find(':') != std::string::npos)
        return bad("named groups are not supported");
    return p;
}

// All eight parts must match. A missing port, query or fragment is compared as empty text and an
// empty path as "/". URLs without a host never match.
bool UrlPattern::matches(const net::Url& u) const {
    if (!u.has_host() || u.host().empty()) return false;
    const std::string port = u.port() ? std::to_string(*u.port()) : std::string();
    return wildcard_match(protocol_, u.scheme()) && wildcard_match(username_, u.username()) &&
           wildcard_match(password_, u.password()) && wildcard_match(hostname_, u.host()) &&
           wildcard_match(port_, port) && wildcard_match(pathname_, u.path().empty() ? "/" : u.path()) &&
           wildcard_match(search_, u.query().value_or("")) && wildcard_match(hash_, u.fragment().value_or(""));
}

bool UrlPattern::matches(std::string_view text) const {
    if (has_nul(text)) return false;
    auto u = net::Url::parse(text);
    return u && matches(*u);
}

// The URL is one string here, so a "*" can run across "/", "?" and ":".
bool url_glob_match(std::string_view pattern, const net::Url& url) {
    return glob_match_text(pattern, url.serialize());
}

// The path must already be canonical. An entry that does not parse counts as no hit in either
// list; validate_scopes is what reports it. An empty allow list permits nothing.
bool scope_allows_path(const Scope& scope, const ScopeVariables& vars, const fs::path& canonical) {
    auto hit = [&](const ScopeValue& v) {
        if (v.kind != Kind::path) return false;
        auto p = PathPattern::parse(v.pattern);
        return p && p->matches(vars, canonical);
    };
    if (std::ranges::any_of(scope.deny, hit)) return false;
    return std::ranges::any_of(scope.allow, hit);
}

// The caller picks the matching to suit the scope: by parts for kHttp, as a glob for kOpenUrl.
bool scope_allows_url(const Scope& scope, const net::Url& url, UrlMatching how) {
    auto hit = [&](const ScopeValue& v) {
        if (v.kind != Kind::url) return false;
        if (how == UrlMatching::glob) return url_glob_match(v.pattern, url);
        auto p = UrlPattern::parse(v.pattern);
        return p && p->matches(url);
    };
    if (std::ranges::any_of(scope.deny, hit)) return false;
    return std::ranges::any_of(scope.allow, hit);
}

// Returns the first problem found, or nothing when the lists are well formed.
std::optional<std::string> validate_scopes() {
    std::vector<const Scope*> all{&kFsGlobal, &kAssetProtocol};
    // Each id from 1 to 8 must be known to command_scope, as a null would be dereferenced below.
    // An id beyond 8 needs the bound raised to have its lists checked.
    for (std::uint64_t id = 1; id <= 8; ++id) all.push_back(command_scope(id));
    for (const Scope* s : all) {
        for (const auto* list : {&s->allow, &s->deny}) {
            for (const auto& v : *list) {
                if (v.kind == Kind::path) {
                    if (auto p = PathPattern::parse(v.pattern); !p) return p.error();
                } else if (s == &kHttp) {
                    // Only kHttp is matched through UrlPattern; the other URL entries are globs
                    // and need just a scheme.
                    if (auto p = UrlPattern::parse(v.pattern); !p) return p.error();
                } else if (v.pattern.find("://") == std::string_view::npos) {
                    return cat("URL glob ", v.pattern, " has no scheme");
                }
            }
        }
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> check_fs_path(const ScopeVariables& vars, std::string_view p) {
    return check_with(kFsGlobal, vars, p, "forbidden path: ");
}

std::expected<fs::path, std::string> check_open_path(const ScopeVariables& vars, std::string_view p) {
    return check_with(kOpenPath, vars, p, "Not allowed to open path ");
}

// Shares its refusal text with check_open_path, though the allowed folders differ.
std::expected<fs::path, std::string> check_reveal_path(const ScopeVariables& vars, std::string_view p) {
    return check_with(kRevealItem, vars, p, "Not allowed to open path ");
}

std::expected<fs::path, std::string> check_asset_path(const ScopeVariables& vars, std::string_view p) {
    return check_with(kAssetProtocol, vars, p, "asset protocol not configured to allow the path: ");
}

namespace {

// The URL as the URL layer reads it, refused with `refusal` + the text as
// given when it does not parse or `allowed` says no.
template <typename Allowed>
std::expected<net::Url, std::string> check_url(std::string_view text, std::string_view refusal, Allowed allowed) {
    auto refuse = [&] { return std::unexpected(cat(refusal, text)); };
    if (has_nul(text)) return refuse();
    auto url = net::Url::parse(text);
    if (!url || !allowed(*url)) return refuse();
    // The parsed URL is returned so that the caller can use exactly what was checked.
    return std::move(*url);
}

}  // namespace

std::expected<net::Url, std::string> check_fetch_url(std::string_view u, std::uint64_t scope_id) {
    const Scope* s = command_scope(scope_id);
    return check_url(u, "url not allowed on the configured scope: ", [s](const net::Url& url) {
        // The address test refuses unknown ids and ids of other scopes, and runs before *s, so a
        // null s is not dereferenced.
        return s == &kHttp && scope_allows_url(*s, url, UrlMatching::url_pattern);
    });
}

std::expected<net::Url, std::string> check_open_url(std::string_view u) {
    return check_url(u, "Not allowed to open url ",
                     [](const net::Url& url) { return scope_allows_url(kOpenUrl, url, UrlMatching::glob); });
}

}  // namespace tolva::manifest
