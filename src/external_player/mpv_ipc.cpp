/*
 * Talks to a running mpv over its Unix socket, one connection per public request. mpv_load_url and
 * mpv_stop connect with open_mpv_pipe, send one JSON line through mpv_ipc_request and pass the
 * bytes that come back to mpv_reply_error, whose text turns into an "IPC:mpv replied …" failure.
 * The calls block their thread while they connect, write and wait, so they belong on a thread that
 * may block.
 */
#include "external_player/mpv_ipc.hpp"

#include "external_player/mpv_reply.hpp"
#include "shell/helpers.hpp"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tolva::external_player {
namespace {

using json = nlohmann::json;
constexpr int kReplyWaitMs = 500;
constexpr std::size_t kReplyMax = 1024;       // bytes a read takes
constexpr std::size_t kReplyLimit = 64 * 1024;  // bytes a request's answer may take

std::string ipc_error(int e) { return "IPC:" + shell::os_error_text({e, std::generic_category()}); }

// The newline ends the request for mpv. dump escapes line breaks inside strings, so a URL holding
// one cannot split the request in two, and the replace handler substitutes invalid UTF-8 where
// dump would otherwise throw.
std::string request_line(const json& command) {
    // Compact JSON; characters outside ASCII stay UTF-8.
    return json{{"command", command}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::expected<void, std::string> write_line(int fd, std::string_view line) {
    while (!line.empty()) {
        // MSG_NOSIGNAL turns a write to an mpv that has gone into an EPIPE error; without it
        // SIGPIPE would by default end the whole process.
        const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(ipc_error(errno));
        if (n == 0) return std::unexpected("IPC:failed to write whole buffer");
        // send may take only part of the line, so the loop goes on with what is left.
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// "name=%<bytes>%value"
std::string length_prefixed(std::string_view name, const std::string& value) {
    // The value is measured in bytes, so commas or quotes inside it do not end it: a user-agent of
    // "a,b" becomes user-agent=%3%a,b.
    return std::string(name) + "=%" + std::to_string(value.size()) + "%" + value;
}

}  // namespace

std::expected<shell::UniqueFd, std::error_code> open_mpv_pipe(const std::string& pipe_name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused as well, because the zeroed address must keep one zero byte after
    // the name: with the 108 bytes of sun_path on Linux, 107 is the longest name that passes.
    if (pipe_name.size() >= sizeof addr.sun_path) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
    std::memcpy(addr.sun_path, pipe_name.data(), pipe_name.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        // Every try gets a socket of its own instead of calling connect again on one that failed.
        shell::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
        const int e = errno;
        if (e == EINTR) continue;
        if (e != EAGAIN || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::error_code(e, std::generic_category()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::expected<std::string, std::string> mpv_ipc_request(int fd, std::string_view line) {
    if (auto w = write_line(fd, line); !w) return std::unexpected(w.error());
    // Reads until a line that is not an event arrives (the answer, or what
    // stands for one), within one wait and a bounded size. Taking the event
    // lines mpv sends first for the answer would report a refused request as done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    std::string received;
    char buf[kReplyMax];
    while (received.empty() || (mpv_reply_pending(received) && received.size() < kReplyLimit)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(left.count()));
        } while (r < 0 && errno == EINTR);
        if (r <= 0) break;
        ssize_t n;
        do {
            n = ::read(fd, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        // Zero means mpv closed the connection. Bytes that came before a close or a read error are
        // still returned for the caller to judge; only an empty buffer makes it a failure.
        if (n <= 0) {
            if (received.empty()) return std::unexpected("IPC:empty reply from mpv");
            break;
        }
        received.append(buf, static_cast<std::size_t>(n));
    }
    if (received.empty()) return std::unexpected("IPC:no reply from mpv");
    return received;
}

std::expected<void, std::string> mpv_load_url(const std::string& pipe_name, const std::string& url,
                                              const std::optional<std::string>& user_agent,
                                              const std::optional<std::string>& referrer) {
    auto fd = open_mpv_pipe(pipe_name);
    if (!fd) return std::unexpected("IPC:" + shell::os_error_text(fd.error()));
    std::string options;
    if (user_agent && !user_agent->empty()) options = length_prefixed("user-agent", *user_agent);
    if (referrer && !referrer->empty()) {
        if (!options.empty()) options += ",";
        options += length_prefixed("referrer", *referrer);
    }
    auto ask = [&](const json& command) -> std::expected<void, std::string> {
        auto reply = mpv_ipc_request(fd->get(), request_line(command));
        if (!reply) return std::unexpected(reply.error());
        if (auto e = mpv_reply_error(*reply)) return std::unexpected("IPC:mpv replied " + *e);
        return {};
    };
    if (options.empty()) {
        // Without per-file options the short form is enough, and it avoids the index argument that
        // mpv versions disagree on.
        if (auto r = ask(json::array({"loadfile", url, "replace"})); !r) return r;
    } else {
        // mpv before 0.38 has no index argument and answers "invalid parameter".
        auto r = ask(json::array({"loadfile", url, "replace", -1, options}));
        // The comparison needs the exact text that ask builds, prefix included. Any other refusal
        // is returned without a second try.
        if (!r && r.error() == "IPC:mpv replied invalid parameter")
            r = ask(json::array({"loadfile", url, "replace", options}));
        if (!r) return r;
    }
    // A paused mpv would load the stream and sit still; its answer is not read.
    return write_line(fd->get(), request_line(json::array({"set_property", "pause", false})));
}

// An mpv started by mpv_reuse_args has "--idle=yes" and so stays open after the stop, ready to
// take the next stream through the same socket.
std::expected<void, std::string> mpv_stop(const std::string& pipe_name) {
    auto fd = open_mpv_pipe(pipe_name);
    if (!fd) return std::unexpected("IPC:" + shell::os_error_text(fd.error()));
    auto reply = mpv_ipc_request(fd->get(), request_line(json::array({"stop"})));
    if (!reply) return std::unexpected(reply.error());
    if (auto e = mpv_reply_error(*reply)) return std::unexpected("IPC:mpv replied " + *e);
    return {};
}

}  // namespace tolva::external_player
