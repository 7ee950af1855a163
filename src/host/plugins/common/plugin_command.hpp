// What the host plugins' commands are written with: the shell's argument
// reader and registration under the plugins' own namespace, and the command
// table each plugin registers from (one row per command: its name, where its
// body runs, and the named function that is its body).
#pragma once

#include "shell/plugin_args.hpp"

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolva::host::plugins {

using json = nlohmann::json;
using shell::add_blocking;
using shell::add_sync;
using shell::CommandResult;
using shell::PluginArgs;

// One call of a command as its body sees it: what the plugin registered its
// table with (`Context`: the application, the shared state, the window host…),
// then the call's arguments and its invoke.
template <class Context> struct PluginCall : Context {
    const PluginArgs& args;
    const shell::Invoke& invoke;
};

// Where a command's body runs.
enum class Runs {
    main_thread,    // on the calling (main) thread, answered when it returns
    blocking_pool,  // on the blocking pool (file, process and D-Bus work), answered when it returns
    answers_later,  // on the calling (main) thread; it answers through the invoke once it is done
};

template <class Context> struct CommandRow {
    using Answer = CommandResult (*)(const PluginCall<Context>&);
    using Start = void (*)(const PluginCall<Context>&);

    // A body that returns the answer, on the main thread or the blocking pool.
    constexpr CommandRow(std::string_view n, Runs r, Answer body) : name(n), runs(r), answer(body) {}
    // A body that answers later through the invoke.
    constexpr CommandRow(std::string_view n, Start body) : name(n), runs(Runs::answers_later), start(body) {}

    std::string_view name;
    Runs runs;
    Answer answer = nullptr;
    Start start = nullptr;
};

// Registers every row of a plugin's table into the App's plugin table. The
// arguments are read (and refused with the dispatcher's texts) before a body
// runs; a body that returns its answer has an exception that escapes it
// answered as "OTHER:…". With a lane, the blocking rows run on it, one at a time.
template <class Context>
void add_commands(shell::App& app, const Context& context,
                  std::type_identity_t<std::span<const CommandRow<Context>>> rows,
                  const shell::BlockingLane& lane = {}) {
    for (const auto& row : rows) {
        if (row.runs == Runs::answers_later) {
            app.plugins().add(std::string(row.name), [context, start = row.start](shell::App&, shell::Invoke&& invoke) {
                auto args = PluginArgs::from(invoke);
                if (!args) return invoke.resolve(std::unexpected(args.error()));
                start(PluginCall<Context>{context, *args, invoke});
            });
            continue;
        }
        auto body = [context, answer = row.answer](const PluginArgs& a, const shell::Invoke& i) {
            return answer(PluginCall<Context>{context, a, i});
        };
        if (row.runs == Runs::blocking_pool && lane) add_blocking(app, std::string(row.name), body, lane);
        else if (row.runs == Runs::blocking_pool) add_blocking(app, std::string(row.name), body);
        else add_sync(app, std::string(row.name), body);
    }
}

}  // namespace tolva::host::plugins
