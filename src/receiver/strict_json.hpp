// Reading request bodies and stored files as exactly one JSON text, more
// strictly than the DOM parser: a member named twice in one object and more
// than 127 levels of nesting are refused instead of silently accepted.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tolva::receiver {

struct JsonFailure {
    enum class Kind {
        syntax,     // not one JSON text (or invalid UTF-8, or too deep)
        duplicate,  // valid JSON with a member named twice
    };
    Kind kind;
    std::string text;
};

inline constexpr std::size_t kMaxJsonDepth = 127;

// The whole input must be one JSON value, white space around it allowed.
std::expected<nlohmann::json, JsonFailure> parse_strict_json(std::string_view input);

}  // namespace tolva::receiver
