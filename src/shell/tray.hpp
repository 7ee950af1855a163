// The tray icon and its navigation menu: the menu as data, what the host is
// asked to build, and what the menu and icon events do to the main window.
// The host (GTK: a StatusNotifierItem with a dbusmenu) renders it; everything
// here runs on the main thread.
#pragma once

#include "shell/desktop_window.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tolva::shell {

class App;

enum class TrayEntryKind : std::uint8_t { item, separator };

struct TrayMenuEntry {
    TrayEntryKind kind;
    std::string_view id;           // empty for separators
    std::string_view text;         // not translated
    std::string_view accelerator;  // "CmdOrCtrl+Q" or empty
};

// The twelve entries, in menu order, all enabled.
std::span<const TrayMenuEntry> tray_menu() noexcept;

inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "Tolva IPTV";

// One event of the tray icon, as the host reports it.
struct TrayIconEvent {
    enum class Kind : std::uint8_t { click, double_click, enter, move, leave };
    enum class Button : std::uint8_t { left, right, middle };
    enum class ButtonState : std::uint8_t { up, down };
    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState state = ButtonState::up;
};

// What set-up asks the host to build.
struct TraySpec {
    std::string_view id = kTrayIconId;
    std::string_view tooltip = kTrayTooltip;
    std::span<const TrayMenuEntry> menu;
    bool menu_on_left_click = false;
    std::function<void(std::string_view entry_id)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

// The host's answer when the menu and the image could be made: whether the
// desktop took the icon, and why not.
struct TrayBuild {
    bool icon_exists = false;
    std::string icon_error;
};

// The web-view window labelled "main", or null.
DesktopWindow* get_main_window(App& app);

// Shows, unminimizes and focuses a hidden or minimized main window; hides a
// visible one. Every failure is ignored.
void toggle_main_window(App& app);

// Brings the main window up (when it exists) and sends xt:tray:navigate with
// the route to every page (also when it does not).
void navigate_main_window(App& app, std::string_view route);

// A chosen menu entry: "nav:<route>" navigates, "quit" exits with code 0,
// "show_hide" toggles; anything else does nothing.
void on_tray_menu_event(App& app, std::string_view id);

// A released left click toggles the main window; every other event is ignored.
void on_tray_icon_event(App& app, const TrayIconEvent& event);

// The tray description that set-up hands to the host, with the two handlers bound to `app`.
TraySpec make_tray_spec(App& app);

}  // namespace tolva::shell
