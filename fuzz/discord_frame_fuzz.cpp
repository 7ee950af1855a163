// The Discord IPC frame reader over arbitrary bytes: never crash; each frame
// taken shrinks the buffer by exactly its header and announced length; a
// frame over the limit is refused with its body unread; a frame taken and
// encoded again reads back the same.
#include "desktop/discord_ipc.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tolva::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string buffer(reinterpret_cast<const char*>(data), size);
    while (true) {
        const std::size_t before = buffer.size();
        std::uint32_t length = 0;
        if (before >= 8) std::memcpy(&length, buffer.data() + 4, 4);  // little-endian host
        const auto frame = take_ipc_frame(buffer);
        if (!frame) {
            if (frame.error().empty()) std::abort();
            if (length > max_ipc_frame && buffer.size() != before) std::abort();
            break;
        }
        if (!*frame) {
            if (buffer.size() != before) std::abort();
            break;
        }
        if (before - buffer.size() != 8u + length) std::abort();
        std::string again = encode_ipc_frame((*frame)->op, (*frame)->body);
        const auto back = take_ipc_frame(again);
        if (!back || !*back || (*back)->op != (*frame)->op || (*back)->body != (*frame)->body || !again.empty())
            std::abort();
    }
    return 0;
}
