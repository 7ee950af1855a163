#include "support.hpp"
#include "../support/test_time.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace tolva::media_test {

namespace fs = std::filesystem;

int run(const std::vector<std::string>& argv, std::string* out) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!out) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    if (rc != 0) {
        ::close(p[0]);
        return -1;
    }
    char buf[8192];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0)
        if (out) out->append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/tolva-media-XXXXXX";
    path = ::mkdtemp(tmpl);
}
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

namespace {

fs::path media_dir() {
    static fs::path dir = [] {
        char tmpl[] = "/tmp/tolva-media-fixtures-XXXXXX";
        return fs::path(::mkdtemp(tmpl));
    }();
    return dir;
}
std::mutex media_mutex;

}  // namespace

fs::path live_ts(const std::string& audio, int seconds) {
    std::lock_guard lock(media_mutex);
    const auto out = media_dir() / ("live-" + audio + "-" + std::to_string(seconds) + ".ts");
    if (fs::exists(out)) return out;
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                     "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                                     "-g", "25", "-pix_fmt", "yuv420p"};
    if (audio == "ac3")
        for (auto a : {"-c:a", "ac3", "-ac", "6", "-b:a", "384k"}) argv.push_back(a);
    else
        for (auto a : {"-c:a", "mp2", "-b:a", "128k"}) argv.push_back(a);
    for (auto a : {"-f", "mpegts"}) argv.push_back(a);
    argv.push_back(out.string());
    if (run(argv) != 0) return {};
    return out;
}

fs::path film_mkv(int seconds) {
    std::lock_guard lock(media_mutex);
    const auto out = media_dir() / ("film-" + std::to_string(seconds) + ".mkv");
    if (fs::exists(out)) return out;
    const std::vector<std::string> argv = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-f", "lavfi", "-i",
        "sine=frequency=880:sample_rate=48000", "-t", std::to_string(seconds), "-map", "0:v", "-map", "1:a", "-map", "2:a",
        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a:0", "dca", "-strict", "-2",
        "-ac:a:0", "2", "-c:a:1", "mp2", "-b:a:1", "128k", out.string()};
    if (run(argv) != 0) return {};
    return out;
}

// ---------------------------------------------------------------------------

namespace {

bool send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Reads up to the end of the head; the head text, or none.
std::optional<std::string> read_head(int fd, std::string& rest, std::chrono::milliseconds limit) {
    std::string buf;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (buf.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char c[4096];
        const ssize_t n = ::recv(fd, c, sizeof c, 0);
        if (n <= 0) return std::nullopt;
        buf.append(c, static_cast<std::size_t>(n));
    }
    const auto e = buf.find("\r\n\r\n");
    rest = buf.substr(e + 4);
    return buf.substr(0, e);
}

std::map<std::string, std::string> parse_headers(const std::string& head, std::string& first_line) {
    std::map<std::string, std::string> h;
    std::istringstream in(head);
    std::string line;
    std::getline(in, first_line);
    if (!first_line.empty() && first_line.back() == '\r') first_line.pop_back();
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        h.emplace(lower(line.substr(0, colon)), v);
    }
    return h;
}

int listen_loopback(std::uint16_t& port, const std::string& address = "127.0.0.1") {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
        ::close(s);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

}  // namespace

int connect_loopback(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

Upstream::Upstream(const std::string& address, std::uint16_t port) : address_(address), port_(port) {
    listener_ = listen_loopback(port_, address_);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
        stop_fd_ = p[0];
        conns_.push_back(p[1]);  // closing it wakes the accept loop
    }
    thread_ = std::thread([this] { accept_loop(); });
}

Upstream::~Upstream() {
    kill();
    if (thread_.joinable()) thread_.join();
    // Connection threads are detached; wait for them to leave.
    for (int i = 0; i < 300 && open_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void Upstream::route(const std::string& path, Route r) {
    std::lock_guard lock(m_);
    routes_[path] = std::move(r);
}

std::vector<SeenRequest> Upstream::seen() {
    std::lock_guard lock(m_);
    return seen_;
}

void Upstream::kill() {
    if (killed_.exchange(true)) return;
    std::lock_guard lock(m_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    ::close(conns_.front());  // the wake pipe
    conns_.erase(conns_.begin());
}

void Upstream::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[1].revents || killed_) break;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(m_);
            conns_.push_back(fd);
        }
        ++open_;
        std::thread([this, fd] {
            serve(fd);
            {
                std::lock_guard lock(m_);
                std::erase(conns_, fd);
            }
            ::close(fd);
            --open_;
        }).detach();
    }
    ::close(listener_);
}

void Upstream::serve(int fd) {
    std::string rest, first;
    auto head = read_head(fd, rest, std::chrono::seconds(10));
    if (!head) return;
    SeenRequest seen;
    seen.headers = parse_headers(*head, first);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    seen.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    Route r;
    {
        std::lock_guard lock(m_);
        seen_.push_back(seen);
        auto it = routes_.find(seen.path);
        if (it != routes_.end()) r = it->second;
    }
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    switch (r.kind) {
        case Route::Kind::status:
            send_all(fd, "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
            return;
        case Route::Kind::redirect:
            send_all(fd, "HTTP/1.1 " + std::to_string(r.status) + " Moved\r\n" +
                             (r.location.empty() ? std::string() : "Location: " + r.location + "\r\n") +
                             "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        case Route::Kind::empty_ok:
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        case Route::Kind::hang: {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
            pollfd p{fd, POLLRDHUP, 0};
            while (!killed_ && ::poll(&p, 1, 100) == 0) {
            }
            return;
        }
        case Route::Kind::random_bytes: {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
            std::mt19937 rng(7);
            std::string block(65536, '\0');
            while (!killed_) {
                for (auto& c : block) c = static_cast<char>(rng() & 0xFF);
                if (!send_all(fd, block)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return;
        }
        case Route::Kind::short_body: {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.announced) +
                             "\r\nConnection: close\r\n\r\n" + std::string(r.sent, 'x'));
            return;
        }
        case Route::Kind::stream_loop: {
            const std::string data = slurp(r.file);
            if (data.empty()) return;
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
            const std::size_t block = 188 * 64;
            std::size_t off = 0;
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t total = 0;
            while (!killed_) {
                const auto n = std::min(block, data.size() - off);
                if (!send_all(fd, std::string_view(data).substr(off, n))) return;
                off = (off + n) % data.size();
                total += n;
                if (r.bytes_per_second > 0) {
                    const auto due = start + std::chrono::duration<double>(static_cast<double>(total) / r.bytes_per_second);
                    std::this_thread::sleep_until(due);
                }
            }
            return;
        }
        case Route::Kind::file_ranges: {
            const std::string data = slurp(r.file);
            std::uint64_t start = 0;
            bool partial = false;
            auto it = seen.headers.find("range");
            if (it != seen.headers.end() && it->second.starts_with("bytes=")) {
                start = std::stoull(it->second.substr(6));
                partial = true;
            }
            if (start > data.size()) start = data.size();
            std::string h = partial ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                                          std::to_string(data.size() - 1) + "/" + std::to_string(data.size()) + "\r\n"
                                    : std::string("HTTP/1.1 200 OK\r\n");
            h += "Content-Type: video/x-matroska\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                 std::to_string(data.size() - start) + "\r\nConnection: close\r\n\r\n";
            if (!send_all(fd, h)) return;
            std::string_view body = std::string_view(data).substr(start);
            while (!body.empty() && !killed_) {
                const auto n = std::min<std::size_t>(body.size(), 256 * 1024);
                if (!send_all(fd, body.substr(0, n))) return;
                body.remove_prefix(n);
            }
            return;
        }
    }
}

// ---------------------------------------------------------------------------

RawResponse raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::string>& header_lines, std::size_t max_body,
                        std::chrono::milliseconds limit) {
    RawResponse r;
    const int fd = connect_loopback(port);
    if (fd < 0) return r;
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    for (auto& l : header_lines) req += l + "\r\n";
    req += "\r\n";
    send_all(fd, req);
    std::string rest, first;
    auto head = read_head(fd, rest, test::scaled(limit));
    if (!head) {
        ::close(fd);
        return r;
    }
    r.headers = parse_headers(*head, first);
    r.status = std::stoi(first.substr(first.find(' ') + 1, 3));
    r.body = rest;
    const auto end = std::chrono::steady_clock::now() + test::scaled(limit);
    while (r.body.size() < max_body) {
        auto cl = r.headers.find("content-length");
        if (cl != r.headers.end() && r.body.size() >= std::stoull(cl->second)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c[65536];
        const ssize_t n = ::recv(fd, c, sizeof c, 0);
        if (n <= 0) break;
        r.body.append(c, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

StreamClient::StreamClient(std::uint16_t port, const std::string& target) {
    static std::atomic<int> n{0};
    file_ = media_dir() / ("client-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".ts");
    fd_ = connect_loopback(port);
    send_all(fd_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    thread_ = std::thread([this] {
        std::ofstream out(file_, std::ios::binary);
        std::string rest, first;
        auto head = read_head(fd_, rest, test::scaled(std::chrono::seconds(30)));
        if (!head) {
            status_ = -1;
            ended_ = true;
            return;
        }
        parse_headers(*head, first);
        status_ = std::stoi(first.substr(first.find(' ') + 1, 3));
        out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
        bytes_ += rest.size();
        char c[65536];
        while (!closed_) {
            if (paused_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t k = ::recv(fd_, c, sizeof c, 0);
            if (k <= 0) break;
            out.write(c, k);
            out.flush();
            bytes_ += static_cast<std::uint64_t>(k);
        }
        ended_ = true;
    });
}

StreamClient::~StreamClient() {
    close();
    if (thread_.joinable()) thread_.join();
    std::error_code ec;
    fs::remove(file_, ec);
}

int StreamClient::status() {
    eventually([&] { return status_.load() != 0; }, std::chrono::seconds(30));
    return status_.load();
}

bool StreamClient::wait_bytes(std::uint64_t n, std::chrono::milliseconds limit) {
    return eventually([&] { return bytes_.load() >= n || ended_.load(); }, limit) && bytes_.load() >= n;
}

bool StreamClient::wait_end(std::chrono::milliseconds limit) {
    return eventually([&] { return ended_.load(); }, limit);
}

void StreamClient::close() {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

json probe_streams(const fs::path& file) {
    std::string out;
    run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,channels", "-of", "json", file.string()},
        &out);
    try {
        return json::parse(out).value("streams", json::array());
    } catch (...) {
        return json::array();
    }
}

double first_video_pts(const fs::path& file) {
    std::string out;
    run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-read_intervals",
         "%+#1", "-of", "csv=p=0", file.string()},
        &out);
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

namespace {

// A /proc file of a process that may exit while it is read: a read error
// (ESRCH once the process is gone) gives what was read so far, never throws
// as an ifstream's underflow does.
std::string read_proc_file(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::vector<std::pair<int, std::string>> my_children() {
    std::vector<std::pair<int, std::string>> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    const int me = ::getpid();
    while (auto* e = ::readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string s = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = s.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(s.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == me) out.emplace_back(pid, state);
    }
    ::closedir(d);
    return out;
}

}  // namespace

std::string cmdline_of(int pid) {
    std::string s = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

std::vector<int> children_with(const std::string& needle) {
    std::vector<int> out;
    for (auto& [pid, state] : my_children())
        if (state != "Z" && cmdline_of(pid).find(needle) != std::string::npos) out.push_back(pid);
    return out;
}

int zombie_children() {
    int n = 0;
    for (auto& [pid, state] : my_children())
        if (state == "Z") ++n;
    return n;
}

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return test::wait_until(pred, test::scaled(limit));
}

fs::path script_tool(const fs::path& dir, const std::string& name, const std::string& body) {
    const auto p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

int lines_in(const fs::path& file) {
    std::ifstream f(file);
    int n = 0;
    std::string l;
    while (std::getline(f, l)) ++n;
    return n;
}

bool no_tools_left(std::chrono::milliseconds limit) {
    return eventually([] { return children_with("pipe:1").empty(); }, limit) &&
           eventually([] { return zombie_children() == 0; }, limit);
}

std::function<void(std::string_view, const json&)> Events::emitter() {
    return [this](std::string_view name, const json& payload) {
        std::lock_guard lock(m_);
        list_.push_back(json{{"event", name}, {"payload", payload}});
    };
}

std::vector<json> Events::all() {
    std::lock_guard lock(m_);
    return list_;
}

std::optional<std::string> Events::detail_for(const std::string& id) {
    for (auto& e : all())
        if (e["payload"]["sessionId"] == id) return e["payload"]["detail"].get<std::string>();
    return std::nullopt;
}

}  // namespace tolva::media_test
