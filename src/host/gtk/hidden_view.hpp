// A web view that is never shown (shell/hidden_view.hpp): its own ephemeral
// web context, mapped in an offscreen toplevel so that its page runs timers
// and media as a shown page does, guarded as a view for remote pages.
#pragma once

#include "shell/hidden_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tolva::host::gtk {

class GtkHost;
class HostWebView;

class HiddenView {
public:
    HiddenView(GtkHost& host, const shell::HiddenViewSpec& spec);
    ~HiddenView();
    HiddenView(const HiddenView&) = delete;
    HiddenView& operator=(const HiddenView&) = delete;

    HostWebView& webview() { return *webview_; }

private:
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

    WebKitWebContext* context_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<HostWebView> webview_;
};

}  // namespace tolva::host::gtk
