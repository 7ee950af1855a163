// Typed reads of JSON values with the reader's own mismatch texts, e.g.
// "invalid type: string \"true\", expected a boolean" or
// "invalid value: integer `-1`, expected u64". The dispatcher uses them for
// command arguments; record readers use them for their fields so that every
// rejection reads alike.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {

template <class T>
using JsonRead = std::expected<T, std::string>;

// How a value is named in a mismatch: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <value>, expected <expected>"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// "invalid value: <value>, expected <expected>"
std::string invalid_value(const nlohmann::json& value, std::string_view expected);
// "missing field `<name>`"
std::string missing_field(std::string_view name);
// "unknown variant `<text>`, expected one of `a`, `b`"
std::string unknown_variant(std::string_view text, std::initializer_list<std::string_view> variants);

JsonRead<std::string> read_text(const nlohmann::json& value);
JsonRead<bool> read_bool(const nlohmann::json& value);
// Integers: JSON integers inside the type's range only; no fractions.
JsonRead<std::uint32_t> read_u32(const nlohmann::json& value);
JsonRead<std::uint64_t> read_u64(const nlohmann::json& value);
JsonRead<std::int64_t> read_i64(const nlohmann::json& value);
// Any JSON number.
JsonRead<double> read_f64(const nlohmann::json& value);
JsonRead<std::vector<std::string>> read_text_list(const nlohmann::json& value);
// One of the given texts.
JsonRead<std::string> read_variant(const nlohmann::json& value,
                                   std::initializer_list<std::string_view> variants);

}  // namespace tolva::shell
