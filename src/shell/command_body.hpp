// Command bodies and what they receive. The shell's command table fixes each
// command's signature; the application binds a body to a command name, because
// feature modules depend on the shell and not the other way round.
#pragma once

#include "shell/command.hpp"
#include "shell/command_table.hpp"
#include "shell/managed_state.hpp"

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace tolva::shell {

class App;

// One decoded parameter. Absent optional arguments hold monostate; states hold
// the registered value; records hold what their decoder produced.
using ArgValue = std::variant<std::monostate, std::string, bool, std::uint32_t, std::uint64_t, std::int64_t,
                              double, std::vector<std::string>, std::any, StateRef>;

// Reads one record argument. The error text is the reason shown in the
// "invalid args" rejection, so it should read like a JSON reader's message.
using RecordDecoder = std::function<std::expected<std::any, std::string>(const json&)>;

// The decoded parameters of one invoke, in the command's declaration order.
class CommandArgs {
public:
    CommandArgs(App& app, const CommandSpec& spec, std::vector<ArgValue> values)
        : app_(&app), spec_(&spec), values_(std::move(values)) {}

    App& app() const { return *app_; }
    const CommandSpec& command() const { return *spec_; }

    // A payload argument; null when it is optional and was absent or null.
    template <class T>
    const T* find(std::string_view key) const {
        const std::size_t i = index_of(key);
        const ArgValue& v = values_[i];
        if (std::holds_alternative<std::monostate>(v)) return nullptr;
        const T* p = nullptr;
        if (spec_->params[i].type == ArgType::record) {
            p = std::any_cast<T>(std::get_if<std::any>(&v));
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                             std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                             std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                             std::is_same_v<T, std::vector<std::string>>) {
            p = std::get_if<T>(&v);
        }
        if (!p) throw std::logic_error("argument " + std::string(key) + " read with the wrong type");
        return p;
    }
    // A required payload argument (or an optional one known to be present).
    template <class T>
    const T& get(std::string_view key) const {
        const T* p = find<T>(key);
        if (!p) throw std::logic_error("argument " + std::string(key) + " is absent");
        return *p;
    }
    template <class T>
    std::optional<T> opt(std::string_view key) const {
        const T* p = find<T>(key);
        return p ? std::optional<T>(*p) : std::nullopt;
    }

    // A managed state the command takes (never null: the dispatcher refuses
    // the invoke when the slot is empty). Reading it as another type than the
    // one registered throws StateTypeError, which the dispatcher answers as
    // "OTHER:<what>" and logs.
    template <class T>
    std::shared_ptr<T> state(StateId id) const {
        for (std::size_t i = 0; i < spec_->params.size(); ++i) {
            const CommandParam& p = spec_->params[i];
            if (p.kind == ParamKind::state && p.state == id)
                return std::get<StateRef>(values_[i]).as<T>(id, "command " + std::string(spec_->name));
        }
        throw std::logic_error("command " + std::string(spec_->name) + " does not take state " +
                               std::string(state_type_name(id)));
    }

private:
    std::size_t index_of(std::string_view key) const {
        for (std::size_t i = 0; i < spec_->params.size(); ++i)
            if (spec_->params[i].kind == ParamKind::arg && spec_->params[i].key == key) return i;
        throw std::logic_error("command " + std::string(spec_->name) + " has no argument " +
                               std::string(key));
    }

    App* app_;
    const CommandSpec* spec_;
    std::vector<ArgValue> values_;
};

// The one answer of a body that completes later. Copies share one answer:
// the first call wins, later calls are ignored; callable from any thread. When
// the last copy goes away unanswered, the invoke is answered with an error so
// that the page is never left waiting.
class Responder {
public:
    explicit Responder(std::function<void(CommandResult)> resolve);
    void operator()(CommandResult result) const;
    bool answered() const noexcept;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

using SyncBody = std::function<CommandResult(CommandArgs&)>;
using AsyncBody = std::function<void(CommandArgs&&, Responder)>;

struct RecordReader {
    std::string_view key;
    RecordDecoder decode;
};

struct CommandBody {
    std::variant<SyncBody, AsyncBody> run;
    std::vector<RecordReader> records;
};

// Which command has which body. Bind everything before the first invoke
// arrives; lookups afterwards take no lock.
class CommandBodies {
public:
    CommandBodies();

    // Binding a name that is not in the table, binding one twice, or leaving
    // a record argument without its reader is a programming error (logic_error).
    void bind(std::string_view name, SyncBody body, std::vector<RecordReader> records = {});
    void bind_async(std::string_view name, AsyncBody body, std::vector<RecordReader> records = {});

    const CommandBody* find(const CommandSpec& spec) const noexcept;
    bool bound(std::string_view name) const noexcept;

private:
    void add(std::string_view name, CommandBody body);
    std::vector<std::optional<CommandBody>> bodies_;
};

}  // namespace tolva::shell
