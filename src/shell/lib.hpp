// Start-up and shutdown of the program, shared by the desktop host and the
// headless tolva-bridge: the same states, the same dispatcher, the same exit steps.
#pragma once

#include "shell/app.hpp"
#include "shell/desktop_window.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolva::shell {

// What the application level adds to the shell at start-up. The shell keeps
// the orders; the pieces come from the feature modules.
struct AppAssembly {
    // Builds one state and registers it with App::manage under its id (with
    // its exit shutdown, if it has one). An empty entry: not in this build.
    // Fill entries through add_state, which keeps the type with the slot.
    std::array<std::function<void(App&)>, state_id_count> make_state;

    // Puts the state of type T in the slot `id`: `make` builds it at its turn
    // in the start-up order; `on_exit`, when given, is its exit shutdown.
    // Bodies then read it with args.state<T>(id) (managed_state.hpp).
    template <class T>
    void add_state(StateId id, std::function<std::shared_ptr<T>(App&)> make,
                   std::function<void(T&)> on_exit = {}) {
        make_state[static_cast<std::size_t>(id)] = [id, make = std::move(make),
                                                    on_exit = std::move(on_exit)](App& app) {
            std::shared_ptr<T> state = make(app);
            std::function<void(App&)> exit_step;
            if (on_exit) exit_step = [state, on_exit](App&) { on_exit(*state); };
            app.manage<T>(id, std::move(state), std::move(exit_step));
        };
    }
    bool has_state(StateId id) const { return static_cast<bool>(make_state[static_cast<std::size_t>(id)]); }

    // The host plugins that come after the first two states: log, sandbox
    // bootstrap, window state, updater, process. Logging starts here.
    std::function<void(App&)> add_late_plugins;
    // Binds the command bodies (commands.cpp).
    std::function<void(App&)> bind_bodies;
    // Clears stale warm-up staging folders; last step of set-up.
    std::function<void(App&)> sweep_warmup_staging;
};

// Builds the runtime and the App, registers the managed states in their fixed
// order around the late plugins, then binds the command bodies. The host must
// outlive the App.
std::unique_ptr<App> create_app(HostControl* host, AppAssembly assembly = {});

// The one-time set-up, run on the main thread once the host's windows exist.
// `main_window` is null when there is no window (the headless bridge).
// Returns an error text that the host treats as fatal.
std::expected<void, std::string> setup_app(App& app, DesktopWindow* main_window);

// The exit steps: the live and the film audio proxies' shutdowns, then the
// receiver's, each logged; none waits for anything.
void on_exit_event(App& app);

// The run events the host reports to the shell.
enum class RunEvent { ready, exit };

// The run-event callback, called by the host on the main thread after its
// plugins saw the event. Only the exit event does something (the exit steps);
// it never keeps the process alive.
void on_run_event(App& app, RunEvent event);

}  // namespace tolva::shell
