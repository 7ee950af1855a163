#include "host/gtk/hidden_view.hpp"

#include "host/gtk/gtk_host.hpp"
#include "host/gtk/host_web_view.hpp"

namespace tolva::host::gtk {

HiddenView::HiddenView(GtkHost& host, const shell::HiddenViewSpec& spec) {
    // Nothing is shared with the program's pages: no application scheme, no
    // cookies, storage or cache, and it all goes with the view.
    context_ = webkit_web_context_new_ephemeral();
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), nullptr);

    WebViewOptions options;
    options.context = context_;
    options.init_script = spec.init_script;
    options.guarded = true;
    webview_ = std::make_unique<HostWebView>(host, spec.label, spec.label, options);

    window_ = gtk_offscreen_window_new();
    g_object_ref_sink(window_);
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    gtk_widget_set_size_request(webview_->widget(), spec.width, spec.height);
    gtk_container_add(GTK_CONTAINER(window_), webview_->widget());
    gtk_widget_show_all(window_);
    webview_->load_uri(spec.url);
}

HiddenView::~HiddenView() {
    // The page stops with its view; the web view object goes before its context.
    gtk_widget_destroy(window_);
    webview_.reset();
    g_object_unref(window_);
    g_signal_handlers_disconnect_by_func(context_, reinterpret_cast<gpointer>(on_download_started), nullptr);
    g_object_unref(context_);
}

void HiddenView::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

}  // namespace tolva::host::gtk
