#include "commands.hpp"

#include "desktop/desktop_commands.hpp"
#include "external_player/player_commands.hpp"
#include "host/plugins/common/host_plugins.hpp"
#include "manifest/permissions.hpp"
#include "audio_proxy/audio_proxy_commands.hpp"
#include "vod_audio_proxy/vod_audio_proxy_commands.hpp"
#include "receiver/receiver_commands.hpp"
#include "shell/feature_states.hpp"
#include "shell/shell_commands.hpp"
#include "sniffer/sniffer_commands.hpp"
#include "vod_proxy/vod_commands.hpp"
#include "warmup/warmup_commands.hpp"

namespace tolva {

void bind_command_bodies(shell::App& app) {
    // Every invoke, in the program and in tolva-bridge, is checked against the
    // compiled permission table before a plugin or the dispatcher sees it.
    app.set_permission_check([](const shell::Invoke& i) {
        return manifest::check_invoke_permission(i.name, i.window, i.webview, i.local, i.url);
    });
    shell::bind_shell_command_bodies(app);
    // The host plugins that need no window system (store, credentials, fs, http, log …).
    host::plugins::add_host_plugins(app);
    // Each subsystem binds its commands here as it lands.
    vod_proxy::bind_vod_proxy_commands(app);
    warmup::bind_warmup_commands(app);
    external_player::bind_external_player_commands(app);
    audio_proxy::bind_audio_proxy_commands(app);
    vod_audio_proxy::bind_vod_audio_proxy_commands(app);
    desktop::bind_desktop_commands(app);
    receiver::bind_receiver_commands(app);
    sniffer::bind_sniffer_commands(app);
}

shell::AppAssembly app_assembly() {
    shell::AppAssembly a;
    // Each subsystem adds its state here as it lands, e.g.
    // a.add_state<WarmupState>(StateId::warmup, [](App& app) { return std::make_shared<WarmupState>(...); });
    vod_proxy::add_vod_proxy_state(a);
    warmup::add_warmup_state(a);
    external_player::add_external_player_state(a);
    audio_proxy::add_audio_proxy_state(a);
    vod_audio_proxy::add_vod_audio_proxy_state(a);
    desktop::add_desktop_states(a);
    receiver::add_receiver_state(a);
    sniffer::add_sniffer_state(a);
    a.bind_bodies = bind_command_bodies;
    // Subsystems not in this build yet keep their slot with the shell's state.
    shell::fill_missing_states(a);
    return a;
}

}  // namespace tolva
