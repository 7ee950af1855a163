/*
 * Shows a tray icon with a menu by answering D-Bus calls on two exported objects, one for the icon
 * and one for its menu. TrayItem::create checks the spec, decodes the image and numbers the
 * entries; publish then opens a connection, owns a bus name, exports both objects and only after
 * that registers with the watcher, because a tray host may read the item as soon as it is
 * announced. From then on GLib calls the static handlers, which build their answers from the spec
 * and pass clicks to its callbacks. A shared alive flag tells a running handler that a callback
 * has closed the item.
 */
#include "host/gtk/tray_item.hpp"

#include "host/gtk/host_log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace tolva::host::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Limits each call to the bus daemon and the watcher. The two in publish block, so each of them
// can hold up the caller for up to five seconds.
constexpr gint kWatcherTimeoutMs = 5000;
// One fixed number is enough because the entries are numbered once in TrayItem::create and no
// LayoutUpdated signal is sent from here. Code that changes the menu later would have to raise it
// and emit that signal.
constexpr std::uint32_t kMenuRevision = 1;

// The two interfaces as the desktop's tray host reads them.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, since the interface descriptions
// looked up in publish point into it. It is null if the XML does not parse; create tests for that,
// so publish can use the result directly.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// Takes over the error and frees it after copying the message, so the caller must not use the
// pointer again. A null error gives a general text.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Expects an array of strings. The "&s" format only borrows each string from v, so copies are
// stored and the result stays valid after the caller releases v.
std::vector<std::string> string_list(GVariant* v) {
    std::vector<std::string> out;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    return out;
}

// An empty list asks for every property, as dbusmenu defines it, so a filter that names nothing
// lets everything through.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Shared by all items of the process and advanced by each publish that gets as far as choosing a
// name, even if it fails later, so no two attempts use the same bus name.
std::atomic<int> item_serial{0};

}  // namespace

// Decodes the whole image in one go and accepts PNG only, whatever other formats gdk-pixbuf could
// load. The result has 8 bits per channel and four channels, which icon_pixmaps relies on when it
// steps through the pixels.
std::expected<GObjectPtr<GdkPixbuf>, std::string> decode_png(std::span<const unsigned char> png) {
    if (png.empty()) return std::unexpected(std::string("the tray image is empty"));
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return std::unexpected(std::string("no PNG decoder"));
    GError* error = nullptr;
    // A failed write closes the loader itself, so close is called only after a good write. It is
    // needed even then, because a file that is cut short shows up as an error only there. At most
    // one of the two calls sets the error.
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error))
        return std::unexpected("the tray image cannot be decoded: " + take_error(error));
    // This pixbuf belongs to the loader and goes with it. The alpha step below returns a new
    // pixbuf, which is what lets the result outlive this function.
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded || gdk_pixbuf_get_bits_per_sample(decoded) != 8)
        return std::unexpected(std::string("the tray image cannot be decoded: not 8-bit"));
    // Always four channels, so every consumer reads RGBA.
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
}

// Splits an accelerator at each plus sign and turns the parts into dbusmenu key names, keeping
// their order. "CmdOrCtrl+Shift+Q" becomes Control, Shift, q. Empty parts are skipped, so an empty
// accelerator gives an empty list, which properties treats as no shortcut.
std::vector<std::string> shortcut_keys(std::string_view accelerator) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    // When no further plus is found, end is the full size and start becomes one more than it,
    // which ends the loop after the last part.
    while (start <= accelerator.size()) {
        std::size_t end = accelerator.find('+', start);
        if (end == std::string_view::npos) end = accelerator.size();
        std::string part(accelerator.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        std::string lower = part;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control") {
            keys.emplace_back("Control");
        } else if (lower == "alt" || lower == "option") {
            keys.emplace_back("Alt");
        } else if (lower == "shift") {
            keys.emplace_back("Shift");
        } else if (lower == "super" || lower == "cmd" || lower == "command" || lower == "meta") {
            keys.emplace_back("Super");
        } else {
            // A single character is lowered, so "Q" gives q, while a longer name such as "F5"
            // keeps its spelling.
            keys.push_back(part.size() == 1 ? lower : part);
        }
    }
    // A shortcut of modifiers only names no key.
    if (!keys.empty()) {
        // Only the last part is tested: "Ctrl+Shift" is dropped because it ends in a modifier, and
        // so is "Q+Ctrl". The key has to come last.
        const std::string& last = keys.back();
        if (last == "Control" || last == "Alt" || last == "Shift" || last == "Super") keys.clear();
    }
    return keys;
}

TrayItem::TrayItem(shell::TraySpec spec, GObjectPtr<GdkPixbuf> image)
    : spec_(std::move(spec)), image_(std::move(image)) {}

// The only way to get an item, and it touches no bus. Ids of clickable entries must be present and
// unique because a click is reported to on_menu_event by id alone; separators are skipped in this
// check since they cannot be clicked.
std::expected<std::unique_ptr<TrayItem>, std::string> TrayItem::create(shell::TraySpec spec,
                                                                       std::span<const unsigned char> png) {
    // Holds views, not copies of the ids, so the check has to be finished before spec is moved
    // into the item below.
    std::set<std::string_view> ids;
    for (const auto& entry : spec.menu) {
        if (entry.kind != shell::TrayEntryKind::item) continue;
        if (entry.id.empty()) return std::unexpected(std::string("a tray menu item has no id"));
        if (!ids.insert(entry.id).second)
            return std::unexpected("tray menu id used twice: " + std::string(entry.id));
    }
    auto image = decode_png(png);
    if (!image) return std::unexpected(std::move(image.error()));
    std::unique_ptr<TrayItem> item(new TrayItem(std::move(spec), std::move(*image)));
    // Menu item ids of the dbusmenu layout: the root is 0, entries count from 1.
    std::int32_t next = 1;
    // The node pointers are taken from the item's own spec_, after the move, and stay good only
    // while spec_.menu is left unchanged. Separators use up a number too: Open, separator, Quit
    // get 1, 2 and 3.
    for (const auto& entry : item->spec_.menu) item->nodes_.push_back(Node{next++, &entry});
    if (!introspection()) return std::unexpected(std::string("the tray interfaces cannot be described"));
    return item;
}

TrayItem::~TrayItem() {
    close();
}

// Undoes publish from whatever point it reached, since ids that are still 0 are skipped. A second
// call, such as the destructor's after an explicit close, finds no bus_ and returns early. The
// flag is cleared first so that a click loop in on_menu_call stops even when the close came from
// its own callback.
void TrayItem::close() {
    *alive_ = false;
    if (!bus_) return;
    // The subscription and both objects were registered with a bare pointer to this item, so they
    // are removed before the connection and the item go away.
    if (watcher_subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), watcher_subscription_);
    if (item_object_) g_dbus_connection_unregister_object(bus_.get(), item_object_);
    if (menu_object_) g_dbus_connection_unregister_object(bus_.get(), menu_object_);
    watcher_subscription_ = item_object_ = menu_object_ = 0;
    // Replies already queued (a "quit" click's) go out before the connection ends.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    bus_.reset();
}

// An empty address means the session bus; any other is connected to as given. Every failure after
// the connection is stored in bus_ calls close, which leaves the item as unpublished as before.
// The bus calls here are synchronous, so the caller waits for them.
std::expected<void, std::string> TrayItem::publish(const std::string& bus_address) {
    // Shared by all the calls below. GLib expects it to be null on entry, which holds because each
    // failure that sets it also returns.
    GError* error = nullptr;
    std::string address = bus_address;
    if (address.empty()) {
        gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!session) return std::unexpected("no session bus: " + take_error(error));
        address = session;
        g_free(session);
    }
    // A connection of our own: closing it takes the item and its name away.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) return std::unexpected("no session bus: " + take_error(error));
    bus_ = GObjectPtr<GDBusConnection>::adopt(bus);
    // With this on, GLib would end the whole process when the bus connection is lost. A tray icon
    // is not worth that.
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    // The process id and the serial keep names apart between processes and between items of one
    // process: the first item of process 4321 asks for org.kde.StatusNotifierItem-4321-1, the next
    // one for the same name ending in 2.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                std::to_string(item_serial.fetch_add(1) + 1);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kWatcherTimeoutMs, nullptr, &error);
    if (!owned) {
        std::string text = "cannot own " + bus_name_ + ": " + take_error(error);
        close();
        return std::unexpected(text);
    }
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    // The bus answers 1 when this connection became the owner. Since queueing was refused, a name
    // already held elsewhere gives another number rather than a place in the queue, and the item
    // cannot be published under it.
    if (reply != 1) {
        close();
        return std::unexpected("cannot own " + bus_name_);
    }

    // The null entry is the property setter: everything in the XML is read-only, so none is
    // needed.
    static const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {on_menu_call, on_menu_property, nullptr, {}};
    item_object_ = g_dbus_connection_register_object(
        bus, kItemPath, g_dbus_node_info_lookup_interface(introspection(), kItemInterface), &item_vtable,
        this, nullptr, &error);
    // Tried only when the first export worked, because otherwise error is already set and must not
    // be passed to another call. A registration id of 0 means failure for both objects.
    if (item_object_)
        menu_object_ = g_dbus_connection_register_object(
            bus, kMenuPath, g_dbus_node_info_lookup_interface(introspection(), kMenuInterface), &menu_vtable,
            this, nullptr, &error);
    if (!item_object_ || !menu_object_) {
        std::string text = "cannot export the tray item: " + take_error(error);
        close();
        return std::unexpected(text);
    }

    // Auto-start is off, so on a desktop without a watcher this fails instead of having the bus
    // launch one. Publishing then fails as a whole, and the caller learns that no tray took the
    // icon.
    GVariant* accepted = g_dbus_connection_call_sync(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs,
        nullptr, &error);
    if (!accepted) {
        std::string text = "no StatusNotifierWatcher took the item: " + take_error(error);
        close();
        return std::unexpected(text);
    }
    g_variant_unref(accepted);

    // A desktop panel that restarts brings a new watcher: hand the item to it.
    watcher_subscription_ = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_owner, this, nullptr);
    return {};
}

// The subscription matches on the watcher's name, so changes of other bus names do not arrive
// here. An empty new owner means the watcher has gone; nothing is done then, and the item stays
// exported until a later signal brings a new owner.
void TrayItem::on_watcher_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer self) {
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (new_owner && *new_owner) static_cast<TrayItem*>(self)->register_with_watcher_async();
}

// Does the same registration as publish, but without blocking, since it runs from a signal
// handler. The reply callback gets no pointer to the item and uses only the connection GLib hands
// it, so a reply that arrives after the item is gone does no harm. A refusal is logged and the
// item stays exported.
void TrayItem::register_with_watcher_async() {
    if (!bus_) return;
    g_dbus_connection_call(
        bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (r) {
                g_variant_unref(r);
            } else {
                log_warn("[tray] a new StatusNotifierWatcher did not take the item: " + take_error(error));
            }
        },
        nullptr);
}

// Ids are positions plus one, so id 1 is nodes_[0], and with three entries id 4 gives null. The
// root, id 0, has no node and also gives null; callers that accept the root must test for it
// themselves.
const TrayItem::Node* TrayItem::node(std::int32_t id) const {
    if (id < 1 || static_cast<std::size_t>(id) > nodes_.size()) return nullptr;
    return &nodes_[static_cast<std::size_t>(id - 1)];
}

// Builds the property dictionary of one menu id, limited to the given names. The result is a
// floating reference that the caller has to sink or hand to a container. An unknown id gives an
// empty dictionary, not an error, so callers check ids first.
GVariant* TrayItem::properties(std::int32_t id, const std::vector<std::string>& names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name)) {
            g_variant_builder_add(&props, "{sv}", name, value);
        } else {
            // The value was built before the filter was asked. Nothing has taken its floating
            // reference, so it is sunk and dropped here; otherwise it would leak.
            g_variant_unref(g_variant_ref_sink(value));
        }
    };
    if (id == 0) {
        // Tells the tray host that the root holds children. Without it a host may treat the root
        // as a plain entry.
        add("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    const Node* n = node(id);
    if (!n) return g_variant_builder_end(&props);
    const shell::TrayMenuEntry& e = *n->entry;
    if (e.kind == shell::TrayEntryKind::separator) {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
        return g_variant_builder_end(&props);
    }
    add("type", g_variant_new_string("standard"));
    // The temporary string supplies the terminating null that GLib needs and lives until the call
    // has copied the text.
    add("label", g_variant_new_string(std::string(e.text).c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
    auto keys = shortcut_keys(e.accelerator);
    if (!keys.empty()) {
        // The shortcut property is a list of key combinations, each a list of key names. There is
        // one combination here, so "Ctrl+Q" is sent as [[Control, q]].
        GVariantBuilder combo;
        g_variant_builder_init(&combo, G_VARIANT_TYPE("as"));
        for (const auto& k : keys) g_variant_builder_add(&combo, "s", k.c_str());
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("aas"));
        g_variant_builder_add_value(&list, g_variant_builder_end(&combo));
        add("shortcut", g_variant_builder_end(&list));
    }
    return g_variant_builder_end(&props);
}

// Builds one node as id, properties and children. A depth of 0 means no children, 1 the direct
// ones, and a negative depth has no limit, so it is passed on as -1 and not counted down. Only the
// root has children; for an entry the recursion ends at once with an empty list. The name filter
// applies at every level.
GVariant* TrayItem::node_layout(std::int32_t id, std::int32_t depth,
                                const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (const Node& n : nodes_)
            g_variant_builder_add(&children, "v", node_layout(n.id, depth < 0 ? -1 : depth - 1, names));
    }
    // The "@a{sv}" takes the finished dictionary, while "av" takes the open builder and ends it,
    // so children needs no end call of its own.
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

// Puts the revision in front of the layout, which is the complete reply to GetLayout. The parent
// must already be known to exist.
GVariant* TrayItem::layout(std::int32_t parent, std::int32_t depth,
                           const std::vector<std::string>& names) const {
    return g_variant_new("(u@(ia{sv}av))", kMenuRevision, node_layout(parent, depth, names));
}

// Offers the icon in seven sizes so that the tray host can pick the closest. The work is done anew
// on every read. A 64 by 64 image is used directly for size 64 and scaled for the other six.
GVariant* TrayItem::icon_pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        const int w0 = gdk_pixbuf_get_width(image_.get());
        const int h0 = gdk_pixbuf_get_height(image_.get());
        GObjectPtr<GdkPixbuf> scaled = (w0 == size && h0 == size)
                                           ? image_
                                           : GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(
                                                 image_.get(), size, size, GDK_INTERP_HYPER));
        // Scaling returns null when memory runs out; that size is then left out and the others are
        // still offered.
        if (!scaled) continue;
        const int w = gdk_pixbuf_get_width(scaled.get());
        const int h = gdk_pixbuf_get_height(scaled.get());
        // Rows of a pixbuf may be padded, so each row is found by the stride and not by width
        // times four. The output has no padding: a 16 by 16 icon is exactly 1024 bytes.
        const int stride = gdk_pixbuf_get_rowstride(scaled.get());
        const guchar* px = gdk_pixbuf_read_pixels(scaled.get());
        // ARGB32 in network byte order, one pixel after another.
        std::vector<guchar> argb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        std::size_t o = 0;
        for (int y = 0; y < h; ++y) {
            const guchar* row = px + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < w; ++x) {
                const guchar* p = row + x * 4;
                // Alpha moves from last to first: a pixel stored as 10, 20, 30, 255 is written as
                // 255, 10, 20, 30. Stepping by four bytes depends on the alpha channel that
                // decode_png adds.
                argb[o++] = p[3];
                argb[o++] = p[0];
                argb[o++] = p[1];
                argb[o++] = p[2];
            }
        }
        // This copies the pixels, so the vector may go at the end of the pass.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
    }
    return g_variant_builder_end(&list);
}

// Called by GDBus for each property read. It must return either a value or null with error set,
// which is why an unknown name fills in the error at the end. A property added to the XML needs a
// branch here as well.
GVariant* TrayItem::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GError** error, gpointer self) {
    auto* me = static_cast<TrayItem*>(self);
    const std::string_view n(name);
    const std::string tooltip(me->spec_.tooltip);
    // An empty array has no element to take its type from, so the type is given explicitly.
    auto empty_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string("tolva-iptv");
    if (n == "Title") return g_variant_new_string(tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
        return g_variant_new_string("");
    if (n == "IconPixmap") return me->icon_pixmaps();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
    // The four fields are icon name, icon pixmaps, title and description; the tooltip text goes
    // into the title.
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip.c_str(), "");
    // Not a menu-only item: a left click activates, the desktop opens the menu on a right click.
    if (n == "ItemIsMenu") return g_variant_new_boolean(me->spec_.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// Turns the tray host's calls into click events of the left, middle or right button, each reported
// once with the button up. The coordinates are not passed on. The call is answered before the
// callback runs, so the host is not kept waiting if the callback is slow or ends the program.
void TrayItem::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<TrayItem*>(self);
    const std::string_view m(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    using E = shell::TrayIconEvent;
    E event;
    if (m == "Activate") {
        event = E{E::Kind::click, E::Button::left, E::ButtonState::up};
    } else if (m == "SecondaryActivate") {
        event = E{E::Kind::click, E::Button::middle, E::ButtonState::up};
    } else if (m == "ContextMenu") {
        event = E{E::Kind::click, E::Button::right, E::ButtonState::up};
    } else {
        return;  // Scroll: not an icon event of ours
    }
    // Comes last because the callback may close the item; nothing after it uses me.
    if (me->spec_.on_icon_event) me->spec_.on_icon_event(event);
}

// These values are the same for every item, so the pointer to the item is not used.
GVariant* TrayItem::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GError** error, gpointer) {
    const std::string_view n(name);
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// Answers the tray host's questions about the menu and passes on its clicks. Every path must
// answer the invocation exactly once, because answering also gives it up. GDBus has already
// checked the arguments against the XML, so the formats used to unpack them must stay in step with
// it.
void TrayItem::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<TrayItem*>(self);
    const std::string_view m(method);
    // Returns nothing, so a branch can answer with the error and leave in a single return
    // statement.
    auto unknown_id = [&](std::int32_t id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", id);
    };
    // The root counts as known although node has no entry for it.
    auto known = [&](std::int32_t id) { return id == 0 || me->node(id) != nullptr; };

    if (m == "GetLayout") {
        gint32 parent = 0, depth = -1;
        GVariant* names_v = nullptr;
        g_variant_get(params, "(ii@as)", &parent, &depth, &names_v);
        auto names = string_list(names_v);
        g_variant_unref(names_v);
        if (!known(parent)) return unknown_id(parent);
        g_dbus_method_invocation_return_value(invocation, me->layout(parent, depth, names));
    } else if (m == "GetGroupProperties") {
        GVariant* ids_v = nullptr;
        GVariant* names_v = nullptr;
        g_variant_get(params, "(@ai@as)", &ids_v, &names_v);
        auto names = string_list(names_v);
        std::vector<std::int32_t> ids;
        GVariantIter it;
        g_variant_iter_init(&it, ids_v);
        gint32 id = 0;
        while (g_variant_iter_next(&it, "i", &id)) ids.push_back(id);
        g_variant_unref(ids_v);
        g_variant_unref(names_v);
        // An empty id list asks for all items. With three entries that means 0, 1, 2 and 3.
        if (ids.empty()) {
            ids.push_back(0);
            for (const Node& n : me->nodes_) ids.push_back(n.id);
        }
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        // The reply has no place for errors, so unknown ids are simply left out of it.
        for (std::int32_t i : ids)
            if (known(i)) g_variant_builder_add(&out, "(i@a{sv})", i, me->properties(i, names));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        if (!known(id)) return unknown_id(id);
        // Builds a dictionary filtered to this one name and looks the value up in it. The lookup
        // returns a reference of its own, so the dictionary can be released before the value is
        // used.
        GVariant* props = g_variant_ref_sink(me->properties(id, {name}));
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(props);
        // The id exists but lacks this property, such as a label asked of a separator.
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "menu item %d has no property %s", id, name);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (m == "Event" || m == "EventGroup") {
        // The events to act on, read before answering: the reply goes out first
        // so that a caller is answered even when the event ends the program.
        std::vector<std::string> chosen;
        // Returns whether the id names an entry, not whether anything will happen. Other events,
        // and clicks on separators, are accepted and ignored. The ids are copied because a
        // callback may take the entries away while the list is still being worked through.
        auto take = [&](std::int32_t id, const gchar* event_id) {
            const Node* n = me->node(id);
            if (!n) return false;
            if (std::string_view(event_id) == "clicked" && n->entry->kind == shell::TrayEntryKind::item)
                chosen.emplace_back(n->entry->id);
            return true;
        };
        if (m == "Event") {
            gint32 id = 0;
            const gchar* event_id = nullptr;
            GVariant* data = nullptr;
            guint32 timestamp = 0;
            g_variant_get(params, "(i&svu)", &id, &event_id, &data, &timestamp);
            if (data) g_variant_unref(data);
            // Must come before the answer, since event_id points into the parameters, which can go
            // away with the invocation.
            if (!take(id, event_id)) return unknown_id(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            GVariantIter* it = nullptr;
            g_variant_get(params, "(a(isvu))", &it);
            gint32 id = 0;
            const gchar* event_id = nullptr;
            GVariant* data = nullptr;
            guint32 timestamp = 0;
            // This way of iterating hands over a new reference to data on each pass, hence the
            // release inside the loop; event_id is only borrowed. An unknown id is reported
            // without stopping the rest: with three entries, clicks on 1 and 9 give the error list
            // [9], and 1 is still acted on.
            while (g_variant_iter_next(it, "(i&svu)", &id, &event_id, &data, &timestamp)) {
                if (!take(id, event_id)) g_variant_builder_add(&errors, "i", id);
                g_variant_unref(data);
            }
            g_variant_iter_free(it);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        }
        std::weak_ptr<bool> alive = me->alive_;
        for (const auto& id : chosen) {
            auto still = alive.lock();
            // An earlier callback may have closed the item, which clears the flag, or destroyed
            // it, which also ends the flag's lifetime. Both are tested before me is touched again,
            // and the remaining clicks are dropped.
            if (!still || !*still) break;
            if (me->spec_.on_menu_event) me->spec_.on_menu_event(id);
        }
    } else if (m == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(params, "(i)", &id);
        if (!known(id)) return unknown_id(id);
        // The menu does not change once created, so the host never needs to fetch it again before
        // showing it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        GVariantIter* it = nullptr;
        g_variant_get(params, "(ai)", &it);
        // The updates list stays empty for the same reason as in AboutToShow; only unknown ids are
        // collected, as errors.
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        while (g_variant_iter_next(it, "i", &id))
            if (!known(id)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(it);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    } else {
        // GDBus itself refuses methods that the XML does not declare, so this answers only for one
        // that was declared there without getting a branch here.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
    }
}

}  // namespace tolva::host::gtk
