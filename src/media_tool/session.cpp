/*
 * Wraps the application as an event callback, stops a session's tool and its background tasks at
 * exit, and answers a stream URL with an error text unless it parses as http or https.
 */
#include "media_tool/session.hpp"

#include "net/url.hpp"
#include "shell/app.hpp"

namespace tolva::media_tool {

EventEmitter emitter_of(shell::App& app) {
    // The callback keeps a bare pointer, so the application must outlive each copy of it.
    shell::App* a = &app;
    return [a](std::string_view name, const json& payload) { a->emit(name, payload); };
}

void end_session_tasks(ToolProcess& tool, Latch& tasks_cancel, TaskSlot& watchdog) noexcept {
    {
        std::unique_lock lock(tool.m, std::try_to_lock);
        if (lock.owns_lock() && tool.child) kill_tool(*tool.child);
    }
    tasks_cancel.raise();
    watchdog.abort();
}

std::optional<std::string> check_stream_url(std::string_view url) {
    auto parsed = net::Url::parse(url);
    if (!parsed) return "OTHER:" + net::url_error_text(parsed.error());
    if (parsed->scheme() != "http" && parsed->scheme() != "https") return std::string("OTHER:url must be http or https");
    return std::nullopt;
}

}  // namespace tolva::media_tool
