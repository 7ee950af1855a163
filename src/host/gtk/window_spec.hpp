// What the host needs to build one window: the values of its entry in the
// application description, in GTK terms.
#pragma once

#include <cstdint>
#include <string>

namespace tolva::host::gtk {

struct WindowSpec {
    std::string label = "main";
    std::string url = "index.html";  // a path inside the embedded assets
    std::string title = "Tolva IPTV";
    int width = 1300, height = 850;
    int min_width = 900, min_height = 600;
    bool center = true;
    bool decorations = false;
    bool resizable = true;
    bool visible = false;
    std::uint8_t bg_r = 0x0B, bg_g = 0x0F, bg_b = 0x14, bg_a = 0xFF;
};

// The window "main" as the application description gives it.
WindowSpec main_window_spec();

}  // namespace tolva::host::gtk
