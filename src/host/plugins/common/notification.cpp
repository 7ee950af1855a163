/*
 * Shows desktop notifications for pages through the session bus's notification service. A page's
 * notify call has its options checked first, then goes out as one blocking D-Bus request, and a
 * failure at any step comes back as text. The permission commands share none of that path and
 * answer with constants.
 */
#include "host/plugins/common/core_plugins.hpp"

#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/common/plugin_command.hpp"
#include "manifest/description.hpp"

#include <gio/gio.h>

namespace tolva::host::plugins {

namespace {

// Sends one notification to the desktop's notification server; its id.
std::expected<std::uint32_t, std::string> send_notification(const std::string& title,
                                                            const std::string& body) {
    // The bus is fetched before the variant builders are initialised, so the early return has no
    // builder to clear.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        return std::unexpected("notification service unavailable: " + text);
    }
    const std::string app(manifest::app_name());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(std::string(manifest::app_identifier()).c_str()));
    // The variant takes over both builders and the call consumes the floating variant, so neither
    // needs freeing on success or failure. Replaces-id 0 asks for a new notification, and the wait
    // for an answer ends after 5000 ms.
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "Notify",
                                    g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", title.c_str(),
                                                  body.c_str(), &actions, &hints, -1),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Drops this function's reference before the result is checked, so both outcomes release it.
    g_object_unref(bus);
    if (!r) {
        std::string text = error ? error->message : "no answer";
        if (error) g_error_free(error);
        return std::unexpected("notification service unavailable: " + text);
    }
    guint32 id = 0;
    g_variant_get(r, "(u)", &id);
    g_variant_unref(r);
    return id;
}

}  // namespace

namespace {

using Call = PluginCall<PluginContext>;

// The desktop asks nothing of the user before a program may notify.
CommandResult permission_granted(const Call&) { return json(true); }

// permission_state and request_permission.
CommandResult permission_state(const Call&) { return json("granted"); }

CommandResult notify(const Call& c) {
    const auto& a = c.args;
    auto options = a.options("options");
    if (!options) return std::unexpected(options.error());
    // An absent or null key reads as an empty string, while a value of the wrong type refuses the
    // call.
    auto text = [&](const char* key) -> std::expected<std::string, std::string> {
        auto it = options->find(key);
        if (it == options->end() || it->is_null()) return std::string();
        auto v = shell::read_text(*it);
        if (!v) return std::unexpected(a.invalid("options", v.error()));
        return *v;
    };
    auto title = text("title");
    if (!title) return std::unexpected(title.error());
    auto body = text("body");
    if (!body) return std::unexpected(body.error());
    // Checked after both reads, so an empty title with an ill-typed body reports the body's error.
    if (title->empty()) return std::unexpected(a.invalid("options", "missing field `title`"));
    // The server's id serves only as the sign of success; the page gets null.
    auto id = send_notification(*title, *body);
    if (!id) return std::unexpected(id.error());
    return json(nullptr);
}

// Only notify waits on D-Bus, so it alone runs on the blocking pool.
constexpr CommandRow<PluginContext> kNotificationCommands[] = {
    {"plugin:notification|is_permission_granted", Runs::main_thread, permission_granted},
    {"plugin:notification|permission_state", Runs::main_thread, permission_state},
    {"plugin:notification|request_permission", Runs::main_thread, permission_state},
    {"plugin:notification|notify", Runs::blocking_pool, notify},
};

}  // namespace

// Each handler keeps a copy of the context: a share of the state, but only a reference to the App.
void add_notification_plugin(shell::App& app, const std::shared_ptr<PluginState>& state) {
    add_commands<PluginContext>(app, {app, state}, kNotificationCommands);
}

}  // namespace tolva::host::plugins
