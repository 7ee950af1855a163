/*
 * Turns an invoke into a call of the body bound to its name and sends back the outcome. The
 * command's row decides whether this happens on the calling thread or in a spawned task; both ways
 * go through run_command, which reads the parameters and then calls the body. A Responder takes
 * over the invoke's callback before anything can fail, so bad arguments, exceptions and forgotten
 * answers all end in an error text. Bodies are kept in slots that match the positions in the
 * command table.
 */
#include "shell/dispatcher.hpp"

#include "shell/app.hpp"
#include "shell/json_reader.hpp"
#include "shell/logging.hpp"

#include <source_location>

namespace tolva::shell {

// For a missing `url` the full text is: invalid args `url` for command `sniff_page`: command
// sniff_page missing required key url.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return s;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string s = "command ";
    s.append(command).append(" missing required key ").append(key);
    return s;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    std::string s = "command ";
    s.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return s;
}

// The field name is fixed because state parameters share the key `state`; the text does not tell
// which state was missing.
std::string state_not_managed_text(std::string_view command) {
    std::string s = "state not managed for field `state` on command `";
    s.append(command).append("`. You must call `.manage()` before using this command");
    return s;
}

// ---- bodies -----------------------------------------------------------------

struct Responder::Shared {
    explicit Shared(std::function<void(CommandResult)> r) : resolve(std::move(r)) {}
    // Runs when the last Responder copy goes away. Setting `done` first tells whether an answer
    // was already given; if not, the error is delivered here.
    ~Shared() {
        if (!done.exchange(true))
            deliver(std::unexpected(std::string("OTHER:command ended without an answer")));
    }
    // Must not let an exception out, since the destructor calls it too; a throwing callback is
    // reported instead. An empty callback drops the answer.
    void deliver(CommandResult result) noexcept {
        try {
            if (resolve) resolve(std::move(result));
        } catch (...) {
            report_panic(std::current_exception());
        }
    }
    std::function<void(CommandResult)> resolve;
    std::atomic<bool> done{false};
};

Responder::Responder(std::function<void(CommandResult)> resolve)
    : shared_(std::make_shared<Shared>(std::move(resolve))) {}

void Responder::operator()(CommandResult result) const {
    // exchange returns the old value, so of several threads answering at once exactly one sees
    // false and delivers.
    if (shared_->done.exchange(true)) return;
    shared_->deliver(std::move(result));
}

bool Responder::answered() const noexcept {
    // Turns true when an answer is claimed, which can be shortly before the callback has finished.
    return shared_->done.load();
}

// One empty slot per table row; the vector is not resized later, so pointers from find stay valid.
CommandBodies::CommandBodies() : bodies_(command_table().size()) {}

void CommandBodies::bind(std::string_view name, SyncBody body, std::vector<RecordReader> records) {
    add(name, CommandBody{std::move(body), std::move(records)});
}

void CommandBodies::bind_async(std::string_view name, AsyncBody body, std::vector<RecordReader> records) {
    add(name, CommandBody{std::move(body), std::move(records)});
}

// The slot is filled only after all checks, so a throw leaves the earlier binding, or none, in
// place.
void CommandBodies::add(std::string_view name, CommandBody body) {
    const CommandSpec* spec = find_command(name);
    if (!spec) throw std::logic_error("no command named " + std::string(name));
    auto& slot = bodies_[command_index(*spec)];
    if (slot) throw std::logic_error("command bound twice: " + std::string(name));
    for (const CommandParam& p : spec->params) {
        if (p.kind != ParamKind::arg || p.type != ArgType::record) continue;
        bool found = false;
        for (const auto& r : body.records) found = found || (r.key == p.key && r.decode);
        if (!found)
            throw std::logic_error("command " + std::string(name) + " needs a reader for " +
                                   std::string(p.key));
    }
    // The reverse check catches a misspelled key and a reader given for an argument that is not a
    // record.
    for (const auto& r : body.records) {
        bool known = false;
        for (const CommandParam& p : spec->params)
            known = known || (p.kind == ParamKind::arg && p.type == ArgType::record && p.key == r.key);
        if (!known)
            throw std::logic_error("command " + std::string(name) + " has no record " + std::string(r.key));
    }
    slot = std::move(body);
}

const CommandBody* CommandBodies::find(const CommandSpec& spec) const noexcept {
    const auto& slot = bodies_[command_index(spec)];
    return slot ? &*slot : nullptr;
}

bool CommandBodies::bound(std::string_view name) const noexcept {
    const CommandSpec* spec = find_command(name);
    return spec && find(*spec);
}

// ---- dispatch ---------------------------------------------------------------

namespace {

template <class T>
std::expected<ArgValue, std::string> wrap(JsonRead<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return ArgValue(std::move(*r));
}

std::expected<ArgValue, std::string> decode_arg(const CommandParam& p, const CommandBody& body,
                                                const json& v) {
    switch (p.type) {
        case ArgType::text:
            return wrap(read_text(v));
        case ArgType::boolean:
            return wrap(read_bool(v));
        case ArgType::u32:
            return wrap(read_u32(v));
        case ArgType::u64:
            return wrap(read_u64(v));
        case ArgType::i64:
            return wrap(read_i64(v));
        case ArgType::f64:
            return wrap(read_f64(v));
        case ArgType::text_list:
            return wrap(read_text_list(v));
        case ArgType::record:
            for (const auto& r : body.records)
                if (r.key == p.key) {
                    auto decoded = r.decode(v);
                    if (!decoded) return std::unexpected(std::move(decoded.error()));
                    return ArgValue(std::move(*decoded));
                }
            break;
    }
    return std::unexpected(std::string("no reader for this argument"));
}

// Reads every parameter in declaration order; the first failure is the answer.
std::expected<std::vector<ArgValue>, std::string> read_params(App& app, const CommandSpec& spec,
                                                              const CommandBody& body, const Invoke& invoke) {
    std::vector<ArgValue> values;
    values.reserve(spec.params.size());
    const json* object = std::get_if<json>(&invoke.payload);
    for (const CommandParam& p : spec.params) {
        switch (p.kind) {
            case ParamKind::app:
                // An empty value holds the place, because CommandArgs uses one index for both the
                // parameters and the values.
                values.emplace_back();
                break;
            case ParamKind::state: {
                auto state = app.managed(p.state);
                if (!state) return std::unexpected(state_not_managed_text(spec.name));
                values.emplace_back(std::move(state));
                break;
            }
            case ParamKind::arg: {
                // Raw bytes fail at the first payload argument, even an optional one; a command
                // without payload arguments accepts them.
                if (!object)
                    return std::unexpected(
                        invalid_args_text(p.key, spec.name, bytes_payload_reason(spec.name, p.key)));
                const json* v = nullptr;
                // JSON that is not an object is treated as one without keys.
                if (object->is_object()) {
                    auto it = object->find(p.key);
                    if (it != object->end()) v = &*it;
                }
                // Null counts as absent only for an optional argument; for a required one it goes
                // to the reader, which decides.
                if (!p.required && (!v || v->is_null())) {
                    values.emplace_back();
                    break;
                }
                if (!v)
                    return std::unexpected(
                        invalid_args_text(p.key, spec.name, missing_key_reason(spec.name, p.key)));
                auto decoded = decode_arg(p, body, *v);
                if (!decoded) return std::unexpected(invalid_args_text(p.key, spec.name, decoded.error()));
                values.push_back(std::move(*decoded));
                break;
            }
        }
    }
    return values;
}

std::string thrown_answer(std::exception_ptr e) {
    return "OTHER:" + panic_message(e);
}

// Reads the parameters and runs the body on the calling thread.
void run_command(App& app, const CommandSpec& spec, const CommandBody& body, Invoke& invoke) {
    // Taken before the parameters are read, so each way out of this function has something to
    // answer with.
    Responder respond(std::move(invoke.resolve));
    std::expected<std::vector<ArgValue>, std::string> values;
    try {
        values = read_params(app, spec, body, invoke);
    } catch (...) {
        report_panic(std::current_exception());
        respond(std::unexpected(thrown_answer(std::current_exception())));
        return;
    }
    if (!values) {
        respond(std::unexpected(std::move(values.error())));
        return;
    }
    CommandArgs args(app, spec, std::move(*values));
    if (const auto* sync = std::get_if<SyncBody>(&body.run)) {
        CommandResult result;
        try {
            result = (*sync)(args);
        } catch (...) {
            report_panic(std::current_exception());
            result = std::unexpected(thrown_answer(std::current_exception()));
        }
        respond(std::move(result));
    } else {
        try {
            // The body owns the arguments and may keep them after it returns. It gets a copy of
            // `respond`, so the one here can still answer a throw; if the body answered before
            // throwing, that second answer is ignored. A body that returns early keeps the invoke
            // open for as long as it holds a copy.
            std::get<AsyncBody>(body.run)(std::move(args), respond);
        } catch (...) {
            report_panic(std::current_exception());
            respond(std::unexpected(thrown_answer(std::current_exception())));
        }
    }
}

}  // namespace

// False means the name is unknown or has no body; the invoke is then neither answered nor moved
// from, so the caller can still answer it. True means it was taken on, not that it has finished.
bool dispatch_command(App& app, Invoke&& invoke) {
    const CommandSpec* spec = find_command(invoke.name);
    if (!spec) return false;
    const CommandBody* body = app.bodies().find(*spec);
    if (!body) return false;
    // Runs right here, so the caller has to be on the event-loop thread.
    if (spec->path == CommandPath::loop) {
        run_command(app, *spec, *body, invoke);
        return true;
    }
    // Both task paths start the same way; using the blocking pool is left to the body. The task
    // holds `app` by reference, so the App must outlive it, while the invoke moves in because the
    // caller's object may be gone by then. `mutable` lets run_command move the callback out.
    app.runtime().spawn([&app, spec, body, task_invoke = std::move(invoke)]() mutable {
        run_command(app, *spec, *body, task_invoke);
    });
    return true;
}

}  // namespace tolva::shell
