// The live audio proxy's three commands bound to the shell's command table,
// and its managed state with the exit shutdown.
#pragma once

#include "audio_proxy/audio_proxy.hpp"
#include "shell/app.hpp"
#include "shell/blocking_task.hpp"
#include "shell/lib.hpp"

#include <string>
#include <utility>

namespace tolva::audio_proxy {

void add_audio_proxy_state(shell::AppAssembly& assembly);
void bind_audio_proxy_commands(shell::App& app);

}  // namespace tolva::audio_proxy
