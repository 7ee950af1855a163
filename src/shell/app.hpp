// The application handle that commands, sinks and handlers receive. Feature
// modules see the program only through this: the runtime, the managed states,
// the event path and the host controls. No GTK or WebKit here.
#pragma once

#include "shell/events.hpp"
#include "shell/runtime.hpp"
#include "shell/state_registry.hpp"

#include <functional>
#include <memory>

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
};

class App {
public:
    App(std::shared_ptr<Runtime> runtime, HostControl* host);

    Runtime& runtime() { return *runtime_; }
    StateRegistry& states() { return states_; }
    EventHub& events() { return events_; }
    HostControl& host() { return *host_; }

    // Shorthand for events().emit.
    void emit(std::string_view name, const nlohmann::json& payload) noexcept { events_.emit(name, payload); }

private:
    std::shared_ptr<Runtime> runtime_;
    HostControl* host_;
    StateRegistry states_;
    EventHub events_;
};

}  // namespace tolva::shell
