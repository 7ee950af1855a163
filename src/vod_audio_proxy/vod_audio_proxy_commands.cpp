#include "vod_audio_proxy/vod_audio_proxy_commands.hpp"

#include "shell/app.hpp"
#include "shell/blocking_task.hpp"
#include "shell/lib.hpp"
#include "shell/logging.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"

namespace tolva::vod_audio_proxy {

using shell::StateId;

void add_vod_audio_proxy_state(shell::AppAssembly& a) {
    a.add_state<VodAudioProxyState>(
        StateId::vod_audio_proxy,
        [](shell::App& app) { return std::make_shared<VodAudioProxyState>(app.runtime().io()); },
        [](VodAudioProxyState& state) {
            const std::size_t n = state.sessions->size();
            shutdown_vod_audio_proxy(state);
            shell::logger("app_lib::vod_audio_proxy")->info("[vod-audio-proxy] shutdown: {} sessions ended", n);
        });
}

void bind_vod_audio_proxy_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind_async("register_vod_audio_remux", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<VodAudioProxyState>(StateId::vod_audio_proxy);
        shell::on_pool(args.app(), reply,
                [state, emit = emitter_of(args.app()), url = args.get<std::string>("url"),
                 ua = args.opt<std::string>("userAgent"), auth = args.opt<std::string>("authorization"),
                 index = args.get<std::uint32_t>("audioStreamIndex"), start = args.get<double>("startSeconds"),
                 transcode = args.get<bool>("transcodeAudio"), path = args.opt<std::string>("ffmpegPath")] {
                    return register_vod_audio_remux(*state, emit, url, ua, auth, index, start, transcode, path);
                });
    });
    bodies.bind_async("unregister_vod_audio_remux", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<VodAudioProxyState>(StateId::vod_audio_proxy);
        reply(unregister_vod_audio_remux(*state, args.get<std::string>("sessionId")));
    });
    bodies.bind_async("vod_audio_remux_available", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.app().managed_as<VodAudioProxyState>(StateId::vod_audio_proxy);
        if (!state) {
            reply(std::unexpected(std::string("OTHER:state not managed")));
            return;
        }
        shell::on_pool(args.app(), reply, [state, path = args.opt<std::string>("ffmpegPath")] {
            return vod_audio_remux_available(*state, path);
        });
    });
}

}  // namespace tolva::vod_audio_proxy
