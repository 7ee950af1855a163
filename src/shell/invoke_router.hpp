// The one path every invoke takes, in both hosts: the permission check, then
// the host plugins ("plugin:" names), then the command dispatcher. Every
// invoke is answered exactly once.
#pragma once

#include "shell/command.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolva::shell {

class App;

// Returns the refusal text when the caller may not invoke the command. With
// no check installed (App::set_permission_check) every invoke is refused with
// "Command {name} not allowed by ACL": permissions fail closed.
using PermissionCheck = std::function<std::optional<std::string>(const Invoke&)>;

// A host plugin command ("plugin:group|command"). The handler owns the invoke
// and must answer it.
using PluginHandler = std::function<void(App&, Invoke&&)>;

class PluginTable {
public:
    // A second handler for one name replaces the first.
    void add(std::string name, PluginHandler handler);
    // A copy of the handler, or an empty function.
    PluginHandler find(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PluginHandler> handlers_;
};

// Checks, routes and answers one invoke. Called on the main thread.
void route_invoke(App& app, Invoke invoke);

}  // namespace tolva::shell
