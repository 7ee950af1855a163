// mpv's JSON IPC reply reader over arbitrary bytes: never crash; an error it
// reports is never "success" and is valid UTF-8 (it ends up in JSON texts);
// success and event lines before the reply change nothing, and an error line
// before it wins.
#include "external_player/mpv_reply.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

using tolva::external_player::mpv_reply_error;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const auto error = mpv_reply_error(reply);
    if (error) {
        if (*error == "success") std::abort();
        try {
            (void)nlohmann::json(*error).dump();
        } catch (...) {
            std::abort();
        }
    }
    if (mpv_reply_error("{\"error\":\"success\"}\n{\"event\":\"idle\"}\n" + reply) != error) std::abort();
    if (mpv_reply_error("{\"error\":\"property unavailable\"}\n" + reply) != "property unavailable") std::abort();
    return 0;
}
