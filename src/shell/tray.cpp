/*
 * Turns tray events into actions on the main window and the application. make_tray_spec binds the
 * two handlers to one App; the menu handler picks an action by the entry's id, the icon handler
 * only toggles. The window is looked up again for each action, so a missing one is passed over.
 */
#include "shell/tray.hpp"

#include "shell/app.hpp"

namespace tolva::shell {
namespace {

using enum TrayEntryKind;

// The ids are a contract with on_tray_menu_event: what follows "nav:" is sent to the pages as the
// route, so "nav:/epg" sends "/epg".
constexpr TrayMenuEntry menu_entries[] = {
    {item, "show_hide", "Show / Hide window", {}},
    {separator, {}, {}, {}},
    {item, "nav:/livetv", "Live TV", {}},
    {item, "nav:/movies", "Movies", {}},
    {item, "nav:/series", "Series", {}},
    {item, "nav:/search", "Search", {}},
    {item, "nav:/epg", "Guide", {}},
    {separator, {}, {}, {}},
    {item, "nav:/downloads", "Downloads", {}},
    {item, "nav:/settings", "Settings", {}},
    {separator, {}, {}, {}},
    {item, "quit", "Quit", "CmdOrCtrl+Q"},
};

constexpr std::string_view nav_prefix = "nav:";

void bring_up(DesktopWindow& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.set_focus();
}

}  // namespace

// The span views a constant array, so it stays valid for the whole run.
std::span<const TrayMenuEntry> tray_menu() noexcept {
    return menu_entries;
}

DesktopWindow* get_main_window(App& app) {
    return app.host().find_window("main");
}

void toggle_main_window(App& app) {
    DesktopWindow* window = get_main_window(app);
    if (!window) return;
    auto visible = window->is_visible();
    auto minimized = window->is_minimized();
    // A query that gives no value counts as false: unknown visibility brings the window up, while
    // an unknown minimized state leaves the decision to visibility.
    const bool is_visible = visible && *visible;
    const bool is_minimized = minimized && *minimized;
    if (!is_visible || is_minimized) {
        bring_up(*window);
    } else {
        (void)window->hide();
    }
}

void navigate_main_window(App& app, std::string_view route) {
    if (DesktopWindow* window = get_main_window(app)) bring_up(*window);
    app.emit("xt:tray:navigate", std::string(route));
}

void on_tray_menu_event(App& app, std::string_view id) {
    // Every id that begins with "nav:" is longer than three characters, so
    // "nav:" alone navigates to the empty route.
    if (id.starts_with(nav_prefix)) {
        navigate_main_window(app, id.substr(nav_prefix.size()));
    } else if (id == "quit") {
        app.host().exit(0);
    } else if (id == "show_hide") {
        toggle_main_window(app);
    }
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left &&
        event.state == TrayIconEvent::ButtonState::up)
        toggle_main_window(app);
}

// Both handlers hold `app` by reference, so it must outlive them.
TraySpec make_tray_spec(App& app) {
    TraySpec spec;
    spec.menu = tray_menu();
    spec.menu_on_left_click = false;
    spec.on_menu_event = [&app](std::string_view id) { on_tray_menu_event(app, id); };
    spec.on_icon_event = [&app](const TrayIconEvent& e) { on_tray_icon_event(app, e); };
    return spec;
}

}  // namespace tolva::shell
