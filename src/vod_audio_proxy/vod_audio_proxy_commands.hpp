// The film remux proxy's three commands bound to the shell's command table,
// and its managed state with the exit shutdown.
#pragma once

namespace tolva::shell {
class App;
struct AppAssembly;
}  // namespace tolva::shell

namespace tolva::vod_audio_proxy {

void add_vod_audio_proxy_state(shell::AppAssembly& assembly);
void bind_vod_audio_proxy_commands(shell::App& app);

}  // namespace tolva::vod_audio_proxy
