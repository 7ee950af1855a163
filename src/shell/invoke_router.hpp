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

// Returns the refusal text when the caller may not invoke the command.
using PermissionCheck = std::function<std::optional<std::string>(const Invoke&)>;

// Until the permission tables are wired in: only the window "main" on a page
// of the application origin may call anything; every other caller is refused
// with "Command {name} not allowed by ACL".
std::optional<std::string> provisional_permission_check(const Invoke& invoke);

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
