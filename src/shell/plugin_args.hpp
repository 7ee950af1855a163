// Reading a plugin command's JSON arguments with the dispatcher's rejection
// texts, and registering handlers that answer on the main thread or on the
// blocking pool.
#pragma once

#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/json_reader.hpp"
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::shell {

// The arguments of one plugin invoke: a JSON object (a raw byte payload or any
// other value is refused with the dispatcher's texts).
class PluginArgs {
public:
    static std::expected<PluginArgs, std::string> from(const Invoke& invoke);

    // The command part of "plugin:group|command".
    std::string_view command() const { return command_; }
    const json& object() const { return object_; }

    // A required argument: missing or null is "missing required key".
    template <class T>
    JsonRead<T> req(std::string_view key, JsonRead<T> (*reader)(const json&)) const {
        auto it = object_.find(std::string(key));
        if (it == object_.end() || it->is_null()) return std::unexpected(missing(key));
        auto v = reader(*it);
        if (!v) return std::unexpected(invalid(key, v.error()));
        return v;
    }
    // An optional argument: missing or null is nothing.
    template <class T>
    JsonRead<std::optional<T>> opt(std::string_view key, JsonRead<T> (*reader)(const json&)) const {
        auto it = object_.find(std::string(key));
        if (it == object_.end() || it->is_null()) return std::optional<T>{};
        auto v = reader(*it);
        if (!v) return std::unexpected(invalid(key, v.error()));
        return std::optional<T>(std::move(*v));
    }
    // Any JSON value under the key (null when missing).
    const json& value(std::string_view key) const;
    // An object argument; missing or null gives an empty object.
    JsonRead<json> options(std::string_view key) const;

    std::string invalid(std::string_view key, std::string_view reason) const;
    std::string missing(std::string_view key) const;

private:
    std::string command_;
    json object_;
};

// Reads a JSON value as it is (for values the store keeps).
inline JsonRead<json> read_any(const json& v) {
    return v;
}

using SyncPluginBody = std::function<CommandResult(const PluginArgs&, const Invoke&)>;

// A handler that runs on the calling (main) thread and answers at once.
void add_sync(App& app, std::string name, SyncPluginBody body);
// A handler whose body runs on the blocking pool (file and D-Bus work).
void add_blocking(App& app, std::string name, SyncPluginBody body);

// A lane of the blocking pool: the handlers added on it run one at a time, in
// order, so calls that may wait without limit (a keyring's prompt) hold one
// pool thread at most and leave the rest to the other commands.
using BlockingLane = std::shared_ptr<boost::asio::strand<boost::asio::thread_pool::executor_type>>;
BlockingLane make_blocking_lane(App& app);
void add_blocking(App& app, std::string name, SyncPluginBody body, const BlockingLane& lane);

}  // namespace tolva::shell
