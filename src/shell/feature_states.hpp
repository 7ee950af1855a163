// The managed states of the feature subsystems that this build does not have
// yet. Each holds, under its own lock, only what the shell relies on: its
// initial value and, for the three that have one, an exit shutdown that
// returns at once. Their commands stay unbound ("Command {} not found").
// A subsystem that lands registers its own type in its slot instead
// (commands.cpp, AppAssembly::add_state) and its placeholder here is deleted;
// fill_missing_states leaves filled slots alone and never fills the slot of a
// subsystem that has landed (vod_proxy).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolva::shell {

struct AppAssembly;

// One background job at a time; none until the first start.
struct WarmupState {
    std::mutex mutex;
    std::shared_ptr<void> current_job;
};

// Made by its constructor: reads no file, opens no socket, starts nothing.
struct ReceiverState {
    std::mutex mutex;
    bool server_running = false;
    bool advertised = false;
    std::string playback_state = "idle";
    std::optional<std::string> pair_code;
    std::string name;
    std::string id;
    std::vector<std::string> paired_device_keys;
};

// The live transcoding proxy: the current session, the sessions by id, the
// server's port and the remembered tool probe.
struct AudioProxyState {
    std::mutex mutex;
    std::optional<std::string> current_session;
    std::map<std::string, std::shared_ptr<void>> sessions;
    std::optional<std::uint16_t> server_port;
    std::shared_ptr<void> remembered_probe;
};

// The Discord client and its id; neither at start.
struct RpcState {
    std::mutex mutex;
    std::shared_ptr<void> client;
    std::optional<std::string> client_id;
};

// One slot per player kind; none remembered at start.
struct ExternalPlayerState {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<void>> remembered;
};

// The update found by the last check; none at start.
struct PendingUpdateState {
    std::mutex mutex;
    std::shared_ptr<void> update;
};

// No page icon, generation 0, the sniff lock free.
struct SnifferState {
    std::mutex icon_mutex;
    std::optional<std::string> page_icon;
    std::mutex generation_mutex;
    std::uint64_t generation = 0;
    std::mutex sniff_lock;
};

// The remux proxy: the current session, the sessions by id, the server's port.
struct VodAudioProxyState {
    std::mutex mutex;
    std::optional<std::string> current_session;
    std::map<std::string, std::shared_ptr<void>> sessions;
    std::optional<std::uint16_t> server_port;
};

// Each exit shutdown writes one log line when it runs ("[audio-proxy]
// shutdown: …", "[vod-audio-proxy] shutdown: …", "[receiver] shutdown: …"),
// after the "[session] exit: <name>" line on_exit_event writes before calling
// it; the exit-order tests read these lines. A subsystem replacing one keeps
// its line.
//
// Ends every live session at once (none can exist without the proxy) and
// leaves the server running; waits for nothing.
void shutdown_audio_proxy(AudioProxyState& state);
// The same for the remux sessions.
void shutdown_vod_audio_proxy(VodAudioProxyState& state);
// Stops a running server and withdraws the advertisement; waits for nothing.
void shutdown_receiver(ReceiverState& state);

// Gives every state slot of `assembly` that is still empty the state above.
void fill_missing_states(AppAssembly& assembly);

}  // namespace tolva::shell
