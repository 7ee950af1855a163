// The desktop integration's place in the program: PendingUpdateState in its
// slot, RpcState in its slot, and the bodies of updater_check_from,
// updater_install and the three Discord presence commands.
#pragma once

#include "desktop/discord_ipc.hpp"
#include "desktop/update_feed.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {
class App;
struct AppAssembly;
}  // namespace tolva::shell

namespace tolva::desktop {

// The update found by the last successful check; in memory only. The lock
// guards reading and replacing it, never network or install work.
struct PendingUpdateState {
    std::mutex mutex;
    std::optional<UpdateRecord> update;
};

// The one Discord connection and the application id it was made with. A
// command that fails abnormally while holding the lock marks it poisoned, and
// every later presence command then fails.
struct RpcState {
    std::mutex mutex;
    bool poisoned = false;
    std::unique_ptr<DiscordIpcClient> client;
    std::optional<std::string> client_id;
};

struct ActivityButton {
    std::string label;
    std::string url;
};

// Buttons whose label and url are not blank once trimmed, at most two, as given.
std::vector<ActivityButton> filter_activity_buttons(const std::vector<ActivityButton>& buttons);

void add_desktop_states(shell::AppAssembly& assembly);
void bind_desktop_commands(shell::App& app);

}  // namespace tolva::desktop
