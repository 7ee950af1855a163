#include "bridge_client.hpp"
#include "../support/test_time.hpp"
#include "build_paths.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace plugins_test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tolva-plugins-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

UserFolders::UserFolders(const fs::path& root) {
    home = root / "home";
    data_home = home / ".local" / "share";
    app_data = data_home / "com.tolvaiptv.app";
    log_dir = app_data / "logs";
    downloads = home / "Downloads";
    videos = home / "Videos";
    fs::create_directories(data_home);
    fs::create_directories(downloads);
    fs::create_directories(videos);
}

Bridge::Bridge(const UserFolders& user, std::map<std::string, std::string> env,
               std::vector<std::string> wrapper) {
    ::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    env["HOME"] = user.home.string();
    env["XDG_DATA_HOME"] = user.data_home.string();
    env["XDG_CONFIG_HOME"] = (user.home / ".config").string();
    env.try_emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (user.home / "no-bus").string());
    std::vector<std::string> text;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        auto eq = v.find('=');
        if (eq != std::string_view::npos && env.contains(std::string(v.substr(0, eq)))) continue;
        if (v.starts_with("XDG_")) continue;
        text.emplace_back(v);
    }
    for (auto& [k, v] : env) text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& t : text) envp.push_back(t.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    wrapper.push_back(TOLVA_BRIDGE_EXE);
    std::vector<char*> argv;
    for (auto& a : wrapper) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    if (pid_ < 0) throw std::runtime_error("cannot start tolva-bridge");
}

Bridge::~Bridge() {
    if (pid_ > 0) {
        // End of input lets a wrapper (dbus-run-session) tear its bus down;
        // whatever is left after a while goes with the whole process group.
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            while (read_line(0)) {
            }
            ::usleep(50000);
        }
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
}

std::optional<json> Bridge::read_line(int timeout_ms) {
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return json::parse(line, nullptr, false);
        }
        pollfd p{out_, POLLIN, 0};
        int r = ::poll(&p, 1, timeout_ms);
        if (r <= 0) return std::nullopt;
        char buf[65536];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

long Bridge::send(const std::string& cmd, const json& args) {
    const long id = next_id_++;
    json req{{"id", id}, {"cmd", cmd}, {"args", args}};
    std::string line = req.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        answers_[id] = json{{"id", id}, {"err", "write failed"}};
    return id;
}

std::optional<json> Bridge::wait(long id, int timeout_ms) {
    for (;;) {
        if (auto it = answers_.find(id); it != answers_.end()) {
            json a = std::move(it->second);
            answers_.erase(it);
            return a;
        }
        // The limit is what an idle machine needs, stretched by the test time scale.
        auto answer =
            read_line(static_cast<int>(tolva::test::scaled(std::chrono::milliseconds(timeout_ms)).count()));
        if (!answer) return std::nullopt;
        if (answer->contains("event")) {
            events_.push_back(*answer);
            continue;
        }
        if (answer->contains("id") && (*answer)["id"].is_number_integer())
            answers_[(*answer)["id"].get<long>()] = *answer;
    }
}

bool Bridge::answered(long id) {
    while (auto answer = read_line(0)) {
        if (answer->contains("event"))
            events_.push_back(*answer);
        else if (answer->contains("id") && (*answer)["id"].is_number_integer())
            answers_[(*answer)["id"].get<long>()] = *answer;
    }
    return answers_.contains(id);
}

json Bridge::call(const std::string& cmd, const json& args, const std::string& window,
                  const std::string& origin) {
    const long id = next_id_++;
    json req{{"id", id}, {"cmd", cmd}, {"args", args}, {"window", window}, {"origin", origin}};
    std::string line = req.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return json{{"err", "write failed"}};
    auto answer = wait(id, 30000);
    if (!answer) return json{{"err", "no answer from tolva-bridge"}};
    return *answer;
}

std::optional<json> Bridge::next_event(int timeout_ms) {
    if (events_taken_ < events_.size()) return events_[events_taken_++];
    for (;;) {
        auto line = read_line(timeout_ms);
        if (!line) return std::nullopt;
        if (!line->contains("event")) {  // an answer: kept for its waiter
            if (line->contains("id") && (*line)["id"].is_number_integer()) answers_[(*line)["id"].get<long>()] = *line;
            continue;
        }
        events_.push_back(*line);
        ++events_taken_;
        return *line;
    }
}

json Bridge::ok(const std::string& cmd, const json& args) {
    json r = call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << " " << args.dump() << " -> " << r.dump();
    return r.value("ok", json());
}

std::string Bridge::err(const std::string& cmd, const json& args, const std::string& window,
                        const std::string& origin) {
    json r = call(cmd, args, window, origin);
    EXPECT_TRUE(r.contains("err")) << cmd << " " << args.dump() << " -> " << r.dump();
    return r.value("err", std::string());
}

int Bridge::finish() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    if (pid_ <= 0) return -1;
    // Keep reading so the child never blocks on a full pipe.
    while (read_line(100)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string b64(const std::string& bytes) {
    if (bytes.empty()) return {};
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string unb64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return "<bad base64>";
    out.resize(len);
    return out;
}

}  // namespace plugins_test
