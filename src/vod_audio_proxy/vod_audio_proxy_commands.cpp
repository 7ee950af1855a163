/*
 * Registers the film remux proxy's managed state and binds its three commands to the shell.
 * Registering and the availability query run on the shell's pool and answer through the responder,
 * while unregistering replies directly. A custom tool path passes through one admission step
 * before either pooled command uses it. Registering also hands the proxy a check that judges the
 * film address, and later its redirects, and yields the addresses the forward route may connect
 * to.
 */
#include "vod_audio_proxy/vod_audio_proxy_commands.hpp"

#include "net/url.hpp"
#include "shell/app.hpp"
#include "shell/blocking_task.hpp"
#include "shell/lib.hpp"
#include "shell/logging.hpp"
#include "sniffer/safe_fetch.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"
#include "vod_proxy/vod_proxy.hpp"

#include <boost/asio/ip/address.hpp>

namespace tolva::vod_audio_proxy {

using shell::StateId;

void add_vod_audio_proxy_state(shell::AppAssembly& a) {
    a.add_state<VodAudioProxyState>(
        StateId::vod_audio_proxy,
        [](shell::App& app) { return std::make_shared<VodAudioProxyState>(app.runtime().io()); },
        [](VodAudioProxyState& state) {
            // The count is read before the shutdown ends the sessions, so the log line tells how
            // many there were.
            const std::size_t n = state.sessions->size();
            shutdown_vod_audio_proxy(state);
            shell::logger("app_lib::vod_audio_proxy")->info("[vod-audio-proxy] shutdown: {} sessions ended", n);
        });
}

namespace {

// Logs a refusal without the path itself and returns the whole admission, since one caller needs
// the path alone and the other also needs to know that it was refused.
media_tool::AdmittedToolPath admitted(const std::optional<std::string>& path) {
    auto admit = media_tool::admit_custom_tool_path(path);
    if (admit.refusal)
        shell::logger("app_lib::vod_audio_proxy")
            ->warn("[vod-audio-proxy] custom ffmpeg path refused: not a found or picked tool");
    return admit;
}

// The tool reads a film from this program's own film proxy, or from a host
// whose every address the guarded probe's address policy calls public:
// nothing on this machine or its networks that the program did not register.
// A name's judged addresses are what the forward route connects to.
std::expected<CheckedAddresses, std::string> check_film_address(shell::App& app, const std::string& url) {
    // This test comes first because the program's own proxy would fail the public address test
    // below. The empty list means there is no judged address to hold the connection to.
    if (auto films = app.managed_as<vod_proxy::VodProxyState>(StateId::vod_proxy))
        if (vod_proxy::is_own_proxy_url(*films, url)) return CheckedAddresses{};
    const std::unexpected<std::string> refused("BLOCKED:film address is neither public nor this program's own proxy");
    const auto u = net::Url::parse(url);
    if (!u) return refused;
    std::string host(u->host());
    // An IPv6 host is written in brackets in a URL, and make_address wants it bare:
    // "[2001:db8::1]" becomes "2001:db8::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto literal = boost::asio::ip::make_address(host, ec);
    if (!ec) return sniffer::is_public_address(literal) ? std::expected<CheckedAddresses, std::string>{} : refused;
    sniffer::SystemResolver resolver;
    const auto found = resolver.resolve(host, u->effective_port().value_or(80));
    if (!found || found->empty()) return refused;
    CheckedAddresses checked;
    for (const auto& a : *found) {
        // One address that is not public refuses the whole name, because the connection could
        // otherwise end up at that one.
        if (!sniffer::is_public_address(a)) return refused;
        checked.push_back(a.to_string());
    }
    return checked;
}

}  // namespace

void bind_vod_audio_proxy_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind_async("register_vod_audio_remux", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<VodAudioProxyState>(StateId::vod_audio_proxy);
        // The address check may wait on a name lookup, so the work goes to the pool. The arguments
        // are read into the closure first, as args does not outlive this handler.
        shell::on_pool(
            args.app(), reply,
            [state, emit = emitter_of(args.app()), url = args.get<std::string>("url"),
             ua = args.opt<std::string>("userAgent"), auth = args.opt<std::string>("authorization"),
             index = args.get<std::uint32_t>("audioStreamIndex"), start = args.get<double>("startSeconds"),
             transcode = args.get<bool>("transcodeAudio"), path = args.opt<std::string>("ffmpegPath"),
             app = &args.app()] {
                const InputCheck check = [app](const std::string& u) { return check_film_address(*app, u); };
                // A refused custom path is replaced by the tool found, as any unusable one is.
                return register_vod_audio_remux(*state, emit, url, ua, auth, index, start, transcode,
                                                admitted(path).path, check);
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
            const auto admit = admitted(path);
            auto answer = vod_audio_remux_available(*state, admit.path);
            // With a refused path, the flag is true just when another tool was found in its place;
            // if none is available, nothing replaced the path and the flag is false.
            if (answer && admit.refusal) (*answer)["customPathIgnored"] = (*answer)["available"];
            return answer;
        });
    });
}

}  // namespace tolva::vod_audio_proxy
