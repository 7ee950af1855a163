#include "shell/feature_states.hpp"

#include "shell/lib.hpp"
#include "shell/logging.hpp"

namespace tolva::shell {
namespace {

template <class T>
void fill(AppAssembly& a, StateId id, void (*on_exit)(T&) = nullptr) {
    if (a.has_state(id)) return;
    std::function<void(T&)> exit_step;
    if (on_exit) exit_step = on_exit;
    a.add_state<T>(id, [](App&) { return std::make_shared<T>(); }, std::move(exit_step));
}

}  // namespace

void shutdown_audio_proxy(AudioProxyState& state) {
    std::map<std::string, std::shared_ptr<void>> ended;
    {
        std::lock_guard lock(state.mutex);
        state.current_session.reset();
        ended.swap(state.sessions);
    }
    logger("app_lib::audio_proxy")->info("[audio-proxy] shutdown: {} sessions ended", ended.size());
}

void shutdown_vod_audio_proxy(VodAudioProxyState& state) {
    std::map<std::string, std::shared_ptr<void>> ended;
    {
        std::lock_guard lock(state.mutex);
        state.current_session.reset();
        ended.swap(state.sessions);
    }
    logger("app_lib::vod_audio_proxy")->info("[vod-audio-proxy] shutdown: {} sessions ended", ended.size());
}

void shutdown_receiver(ReceiverState& state) {
    bool was_running = false;
    {
        std::lock_guard lock(state.mutex);
        was_running = state.server_running;
        state.server_running = false;
        state.advertised = false;
    }
    logger("app_lib::receiver")
        ->info("[receiver] shutdown: {}", was_running ? "server stopped" : "no server running");
}

void fill_missing_states(AppAssembly& a) {
    fill<WarmupState>(a, StateId::warmup);
    fill<ReceiverState>(a, StateId::receiver, shutdown_receiver);
    fill<AudioProxyState>(a, StateId::audio_proxy, shutdown_audio_proxy);
    fill<RpcState>(a, StateId::rpc);
    fill<ExternalPlayerState>(a, StateId::external_player);
    fill<PendingUpdateState>(a, StateId::pending_update);
    fill<SnifferState>(a, StateId::sniffer);
    fill<VodAudioProxyState>(a, StateId::vod_audio_proxy, shutdown_vod_audio_proxy);
}

}  // namespace tolva::shell
