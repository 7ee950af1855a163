/*
 * Talks to a local Discord client over a Unix socket, in frames made of an eight-byte header and a
 * JSON body. Connecting tries a list of socket paths, then sends a handshake that must be answered
 * with READY before the connection counts as open. After that each activity is sent with its own
 * nonce, and replies are read until one carries it. Incoming bytes collect in one buffer from
 * which whole frames are cut, and each send or receive has its own time limit.
 */
#include "desktop/discord_ipc.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolva::desktop {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Low byte first whatever the machine's own order: 258 becomes the bytes 2, 1, 0, 0.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended into
    // the higher bits. The caller must have checked that four bytes exist at this offset.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting without end; 0 makes it
    // look once and return.
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string session_tag() {
    std::random_device rd;
    return std::to_string(rd()) + "-" + std::to_string(rd());
}

}  // namespace

std::string encode_ipc_frame(IpcOp op, const json& body) {
    const std::string text = body.dump();
    std::string out;
    out.reserve(8 + text.size());
    put_u32(out, static_cast<std::uint32_t>(op));
    // The length counts the body only: for {} it is 2 and the whole frame is 10 bytes.
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
    return out;
}

// An empty optional means that more bytes are needed, and the buffer is then unchanged. A complete
// frame is cut off the front and the rest stays for the next call: with 30 bytes and a body length
// of 12, 20 are taken and 10 remain.
std::expected<std::optional<IpcFrame>, std::string> take_ipc_frame(std::string& buffer) {
    if (buffer.size() < 8) return std::optional<IpcFrame>{};
    const std::uint32_t op = get_u32(buffer, 0);
    const std::uint32_t len = get_u32(buffer, 4);
    // Tested before waiting for the body, so an oversized length is refused from the header alone
    // instead of being collected.
    if (len > max_ipc_frame) return std::unexpected("frame of " + std::to_string(len) + " bytes is too large");
    if (op > static_cast<std::uint32_t>(IpcOp::pong)) return std::unexpected("unknown opcode " + std::to_string(op));
    if (buffer.size() < 8 + static_cast<std::size_t>(len)) return std::optional<IpcFrame>{};
    IpcFrame f;
    f.op = static_cast<IpcOp>(op);
    // With exceptions turned off, bad JSON gives a discarded value, which is tested once the frame
    // has left the buffer.
    f.body = json::parse(buffer.begin() + 8, buffer.begin() + 8 + len, nullptr, false);
    buffer.erase(0, 8 + static_cast<std::size_t>(len));
    if (f.body.is_discarded()) return std::unexpected("frame body is not JSON");
    return std::optional<IpcFrame>(std::move(f));
}

// The order is the search order of connect: folders named by the environment first, /tmp last, ten
// sockets in each. With only XDG_RUNTIME_DIR set this gives 20 paths.
std::vector<std::string> discord_ipc_paths() {
    std::vector<std::string> folders;
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (const char* v = std::getenv(var); v && *v) folders.emplace_back(v);
    folders.emplace_back("/tmp");
    std::vector<std::string> out;
    for (const auto& f : folders)
        for (int i = 0; i < 10; ++i) out.push_back(f + "/discord-ipc-" + std::to_string(i));
    return out;
}

DiscordIpcClient::DiscordIpcClient(std::string client_id, std::chrono::milliseconds wait)
    : client_id_(std::move(client_id)), wait_(wait) {}

DiscordIpcClient::~DiscordIpcClient() { release(); }

void DiscordIpcClient::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Bytes left from an old connection would otherwise be read as the start of the next one's
    // first frame.
    buffer_.clear();
}

std::expected<void, std::string> DiscordIpcClient::connect() {
    release();
    for (const auto& path : discord_ipc_paths()) {
        sockaddr_un addr{};
        // The address field must also hold the ending zero byte, so a path that fills it
        // completely is skipped.
        if (path.size() >= sizeof addr.sun_path) continue;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    if (fd_ < 0) return std::unexpected(std::string("no Discord client is listening"));
    // The handshake has to be the first frame. Each failure from here on releases the socket, so a
    // failed connect leaves the client unconnected.
    if (auto sent = send(IpcOp::handshake, json{{"v", 1}, {"client_id", client_id_}}); !sent) {
        release();
        return sent;
    }
    auto reply = receive();
    if (!reply) {
        release();
        return std::unexpected(reply.error());
    }
    if (reply->op == IpcOp::close) {
        const std::string message = reply->body.is_object() ? reply->body.value("message", "closed") : "closed";
        release();
        return std::unexpected("handshake refused: " + message);
    }
    if (!reply->body.is_object() || reply->body.value("evt", json()) != json("READY")) {
        release();
        return std::unexpected(std::string("unexpected handshake reply"));
    }
    return {};
}

std::expected<void, std::string> DiscordIpcClient::set_activity(const json& activity) {
    if (fd_ < 0) return std::unexpected(std::string("not connected"));
    static const std::string tag = session_tag();
    // The counter goes up before use, so each call on this client waits for a different nonce.
    const std::string nonce = tag + "-" + std::to_string(++nonce_);
    json args{{"pid", static_cast<std::int64_t>(::getpid())}};
    if (!activity.is_null()) args["activity"] = activity;
    if (auto sent = send(IpcOp::frame, json{{"cmd", "SET_ACTIVITY"}, {"args", args}, {"nonce", nonce}}); !sent)
        return sent;
    for (;;) {
        auto reply = receive();
        if (!reply) return std::unexpected(reply.error());
        if (reply->op == IpcOp::close) {
            release();
            return std::unexpected(std::string("the Discord client closed the connection"));
        }
        const json& b = reply->body;
        // This also skips a late reply to an earlier call that had timed out, which would
        // otherwise pass for the answer to this one.
        if (!b.is_object() || b.value("nonce", json()) != json(nonce)) continue;  // another reply or event
        if (b.value("evt", json()) == json("ERROR")) {
            const json data = b.value("data", json::object());
            return std::unexpected(data.is_object() ? data.value("message", std::string("error")) : "error");
        }
        return {};
    }
}

void DiscordIpcClient::close() {
    // The result is ignored because the socket is released either way. The destructor only
    // releases and sends no close frame.
    if (fd_ >= 0) (void)send(IpcOp::close, json::object());
    release();
}

std::expected<void, std::string> DiscordIpcClient::send(IpcOp op, const json& body) {
    const std::string frame = encode_ipc_frame(op, body);
    const auto deadline = Clock::now() + wait_;
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, and MSG_DONTWAIT
        // leaves the waiting to poll, which has a limit. If 60 of 100 bytes are taken, the next
        // round sends the other 40.
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return std::unexpected(std::string("timed out sending"));
            continue;
        }
        return std::unexpected(std::string("write: ") + std::strerror(errno));
    }
    return {};
}

std::expected<IpcFrame, std::string> DiscordIpcClient::receive() {
    const auto deadline = Clock::now() + wait_;
    for (;;) {
        // The buffer is tried before polling, since one read may have brought several frames and
        // poll would wait for bytes that are already here.
        auto frame = take_ipc_frame(buffer_);
        if (!frame) {
            // The stream is out of step: nothing after this can be read.
            release();
            return std::unexpected(frame.error());
        }
        if (*frame) {
            // Pings are answered with their own body and pongs dropped, so callers see neither.
            // The deadline was fixed on entry and is not extended by them.
            if ((*frame)->op == IpcOp::ping) {
                if (auto sent = send(IpcOp::pong, (*frame)->body); !sent) return std::unexpected(sent.error());
                continue;
            }
            if ((*frame)->op == IpcOp::pong) continue;
            return std::move(**frame);
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready == 0) return std::unexpected(std::string("timed out waiting for the Discord client"));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string("poll: ") + std::strerror(errno));
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0) return std::unexpected(std::string("the Discord client closed the connection"));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(std::string("read: ") + std::strerror(errno));
        }
        // A chunk may end inside a frame; the next round tries again with all the bytes gathered
        // so far.
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace tolva::desktop
