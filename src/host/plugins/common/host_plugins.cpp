/*
 * Builds the state that the plugins share and registers their commands with the App.
 * add_host_plugins creates the stores, the fetch engine and the credential store, puts the state
 * into the App's registry by type, and hands the same pointer to each plugin. plugin_state finds
 * it there again, and asset_base goes through it to start the asset server late.
 */
#include "host/plugins/common/host_plugins.hpp"

#include "host/plugins/common/asset_server.hpp"
#include "host/plugins/common/core_plugins.hpp"
#include "host/plugins/common/credentials.hpp"
#include "host/plugins/common/file_system.hpp"
#include "host/plugins/common/http_fetch.hpp"
#include "host/plugins/common/store.hpp"
#include "shell/store_paths.hpp"

namespace tolva::host::plugins {

manifest::ScopeVariables scope_variables() {
    // A folder lookup that fails becomes an empty path here, so one missing folder does not stop
    // the others from being filled in.
    auto get = [](shell::FolderResult r) { return r ? *r : std::filesystem::path(); };
    manifest::ScopeVariables v;
    v.app_data = get(shell::app_data_dir());
    v.app_local_data = get(shell::local_data_dir());
    v.app_log = get(shell::log_dir());
    v.download = get(shell::download_dir());
    v.video = get(shell::video_dir());
    v.home = get(shell::home_dir());
    return v;
}

std::shared_ptr<PluginState> plugin_state(shell::App& app) {
    return app.states().try_get<PluginState>();
}

std::expected<std::string, std::string> asset_base(shell::App& app) {
    auto state = plugin_state(app);
    if (!state) return std::unexpected(std::string("host plugins not set up"));
    // Held across the start, so two first calls at once cannot start two servers. A failed start
    // leaves asset_server null, and the next call tries again.
    std::lock_guard lock(state->asset_mutex);
    if (!state->asset_server) {
        auto started = AssetServer::start(app.runtime().io(), app.runtime().blocking(), scope_variables);
        if (!started) return std::unexpected(started.error());
        state->asset_server = std::move(*started);
    }
    return state->asset_server->base();
}

void add_host_plugins(shell::App& app) {
    auto state = std::make_shared<PluginState>();
    state->stores = std::make_shared<StoreRegistry>();
    state->http = std::make_shared<FetchEngine>(fetch_stall_limit_from_environment());
    state->credentials = std::make_shared<CredentialStore>();
    app.states().manage<PluginState>(state);
    // Native modules (the receiver's device keys) reach the same store.
    app.states().manage<shell::SecretStore>(state->credentials);

    // In the order the program registers its plugins.
    add_notification_plugin(app, state);
    add_store_plugin(app, state);
    add_http_plugin(app, state);
    add_fs_plugin(app, state);
    add_core_plugins(app, state);
    add_credentials_plugin(app, state);
}

}  // namespace tolva::host::plugins
