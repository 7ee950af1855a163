// The proxy's place in the program: its managed state and its three commands.
#pragma once

namespace tolva::shell {
class App;
struct AppAssembly;
}  // namespace tolva::shell

namespace tolva::vod_proxy {

// Registers VodProxyState in its slot of the start-up order.
void add_vod_proxy_state(shell::AppAssembly& assembly);

// Binds register_vod_proxy, register_vod_proxy_file and unregister_vod_proxy.
void bind_vod_proxy_commands(shell::App& app);

}  // namespace tolva::vod_proxy
