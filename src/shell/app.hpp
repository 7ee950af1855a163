// The application handle that commands, sinks and handlers receive. Feature
// modules see the program only through this: the runtime, the managed states,
// the event path and the host controls. No GTK or WebKit here.
#pragma once

#include "shell/command_body.hpp"
#include "shell/desktop_window.hpp"
#include "shell/events.hpp"
#include "shell/hidden_view.hpp"
#include "shell/invoke_router.hpp"
#include "shell/managed_state.hpp"
#include "shell/runtime.hpp"
#include "shell/state_registry.hpp"
#include "shell/store_paths.hpp"
#include "shell/tray.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace tolva::shell {

// What the web-view host (the GTK host, or the headless bridge) provides.
class HostControl {
public:
    virtual ~HostControl() = default;
    // Runs f on the main (event-loop) thread, soon; safe from any thread.
    virtual void run_on_main(std::function<void()> f) = 0;
    // Asks the host to exit with the code (the exit sequence follows).
    virtual void exit(int code) = 0;
    // Asks the host to exit and start the executable again.
    virtual void restart() = 0;
    // The folder of the log files, or why it cannot be resolved.
    virtual std::expected<std::filesystem::path, std::string> log_dir() { return shell::log_dir(); }
    // The window with this label, or null (the headless bridge has none).
    virtual DesktopWindow* find_window(std::string_view) { return nullptr; }
    // Builds the tray icon with its menu. An error means the menu or the image
    // could not be made (set-up fails); an icon the desktop did not take is
    // reported in the result.
    virtual std::expected<TrayBuild, std::string> build_tray(TraySpec) {
        return TrayBuild{false, "no tray support in this build"};
    }
    // Opens a web view that is never shown (hidden_view.hpp). A view with the
    // same label is destroyed first, so the label is free when this returns.
    // Safe from any thread; returns once the view exists or could not be made.
    virtual HiddenViewResult open_hidden_view(const HiddenViewSpec&) {
        return std::unexpected(std::string("this host shows no web views"));
    }
    // Asks to close the hidden view with this label; carried out later on the
    // main thread. Without such a view nothing happens.
    virtual void close_hidden_view(std::string_view) {}
};

class App {
public:
    App(std::shared_ptr<Runtime> runtime, HostControl* host);

    Runtime& runtime() { return *runtime_; }
    StateRegistry& states() { return states_; }
    EventHub& events() { return events_; }
    HostControl& host() { return *host_; }
    CommandBodies& bodies() { return bodies_; }
    PluginTable& plugins() { return plugins_; }

    // Shorthand for events().emit.
    void emit(std::string_view name, const nlohmann::json& payload) noexcept { events_.emit(name, payload); }

    // Registers a managed state under its type and its id (see managed_state.hpp
    // for the usual path through AppAssembly::add_state). `on_exit` is the
    // state's exit shutdown, if it has one (run by on_exit_event in its order).
    // Registering one type twice is a programming error (logic_error).
    template <class T>
    void manage(StateId id, std::shared_ptr<T> value, std::function<void(App&)> on_exit = {}) {
        states_.manage<T>(value);
        std::lock_guard lock(managed_mutex_);
        auto& slot = managed_[static_cast<std::size_t>(id)];
        slot.state = StateRef::of(std::move(value));
        slot.on_exit = std::move(on_exit);
    }
    // What is registered under the id (empty when nothing is).
    StateRef managed(StateId id) const;
    // The state under the id as T; null when none is registered. Throws
    // StateTypeError when the slot holds another type.
    template <class T>
    std::shared_ptr<T> managed_as(StateId id) const {
        return managed(id).as<T>(id, "App::managed_as");
    }
    // Runs the exit shutdown of the state under the id, when both exist.
    void shut_down_state(StateId id);

    // The check every invoke passes first (route_invoke). Until one is set,
    // every invoke is refused.
    void set_permission_check(PermissionCheck check);
    PermissionCheck permission_check() const;

    // Clears stale warm-up staging folders; called by setup_app.
    void set_staging_sweep(std::function<void(App&)> sweep) { staging_sweep_ = std::move(sweep); }
    void sweep_staging() {
        if (staging_sweep_) staging_sweep_(*this);
    }

private:
    struct Managed {
        StateRef state;
        std::function<void(App&)> on_exit;
    };

    std::shared_ptr<Runtime> runtime_;
    HostControl* host_;
    StateRegistry states_;
    EventHub events_;
    CommandBodies bodies_;
    PluginTable plugins_;
    mutable std::mutex managed_mutex_;
    std::array<Managed, state_id_count> managed_;
    PermissionCheck permission_check_;
    std::function<void(App&)> staging_sweep_;
};

}  // namespace tolva::shell
