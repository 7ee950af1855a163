#include "sniffer/sniffer_commands.hpp"

#include "shell/app.hpp"
#include "shell/blocking_task.hpp"
#include "shell/command_body.hpp"
#include "shell/lib.hpp"
#include "sniffer/safe_fetch.hpp"
#include "sniffer/sniffer.hpp"

namespace tolva::sniffer {
namespace {

using json = nlohmann::json;
using shell::StateId;

// The sniffer's work waits for the sniff lock and the host: it runs on the
// blocking pool.
const shell::PoolFailure kSnifferFailure{"OTHER:", "sniffer task failed"};

// Lookups of the probe run on threads of their own: a probe waits for its
// lookup while holding a blocking-pool thread, so lookups queued behind
// several probes on that same pool could never start before the deadline.
boost::asio::thread_pool& lookup_pool() {
    static boost::asio::thread_pool pool(4);
    return pool;
}

shell::CommandResult as_result(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return json(nullptr);
}

}  // namespace

void add_sniffer_state(shell::AppAssembly& a) {
    a.add_state<SnifferState>(StateId::sniffer, [](shell::App&) { return std::make_shared<SnifferState>(); });
}

void bind_sniffer_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind_async("sniff_page", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<SnifferState>(StateId::sniffer);
        shell::App& app = args.app();
        shell::on_pool(app, reply, [&app, state, url = args.get<std::string>("url"),
                             timeout = args.get<std::uint64_t>("timeoutMs")]() -> shell::CommandResult {
            return as_result(sniff_page(app, state, url, timeout));
        }, kSnifferFailure);
    });
    bodies.bind_async("cancel_sniff", [](shell::CommandArgs&& args, shell::Responder reply) {
        auto state = args.state<SnifferState>(StateId::sniffer);
        shell::App& app = args.app();
        shell::on_pool(app, reply, [&app, state]() -> shell::CommandResult {
            cancel_sniff(app, *state);
            return json(nullptr);
        }, kSnifferFailure);
    });
    // The probe always runs with the public-only policy and the system resolver.
    bodies.bind_async("probe_manifest", [](shell::CommandArgs&& args, shell::Responder reply) {
        ProbeRequest request;
        request.url = args.get<std::string>("url");
        request.user_agent = args.opt<std::string>("userAgent");
        request.referer = args.opt<std::string>("referer");
        request.timeout_ms = args.get<std::uint64_t>("timeoutMs");
        request.max_bytes = args.get<std::uint64_t>("maxBytes");
        shell::App& app = args.app();
        shell::on_pool(app, reply, [request = std::move(request)]() -> shell::CommandResult {
            static SystemResolver resolver;
            auto r = probe_manifest(request, ProbeEnvironment{public_only, resolver, lookup_pool()});
            if (!r) return std::unexpected(r.error());
            return json{{"status", r->status},
                        {"contentType", r->content_type ? json(*r->content_type) : json(nullptr)},
                        {"body", std::move(r->body)}};
        }, kSnifferFailure);
    });
    bodies.bind("sniff_report", [](shell::CommandArgs& args) -> shell::CommandResult {
        auto state = args.state<SnifferState>(StateId::sniffer);
        return as_result(sniff_report(args.app(), *state, args.get<std::string>("candidatesJson"),
                                      args.opt<std::string>("favicon"), args.get<std::uint64_t>("generation")));
    });
    bodies.bind("sniff_report_drm", [](shell::CommandArgs& args) -> shell::CommandResult {
        auto state = args.state<SnifferState>(StateId::sniffer);
        sniff_report_drm(args.app(), *state, args.get<std::uint64_t>("generation"));
        return json(nullptr);
    });
}

}  // namespace tolva::sniffer
