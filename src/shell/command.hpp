// One command invoke as it travels from a page (or tolva-bridge) to its body.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>
#include <variant>

namespace tolva::shell {

using json = nlohmann::json;

// A body's outcome: a JSON value, or an error text "CODE:text" (host texts carry no code).
using CommandResult = std::expected<json, std::string>;

// Raw byte body of an invoke that did not carry a JSON object.
struct RawBody {
    std::string bytes;
};

struct Invoke {
    std::string name;                      // the command name as sent
    std::variant<json, RawBody> payload;   // normally a JSON object
    std::string window = "main";           // label of the calling window
    std::string webview = "main";          // label of the calling web view
    std::string url;                       // full URL of the calling page
    bool local = true;                     // page served from the application origin
    // Delivers the one answer; may be called from any thread.
    std::function<void(CommandResult)> resolve;
};

}  // namespace tolva::shell
