// Where the application origin's answers come from.
#pragma once

#include "host/gtk/gtk_host.hpp"

namespace tolva::manifest {
struct AssetBundle;
}

namespace tolva::host::gtk {

// Serves requests from the compiled-in asset bundle.
AssetResolver bundle_assets(const tolva::manifest::AssetBundle& bundle);

}  // namespace tolva::host::gtk
