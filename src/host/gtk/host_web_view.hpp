// One web view: its user scripts, the nonce-guarded IPC channel of its top
// frame, the page origin, and the events its current page listens for.
#pragma once

#include "host/gtk/gobject_ptr.hpp"
#include "shell/command.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolva::host::gtk {

class GtkHost;

// How a web view differs from the program's own: a hidden view for remote
// pages passes its own context, its script and `guarded`.
struct WebViewOptions {
    WebKitWebContext* context = nullptr;  // null: the host's, with the application origin
    std::string init_script;              // top frame, at document start, after the bridge
    // Muted; permission requests denied; responses it cannot show (downloads)
    // and top-level navigation to anything but http and https refused.
    bool guarded = false;
};

class HostWebView {
public:
    HostWebView(GtkHost& host, std::string window_label, std::string label, WebViewOptions options = {});
    ~HostWebView();
    HostWebView(const HostWebView&) = delete;
    HostWebView& operator=(const HostWebView&) = delete;

    WebKitWebView* view() const { return view_.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    const std::string& label() const { return label_; }
    const std::string& window_label() const { return window_label_; }

    // Loads an absolute URL as it is.
    void load_uri(const std::string& uri);
    // Loads a page of the application origin ("index.html" → tolva://localhost/index.html).
    void load_app_page(const std::string& path);
    // Runs the dispatch script when the current page listens for `name`.
    void deliver(const std::string& name, const std::string& script);
    bool listens_for(const std::string& name) const;

    // The URL of the page that is showing, and whether it is of the application origin.
    std::string page_url() const { return page_url_; }
    bool page_is_local() const;

private:
    // Takes one link from the budget; false (logged) when links come too fast.
    bool take_link_budget();
    // Hands an http(s) address to the system's opener command; `done` gets its result.
    void open_externally(const std::string& url, std::function<void(shell::CommandResult)> done);
    // A window a page asked for (a popup or a link to a new window): an http(s)
    // address opened by a user's click on a local page of the main window goes
    // to the system browser; nothing else opens.
    void open_popup(WebKitNavigationAction* action);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_close(WebKitWebView*, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
    static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer self);
    // Every few seconds a trivial script is sent to the page; one unanswered
    // past the limit means the web process's main thread is blocked.
    static gboolean on_heartbeat(gpointer self);
    static void on_heartbeat_answer(GObject* view, GAsyncResult* result, gpointer self);
    // Loads the committed page again after its web process went, unless that
    // happened too often lately (a page that brings its process down each time).
    void reload_after_loss();

    GtkHost& host_;
    std::string window_label_;
    std::string label_;
    std::string nonce_;
    bool guarded_ = false;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitWebView> view_;
    std::string page_url_;  // the committed page, kept across same-document navigations
    std::map<std::string, std::set<std::uint64_t>> listeners_;
    // Link clicks handed to the system: a burst of a few, then one a second.
    double link_budget_ = 3;
    std::chrono::steady_clock::time_point link_budget_at_ = std::chrono::steady_clock::now();
    // The web process stopped answering (its main thread blocked, as inside a
    // media pipeline that deadlocked on a seek): past the limit it is restarted.
    guint heartbeat_timer_ = 0;
    GObjectPtr<GCancellable> heartbeat_cancel_;
    std::chrono::steady_clock::time_point heartbeat_sent_{};
    bool heartbeat_pending_ = false;
    std::vector<std::chrono::steady_clock::time_point> reloads_;
};

}  // namespace tolva::host::gtk
