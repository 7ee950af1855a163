// The managed states of the feature subsystems that this build does not have
// yet. Each holds, under its own lock, only what the shell relies on: its
// initial value. Their commands stay unbound ("Command {} not found").
// A subsystem that lands registers its own type in its slot instead
// (commands.cpp, AppAssembly::add_state) and its placeholder here is deleted;
// fill_missing_states leaves filled slots alone and never fills the slot of a
// subsystem that has landed. Every subsystem has landed (vod_proxy, warmup,
// external_player, desktop, receiver, the two media-tool proxies and the
// sniffer), so no placeholder is left.
#pragma once

namespace tolva::shell {

struct AppAssembly;

// Gives every state slot of `assembly` that is still empty the state above.
void fill_missing_states(AppAssembly& assembly);

}  // namespace tolva::shell
