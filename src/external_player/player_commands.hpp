// The launcher's place in the program: ExternalPlayerState in its slot and
// the bodies of discover_external_players, launch_external_player and
// stop_external_player.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolva::shell {
class App;
struct AppAssembly;
}  // namespace tolva::shell

namespace tolva::external_player {

// The text after the prefix in the first argument that starts with it.
std::optional<std::string> arg_value_after(const std::vector<std::string>& args, const std::string& prefix);

void add_external_player_state(shell::AppAssembly& assembly);
void bind_external_player_commands(shell::App& app);

}  // namespace tolva::external_player
