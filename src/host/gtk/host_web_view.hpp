// One web view: its user scripts, the nonce-guarded IPC channel of its top
// frame, the page origin, and the events its current page listens for.
#pragma once

#include "host/gtk/gobject_ptr.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tolva::host::gtk {

class GtkHost;

class HostWebView {
public:
    HostWebView(GtkHost& host, std::string window_label, std::string label);
    ~HostWebView();
    HostWebView(const HostWebView&) = delete;
    HostWebView& operator=(const HostWebView&) = delete;

    WebKitWebView* view() const { return view_.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    const std::string& label() const { return label_; }
    const std::string& window_label() const { return window_label_; }

    // Loads a page of the application origin ("index.html" → tolva://localhost/index.html).
    void load_app_page(const std::string& path);
    // Runs the dispatch script when the current page listens for `name`.
    void deliver(const std::string& name, const std::string& script);
    bool listens_for(const std::string& name) const;

    // The URL of the page that is showing, and whether it is of the application origin.
    std::string page_url() const { return page_url_; }
    bool page_is_local() const;

private:
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_close(WebKitWebView*, gpointer self);
    static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer self);

    GtkHost& host_;
    std::string window_label_;
    std::string label_;
    std::string nonce_;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitWebView> view_;
    std::string page_url_;  // the committed page, kept across same-document navigations
    std::map<std::string, std::set<std::uint64_t>> listeners_;
    // Link clicks handed to the system: a burst of a few, then one a second.
    double link_budget_ = 3;
    std::chrono::steady_clock::time_point link_budget_at_ = std::chrono::steady_clock::now();
};

}  // namespace tolva::host::gtk
