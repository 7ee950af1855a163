// The program's commands as data: name, the thread that runs the body, and the
// ordered parameters the dispatcher reads before it calls the body.
#pragma once

#include "shell/managed_state.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolva::shell {

// loop: synchronously on the event-loop thread; task: a detached task on the
// async runtime; task_pool: a task whose body also uses the blocking pool.
enum class CommandPath : std::uint8_t { loop, task, task_pool };

enum class ArgType : std::uint8_t { text, boolean, u32, u64, i64, f64, text_list, record };

enum class ParamKind : std::uint8_t { app, state, arg };

struct CommandParam {
    ParamKind kind;
    std::string_view key;  // payload key; "app" / "state" for the other kinds
    ArgType type;
    bool required;
    StateId state;
    std::string_view record;  // the record's type name when type is record
};

constexpr CommandParam app_param() {
    return {ParamKind::app, "app", ArgType::text, true, StateId::warmup, {}};
}
constexpr CommandParam state_param(StateId id) {
    return {ParamKind::state, "state", ArgType::text, true, id, {}};
}
constexpr CommandParam arg(std::string_view key, ArgType type) {
    return {ParamKind::arg, key, type, true, StateId::warmup, {}};
}
constexpr CommandParam opt(std::string_view key, ArgType type) {
    return {ParamKind::arg, key, type, false, StateId::warmup, {}};
}
constexpr CommandParam record_arg(std::string_view key, std::string_view record, bool required = true) {
    return {ParamKind::arg, key, ArgType::record, required, StateId::warmup, record};
}

struct CommandSpec {
    std::string_view name;
    CommandPath path;
    std::span<const CommandParam> params;
};

// All commands, in table order.
std::span<const CommandSpec> command_table() noexcept;

// The command of exactly this name (case-sensitive), or null. One length test
// and a few byte comparisons; allocates nothing.
const CommandSpec* find_command(std::string_view name) noexcept;

// Position of a command in command_table().
std::size_t command_index(const CommandSpec& spec) noexcept;

}  // namespace tolva::shell
