// The managed states by name. Feature modules own the state types; the shell
// knows them only by id, so the command table can say which state a command
// takes and start-up can keep the one registration order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolva::shell {

enum class StateId : std::uint8_t {
    warmup,
    receiver,
    audio_proxy,
    rpc,
    external_player,
    pending_update,
    sniffer,
    vod_audio_proxy,
    vod_proxy,
    close_to_tray,
};

inline constexpr std::size_t state_id_count = 10;

// The type name of each state, as commands and messages name it.
inline constexpr std::array<std::string_view, state_id_count> state_type_names = {
    "WarmupState",        "ReceiverState", "AudioProxyState",    "RpcState",      "ExternalPlayerState",
    "PendingUpdateState", "SnifferState",  "VodAudioProxyState", "VodProxyState", "CloseToTrayFlag",
};

constexpr std::string_view state_type_name(StateId id) {
    return state_type_names[static_cast<std::size_t>(id)];
}

}  // namespace tolva::shell
