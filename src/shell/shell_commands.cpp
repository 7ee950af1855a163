/*
 * Attaches the shell's own command bodies to app.bodies(), two written here and the others through
 * the compositing and explorer-path binders.
 */
#include "shell/shell_commands.hpp"

#include "shell/app.hpp"
#include "shell/close_to_tray.hpp"
#include "shell/compositing.hpp"
#include "shell/explorer_path.hpp"

namespace tolva::shell {

void bind_shell_command_bodies(App& app) {
    app.bodies().bind("set_close_to_tray", [](CommandArgs& args) -> CommandResult {
        bool enabled = args.get<bool>("enabled");
        // The relaxed store changes the flag atomically but publishes no other writes with it.
        args.state<CloseToTrayFlag>(StateId::close_to_tray)
            ->enabled->store(enabled, std::memory_order_relaxed);
        return nullptr;
    });
    // This platform has no packaging sandbox.
    app.bodies().bind("sandbox_runtime", [](CommandArgs&) -> CommandResult { return nullptr; });
    bind_compositing_bodies(app);
    bind_explorer_path_body(app);
}

}  // namespace tolva::shell
