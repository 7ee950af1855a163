// The host plugins that need no window system: store, credentials, fs, http,
// log, notification, process, and the app, path and event queries. They are
// registered by name ("plugin:store|load" ...) into the App's plugin table and
// share one state, registered by type in the App's state registry.
//
// Argument shapes (JSON objects, camelCase keys) are documented beside each
// plugin's registration in its own header.
#pragma once

#include "host/plugins/common/resources.hpp"
#include "manifest/scopes.hpp"
#include "shell/app.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace tolva::host::plugins {

class StoreRegistry;
class FetchEngine;
class CredentialStore;
class AssetServer;

struct PluginState {
    ResourceTable resources;
    std::shared_ptr<StoreRegistry> stores;
    std::shared_ptr<FetchEngine> http;
    std::shared_ptr<CredentialStore> credentials;
    // Started on the first asset_base call.
    std::mutex asset_mutex;
    std::shared_ptr<AssetServer> asset_server;
};

// What the plugins of this folder register their command tables with.
struct PluginContext {
    shell::App& app;
    std::shared_ptr<PluginState> state;
};

// The folders of the scope variables, read from the environment now.
manifest::ScopeVariables scope_variables();

// Registers every plugin of this folder. Call once, before the first invoke.
void add_host_plugins(shell::App& app);

// The address local files are served under (asset_server.hpp), starting the
// server on first use; the error text when it cannot listen.
std::expected<std::string, std::string> asset_base(shell::App& app);

// The shared state (null before add_host_plugins).
std::shared_ptr<PluginState> plugin_state(shell::App& app);

}  // namespace tolva::host::plugins
