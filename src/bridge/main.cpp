// tolva-bridge: the program's command path without GTK, driven by JSON lines.
//
// Each stdin line is one request:
//   {"id":1,"cmd":"warmup_status","args":{},"window":"main","origin":"local"}
// "window" defaults to "main", "webview" to the window, "origin" to "local";
// any other origin is the calling page's URL and makes the call remote.
// "args" defaults to {}; a string "args" is sent as a raw byte body (as a page
// posting bytes would), any other value as JSON.
// Each answer is one stdout line, {"id":1,"ok":<result>} or {"id":1,"err":"<text>"},
// and each emitted event one line {"event":"xt:…","payload":…}. A line that is
// not a request is answered {"id":<id or null>,"err":"…"}. At end of input the
// bridge waits for the pending commands, runs the exit steps and exits 0.
//
// Flags replace the built-in updater settings (a test feed and key):
//   --updater-endpoint=URL --updater-pubkey=TEXT --updater-ca=FILE
//   --updater-connect-to=HOST:PORT:ADDR:PORT (repeatable) --updater-timeout-ms=N
//   --appx-limit-ms=N (the codec extension installer's time limit)
#include "commands.hpp"
#include "desktop/hevc_extension.hpp"
#include "desktop/updater.hpp"
#include "shell/invoke_router.hpp"
#include "shell/logging.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using tolva::shell::App;
using tolva::shell::CommandResult;
using tolva::shell::Invoke;
using tolva::shell::RawBody;
using json = nlohmann::json;

// Whole lines to stdout, one writer at a time, flushed at once.
class LineWriter {
public:
    void write(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

std::string dump(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The main thread's event loop: posted functions run in order; the loop ends
// on exit(), or once input has ended and no command is pending.
class BridgeHost : public tolva::shell::HostControl {
public:
    void run_on_main(std::function<void()> f) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(f));
        cv_.notify_one();
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        if (!exit_requested_) exit_code_ = code;
        exit_requested_ = true;
        cv_.notify_one();
    }
    // No restart here: the bridge only ends.
    void restart() override { exit(0); }
    void command_started() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    void command_answered() {
        std::lock_guard lock(mutex_);
        --pending_;
        cv_.notify_one();
    }
    void input_ended() {
        std::lock_guard lock(mutex_);
        input_ended_ = true;
        cv_.notify_one();
    }

    int run() {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] {
                    return !queue_.empty() || exit_requested_ || (input_ended_ && pending_ == 0);
                });
                if (queue_.empty()) return exit_code_;
                f = std::move(queue_.front());
                queue_.pop_front();
            }
            f();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool exit_requested_ = false;
    bool input_ended_ = false;
    int exit_code_ = 0;
    long pending_ = 0;
};

void handle_line(App& app, BridgeHost& host, LineWriter& out, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;

    auto reject = [&](const json& id, const std::string& text) {
        out.write("{\"id\":" + dump(id) + ",\"err\":" + dump(json(text)) + "}");
    };
    json request;
    try {
        request = json::parse(line);
    } catch (const json::exception& e) {
        reject(nullptr, std::string("malformed request: ") + e.what());
        return;
    }
    if (!request.is_object()) {
        reject(nullptr, "malformed request: expected a JSON object");
        return;
    }
    json id = request.contains("id") ? request["id"] : json(nullptr);
    auto text_field = [&](const char* key, std::string fallback) -> std::optional<std::string> {
        auto it = request.find(key);
        if (it == request.end()) return fallback;
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto cmd = text_field("cmd", "");
    if (!cmd || !request.contains("cmd")) {
        reject(id, "malformed request: `cmd` must be a string");
        return;
    }
    auto window = text_field("window", "main");
    auto webview = window ? text_field("webview", *window) : std::nullopt;
    auto origin = text_field("origin", "local");
    if (!window || !webview || !origin) {
        reject(id, "malformed request: `window`, `webview` and `origin` must be strings");
        return;
    }

    Invoke invoke;
    invoke.name = std::move(*cmd);
    auto args = request.find("args");
    if (args == request.end())
        invoke.payload = json::object();
    else if (args->is_string())
        invoke.payload = RawBody{args->get<std::string>()};
    else
        invoke.payload = *args;
    invoke.window = std::move(*window);
    invoke.webview = std::move(*webview);
    invoke.local = *origin == "local";
    invoke.url = invoke.local ? std::string("tolva://localhost/") : std::move(*origin);
    invoke.resolve = [&host, &out, id](CommandResult result) {
        if (result)
            out.write("{\"id\":" + dump(id) + ",\"ok\":" + dump(*result) + "}");
        else
            out.write("{\"id\":" + dump(id) + ",\"err\":" + dump(json(result.error())) + "}");
        host.command_answered();
    };
    host.command_started();
    tolva::shell::route_invoke(app, std::move(invoke));
}

}  // namespace

// Applies the updater flags; false (with a message) for an unknown argument.
bool read_flags(int argc, char** argv) {
    auto& u = tolva::desktop::updater_settings();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](std::string_view flag) -> std::optional<std::string> {
            if (!a.starts_with(flag)) return std::nullopt;
            return a.substr(flag.size());
        };
        if (auto v = value("--updater-endpoint=")) u.endpoint = *v;
        else if (auto v = value("--updater-pubkey=")) u.pubkey = *v;
        else if (auto v = value("--updater-ca=")) u.ca_file = *v;
        else if (auto v = value("--updater-connect-to=")) u.connect_to.push_back(*v);
        else if (auto v = value("--updater-timeout-ms=")) u.timeout = std::chrono::milliseconds(std::stoll(*v));
        else if (auto v = value("--appx-limit-ms=")) tolva::desktop::appx_install_limit() = std::chrono::milliseconds(std::stoll(*v));
        else {
            std::fprintf(stderr, "tolva-bridge: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

int main(int argc, char** argv) {
    if (!read_flags(argc, argv)) return 2;
    // The reader thread may still be blocked on stdin when a command asks for
    // exit, so the host and writer live until the process ends.
    auto* host = new BridgeHost;
    auto* out = new LineWriter;

    auto assembly = tolva::app_assembly();
    assembly.add_late_plugins = [](App& app) {
        auto dir = app.host().log_dir();
        if (dir) (void)tolva::shell::init_logging(tolva::shell::make_log_settings(*dir));
    };
    std::unique_ptr<App> app = tolva::shell::create_app(host, std::move(assembly));
    app->events().set_deliver([out](const std::string& name, const std::string& payload) {
        out->write("{\"event\":" + dump(json(name)) + ",\"payload\":" + payload + "}");
    });

    if (auto setup = tolva::shell::setup_app(*app, nullptr); !setup) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
        return 101;
    }

    App* app_ptr = app.get();
    std::thread([host, out, app_ptr] {
        std::string line;
        while (std::getline(std::cin, line))
            host->run_on_main([app_ptr, host, out, l = std::move(line)]() mutable {
                handle_line(*app_ptr, *host, *out, std::move(l));
            });
        host->input_ended();
    }).detach();

    int code = host->run();
    tolva::shell::on_run_event(*app, tolva::shell::RunEvent::exit);
    app->runtime().stop();
    tolva::shell::shutdown_logging();
    std::fflush(stdout);
    // Leave without tearing down the App: the reader thread may still hold it.
    std::_Exit(code);
}
