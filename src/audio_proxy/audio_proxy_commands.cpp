#include "audio_proxy/audio_proxy_commands.hpp"

#include "shell/lib.hpp"
#include "shell/logging.hpp"

namespace tolva::audio_proxy {

using shell::StateId;

void add_audio_proxy_state(shell::AppAssembly& a) {
    a.add_state<AudioProxyState>(
        StateId::audio_proxy, [](shell::App& app) { return std::make_shared<AudioProxyState>(app.runtime().io()); },
        [](AudioProxyState& state) {
            const std::size_t n = state.sessions->size();
            shutdown_audio_proxy(state);
            shell::logger("app_lib::audio_proxy")->info("[audio-proxy] shutdown: {} sessions ended", n);
        });
}

void bind_audio_proxy_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind_async("register_audio_transcode", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<AudioProxyState>(StateId::audio_proxy);
        shell::on_pool(args.app(), reply,
                [state, emit = emitter_of(args.app()), url = args.get<std::string>("url"),
                 ua = args.opt<std::string>("userAgent"), auth = args.opt<std::string>("authorization"),
                 path = args.opt<std::string>("ffmpegPath")] {
                    return register_audio_transcode(*state, emit, url, ua, auth, path);
                });
    });
    bodies.bind_async("unregister_audio_transcode", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<AudioProxyState>(StateId::audio_proxy);
        reply(unregister_audio_transcode(*state, args.get<std::string>("sessionId")));
    });
    bodies.bind_async("audio_transcode_available", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<AudioProxyState>(StateId::audio_proxy);
        shell::on_pool(args.app(), reply,
                [state, path = args.opt<std::string>("customPath"), force = args.opt<bool>("force").value_or(false)] {
                    return audio_transcode_available(*state, path, force);
                });
    });
}

}  // namespace tolva::audio_proxy
