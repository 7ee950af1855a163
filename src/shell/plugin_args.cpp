/*
 * Turns an Invoke into checked arguments and registers plugin bodies as handlers. Each handler
 * ends in run_body, which parses the payload, calls the body and turns a refused payload or an
 * exception into an error result for the invoke. The registrations differ in where that happens:
 * on the calling thread, on the blocking pool, or on a strand of that pool.
 */
#include "shell/plugin_args.hpp"

#include "shell/dispatcher.hpp"
#include "shell/logging.hpp"

namespace tolva::shell {

std::expected<PluginArgs, std::string> PluginArgs::from(const Invoke& invoke) {
    PluginArgs a;
    auto bar = invoke.name.find('|');
    // Keeps what follows the first bar, so "plugin:group|command" gives "command"; a name without
    // a bar is kept whole.
    a.command_ = bar == std::string::npos ? invoke.name : invoke.name.substr(bar + 1);
    if (const auto* body = std::get_if<json>(&invoke.payload)) {
        if (body->is_object()) {
            a.object_ = *body;
            return a;
        }
        // A null payload counts as an empty object, so req() reports missing keys by name.
        if (body->is_null()) {
            a.object_ = json::object();
            return a;
        }
        return std::unexpected(
            invalid_args_text("args", a.command_, invalid_type(*body, "a map")));
    }
    return std::unexpected(invalid_args_text(
        "args", a.command_,
        "command " + a.command_ + " expected a JSON object but the IPC call used a bytes payload"));
}

const json& PluginArgs::value(std::string_view key) const {
    // Static because a reference is returned: the null for a missing key must outlive the call.
    static const json null_value;
    auto it = object_.find(std::string(key));
    return it == object_.end() ? null_value : *it;
}

JsonRead<json> PluginArgs::options(std::string_view key) const {
    const json& v = value(key);
    if (v.is_null()) return json::object();
    if (!v.is_object()) return std::unexpected(invalid(key, invalid_type(v, "a map")));
    return v;
}

std::string PluginArgs::invalid(std::string_view key, std::string_view reason) const {
    return invalid_args_text(key, command_, reason);
}

std::string PluginArgs::missing(std::string_view key) const {
    return invalid_args_text(key, command_, missing_key_reason(command_, key));
}

namespace {

CommandResult run_body(const SyncPluginBody& body, const Invoke& invoke) {
    auto args = PluginArgs::from(invoke);
    if (!args) return std::unexpected(args.error());
    try {
        return body(*args, invoke);
    } catch (...) {
        // Both calls need the exception still being handled. Letting it escape a pool task would
        // terminate the process.
        report_panic(std::current_exception());
        return std::unexpected("OTHER:" + panic_message(std::current_exception()));
    }
}

}  // namespace

void add_sync(App& app, std::string name, SyncPluginBody body) {
    app.plugins().add(std::move(name), [body = std::move(body)](App&, Invoke&& invoke) {
        invoke.resolve(run_body(body, invoke));
    });
}

void add_blocking(App& app, std::string name, SyncPluginBody body) {
    // Shared with the queued tasks, which may run the same body concurrently.
    auto shared = std::make_shared<SyncPluginBody>(std::move(body));
    app.plugins().add(std::move(name), [shared](App& app, Invoke&& invoke) {
        // The task outlives this handler's reference, so it takes ownership of the Invoke.
        auto moved = std::make_shared<Invoke>(std::move(invoke));
        app.runtime().spawn_blocking([shared, moved] { moved->resolve(run_body(*shared, *moved)); });
    });
}

BlockingLane make_blocking_lane(App& app) {
    return std::make_shared<BlockingLane::element_type>(boost::asio::make_strand(app.runtime().blocking()));
}

void add_blocking(App& app, std::string name, SyncPluginBody body, const BlockingLane& lane) {
    auto shared = std::make_shared<SyncPluginBody>(std::move(body));
    app.plugins().add(std::move(name), [shared, lane](App&, Invoke&& invoke) {
        auto moved = std::make_shared<Invoke>(std::move(invoke));
        // The captured lane keeps the strand alive as long as the handler.
        boost::asio::post(*lane, [shared, moved] { moved->resolve(run_body(*shared, *moved)); });
    });
}

}  // namespace tolva::shell
