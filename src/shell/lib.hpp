// Start-up and shutdown of the program, shared by the desktop host and the
// headless tolva-bridge: the same states, the same dispatcher, the same exit steps.
#pragma once

#include "shell/app.hpp"
#include "shell/desktop_window.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace tolva::shell {

// Builds the runtime and the App and registers the managed states in their
// fixed order. The host must outlive the App.
std::unique_ptr<App> create_app(HostControl* host);

// The one-time set-up, run on the main thread once the host's windows exist.
// `main_window` is null when there is no window (the headless bridge).
// Returns an error text that the host treats as fatal.
std::expected<void, std::string> setup_app(App& app, DesktopWindow* main_window);

// The exit steps, run on the main thread on the host's exit event.
void on_exit_event(App& app);

}  // namespace tolva::shell
