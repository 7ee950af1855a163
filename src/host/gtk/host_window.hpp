// One top-level GTK window with its web view, and the window operations the
// shell drives (DesktopWindow). Mutations run on the main thread; called from
// elsewhere they are queued there. The queries read state mirrored by signals.
#pragma once

#include "host/gtk/window_spec.hpp"
#include "shell/desktop_window.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tolva::host::gtk {

class GtkHost;
class HostWebView;

class HostWindow final : public shell::DesktopWindow {
public:
    HostWindow(GtkHost& host, const WindowSpec& spec);
    ~HostWindow() override;
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    GtkWindow* gtk_window() const { return window_; }
    HostWebView& webview() { return *webview_; }

    // Asks to close, as the window manager's close button does: the installed
    // handler may prevent it; otherwise the window is destroyed.
    void request_close();
    // Destroys the window without asking (teardown at exit).
    void destroy();

    // DesktopWindow
    std::string label() const override { return label_; }
    shell::WindowResult set_decorations(bool on) override;
    shell::WindowResult set_shadow(bool on) override;
    shell::WindowResult show() override;
    shell::WindowResult hide() override;
    shell::WindowResult unminimize() override;
    shell::WindowResult set_focus() override;
    std::expected<bool, std::string> is_visible() const override;
    std::expected<bool, std::string> is_minimized() const override;
    void on_close_requested(std::function<bool()> handler) override;

private:
    shell::WindowResult on_main(std::function<void()> f);
    bool close_prevented();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_visibility(GtkWidget* widget, gpointer self);

    GtkHost& host_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    std::unique_ptr<HostWebView> webview_;
    bool destroyed_ = false;
    std::atomic<bool> visible_{false};
    std::atomic<bool> minimized_{false};
    std::mutex handler_mutex_;
    std::function<bool()> close_handler_;
};

}  // namespace tolva::host::gtk
