// The command dispatcher: matches an invoke's name against the command table,
// reads the command's parameters in declaration order, runs the bound body on
// the command's path and answers the invoke once.
#pragma once

#include "shell/command.hpp"

#include <string>
#include <string_view>

namespace tolva::shell {

class App;

// Handled (true): the invoke was taken and will be answered exactly once, now
// (loop path) or later from a runtime task (task paths). Not handled (false):
// no command of that name has a body; the invoke is left as it was, so the
// caller answers it "Command {name} not found".
bool dispatch_command(App& app, Invoke&& invoke);

// The host texts of a failed parameter read.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view command);

}  // namespace tolva::shell
