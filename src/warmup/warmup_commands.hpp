// The warm-up downloader's place in the program: its managed state, its five
// commands and the staging sweep that ends the one-time set-up.
#pragma once

namespace tolva::shell {
class App;
struct AppAssembly;
}  // namespace tolva::shell

namespace tolva::warmup {

// Registers WarmupState (no current job) in its slot of the start-up order
// and the start-up sweep of the staging folder.
void add_warmup_state(shell::AppAssembly& assembly);

// Binds warmup_start, warmup_status, warmup_cancel, warmup_ack and warmup_read_staged.
void bind_warmup_commands(shell::App& app);

}  // namespace tolva::warmup
