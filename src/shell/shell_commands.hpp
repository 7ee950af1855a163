// The bodies of the commands the shell answers itself.
#pragma once

namespace tolva::shell {

class App;

// Binds set_close_to_tray, sandbox_runtime, compositing_state, compositing_set
// and resolve_explorer_path.
void bind_shell_command_bodies(App& app);

}  // namespace tolva::shell
