/*
 * Connects the warm-up functions to the shell: a command body looks up the shared WarmupState
 * under StateId::warmup, reads its arguments and passes both to the matching warmup_ function. The
 * start command also receives a callback that launches the download job on the runtime's io
 * context, with an event sink built from the app. The staged read alone leaves its body early and
 * answers through a responder from the blocking pool.
 */
#include "warmup/warmup_commands.hpp"

#include "shell/app.hpp"
#include "shell/event_sinks.hpp"
#include "shell/lib.hpp"
#include "shell/logging.hpp"
#include "shell/store_paths.hpp"
#include "warmup/warmup_job.hpp"

namespace tolva::warmup {

using shell::StateId;

namespace {

// The std::any holds a WarmupJobSpec, the same type the start body names in
// args.get<WarmupJobSpec>("spec"); the two must change together.
shell::RecordReader spec_reader() {
    return {"spec", [](const json& v) -> std::expected<std::any, std::string> {
                auto spec = read_job_spec(v);
                if (!spec) return std::unexpected(std::move(spec.error()));
                return std::any(std::move(*spec));
            }};
}

// Shared by warmup_ack and warmup_read_staged, whose bodies both ask for "kind" as a WarmupKind.
shell::RecordReader kind_reader() {
    return {"kind", [](const json& v) -> std::expected<std::any, std::string> {
                auto kind = read_kind(v);
                if (!kind) return std::unexpected(std::move(kind.error()));
                return std::any(*kind);
            }};
}

// Each callback captures its own copy of the WarmupEvents object, so the sink does not depend on
// this function's local after it returns.
WarmupEventSink event_sink(shell::App& app) {
    shell::WarmupEvents events(app);
    return {[events](const json& p) { events.progress(p); }, [events](const json& p) { events.kind_done(p); },
            [events](const json& p) { events.kind_error(p); }, [events](const json& p) { events.done(p); }};
}

}  // namespace

void add_warmup_state(shell::AppAssembly& assembly) {
    assembly.make_state[static_cast<std::size_t>(StateId::warmup)] = [](shell::App& app) {
        app.manage(StateId::warmup, std::make_shared<WarmupState>());
    };
    // Only stored here; nothing is swept until the assembly's callback is called with an app.
    assembly.sweep_warmup_staging = [](shell::App&) { sweep_warmup_staging(shell::app_data_dir()); };
}

void bind_warmup_commands(shell::App& app) {
    auto& bodies = app.bodies();
    bodies.bind(
        "warmup_start",
        [](shell::CommandArgs& args) {
            shell::App& app = args.app();
            auto state = args.state<WarmupState>(StateId::warmup);
            // The spec arrives by reference but run_warmup_job takes it by value, so the running
            // job owns a copy and does not depend on the command's arguments.
            StartJobTask start = [&app](std::shared_ptr<WarmupJob> job, const WarmupJobSpec& spec) {
                run_warmup_job(app.runtime().io(), std::move(job), spec, event_sink(app));
            };
            return warmup_start(*state, shell::app_data_dir(), args.get<WarmupJobSpec>("spec"), start);
        },
        {spec_reader()});
    bodies.bind("warmup_status",
                [](shell::CommandArgs& args) { return warmup_status(*args.state<WarmupState>(StateId::warmup)); });
    bodies.bind("warmup_cancel", [](shell::CommandArgs& args) {
        return warmup_cancel(*args.state<WarmupState>(StateId::warmup), args.opt<std::string>("jobId"));
    });
    bodies.bind(
        "warmup_ack",
        [](shell::CommandArgs& args) {
            return warmup_ack(*args.state<WarmupState>(StateId::warmup), args.get<std::string>("jobId"),
                              args.get<WarmupKind>("kind"));
        },
        {kind_reader()});
    // A whole catalogue document: read on the blocking pool so that other
    // commands never wait behind it.
    bodies.bind_async(
        "warmup_read_staged",
        [](shell::CommandArgs&& args, shell::Responder reply) {
            auto state = args.state<WarmupState>(StateId::warmup);
            // The capture list is evaluated while the body still has args, so the task carries its
            // own job id, kind and step and touches nothing of the arguments later.
            args.app().runtime().spawn_blocking([state, reply, job = args.get<std::string>("jobId"),
                                                 kind = args.get<WarmupKind>("kind"),
                                                 step = args.get<std::string>("step")] {
                // An exception must not end the task without an answer: it is reported and then
                // sent back as an "OTHER:" error.
                try {
                    reply(warmup_read_staged(*state, job, kind, step));
                } catch (...) {
                    shell::report_panic(std::current_exception());
                    reply(std::unexpected("OTHER:" + shell::panic_message(std::current_exception())));
                }
            });
        },
        {kind_reader()});
}

}  // namespace tolva::warmup
