#include "shell/feature_states.hpp"

#include "shell/lib.hpp"

namespace tolva::shell {
namespace {

template <class T>
void fill(AppAssembly& a, StateId id, void (*on_exit)(T&) = nullptr) {
    auto& slot = a.make_state[static_cast<std::size_t>(id)];
    if (slot) return;
    slot = [id, on_exit](App& app) {
        auto state = std::make_shared<T>();
        std::function<void(App&)> exit_step;
        if (on_exit) exit_step = [state, on_exit](App&) { on_exit(*state); };
        app.manage(id, state, std::move(exit_step));
    };
}

}  // namespace

void shutdown_audio_proxy(AudioProxyState& state) {
    std::map<std::string, std::shared_ptr<void>> ended;
    {
        std::lock_guard lock(state.mutex);
        state.current_session.reset();
        ended.swap(state.sessions);
    }
}

void shutdown_vod_audio_proxy(VodAudioProxyState& state) {
    std::map<std::string, std::shared_ptr<void>> ended;
    {
        std::lock_guard lock(state.mutex);
        state.current_session.reset();
        ended.swap(state.sessions);
    }
}

void shutdown_receiver(ReceiverState& state) {
    std::lock_guard lock(state.mutex);
    state.server_running = false;
    state.advertised = false;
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
    fill<VodProxyState>(a, StateId::vod_proxy);
}

}  // namespace tolva::shell
