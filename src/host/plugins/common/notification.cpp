#include "host/plugins/common/core_plugins.hpp"

#include "host/plugins/common/plugin_command.hpp"
#include "manifest/description.hpp"

#include <gio/gio.h>

namespace tolva::host::plugins {

namespace {

// Sends one notification to the desktop's notification server; its id.
std::expected<std::uint32_t, std::string> send_notification(const std::string& title,
                                                            const std::string& body) {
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
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "Notify",
                                    g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", title.c_str(),
                                                  body.c_str(), &actions, &hints, -1),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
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

void add_notification_plugin(shell::App& app) {
    const std::string p = "plugin:notification|";
    // The desktop asks nothing of the user before a program may notify.
    add_sync(app, p + "is_permission_granted",
             [](const PluginArgs&, const shell::Invoke&) -> CommandResult { return json(true); });
    for (const char* name : {"permission_state", "request_permission"})
        add_sync(app, p + name,
                 [](const PluginArgs&, const shell::Invoke&) -> CommandResult { return json("granted"); });
    add_blocking(app, p + "notify", [](const PluginArgs& a, const shell::Invoke&) -> CommandResult {
        auto options = a.options("options");
        if (!options) return std::unexpected(options.error());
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
        if (title->empty()) return std::unexpected(a.invalid("options", "missing field `title`"));
        auto id = send_notification(*title, *body);
        if (!id) return std::unexpected(id.error());
        return json(nullptr);
    });
}

}  // namespace tolva::host::plugins
