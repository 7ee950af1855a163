/*
 * Connects the audio proxy's functions to the shell: one function registers the shared state with
 * its exit step, the other puts three command bodies in the table. Each body reads its arguments,
 * fetches that state and passes both to the proxy. Registering a transcode and probing for the
 * tool run on the pool, and both put a custom tool path through the same admission step first;
 * unregistering answers directly.
 */
#include "audio_proxy/audio_proxy_commands.hpp"

#include "shell/lib.hpp"
#include "shell/logging.hpp"

namespace tolva::audio_proxy {

using shell::StateId;

void add_audio_proxy_state(shell::AppAssembly& a) {
    a.add_state<AudioProxyState>(
        StateId::audio_proxy, [](shell::App& app) { return std::make_shared<AudioProxyState>(app.runtime().io()); },
        [](AudioProxyState& state) {
            // Counted before the shutdown runs, so the log tells how many sessions stood when it
            // began.
            const std::size_t n = state.sessions->size();
            shutdown_audio_proxy(state);
            shell::logger("app_lib::audio_proxy")->info("[audio-proxy] shutdown: {} sessions ended", n);
        });
}

namespace {

// The refusal is logged without the path itself, and the whole admission result goes back, so a
// caller can use the path, the refusal or both.
media_tool::AdmittedToolPath admitted(const std::optional<std::string>& path) {
    auto admit = media_tool::admit_custom_tool_path(path);
    if (admit.refusal)
        shell::logger("app_lib::audio_proxy")
            ->warn("[audio-proxy] custom ffmpeg path refused: not a found or picked tool");
    return admit;
}

}  // namespace

void bind_audio_proxy_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind_async("register_audio_transcode", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<AudioProxyState>(StateId::audio_proxy);
        // The arguments are read into the captures before the job is queued, so the job holds its
        // own values; only the admission and the registration run on the pool.
        shell::on_pool(
            args.app(), reply,
            [state, emit = emitter_of(args.app()), url = args.get<std::string>("url"),
             ua = args.opt<std::string>("userAgent"), auth = args.opt<std::string>("authorization"),
             path = args.opt<std::string>("ffmpegPath")] {
                // A refused custom path is replaced by the tool found, as any unusable one is.
                return register_audio_transcode(*state, emit, url, ua, auth, admitted(path).path);
            });
    });
    bodies.bind_async("unregister_audio_transcode", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<AudioProxyState>(StateId::audio_proxy);
        reply(unregister_audio_transcode(*state, args.get<std::string>("sessionId")));
    });
    bodies.bind_async("audio_transcode_available", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<AudioProxyState>(StateId::audio_proxy);
        shell::on_pool(args.app(), reply,
                       [state, path = args.opt<std::string>("customPath"),
                        force = args.opt<bool>("force").value_or(false)] {
                           const auto admit = admitted(path);
                           auto answer = audio_transcode_available(*state, admit.path, force);
                           // The refusal is added only to a successful answer; a failed probe goes
                           // out with its own error alone.
                           if (answer && admit.refusal) (*answer)["customError"] = *admit.refusal;
                           return answer;
                       });
    });
}

}  // namespace tolva::audio_proxy
