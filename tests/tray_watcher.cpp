// A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the
// session bus it is given and reports, one JSON line each on stdout:
//   {"ready":true}                                   once the name is owned
//   {"registered":"<service>","sender":"<name>"}     for every item it accepts
//   {"refused":"<service>","sender":"<name>"}        with --refuse, instead
// It ends when its stdin closes or on SIGTERM; exit 1 if the name is taken.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GDBus parses this at start-up and checks incoming calls against it, so it decides what the two
// handlers can receive. Both methods take one string, which is why on_call can unpack its
// arguments before it looks at the method name. Change a signature here and the unpacking there
// has to change with it.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Lives on main's stack and reaches the callbacks through their data pointer. They run from the
// main loop on one thread, so there is no lock.
struct Watcher {
    bool refuse = false;
    std::vector<std::string> items;
    GMainLoop* loop = nullptr;
    GDBusNodeInfo* info = nullptr;
    int status = 0;
};

// The flush matters because stdout is usually a pipe here, and a test waiting for a line would
// otherwise wait for a full buffer. A null sender is printed as an empty string.
void print_line(const char* key, const char* service, const char* sender) {
    gchar* s = g_strescape(service, nullptr);
    gchar* n = g_strescape(sender ? sender : "", nullptr);
    std::printf("{\"%s\":\"%s\",\"sender\":\"%s\"}\n", key, s, n);
    std::fflush(stdout);
    g_free(s);
    g_free(n);
}

// A call gets one reply: the error when refusing, or the empty value at the end.
// RegisterStatusNotifierHost falls straight through to that empty value and leaves no record.
void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* w = static_cast<Watcher*>(data);
    const gchar* service = nullptr;
    // "&s" borrows the string from params, so it is not freed here, and the list makes its own
    // copy.
    g_variant_get(params, "(&s)", &service);
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        if (w->refuse) {
            print_line("refused", service, sender);
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "this watcher takes no items");
            return;
        }
        w->items.emplace_back(service);
        print_line("registered", service, sender);
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer data) {
    auto* w = static_cast<Watcher*>(data);
    if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder b;
        // The explicit type lets an empty list still end as a valid array of strings.
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (const auto& i : w->items) g_variant_builder_add(&b, "s", i.c_str());
        return g_variant_builder_end(&b);
    }
    // Reported as true without a real host, so an item that asks first still goes on to register.
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

// Runs once the connection exists but before the name is requested, so the object is already in
// place when a client can find the name.
void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* w = static_cast<Watcher*>(data);
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", w->info->interfaces[0], &vtable, w,
                                      nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("{\"ready\":true}\n");
    std::fflush(stdout);
}

// Called when the name is taken, when it is lost later, and when there is no bus to connect to.
void on_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* w = static_cast<Watcher*>(data);
    std::fprintf(stderr, "tray_watcher: the watcher name is not ours\n");
    w->status = 1;
    g_main_loop_quit(w->loop);
}

gboolean quit(gpointer data) {
    g_main_loop_quit(static_cast<Watcher*>(data)->loop);
    return G_SOURCE_REMOVE;
}

// The bytes themselves are dropped. End of file or a read error ends the loop, and returning
// quit's value also removes this source.
gboolean on_stdin(gint, GIOCondition, gpointer data) {
    char buf[256];
    if (read(0, buf, sizeof buf) <= 0) return quit(data);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Watcher w;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--refuse") == 0) w.refuse = true;
    w.info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    w.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, &w);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &w);
    // Without DO_NOT_QUEUE a taken name would leave this process waiting in line instead of
    // reaching on_lost.
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name, on_lost, &w, nullptr);
    g_main_loop_run(w.loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(w.loop);
    g_dbus_node_info_unref(w.info);
    return w.status;
}
