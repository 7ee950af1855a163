// Running a command's blocking work (process, file, network or lock waits) on
// the runtime's blocking pool, answering the page from there.
#pragma once

#include "shell/app.hpp"
#include "shell/command_body.hpp"

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace tolva::shell {

// How an exception that escapes the work is answered: `prefix` + its text,
// or `prefix` + `unknown` for one that is not a std::exception.
struct PoolFailure {
    std::string prefix = "OTHER:";
    std::string unknown = "task failed";
};

// Runs `work` (it returns what converts to a CommandResult) on the blocking
// pool and answers `reply` with its result; `after`, when set, runs once the
// answer is given (a lock's release, say), also after a failure.
template <class F>
void on_pool(App& app, Responder reply, F work, PoolFailure failure = {}, std::function<void()> after = {}) {
    app.runtime().spawn_blocking(
        [reply, work = std::move(work), failure = std::move(failure), after = std::move(after)]() mutable {
            CommandResult result;
            try {
                result = work();
            } catch (const std::exception& e) {
                result = std::unexpected(failure.prefix + e.what());
            } catch (...) {
                result = std::unexpected(failure.prefix + failure.unknown);
            }
            reply(std::move(result));
            if (after) after();
        });
}

}  // namespace tolva::shell
