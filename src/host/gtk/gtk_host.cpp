/*
 * Owns the WebKit context, the windows, the hidden web views and the tray, and runs the GTK main
 * loop they depend on. Requests for the application origin go through serve_app_request, which
 * answers from reply bodies, registered routes or, on a worker thread, the asset resolver. Work
 * for the main thread is queued with run_on_main, as events, exits and hidden-view requests from
 * other threads are. A host is made by create and then driven by run; begin_exit takes everything
 * down once and stops the loop.
 */
#include "host/gtk/gtk_host.hpp"

#include "host/gtk/hidden_view.hpp"
#include "host/gtk/host_log.hpp"
#include "host/gtk/host_web_view.hpp"
#include "host/gtk/host_window.hpp"
#include "host/gtk/page_scripts.hpp"
#include "host/gtk/tray_item.hpp"
#include "shell/identity.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <cstdlib>
#include <cstring>

namespace tolva::host::gtk {
namespace {

// An exception must not travel through GLib's C frames, so it ends here and the main loop goes on.
void run_posted(gpointer data) {
    auto* f = static_cast<std::function<void()>*>(data);
    try {
        (*f)();
    } catch (...) {
        log_error("[host] a task on the main thread threw");
    }
}

// Returning G_SOURCE_REMOVE makes the source fire once; GLib then calls delete_posted for the
// task.
gboolean run_posted_once(gpointer data) {
    run_posted(data);
    return G_SOURCE_REMOVE;
}

// Runs as the source's destroy notification, so a task is freed even when its source is destroyed
// without having run.
void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// Puts the program's own folder between base and leaf: "/home/u/.cache" and "webview" give a
// "webview" folder inside the program's folder under "/home/u/.cache". The folder is not created
// here.
std::string folder_under(const char* base, const char* leaf) {
    gchar* path = g_build_filename(base, "com.tolvaiptv.app", leaf, nullptr);
    std::string out(path);
    g_free(path);
    return out;
}

// The asset work of one tolva:// request, done on a worker thread.
struct AppRequest {
    // A reference of our own, released together with this record.
    WebKitURISchemeRequest* request;
    std::string path;
    const AssetResolver* assets;  // the host's; it lives until the process ends
    // Written by the worker and read on the main thread after the task has returned; empty means
    // that there is no asset to send.
    std::optional<AssetReply> reply;
};

}  // namespace

GtkHost::GtkHost(HostOptions options, AssetResolver assets)
    : options_(std::move(options)), assets_(std::move(assets)), main_thread_(std::this_thread::get_id()) {}

std::expected<std::unique_ptr<GtkHost>, std::string> GtkHost::create(HostOptions options,
                                                                     AssetResolver assets) {
    // The checking form reports a missing display to the caller, where gtk_init would end the
    // program.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open a display"));
    std::unique_ptr<GtkHost> host(new GtkHost(std::move(options), std::move(assets)));

    // Page storage lives in the program's own data folder, not in a shared one.
    std::string data_dir = folder_under(g_get_user_data_dir(), "webview");
    std::string cache_dir = folder_under(g_get_user_cache_dir(), "webview");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    host->context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);

    std::string scheme(kAppScheme);
    // The callback keeps a bare pointer to the host. It stays valid when the unique_ptr is moved
    // to the caller, because the host itself does not move.
    webkit_web_context_register_uri_scheme(
        host->context_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<GtkHost*>(self)->serve_app_request(request);
        },
        host.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(host->context_);
    // Secure makes WebKit treat the pages like https ones, so they do not count as insecure
    // content; CORS-enabled lets requests from other origins to this scheme take part in CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (host->options_.automation) {
        webkit_web_context_set_automation_allowed(host->context_, TRUE);
        g_signal_connect(host->context_, "automation-started", G_CALLBACK(on_automation_started), host.get());
    }
    return host;
}

// webviews_ holds bare pointers into the windows and hidden views, so it is emptied before they
// are destroyed. The context goes after the views that use it.
GtkHost::~GtkHost() {
    tray_.reset();
    webviews_.clear();
    hidden_.clear();
    windows_.clear();
    if (context_) {
        // Someone else may still hold the context after our reference is gone, so handlers that
        // carry this host are cut off first.
        g_signal_handlers_disconnect_by_data(context_, this);
        g_object_unref(context_);
    }
    if (loop_) g_main_loop_unref(loop_);
}

// The token is the part of the path after the reply-body prefix. A token that claim does not know
// ends the request with an error, so the page is not left waiting.
void GtkHost::serve_reply_body(WebKitURISchemeRequest* request, std::string_view token) {
    auto text = reply_bodies_.claim(token);
    if (!text) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such reply body");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish_with_text(request, std::move(*text));
}

// Answers with the text as UTF-8 that must not be cached. The string moves to the heap and GBytes
// gets a function that deletes it, so the text is not copied and lives as long as the stream reads
// it.
void finish_with_text(WebKitURISchemeRequest* request, std::string text) {
    auto* body = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", "text/plain; charset=utf-8");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The response takes over the headers, which is why they are not released below with the rest.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Tries three sources in order: reply bodies, then the first route whose prefix fits, then the
// assets. A route therefore hides an asset of the same path, and a reply body hides both.
void GtkHost::serve_app_request(WebKitURISchemeRequest* request) {
    // Only tolva://localhost/ is the application origin.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix(kAppOrigin);
    // The slash closes the host name; without it an address whose host merely begins with
    // "localhost" would match too.
    prefix += '/';
    if (!uri || !std::string_view(uri).starts_with(prefix)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an application page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path).starts_with(ReplyBodies::kPrefix)) {
        serve_reply_body(request, std::string_view(path).substr(ReplyBodies::kPrefix.size()));
        return;
    }
    for (const auto& [prefix, route] : routes_) {
        if (path && std::string_view(path).starts_with(prefix)) {
            // The route now has to finish the request.
            route(request, path);
            return;
        }
    }
    // This function returns before the answer exists, so the record takes its own reference to the
    // request. A missing path is looked up as "/".
    auto* work = new AppRequest{
        static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), path ? path : "/", &assets_, {}};

    // Decompressing runs off the main thread; WebKit is answered back on it.
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // GTask calls this back on the main context, where the task was made, so WebKit is not
            // touched from the worker.
            auto* work = static_cast<AppRequest*>(g_task_get_task_data(G_TASK(result)));
            if (work->reply) {
                // As in finish_with_text, the body changes owner without a copy, and GBytes
                // deletes it at the end.
                auto* body = new std::string(std::move(work->reply->body));
                GBytes* bytes = g_bytes_new_with_free_func(
                    body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                    body);
                GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                WebKitURISchemeResponse* response =
                    webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
                webkit_uri_scheme_response_set_content_type(response, work->reply->mime_type.c_str());
                // Also as a header, so fetch() callers read it from the response.
                SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                soup_message_headers_replace(headers, "Content-Type", work->reply->mime_type.c_str());
                // Without a policy the header is left out rather than sent empty.
                if (!work->reply->content_policy.empty())
                    soup_message_headers_replace(headers, "Content-Security-Policy",
                                                 work->reply->content_policy.c_str());
                webkit_uri_scheme_response_set_http_headers(response, headers);
                webkit_uri_scheme_response_set_status(response, 200, "OK");
                webkit_uri_scheme_request_finish_with_response(work->request, response);
                g_object_unref(response);
                g_object_unref(stream);
                g_bytes_unref(bytes);
            } else {
                // Also reached when the resolver threw or none was set, since both leave the reply
                // empty.
                log_error("[assets] no asset for " + work->path);
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
                webkit_uri_scheme_request_finish_error(work->request, error);
                g_error_free(error);
            }
        },
        nullptr);
    // The task owns the record and frees it when the task itself goes, so it is there for both the
    // worker and the callback.
    g_task_set_task_data(task, work, [](gpointer p) {
        auto* work = static_cast<AppRequest*>(p);
        g_object_unref(work->request);
        delete work;
    });
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* work = static_cast<AppRequest*>(data);
        try {
            // An empty std::function would throw when called; skipping it leaves the reply empty,
            // which is answered as not found.
            if (*work->assets) work->reply = (*work->assets)(work->path);
        } catch (...) {
            work->reply.reset();
        }
        // The value is not looked at; returning only triggers the callback, which judges by the
        // reply.
        g_task_return_boolean(task, TRUE);
    });
    // The running task keeps itself alive until its callback is done.
    g_object_unref(task);
}

// Names the program to the automation client and connects the handler that hands out the web view
// when the session asks for one.
void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tolva-iptv");
    webkit_application_info_set_version(info, shell::kVersionNumbers.major, shell::kVersionNumbers.minor,
                                        shell::kVersionNumbers.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* GtkHost::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
    // The session drives the main window's web view; the program opens no other.
    auto* host = static_cast<GtkHost*>(self);
    HostWebView* main = host->webview("main");
    // Null until the main window has been created, and again after it is gone.
    return main ? main->view() : nullptr;
}

// Registers the window under its label twice: windows_ owns it, webviews_ only points at the view
// inside it. The returned reference is good until the window is destroyed.
HostWindow& GtkHost::create_window(const WindowSpec& spec) {
    auto window = std::make_unique<HostWindow>(*this, spec);
    HostWindow& ref = *window;
    webviews_[spec.label] = &ref.webview();
    windows_[spec.label] = std::move(window);
    return ref;
}

HostWindow* GtkHost::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

HostWebView* GtkHost::webview(std::string_view label) {
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : it->second;
}

void GtkHost::window_destroyed(HostWindow* window) {
    auto it = windows_.find(window->label());
    // The pointer is compared as well as the label, so a late report from an old window cannot
    // remove a new one with the same label.
    if (it == windows_.end() || it->second.get() != window) return;
    webviews_.erase(window->label());
    // Freed after the destroy signal has finished with it.
    std::shared_ptr<HostWindow> doomed(std::move(it->second));
    windows_.erase(it);
    // The empty task exists only to hold the window; it is freed when the loop has run the task.
    // std::function must be copyable, hence a shared_ptr.
    run_on_main([doomed] {});
    // Closing the last window ends the program with code 0. Hidden views do not keep it running.
    if (windows_.empty() && !exiting_) begin_exit(0, false);
}

// With no handler set, the caller still gets an error, provided it gave a resolve function.
void GtkHost::route_invoke(shell::Invoke invoke) {
    if (invoke_handler_) {
        invoke_handler_(std::move(invoke));
    } else if (invoke.resolve) {
        invoke.resolve(std::unexpected("Command " + invoke.name + " not found"));
    }
}

// A failure is only logged; the caller is not told.
void GtkHost::open_external(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // The address itself may carry credentials: only its scheme is logged.
        auto colon = url.find(':');
        log_warn(
            "[opener] no handler opened a " + url.substr(0, colon) + " link: " +
            (error ? std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) : ""));
        if (error) g_error_free(error);
    }
}

// May be called from any thread: the walk over webviews_ is queued for the main thread, and the
// closure holds its own copy of the name and shares the script.
void GtkHost::deliver_event(const std::string& name, const std::string& payload_json) {
    // The script is built once, on the emitting thread, for every web view.
    auto script = std::make_shared<const std::string>(event_dispatch_script(name, payload_json));
    run_on_main([this, name, script] {
        for (auto& [label, view] : webviews_) view->deliver(name, *script);
    });
}

void GtkHost::run_on_main(std::function<void()> f) {
    // Always queued, also from the main thread, so a caller holding a lock is
    // never re-entered.
    auto* task = new std::function<void()>(std::move(f));
    GSource* source = g_idle_source_new();
    // Idle sources normally rank below redraws; at default priority a busy window does not hold
    // the task back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted_once, task, delete_posted);
    g_source_attach(source, g_main_context_default());
    // Attaching gave the main context its own reference.
    g_source_unref(source);
}

// on_ready is queued, so it runs once the loop is turning. If the exit has already begun the loop
// is not entered, because the quit that would end it has already passed.
int GtkHost::run(std::function<void()> on_ready) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (on_ready) run_on_main(std::move(on_ready));
    if (!exiting_) g_main_loop_run(loop_);
    return exit_code_;
}

// Returns at once; the teardown happens later on the main thread.
void GtkHost::exit(int code) {
    run_on_main([this, code] { begin_exit(code, false); });
}

// Only records the wish for a restart and leaves the loop; no new program is started at this
// point.
void GtkHost::restart() {
    run_on_main([this] { begin_exit(0, true); });
}

// Gives the path only and does not create the folder.
std::expected<std::filesystem::path, std::string> GtkHost::log_dir() {
    const char* data = g_get_user_data_dir();
    if (!data || !*data) return std::unexpected(std::string("no user data folder"));
    return std::filesystem::path(data) / "com.tolvaiptv.app" / "logs";
}

shell::DesktopWindow* GtkHost::find_window(std::string_view label) {
    return window(label);
}

std::expected<shell::TrayBuild, std::string> GtkHost::build_tray(shell::TraySpec spec) {
    // Uses the icon bytes kept by set_icon_image, so that has to be called first for the tray to
    // get them.
    auto item = TrayItem::create(std::move(spec), icon_png_);
    if (!item) return std::unexpected(std::move(item.error()));
    // Failing to publish is not an error of this call: the result says false and gives the reason,
    // the new item is dropped and an earlier tray stays in place.
    if (auto published = (*item)->publish(); !published) return shell::TrayBuild{false, published.error()};
    tray_ = std::move(*item);
    return shell::TrayBuild{true, {}};
}

shell::HiddenViewResult GtkHost::open_hidden_view(const shell::HiddenViewSpec& spec) {
    // Waiting on the main thread for a task queued to that same thread would never end, so the
    // work is done directly.
    if (on_main_thread()) return open_hidden_view_here(spec);
    auto done = std::make_shared<std::promise<shell::HiddenViewResult>>();
    auto answer = done->get_future();
    // The closure copies the spec and shares the promise, because it may still run after the
    // caller has given up waiting.
    run_on_main([this, spec, done] {
        try {
            done->set_value(open_hidden_view_here(spec));
        } catch (...) {
            // Without this the caller would wait out the full 20 seconds and blame the main loop.
            done->set_value(std::unexpected(std::string("the web view could not be created")));
        }
    });
    // A main loop that has stopped (the program is exiting) never answers.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return std::unexpected(std::string("the main loop did not answer"));
    try {
        return answer.get();
    } catch (...) {
        return std::unexpected(std::string("the main loop dropped the request"));
    }
}

shell::HiddenViewResult GtkHost::open_hidden_view_here(const shell::HiddenViewSpec& spec) {
    if (exiting_) return std::unexpected(std::string("the program is exiting"));
    // webviews_ has one entry per label, so a hidden view named like a window would push out the
    // window's entry. A label used by another hidden view is fine: that view is replaced.
    if (spec.label.empty() || windows_.contains(spec.label))
        return std::unexpected("a window is labelled " + spec.label);
    // The old view goes first, so the label is free for the new one.
    close_hidden_view_here(spec.label);
    // Built before it is registered, so an exception here leaves no entry behind.
    auto view = std::make_unique<HiddenView>(*this, spec);
    webviews_[spec.label] = &view->webview();
    hidden_[spec.label] = std::move(view);
    return {};
}

void GtkHost::close_hidden_view(std::string_view label) {
    // The view's text may be gone when the task runs, so the label is copied into a string.
    run_on_main([this, label = std::string(label)] { close_hidden_view_here(label); });
}

void GtkHost::close_hidden_view_here(std::string_view label) {
    auto it = hidden_.find(label);
    if (it == hidden_.end()) return;
    webviews_.erase(it->first);
    // Taken out of the map before it is destroyed, so nothing that runs during its destruction
    // finds it by label.
    std::unique_ptr<HiddenView> doomed = std::move(it->second);
    hidden_.erase(it);
    doomed.reset();
}

void GtkHost::set_icon_image(std::span<const unsigned char> png) {
    // Kept even when the image cannot be decoded below, since build_tray passes the raw bytes on.
    icon_png_.assign(png.begin(), png.end());
    auto image = decode_png(png);
    if (!image) {
        log_warn("[window] no window icon: " + image.error());
        return;
    }
    gtk_window_set_default_icon(image->get());
}

// Only the first call counts: after an exit with code 2, a later call with code 0 changes neither
// the code nor the restart flag.
void GtkHost::begin_exit(int code, bool restart) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    restart_ = restart;
    // Runs while windows and web views still exist. If it throws, the teardown goes on, or the
    // loop would never be left.
    if (exit_handler_) {
        try {
            exit_handler_();
        } catch (...) {
            log_error("[host] the exit steps threw");
        }
    }
    // Tear down web views and windows and the tray, then leave the loop.
    webviews_.clear();
    hidden_.clear();
    // Moved to a local map first: a window that reports its destruction through window_destroyed
    // then finds windows_ empty, and the map being cleared is not changed underneath.
    auto windows = std::move(windows_);
    windows_.clear();
    windows.clear();
    tray_.reset();
    // There is no loop yet when the exit comes before run, which then sees exiting_ and returns.
    if (loop_) g_main_loop_quit(loop_);
}

// Replaces the running program with a fresh start of itself and returns only if that fails. The
// pointers refer into argv, so its strings must stay unchanged until execv.
void reexec_self(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    args.push_back(nullptr);
    // An AppImage runs from a mount of the old image: after an in-place
    // update the new program is the file $APPIMAGE names.
    const char* image = std::getenv("APPIMAGE");
    // Only an absolute path is tried. If execv fails here it returns, and the running executable
    // is tried next.
    if (image && image[0] == '/') execv(image, args.data());
    execv("/proc/self/exe", args.data());
    log_error(std::string("[host] restart failed: ") + std::strerror(errno));
}

}  // namespace tolva::host::gtk
