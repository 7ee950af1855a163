// The path to show in the file manager for a path the program computed.
// Store-package installs redirect writes under the user's application-data
// folders into the package's own folder; store_package_path() is that mapping,
// written portably, and msix_redirect_path() applies it where store packages
// exist, which on Linux is nowhere.
#pragma once

#include "shell/app.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::shell {

struct StorePackageContext {
    std::string executable;       // the running executable's path
    std::string local_appdata;    // LOCALAPPDATA
    std::string roaming_appdata;  // APPDATA
    std::function<bool(const std::string&)> exists;
};

// The package family name of an installation folder ("Name_1.0_x64__pub"
// gives "Name_pub"), or none when the name has no "_" or an empty first or
// last piece.
std::optional<std::string> package_family_name(std::string_view folder);

// Where `path` really is when the executable runs from a store package, or
// none (not a package, not under either data folder, or no such path).
std::optional<std::string> store_package_path(std::string_view path, const StorePackageContext& context);

// This platform has no store packages: always none.
std::optional<std::string> msix_redirect_path(std::string_view path);

// The redirected path, else the canonical path when it differs from the input
// and exists, else the input unchanged. Never fails.
std::string resolve_explorer_path(std::string_view path);

// Binds resolve_explorer_path.
void bind_explorer_path_body(App& app);

}  // namespace tolva::shell
