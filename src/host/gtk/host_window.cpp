/*
 * Builds a top-level window around one web view and keeps the two in step with GTK. Operations
 * pass through on_main to the main thread, while signals write the atomics that the visibility
 * queries read. The window manager's delete-event and request_close ask the same stored handler,
 * and a close it allows ends in the destroy signal, where the host is told. The constructor
 * connects the signals before it loads the page and shows the window, so the first show is already
 * mirrored.
 */
#include "host/gtk/host_window.hpp"

#include "host/gtk/gtk_host.hpp"
#include "host/gtk/host_web_view.hpp"

#include <cstdio>

namespace tolva::host::gtk {

HostWindow::HostWindow(GtkHost& host, const WindowSpec& spec) : host_(host), label_(spec.label) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Keep our own reference: the C++ object may outlive the toplevel's destruction.
    g_object_ref(window_);
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_widget_set_name(GTK_WIDGET(window_), spec.label.c_str());
    gtk_window_set_default_size(window_, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    // The mask names GDK_HINT_MIN_SIZE alone, so the zeros in the other fields of hints set no
    // limit.
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, spec.resizable);
    gtk_window_set_decorated(window_, spec.decorations);
    if (spec.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

    // The colour shown before the page paints, on the window and the web view alike.
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", spec.bg_r, spec.bg_g,
                  spec.bg_b, spec.bg_a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    webview_ = std::make_unique<HostWebView>(host_, label_, label_);
    // GdkRGBA takes all four channels from 0 to 1: a byte of 51 becomes 0.2 and 255 becomes 1.0.
    GdkRGBA rgba{spec.bg_r / 255.0, spec.bg_g / 255.0, spec.bg_b / 255.0, spec.bg_a / 255.0};
    webkit_web_view_set_background_color(webview_->view(), &rgba);
    gtk_container_add(GTK_CONTAINER(window_), webview_->widget());
    gtk_widget_show(webview_->widget());

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "show", G_CALLBACK(on_visibility), this);
    g_signal_connect(window_, "hide", G_CALLBACK(on_visibility), this);

    webview_->load_app_page(spec.url);
    if (spec.visible) gtk_widget_show(GTK_WIDGET(window_));
}

HostWindow::~HostWindow() {
    // Disconnected first: destroy() emits the destroy signal at once, and on_destroy would
    // otherwise call the host from inside this destructor. The final unref drops the reference
    // taken in the constructor.
    g_signal_handlers_disconnect_by_data(window_, this);
    destroy();
    webview_.reset();
    g_object_unref(window_);
}

void HostWindow::destroy() {
    if (destroyed_) return;
    // Set before the call, because gtk_widget_destroy runs on_destroy before it returns; a second
    // destroy() then does nothing.
    destroyed_ = true;
    gtk_widget_destroy(GTK_WIDGET(window_));
}

// Runs f in place on the main thread and queues it from any other. The result is the same empty
// success either way, so it does not tell a caller elsewhere that the change has happened yet.
shell::WindowResult HostWindow::on_main(std::function<void()> f) {
    if (host_.on_main_thread()) {
        f();
    } else {
        host_.run_on_main(std::move(f));
    }
    return {};
}

shell::WindowResult HostWindow::set_decorations(bool on) {
    return on_main([this, on] { gtk_window_set_decorated(window_, on); });
}

// X11 has no per-window shadow switch for a frameless toplevel: the compositor
// decides. Nothing to do, and nothing failed.
shell::WindowResult HostWindow::set_shadow(bool) {
    return {};
}

shell::WindowResult HostWindow::show() {
    return on_main([this] { gtk_widget_show(GTK_WIDGET(window_)); });
}

shell::WindowResult HostWindow::hide() {
    return on_main([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

shell::WindowResult HostWindow::unminimize() {
    return on_main([this] { gtk_window_deiconify(window_); });
}

shell::WindowResult HostWindow::set_focus() {
    return on_main([this] { gtk_window_present(window_); });
}

// Follows GTK's show and hide, not what is on the screen: a minimized window still counts as
// visible.
std::expected<bool, std::string> HostWindow::is_visible() const {
    return visible_.load();
}

std::expected<bool, std::string> HostWindow::is_minimized() const {
    return minimized_.load();
}

void HostWindow::on_close_requested(std::function<bool()> handler) {
    std::lock_guard lock(handler_mutex_);
    close_handler_ = std::move(handler);
}

bool HostWindow::close_prevented() {
    std::function<bool()> handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself install
        // another handler without deadlocking. One that throws counts as consent to close.
        std::lock_guard lock(handler_mutex_);
        handler = close_handler_;
    }
    if (!handler) return false;
    try {
        return handler();
    } catch (...) {
        return false;
    }
}

void HostWindow::request_close() {
    if (!close_prevented()) destroy();
}

gboolean HostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // TRUE keeps the window; FALSE lets GTK destroy it.
    return static_cast<HostWindow*>(self)->close_prevented() ? TRUE : FALSE;
}

// Also reached when GTK destroys the window after an allowed delete-event, a path that skips
// destroy(), so the flag is set here too.
void HostWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* me = static_cast<HostWindow*>(self);
    me->destroyed_ = true;
    me->visible_ = false;
    me->host_.window_destroyed(me);
}

gboolean HostWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<HostWindow*>(self)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

// Serves both signals: GTK has already changed the visible flag when these handlers run, so
// reading it gives the new state.
void HostWindow::on_visibility(GtkWidget* widget, gpointer self) {
    static_cast<HostWindow*>(self)->visible_ = gtk_widget_get_visible(widget);
}

}  // namespace tolva::host::gtk
