// Where the application origin's answers come from.
#pragma once

#include "host/gtk/gtk_host.hpp"

#include <optional>
#include <string_view>

namespace tolva::manifest {
struct AssetBundle;
}

namespace tolva::host::gtk {

// Serves requests from the compiled-in asset bundle; pages carry `policy`
// (with their inline-script hashes) as their content security policy.
AssetResolver bundle_assets(const tolva::manifest::AssetBundle& bundle,
                            std::optional<std::string_view> policy = std::nullopt);

}  // namespace tolva::host::gtk
