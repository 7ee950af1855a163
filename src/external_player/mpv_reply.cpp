/*
 * Splits received bytes at newlines and parses each piece without exceptions. mpv_ipc_request asks
 * mpv_reply_pending whether to read on; its callers then search the whole text with
 * mpv_reply_error.
 */
#include "external_player/mpv_reply.hpp"

#include <nlohmann/json.hpp>

namespace tolva::external_player {

using json = nlohmann::json;

std::optional<std::string> mpv_reply_error(std::string_view reply) {
    std::size_t start = 0;
    // The piece after the last newline is looked at too; if it was cut off it does not parse and
    // is skipped.
    while (start <= reply.size()) {
        std::size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        const std::string_view piece = reply.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const json doc = json::parse(piece, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) continue;
        const auto it = doc.find("error");
        if (it == doc.end() || !it->is_string()) continue;
        const auto& text = it->get_ref<const std::string&>();
        if (text != "success") return text;
    }
    return std::nullopt;
}

bool mpv_reply_pending(std::string_view received) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = received.find('\n', start);
        if (end == std::string_view::npos) return true;  // nothing, or an unfinished line
        const std::string_view piece = received.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const json doc = json::parse(piece, nullptr, false);
        // {"event":"idle"} and a newline keep the wait going; a following {"error":"success"} line
        // ends it. A complete line that is not JSON ends it as well.
        if (doc.is_discarded() || !doc.is_object() || !doc.contains("event")) return false;
    }
}

}  // namespace tolva::external_player
