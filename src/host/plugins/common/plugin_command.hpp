// What the host plugins' commands are written with: the shell's argument
// reader and registration, under the plugins' own namespace.
#pragma once

#include "shell/plugin_args.hpp"

namespace tolva::host::plugins {

using json = nlohmann::json;
using shell::add_blocking;
using shell::add_sync;
using shell::CommandResult;
using shell::PluginArgs;

}  // namespace tolva::host::plugins
