/*
 * Connects the proxy to the application shell: one function supplies the factory for its shared
 * state, the other binds three named commands that fetch that state and pass their arguments on.
 */
#include "vod_proxy/vod_commands.hpp"

#include "shell/app.hpp"
#include "shell/event_sinks.hpp"
#include "shell/lib.hpp"
#include "vod_proxy/vod_proxy.hpp"

namespace tolva::vod_proxy {

using shell::StateId;

void add_vod_proxy_state(shell::AppAssembly& assembly) {
    assembly.add_state<VodProxyState>(
        StateId::vod_proxy, [](shell::App& app) { return std::make_shared<VodProxyState>(app.runtime()); });
}

void bind_vod_proxy_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind_async("register_vod_proxy", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<VodProxyState>(StateId::vod_proxy);
        reply(register_vod_proxy(*state, make_event_sink(shell::VodProxyEvents(args.app())),
                                 args.get<std::string>("url"), args.opt<std::string>("userAgent")));
    });
    // Answers later, through the callback handed over below, whereas the URL command above has its
    // result before the handler returns.
    bodies.bind_async("register_vod_proxy_file", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<VodProxyState>(StateId::vod_proxy);
        register_vod_proxy_file(state, make_event_sink(shell::VodProxyEvents(args.app())), args.get<std::string>("path"),
                                args.opt<std::string>("extraAllowedRoot"),
                                [reply](shell::CommandResult r) { reply(std::move(r)); });
    });
    // Needs no responder: the work is one removal from the session table, and the handler returns
    // the result directly.
    bodies.bind("unregister_vod_proxy", [](shell::CommandArgs& args) {
        return unregister_vod_proxy(*args.state<VodProxyState>(StateId::vod_proxy), args.get<std::string>("sessionId"));
    });
}

}  // namespace tolva::vod_proxy
