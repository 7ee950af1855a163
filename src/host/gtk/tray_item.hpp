// The tray icon on the Linux desktop: a StatusNotifierItem with a
// com.canonical.dbusmenu menu, exported on its own session-bus connection and
// handed to the StatusNotifierWatcher. The icon exists once a watcher has
// accepted it; without one the tray has failed.
//
// Left click (Activate) and the middle and right buttons (SecondaryActivate,
// ContextMenu) become icon events; the menu itself is shown by the desktop
// from the exported layout, and "clicked" on an entry becomes a menu event.
// Everything runs on the thread that published the item (the main thread).
#pragma once

#include "host/gtk/gobject_ptr.hpp"
#include "shell/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::host::gtk {

// Decodes PNG bytes into a pixbuf with 8-bit RGBA pixels.
std::expected<GObjectPtr<GdkPixbuf>, std::string> decode_png(std::span<const unsigned char> png);

// "CmdOrCtrl+Q" as dbusmenu writes a shortcut: {"Control", "q"}. Empty when
// the text names no key.
std::vector<std::string> shortcut_keys(std::string_view accelerator);

class TrayItem {
public:
    // Builds the menu model and decodes the image; an error when either
    // cannot be made (an entry without an id, a duplicate id, an image that
    // is not a PNG).
    static std::expected<std::unique_ptr<TrayItem>, std::string> create(shell::TraySpec spec,
                                                                        std::span<const unsigned char> png);
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // Connects to the bus (the session bus when `bus_address` is empty),
    // exports the item and its menu and asks the watcher to take it. An error
    // text when there is no bus, no watcher, or the watcher refused.
    std::expected<void, std::string> publish(const std::string& bus_address = {});

    // The well-known name the item was registered under.
    const std::string& bus_name() const { return bus_name_; }

    // Takes the item off the bus, after sending every queued reply.
    void close();

private:
    struct Node {
        std::int32_t id;
        const shell::TrayMenuEntry* entry;
    };

    TrayItem(shell::TraySpec spec, GObjectPtr<GdkPixbuf> image);
    const Node* node(std::int32_t id) const;
    GVariant* layout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) const;
    GVariant* node_layout(std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) const;
    GVariant* properties(std::int32_t id, const std::vector<std::string>& names) const;
    GVariant* icon_pixmaps() const;
    void register_with_watcher_async();

    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError** error, gpointer self);
    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError** error, gpointer self);
    static void on_watcher_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer self);

    shell::TraySpec spec_;
    GObjectPtr<GdkPixbuf> image_;
    std::vector<Node> nodes_;
    GObjectPtr<GDBusConnection> bus_;
    std::string bus_name_;
    guint item_object_ = 0;
    guint menu_object_ = 0;
    guint watcher_subscription_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolva::host::gtk
