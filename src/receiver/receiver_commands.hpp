// The receiver's place in the program: ReceiverState in its slot (exit step
// shutdown_receiver) and the bodies of the receiver commands.
#pragma once

#include "receiver/receiver_state.hpp"

namespace tolva::shell {
class App;
struct AppAssembly;
}  // namespace tolva::shell

namespace tolva::receiver {

// Stops a running server (its sockets close) and withdraws the announcement.
void shutdown_receiver(ReceiverState& state);

void add_receiver_state(shell::AppAssembly& assembly);
void bind_receiver_commands(shell::App& app);

}  // namespace tolva::receiver
