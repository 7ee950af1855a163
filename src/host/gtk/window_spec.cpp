/*
 * Fills a window specification from the application description, converting its text to owned
 * strings and its sizes to int. Each field of WindowSpec is assigned here, so none of the header's
 * defaults survives; a field added there keeps its default until it gets a line here.
 */
#include "host/gtk/window_spec.hpp"

#include "manifest/description.hpp"

namespace tolva::host::gtk {

WindowSpec main_window_spec() {
    WindowSpec spec;
    // The description is the source; the defaults above mirror it.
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
    return spec;
}

}  // namespace tolva::host::gtk
