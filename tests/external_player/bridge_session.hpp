// A live tolva-bridge: commands are written one at a time and answers and
// events are awaited with a deadline, so tests can watch a player's exit.
#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolva::test {

class BridgeSession {
public:
    using json = nlohmann::json;

    // `env` entries replace the caller's variables of the same name.
    explicit BridgeSession(const std::map<std::string, std::string>& env) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string v(*e);
            const auto eq = v.find('=');
            if (eq != std::string::npos && env.count(v.substr(0, eq))) continue;
            vars.push_back(v);
        }
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : vars) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = TOLVA_BRIDGE_PATH;
        char* argv[] = {exe.data(), nullptr};
        const int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) throw std::runtime_error("spawn bridge");
        in_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            std::string buf;
            char chunk[4096];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
                buf.append(chunk, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                    auto line = json::parse(buf.substr(0, nl), nullptr, false);
                    buf.erase(0, nl + 1);
                    std::lock_guard lock(mutex_);
                    lines_.push_back(std::move(line));
                    cv_.notify_all();
                }
            }
            ::close(fd);
        });
    }
    ~BridgeSession() { finish(); }

    pid_t pid() const { return pid_; }

    // Sends one command and returns its id.
    int send(const std::string& cmd, const json& args) {
        const int id = ++next_id_;
        const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ADD_FAILURE() << "write";
        return id;
    }

    // The answer line ({"id", "ok"} or {"id", "err"}), or null after the deadline.
    json answer(int id, std::chrono::milliseconds within = std::chrono::seconds(10)) {
        return wait_for([id](const json& l) { return l.is_object() && l.contains("id") && l["id"] == id; }, within);
    }
    json call(const std::string& cmd, const json& args) { return answer(send(cmd, args)); }

    // Events of that name seen so far.
    std::vector<json> events(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& l : lines_)
            if (l.is_object() && l.value("event", "") == name) out.push_back(l["payload"]);
        return out;
    }
    json event(const std::string& name, std::chrono::milliseconds within) {
        return wait_for([&](const json& l) { return l.is_object() && l.value("event", "") == name; }, within);
    }

    void finish() {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
        if (reader_.joinable()) reader_.join();
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    template <class Pred>
    json wait_for(Pred pred, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        json found;
        cv_.wait_for(lock, within, [&] {
            for (const auto& l : lines_)
                if (pred(l)) {
                    found = l;
                    return true;
                }
            return false;
        });
        return found;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int next_id_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<json> lines_;
};

}  // namespace tolva::test
