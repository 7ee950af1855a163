// The application level: which command bodies and managed states this build
// has. Feature modules depend on the shell; this file is where they meet it.
#pragma once

#include "shell/lib.hpp"

namespace tolva {

// Binds every command body of this build. A command without a body answers
// "Command {name} not found".
void bind_command_bodies(shell::App& app);

// The pieces create_app needs: the states, the bodies and the staging sweep.
// The host adds its late plugins (AppAssembly::add_late_plugins) itself.
shell::AppAssembly app_assembly();

}  // namespace tolva
