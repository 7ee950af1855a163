#include "host/gtk/host_web_view.hpp"

#include "host/gtk/gtk_host.hpp"
#include "host/gtk/host_log.hpp"
#include "host/gtk/host_window.hpp"
#include "host/gtk/page_scripts.hpp"
#include "host/gtk/reply_heap.hpp"
#include "net/utf8.hpp"
#include "shell/events.hpp"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <atomic>
#include <memory>

namespace tolva::host::gtk {
namespace {

// A busy machine can keep a page's main thread busy for tens of seconds (a
// large catalogue parsed on a loaded core); a web process silent for longer is
// taken as blocked for good. TOLVA_WEB_UNRESPONSIVE_MS shortens it for tests.
constexpr guint kUnresponsiveLimitMs = 60000;
constexpr guint kHeartbeatMs = 2000;
constexpr std::size_t kReloadsPerWindow = 3;
constexpr auto kReloadWindow = std::chrono::minutes(1);

guint unresponsive_limit_ms() {
    static const guint ms = [] {
        const char* v = g_getenv("TOLVA_WEB_UNRESPONSIVE_MS");
        const long n = v ? std::strtol(v, nullptr, 10) : 0;
        return n >= 1000 && n <= 600000 ? static_cast<guint>(n) : kUnresponsiveLimitMs;
    }();
    return ms;
}

using json = nlohmann::json;

std::string new_nonce() {
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 33> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), 32);
}

bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// scheme://host[:port] of a URL, or empty when it does not parse.
std::string origin_of(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string origin = g_uri_get_scheme(uri);
    origin += "://";
    if (const char* host = g_uri_get_host(uri)) origin += host;
    if (int port = g_uri_get_port(uri); port >= 0) origin += ":" + std::to_string(port);
    g_uri_unref(uri);
    return origin;
}

// A page's pending reply. It lives on the main thread only: created there and
// released there, after the answer has been handed to WebKit.
struct ReplyHandle {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(static_cast<JSCContext*>(g_object_ref(c))) {}
    ~ReplyHandle() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;

    void answer(const std::string& text) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        ReplyHeapCollector::instance().handed_over(context, text.size());
    }
};

// A large text result that is valid UTF-8 waits in `bodies` and the reply names
// its address (`valueUrl`); the page's bridge fetches it as the value.
std::string reply_text(shell::CommandResult result, ReplyBodies* bodies = nullptr) {
    if (bodies && result && result->is_string()) {
        auto& text = result->get_ref<std::string&>();
        if (text.size() >= ReplyBodies::kFrom && net::valid_utf8(text)) {
            std::string url(kAppOrigin);
            url += ReplyBodies::kPrefix;
            url += bodies->add(std::move(text));
            return json{{"ok", true}, {"valueUrl", std::move(url)}}.dump();
        }
    }
    json r;
    if (result) {
        r["ok"] = true;
        r["value"] = *result;
    } else {
        r["ok"] = false;
        r["error"] = result.error();
    }
    return r.dump(-1, ' ', false, json::error_handler_t::replace);
}

void answer_now(WebKitScriptMessageReply* reply, JSCValue* message, const shell::CommandResult& result) {
    ReplyHandle(reply, jsc_value_get_context(message)).answer(reply_text(result));
}

// Answers one invoke exactly once, from any thread: the answer is marshalled to
// the main thread. An invoke dropped unanswered is answered with an error.
class InvokeReply {
public:
    InvokeReply(GtkHost& host, std::shared_ptr<ReplyHandle> handle)
        : host_(host), handle_(std::move(handle)) {}
    ~InvokeReply() { answer(std::unexpected(std::string("OTHER:command was dropped without an answer"))); }
    InvokeReply(const InvokeReply&) = delete;
    InvokeReply& operator=(const InvokeReply&) = delete;

    void answer(shell::CommandResult result) {
        if (answered_.exchange(true)) return;
        std::string text;
        try {
            text = reply_text(std::move(result), &host_.reply_bodies());
        } catch (...) {
            text = reply_text(std::unexpected(std::string("OTHER:unserialisable command result")));
        }
        host_.run_on_main([handle = std::move(handle_), text = std::move(text)] { handle->answer(text); });
    }

private:
    GtkHost& host_;
    std::shared_ptr<ReplyHandle> handle_;
    std::atomic<bool> answered_{false};
};

constexpr double kLinkBurst = 3;          // links opened at once
constexpr double kLinksPerSecond = 1;     // and then at most this often

}  // namespace

HostWebView::HostWebView(GtkHost& host, std::string window_label, std::string label, WebViewOptions options)
    : host_(host),
      window_label_(std::move(window_label)),
      label_(std::move(label)),
      nonce_(new_nonce()),
      guarded_(options.guarded) {
    content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());

    std::string sandbox(kSandboxScript);
    WebKitUserScript* all_frames =
        webkit_user_script_new(sandbox.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), all_frames);
    webkit_user_script_unref(all_frames);

    std::string bridge = bridge_script(nonce_, window_label_, label_);
    WebKitUserScript* top_frame =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), top_frame);
    webkit_user_script_unref(top_frame);
    if (!options.init_script.empty()) {
        // Added after the bridge, so it finds window.__XT_HOST__ in place.
        WebKitUserScript* own =
            webkit_user_script_new(options.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), own);
        webkit_user_script_unref(own);
    }

    g_signal_connect(content_.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kIpcHandlerName,
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A page kept frozen for back navigation keeps its open IndexedDB
    // transactions, and every later write to the same store then waits for
    // good; pages left behind are discarded instead (ours reload quickly).
    webkit_settings_set_enable_page_cache(settings, FALSE);

    // The program's own pages start playback after asynchronous steps (engine
    // loads, mirror probes) that outlast a click's user activation; its media
    // may start with sound.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    GtkWidget* widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,                    //
                                "web-context", options.context ? options.context : host_.context(),  //
                                "user-content-manager", content_.get(),  //
                                "settings", settings,                    //
                                "website-policies", policies,            //
                                "is-controlled-by-automation",
                                host_.automation() && !options.context ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(policies);
    view_ = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));

    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_.get(), "close", G_CALLBACK(on_close), this);
    g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    heartbeat_timer_ = g_timeout_add(kHeartbeatMs, on_heartbeat, this);
    if (guarded_) {
        webkit_web_view_set_is_muted(view_.get(), TRUE);
        g_signal_connect(view_.get(), "permission-request", G_CALLBACK(on_permission_request), this);
    }
}

HostWebView::~HostWebView() {
    if (heartbeat_timer_ != 0) g_source_remove(heartbeat_timer_);
    if (heartbeat_cancel_) g_cancellable_cancel(heartbeat_cancel_.get());
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), kIpcHandlerName);
}

void HostWebView::load_uri(const std::string& uri) {
    webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void HostWebView::load_app_page(const std::string& path) {
    std::string uri(kAppOrigin);
    if (path.empty() || path.front() != '/') uri += '/';
    uri += path;
    webkit_web_view_load_uri(view_.get(), uri.c_str());
}

bool HostWebView::listens_for(const std::string& name) const {
    auto it = listeners_.find(name);
    return it != listeners_.end() && !it->second.empty();
}

void HostWebView::deliver(const std::string& name, const std::string& script) {
    if (!listens_for(name)) return;
    // Runs in the main frame only: events never reach iframes.
    webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool HostWebView::page_is_local() const {
    std::string prefix(kAppOrigin);
    prefix += '/';
    return page_url_.starts_with(prefix);
}

gboolean HostWebView::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
    static_cast<HostWebView*>(self)->handle_message(value, reply);
    return TRUE;
}

void HostWebView::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto refuse = [&] { webkit_script_message_reply_return_error_message(reply, "IPC message refused"); };
    if (!jsc_value_is_string(value)) return refuse();
    char* raw_text = jsc_value_to_string(value);
    json message = json::parse(raw_text ? raw_text : "", nullptr, false);
    g_free(raw_text);
    // Only the top-frame bridge knows the nonce; anything else is refused unread.
    if (!message.is_object()) return refuse();
    auto nonce = message.find("nonce");
    if (nonce == message.end() || !nonce->is_string() ||
        !same_text(nonce->get_ref<const std::string&>(), nonce_))
        return refuse();
    auto kind_it = message.find("kind");
    const std::string kind =
        kind_it != message.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";

    if (kind == "invoke") {
        auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string()) return refuse();
        shell::Invoke invoke;
        invoke.name = cmd->get<std::string>();
        if (auto raw = message.find("raw"); raw != message.end() && raw->is_array()) {
            shell::RawBody body;
            body.bytes.reserve(raw->size());
            for (const auto& b : *raw) {
                if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return refuse();
                body.bytes.push_back(static_cast<char>(b.get<unsigned>()));
            }
            invoke.payload = std::move(body);
        } else if (auto args = message.find("args"); args != message.end()) {
            invoke.payload = std::move(*args);
        } else {
            invoke.payload = json::object();
        }
        invoke.window = window_label_;
        invoke.webview = label_;
        invoke.url = page_url_;
        invoke.local = page_is_local();
        auto pending = std::make_shared<InvokeReply>(
            host_, std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value)));
        invoke.resolve = [pending](shell::CommandResult result) { pending->answer(std::move(result)); };
        host_.route_invoke(std::move(invoke));
        return;
    }

    if (kind == "listen" || kind == "unlisten") {
        auto event = message.find("event");
        auto id = message.find("id");
        if (event == message.end() || !event->is_string() || id == message.end() || !id->is_number_unsigned())
            return refuse();
        const auto& name = event->get_ref<const std::string&>();
        if (!shell::EventHub::valid_event_name(name))
            return answer_now(reply, value, std::unexpected("illegal event name: " + name));
        if (kind == "listen") {
            listeners_[name].insert(id->get<std::uint64_t>());
        } else if (auto it = listeners_.find(name); it != listeners_.end()) {
            it->second.erase(id->get<std::uint64_t>());
            if (it->second.empty()) listeners_.erase(it);
        }
        return answer_now(reply, value, json(nullptr));
    }

    if (kind == "open") {
        // A link click: only from local pages of the window "main", as the
        // opener command those pages may call, and never faster than a person clicks.
        auto url = message.find("url");
        if (url == message.end() || !url->is_string()) return refuse();
        if (window_label_ != "main" || !page_is_local()) {
            log_warn("[opener] a link click from a page that may not open links was refused");
            return refuse();
        }
        if (!take_link_budget()) {
            return answer_now(reply, value, std::unexpected(std::string("too many links opened at once")));
        }
        auto pending = std::make_shared<InvokeReply>(
            host_, std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value)));
        open_externally(url->get<std::string>(), [pending](shell::CommandResult result) { pending->answer(result); });
        return;
    }

    refuse();
}

bool HostWebView::take_link_budget() {
    const auto now = std::chrono::steady_clock::now();
    link_budget_ = std::min(kLinkBurst, link_budget_ + kLinksPerSecond *
                                                           std::chrono::duration<double>(now - link_budget_at_).count());
    link_budget_at_ = now;
    if (link_budget_ < 1) {
        log_warn("[opener] link clicks came too fast; one was not opened");
        return false;
    }
    link_budget_ -= 1;
    return true;
}

void HostWebView::open_externally(const std::string& url, std::function<void(shell::CommandResult)> done) {
    shell::Invoke invoke;
    invoke.name = "plugin:opener|open_url";
    invoke.payload = json{{"url", url}};
    invoke.window = window_label_;
    invoke.webview = label_;
    invoke.url = page_url_;
    invoke.local = true;
    invoke.resolve = std::move(done);
    host_.route_invoke(std::move(invoke));
}

void HostWebView::open_popup(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string url = uri ? uri : "";
    const bool web = g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0 || g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0;
    if (!web) return;
    // Only a person's click may open the browser, and only from the program's own pages of
    // the main window (for example the documentation site in the docs page's frame).
    if (window_label_ != "main" || !page_is_local() || !webkit_navigation_action_is_user_gesture(action)) {
        log_warn("[opener] a new window was refused");
        return;
    }
    if (!take_link_budget()) return;
    open_externally(url, [](shell::CommandResult result) {
        if (!result) log_warn("[opener] a new window's address was not opened: " + result.error());
    });
}

GtkWidget* HostWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    // The program never opens web windows of its own.
    static_cast<HostWebView*>(self)->open_popup(action);
    return nullptr;
}

void HostWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* me = static_cast<HostWebView*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: its origin is now the page's, and it starts with no listeners.
        const char* uri = webkit_web_view_get_uri(view);
        me->page_url_ = uri ? uri : "";
        me->listeners_.clear();
        // A tooltip of the page left behind would stay up until the pointer
        // moves onto something else; the new document starts without one.
        gtk_widget_set_has_tooltip(GTK_WIDGET(view), FALSE);
        gtk_widget_trigger_tooltip_query(GTK_WIDGET(view));
    }
}

void HostWebView::on_uri_changed(GObject*, GParamSpec*, gpointer self) {
    auto* me = static_cast<HostWebView*>(self);
    // While a load is in flight the URI may already name the next document, whose
    // page is not showing yet; only same-document navigations update the URL here.
    if (webkit_web_view_is_loading(me->view_.get())) return;
    const char* uri = webkit_web_view_get_uri(me->view_.get());
    if (!uri) return;
    std::string next(uri);
    if (!me->page_url_.empty() && origin_of(next) == origin_of(me->page_url_))
        me->page_url_ = std::move(next);
}

gboolean HostWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
    // The program never opens web windows of its own.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        static_cast<HostWebView*>(self)->open_popup(webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!static_cast<HostWebView*>(self)->guarded_) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // A guarded view stays on web pages: no file:, data:, application or other
        // scheme (empty frames inside a page stay possible).
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        const std::string_view text = uri ? uri : "";
        const bool web = (text.size() > 7 && (g_ascii_strncasecmp(uri, "http://", 7) == 0 ||
                                              g_ascii_strncasecmp(uri, "https://", 8) == 0)) ||
                         text == "about:blank" || text == "about:srcdoc";
        if (!web) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What it cannot show would become a download.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean HostWebView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void HostWebView::on_close(WebKitWebView*, gpointer self) {
    auto* me = static_cast<HostWebView*>(self);
    if (auto* window = me->host_.window(me->window_label_)) window->request_close();
}

gboolean HostWebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                gpointer self) {
    auto* me = static_cast<HostWebView*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was terminated";
    log_error("[webview] the web process of web view " + me->label_ + " " + why);
    me->heartbeat_pending_ = false;
    // A hidden, guarded view belongs to a job that notices the loss itself.
    if (!me->guarded_) me->reload_after_loss();
    return FALSE;
}

void HostWebView::reload_after_loss() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(reloads_, [&](auto at) { return now - at > kReloadWindow; });
    if (page_url_.empty() || reloads_.size() >= kReloadsPerWindow) {
        log_error("[webview] web view " + label_ + " is left blank: its page lost its web process " +
                  std::to_string(reloads_.size()) + " times within a minute");
        return;
    }
    reloads_.push_back(now);
    log_warn("[webview] loading the page of web view " + label_ + " again in a new web process");
    webkit_web_view_load_uri(view_.get(), page_url_.c_str());
}

gboolean HostWebView::on_heartbeat(gpointer self) {
    auto* me = static_cast<HostWebView*>(self);
    if (me->heartbeat_pending_) {
        const auto silent = std::chrono::steady_clock::now() - me->heartbeat_sent_;
        if (silent < std::chrono::milliseconds(unresponsive_limit_ms())) return G_SOURCE_CONTINUE;
        log_error("[webview] the web process of web view " + me->label_ + " has not answered for " +
                  std::to_string(unresponsive_limit_ms() / 1000) + " s; restarting it");
        me->heartbeat_pending_ = false;
        if (me->heartbeat_cancel_) g_cancellable_cancel(me->heartbeat_cancel_.get());
        // Emits web-process-terminated, which loads the page again.
        webkit_web_view_terminate_web_process(me->view_.get());
        return G_SOURCE_CONTINUE;
    }
    me->heartbeat_pending_ = true;
    me->heartbeat_sent_ = std::chrono::steady_clock::now();
    me->heartbeat_cancel_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    webkit_web_view_evaluate_javascript(me->view_.get(), "0", 1, nullptr, nullptr, me->heartbeat_cancel_.get(),
                                        on_heartbeat_answer, me);
    return G_SOURCE_CONTINUE;
}

void HostWebView::on_heartbeat_answer(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    // A cancelled probe may belong to a view that is gone.
    if (cancelled) return;
    // Any answer, a script error too (a page between documents), means the process runs.
    static_cast<HostWebView*>(self)->heartbeat_pending_ = false;
}

}  // namespace tolva::host::gtk
