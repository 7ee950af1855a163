// A Discord IPC client over the desktop client's Unix socket
// ("discord-ipc-0" … "discord-ipc-9" in $XDG_RUNTIME_DIR, $TMPDIR, $TMP,
// $TEMP or /tmp): frames of a little-endian opcode and length and a JSON
// body, the version 1 handshake, SET_ACTIVITY for this process with a unique
// nonce, PING answered with PONG, and a close frame before the socket goes.
// Every wait is bounded, so a silent peer cannot hold the caller.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tolva::desktop {

enum class IpcOp : std::uint32_t { handshake = 0, frame = 1, close = 2, ping = 3, pong = 4 };

// Frames larger than this are refused without reading their body.
inline constexpr std::uint32_t max_ipc_frame = 64 * 1024;

struct IpcFrame {
    IpcOp op = IpcOp::frame;
    nlohmann::json body;
};

// Encodes one frame.
std::string encode_ipc_frame(IpcOp op, const nlohmann::json& body);

// Reads one frame from the front of `buffer` and removes it: none while the
// frame is incomplete; an error for a frame too large, an unknown opcode or a
// body that is not JSON.
std::expected<std::optional<IpcFrame>, std::string> take_ipc_frame(std::string& buffer);

// The socket paths tried, in order.
std::vector<std::string> discord_ipc_paths();

class DiscordIpcClient {
public:
    explicit DiscordIpcClient(std::string client_id,
                              std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
    ~DiscordIpcClient();
    DiscordIpcClient(const DiscordIpcClient&) = delete;
    DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

    std::expected<void, std::string> connect();
    // Sends the activity for this process; null clears it.
    std::expected<void, std::string> set_activity(const nlohmann::json& activity);
    std::expected<void, std::string> clear_activity() { return set_activity(nullptr); }
    // Tells the peer the connection ends; the result is not used.
    void close();

private:
    std::expected<void, std::string> send(IpcOp op, const nlohmann::json& body);
    std::expected<IpcFrame, std::string> receive();
    void release();

    std::string client_id_;
    std::chrono::milliseconds wait_;
    int fd_ = -1;
    std::string buffer_;
    std::uint64_t nonce_ = 0;
};

}  // namespace tolva::desktop
