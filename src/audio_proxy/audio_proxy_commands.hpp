// The live audio proxy's three commands bound to the shell's command table,
// its managed state with the exit shutdown, and the event emitter the film
// proxy's commands share.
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

// Events of a proxy go to every page through the application.
inline EventEmitter emitter_of(shell::App& app) {
    shell::App* a = &app;
    return [a](std::string_view name, const json& payload) { a->emit(name, payload); };
}

}  // namespace tolva::audio_proxy
