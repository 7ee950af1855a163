// The web-view host on GTK 3 + WebKitGTK 4.1: the one main loop, the windows
// and web views by label, the tolva:// application origin, page commands in
// and events out, exit and restart.
#pragma once

#include "host/gtk/reply_bodies.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"

#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolva::host::gtk {

class HiddenView;
class HostWindow;
class HostWebView;
class TrayItem;
struct WindowSpec;

// The application origin: pages under it count as local.
inline constexpr std::string_view kAppScheme = "tolva";
inline constexpr std::string_view kAppOrigin = "tolva://localhost";

struct AssetReply {
    std::string body;
    std::string mime_type;
    std::string content_policy;  // sent as Content-Security-Policy when not empty
};
// Answers one request path of the application origin ("/livetv/"). Called on
// worker threads, so it must be safe to call concurrently.
using AssetResolver = std::function<std::optional<AssetReply>(std::string_view path)>;

// Answers a tolva:// request whose path starts with the route's prefix; it
// must finish the request. Called on the main thread.
using AppRoute = std::function<void(WebKitURISchemeRequest* request, std::string_view path)>;

// Receives every page invoke, on the main thread; must answer it exactly once.
using InvokeHandler = std::function<void(shell::Invoke)>;

struct HostOptions {
    bool automation = false;        // let WebKitWebDriver drive the main web view
    std::vector<std::string> argv;  // the original arguments, for restart
};

// Answers an application request with `text` as uncached UTF-8 text (200).
void finish_with_text(WebKitURISchemeRequest* request, std::string text);

class GtkHost final : public shell::HostControl {
public:
    // Initialises GTK and the web context; fails when no display can be opened.
    static std::expected<std::unique_ptr<GtkHost>, std::string> create(HostOptions options,
                                                                       AssetResolver assets);
    ~GtkHost() override;
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
    // Serves paths under `prefix` ("/__http-body/") with `route` instead of the assets.
    void add_app_route(std::string prefix, AppRoute route) { routes_.emplace_back(std::move(prefix), std::move(route)); }
    // Large command results waiting for the page's fetch (ReplyBodies::kPrefix).
    ReplyBodies& reply_bodies() { return reply_bodies_; }
    // The exit steps, run on the main thread before the windows are torn down.
    void set_exit_handler(std::function<void()> handler) { exit_handler_ = std::move(handler); }

    // Creates a window (hidden unless its description says otherwise) with its web view
    // under the same label, loading the described page from the application origin.
    HostWindow& create_window(const WindowSpec& spec);
    HostWindow* window(std::string_view label);
    HostWebView* webview(std::string_view label);

    // Hands one event to every web view whose page listens for it. Any thread.
    void deliver_event(const std::string& name, const std::string& payload_json);

    // Runs the main loop: `on_ready` once the loop runs, then until an exit.
    // Returns the exit code.
    int run(std::function<void()> on_ready);
    bool restart_requested() const { return restart_; }
    const std::vector<std::string>& argv() const { return options_.argv; }

    // HostControl
    void run_on_main(std::function<void()> f) override;
    void exit(int code) override;
    void restart() override;
    // $XDG_DATA_HOME (or ~/.local/share)/com.tolvaiptv.app/logs.
    std::expected<std::filesystem::path, std::string> log_dir() override;
    shell::DesktopWindow* find_window(std::string_view label) override;
    // The tray icon on the session bus (tray_item.hpp), with the program's image.
    std::expected<shell::TrayBuild, std::string> build_tray(shell::TraySpec spec) override;
    shell::HiddenViewResult open_hidden_view(const shell::HiddenViewSpec& spec) override;
    void close_hidden_view(std::string_view label) override;

    // The program's logo mark (PNG): the tray image, and the icon of every
    // window created from now on. An image that cannot be decoded is logged.
    void set_icon_image(std::span<const unsigned char> png);

    // Used by windows and web views.
    WebKitWebContext* context() const { return context_; }
    bool automation() const { return options_.automation; }
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    void route_invoke(shell::Invoke invoke);
    void open_external(const std::string& url);
    void window_destroyed(HostWindow* window);

private:
    GtkHost(HostOptions options, AssetResolver assets);
    void begin_exit(int code, bool restart);
    shell::HiddenViewResult open_hidden_view_here(const shell::HiddenViewSpec& spec);
    void close_hidden_view_here(std::string_view label);
    void serve_app_request(WebKitURISchemeRequest* request);
    void serve_reply_body(WebKitURISchemeRequest* request, std::string_view token);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);

    HostOptions options_;
    AssetResolver assets_;
    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    InvokeHandler invoke_handler_;
    std::vector<std::pair<std::string, AppRoute>> routes_;
    ReplyBodies reply_bodies_;
    std::function<void()> exit_handler_;
    std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows_;
    std::map<std::string, HostWebView*, std::less<>> webviews_;
    std::map<std::string, std::unique_ptr<HiddenView>, std::less<>> hidden_;
    std::vector<unsigned char> icon_png_;
    std::unique_ptr<TrayItem> tray_;
    bool exiting_ = false;
    bool restart_ = false;
    int exit_code_ = 0;
};

// Replaces the process with a fresh start of the executable; returns only on failure.
void reexec_self(const std::vector<std::string>& argv);

}  // namespace tolva::host::gtk
