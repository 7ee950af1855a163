/*
 * Takes an invoke through the permission check and then to a plugin handler or the command
 * dispatcher. It first wraps the invoke's resolve function in a guard that lets one answer
 * through, and keeps a copy of it. Refusals, unknown names and exceptions are answered through
 * that copy, while a handler answers through the invoke it was given; both share one flag.
 */
#include "shell/invoke_router.hpp"

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/logging.hpp"

#include <atomic>
#include <memory>

namespace tolva::shell {

void PluginTable::add(std::string name, PluginHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

// Copies the handler out under the lock, so it runs with the lock released and may itself use the
// table or be replaced meanwhile.
PluginHandler PluginTable::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(std::string(name));
    return it == handlers_.end() ? PluginHandler{} : it->second;
}

namespace {

std::string refusal_text(std::string_view name) {
    std::string s = "Command ";
    s.append(name).append(" not allowed by ACL");
    return s;
}

std::string not_found_text(std::string_view name) {
    std::string s = "Command ";
    s.append(name).append(" not found");
    return s;
}

}  // namespace

void route_invoke(App& app, Invoke invoke) {
    // Whatever happens below, the page hears exactly one answer.
    invoke.resolve = [done = std::make_shared<std::atomic<bool>>(false),
                      inner = std::move(invoke.resolve)](CommandResult result) {
        // The flag sits behind a shared_ptr because copying a std::function copies its captures;
        // separate flags would let each copy answer once. The first answer wins and later ones are
        // dropped.
        if (done->exchange(true) || !inner) return;
        try {
            inner(std::move(result));
        } catch (...) {
            // The flag is already set, so a failed delivery is reported and not tried again.
            report_panic(std::current_exception());
        }
    };
    // Must be copied before the invoke is moved into a handler, which may take its resolve
    // function away.
    auto answer = invoke.resolve;

    std::optional<std::string> refusal;
    try {
        PermissionCheck check = app.permission_check();
        if (check) {
            refusal = check(invoke);
        } else {
            static std::atomic<bool> warned{false};
            // Logs the missing check once per process, not on each invoke.
            if (!warned.exchange(true))
                logger("app_lib")->error("[acl] no permission check installed; every invoke is refused");
            refusal = refusal_text(invoke.name);
        }
    } catch (...) {
        report_panic(std::current_exception());
        // A check that throws counts as a refusal, so an error in it cannot let an invoke through.
        refusal = refusal_text(invoke.name);
    }
    if (refusal) {
        answer(std::unexpected(std::move(*refusal)));
        return;
    }

    if (invoke.name.starts_with("plugin:")) {
        PluginHandler handler = app.plugins().find(invoke.name);
        if (!handler) {
            answer(std::unexpected(not_found_text(invoke.name)));
            return;
        }
        try {
            handler(app, std::move(invoke));
        } catch (...) {
            report_panic(std::current_exception());
            // If the handler had answered before it threw, the guard drops this second answer.
            answer(std::unexpected("OTHER:" + panic_message(std::current_exception())));
        }
        return;
    }

    // dispatch_command leaves the invoke untouched when it does not take it.
    if (!dispatch_command(app, std::move(invoke))) answer(std::unexpected(not_found_text(invoke.name)));
}

}  // namespace tolva::shell
