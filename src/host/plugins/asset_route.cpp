// The address of the asset server for the main window's local pages:
// tolva://localhost/__asset-base answers it as text. The server's token is
// handed out nowhere else.
#include "host/gtk/gtk_host.hpp"
#include "host/gtk/host_log.hpp"
#include "host/gtk/host_web_view.hpp"
#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/desktop_plugins.hpp"

#include <gio/gio.h>

namespace tolva::host::plugins {

namespace {

constexpr std::string_view kAssetBasePath = "/__asset-base";

// Ends the request with a GIO error. WebKit does not take ownership of the error, so it is freed
// here once the call returns.
void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

void add_asset_route(shell::App& app, gtk::GtkHost& host) {
    // The handler keeps references to the app and the host, so both must outlive the route. It
    // compares the whole path itself: "/__asset-base/x" is answered with not found.
    host.add_app_route(std::string(kAssetBasePath), [&app, &host](WebKitURISchemeRequest* request,
                                                                  std::string_view path) {
        if (path != kAssetBasePath) {
            fail_request(request, G_IO_ERROR_NOT_FOUND, "not found");
            return;
        }
        gtk::HostWebView* main = host.webview("main");
        // The null test comes first because the other two use the view. Locality is asked on each
        // request, since the window may have moved to another page since the last one.
        if (!main || webkit_uri_scheme_request_get_web_view(request) != main->view() || !main->page_is_local()) {
            gtk::log_error("[assets] asset address refused: the request is not from a local page of the main window");
            fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
            return;
        }
        auto base = asset_base(app);
        if (!base) {
            // The detailed cause goes to the log; the page gets only a fixed text.
            gtk::log_error("[assets] asset server unavailable: " + base.error());
            fail_request(request, G_IO_ERROR_FAILED, "asset server unavailable");
            return;
        }
        gtk::finish_with_text(request, std::move(*base));
    });
}

}  // namespace tolva::host::plugins
