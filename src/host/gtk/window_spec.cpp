#include "host/gtk/window_spec.hpp"

#if __has_include("manifest/description.hpp")
#include "manifest/description.hpp"
#define TOLVA_HOST_HAS_DESCRIPTION 1
#endif

namespace tolva::host::gtk {

WindowSpec main_window_spec() {
    WindowSpec spec;
#ifdef TOLVA_HOST_HAS_DESCRIPTION
    const auto& w = tolva::manifest::main_window();
    spec.label = std::string(w.label);
    spec.url = std::string(w.url);
    spec.title = std::string(w.title);
    spec.width = static_cast<int>(w.size.width);
    spec.height = static_cast<int>(w.size.height);
    spec.min_width = static_cast<int>(w.min_size.width);
    spec.min_height = static_cast<int>(w.min_size.height);
    spec.center = w.center;
    spec.decorations = w.decorations;
    spec.resizable = w.resizable;
    spec.visible = w.visible;
    spec.bg_r = w.background_color.r;
    spec.bg_g = w.background_color.g;
    spec.bg_b = w.background_color.b;
    spec.bg_a = w.background_color.a;
#endif
    return spec;
}

}  // namespace tolva::host::gtk
