/*
 * Works out the path to show for a path the program computed. store_package_path is pure text
 * mapping: the executable, both data folders and the existence test all come in through its
 * context. resolve_explorer_path asks msix_redirect_path first and, as that gives none here, lets
 * the file system canonicalise the path, returning the input when that does not help. The bound
 * command body is a thin wrapper around it.
 */
#include "shell/explorer_path.hpp"

#include <filesystem>
#include <vector>

namespace tolva::shell {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::string_view trim_trailing_separators(std::string_view s) {
    while (!s.empty() && is_separator(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_leading_separators(std::string_view s) {
    while (!s.empty() && is_separator(s.front())) s.remove_prefix(1);
    return s;
}

// Folds A to Z only, so bytes outside ASCII must match exactly and the locale has no say.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Keeps what stands before the first "_" and after the last, dropping version and processor in
// between. With a single "_" both searches find the same place, so "a_b" comes back as "a_b".
std::optional<std::string> package_family_name(std::string_view folder) {
    const auto first = folder.find('_');
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = folder.rfind('_');
    std::string_view name = folder.substr(0, first);
    std::string_view publisher = folder.substr(last + 1);
    if (name.empty() || publisher.empty()) return std::nullopt;
    return std::string(name) + "_" + std::string(publisher);
}

std::optional<std::string> store_package_path(std::string_view path, const StorePackageContext& c) {
    std::vector<std::string_view> parts;
    std::string_view exe = c.executable;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is pushed too. The size test comes first,
    // which keeps exe[i] from being read there.
    for (std::size_t i = 0; i <= exe.size(); ++i) {
        if (i == exe.size() || is_separator(exe[i])) {
            parts.push_back(exe.substr(start, i - start));
            start = i + 1;
        }
    }
    // parts.size() stands for "not found", so the one test below covers both a missing WindowsApps
    // folder and one with nothing after it.
    std::size_t at = parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (equals_ascii_nocase(parts[i], "windowsapps")) {
            at = i;
            break;
        }
    }
    if (at + 1 >= parts.size()) return std::nullopt;
    // The package folder is the piece right after WindowsApps: in "C:\Program
    // Files\WindowsApps\Name_1.0_x64__pub\app.exe" that is at = 2, so parts[3], which gives
    // "Name_pub".
    auto family = package_family_name(parts[at + 1]);
    if (!family) return std::nullopt;
    if (c.local_appdata.empty() || c.roaming_appdata.empty()) return std::nullopt;

    const std::string_view local = trim_trailing_separators(c.local_appdata);
    const std::string_view roaming = trim_trailing_separators(c.roaming_appdata);
    const std::string_view p = trim_trailing_separators(path);
    std::string candidate;
    if (p.starts_with(local)) {
        // With local data in "C:\L", "C:\L\App\a.log" becomes
        // "C:\L\Packages\Name_pub\LocalCache\Local\App\a.log". Separators are trimmed on both
        // sides of the join so that none is doubled.
        candidate = std::string(local) + "\\Packages\\" + *family + "\\LocalCache\\Local\\" +
                    std::string(trim_leading_separators(p.substr(local.size())));
    } else if (p.starts_with(roaming)) {
        // The package's copy of roaming data also lies under the local folder, so the base stays
        // local and only the last folder name differs.
        candidate = std::string(local) + "\\Packages\\" + *family + "\\LocalCache\\Roaming\\" +
                    std::string(trim_leading_separators(p.substr(roaming.size())));
    } else {
        return std::nullopt;
    }
    // An empty std::function throws when called, so it is tested before use.
    if (!c.exists || !c.exists(candidate)) return std::nullopt;
    return candidate;
}

std::optional<std::string> msix_redirect_path(std::string_view) {
    return std::nullopt;
}

std::string resolve_explorer_path(std::string_view path) {
    if (auto redirected = msix_redirect_path(path)) return *redirected;
    const std::string input(path);
    std::error_code ec;
    // The error_code overload reports a missing path through ec instead of throwing, and the input
    // then goes back unchanged.
    const std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(input), ec);
    if (ec) return input;
    std::string result = canonical.string();
    constexpr std::string_view verbatim = "\\\\?\\";
    if (std::string_view(result).starts_with(verbatim)) result.erase(0, verbatim.size());
    // Checked again because the text may have lost its prefix since canonical() confirmed it.
    if (result != input && std::filesystem::exists(std::filesystem::path(result), ec)) return result;
    return input;
}

void bind_explorer_path_body(App& app) {
    app.bodies().bind("resolve_explorer_path", [](CommandArgs& args) -> CommandResult {
        return resolve_explorer_path(args.get<std::string>("path"));
    });
}

}  // namespace tolva::shell
