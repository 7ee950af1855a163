// A stand-in for mpv's control socket, started by the launcher in place of
// mpv. It listens where --input-ipc-server= says, appends every line it
// receives to the file named by FAKE_MPV_LOG, and answers as FAKE_MPV_MODE
// says:
//   mpv035   (default) a loadfile with an index argument gets
//            {"error":"invalid parameter"} as mpv before 0.38 answers; every
//            other command gets an event line and then "success"
//   garbage  a line that is not JSON
//   silent   reads and never answers
//   close    closes each connection after its first line, without an answer
//   flood    1,100 bytes: an event line that fills the first 1,000 bytes,
//            then an error answer that a first 1,024-byte read cuts off
// It runs until it is killed and leaves its socket behind, as mpv 0.35 does.
// SIGUSR1 closes its listening socket and leaves the file: what a client then
// meets is the socket of an mpv killed with -9 (connection refused), while the
// process itself lives on.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

volatile sig_atomic_t listener_fd = -1;

void close_listener(int) {
    if (listener_fd >= 0) ::close(listener_fd);
    listener_fd = -1;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string answer_to(const std::string& mode, const std::string& line) {
    if (mode == "garbage") return "this is not json\n";
    if (mode == "silent") return {};
    if (mode == "flood") {
        std::string event = R"({"event":"property-change","data":")";
        event.append(1000 - event.size() - 3, 'x');
        event += "\"}\n";
        return event + R"({"request_id":0,"error":"invalid parameter"})" + std::string(100, ' ') + "\n";
    }
    const auto request = nlohmann::json::parse(line, nullptr, false);
    const auto& command = request.is_object() ? request.value("command", nlohmann::json()) : nlohmann::json();
    if (command.is_array() && !command.empty() && command[0] == "loadfile" && command.size() == 5)
        return R"({"request_id":0,"error":"invalid parameter"})"
               "\n";
    return R"({"event":"idle"})"
           "\n"
           R"({"request_id":0,"error":"success"})"
           "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("--input-ipc-server=")) socket_path = a.substr(19);
    }
    const char* mode_env = std::getenv("FAKE_MPV_MODE");
    const std::string mode = mode_env && *mode_env ? mode_env : "mpv035";
    const char* log_path = std::getenv("FAKE_MPV_LOG");
    if (socket_path.empty()) {
        for (;;) ::pause();  // started without a socket: behave like an mpv that only plays
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) return 3;
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 8) != 0)
        return 4;

    listener_fd = listener;
    struct sigaction sa {};
    sa.sa_handler = close_listener;
    ::sigaction(SIGUSR1, &sa, nullptr);
    for (;;) {
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (listener_fd < 0)
                for (;;) ::pause();
            continue;
        }
        std::string pending;
        char buf[4096];
        bool hang_up = false;
        for (ssize_t n; !hang_up && (n = ::read(conn, buf, sizeof buf)) > 0;) {
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; !hang_up && (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (log_path) {
                    if (FILE* f = std::fopen(log_path, "a")) {
                        std::fprintf(f, "%s\n", line.c_str());
                        std::fclose(f);
                    }
                }
                if (mode == "close")
                    hang_up = true;
                else
                    send_all(conn, answer_to(mode, line));
            }
        }
        ::close(conn);
    }
}
