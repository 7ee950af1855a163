// A live tolva-bridge: commands are written one at a time and answers and
// events are awaited with a deadline, so tests can watch a player's exit.
#pragma once

#include "../support/test_time.hpp"
#include "build_paths.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Removes a case's folder without throwing: a keyring or bus daemon of the case
// may still be removing its own files, so a failed pass is retried a few times.
inline void remove_tree_quietly(const std::filesystem::path& root) {
    std::error_code ec;
    for (int i = 0; i < 5; ++i) {
        std::filesystem::remove_all(root, ec);
        if (!ec) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Records `paths` as programs the user picked in the open dialog, in the
// profile whose XDG_DATA_HOME is `data_home`, the way the dialog keeps them.
inline void pick_programs(const std::filesystem::path& data_home, const std::vector<std::string>& paths) {
    const auto folder = data_home / "com.tolvaiptv.app";
    std::filesystem::create_directories(folder);
    const auto file = folder / "chosen-programs.json";
    nlohmann::json doc = {{"programs", nlohmann::json::array()}};
    if (std::ifstream in(file); in) doc = nlohmann::json::parse(in, nullptr, false);
    for (const auto& p : paths) doc["programs"].push_back(p);
    std::ofstream(file) << doc.dump();
}

class BridgeSession {
public:
    using json = nlohmann::json;

    // `env` entries replace the caller's variables of the same name; `args`
    // follow the program name. A `prefix` (e.g. an unshare command line) runs
    // the bridge through it; the program it names is looked up on PATH and
    // must exec the bridge in its own process.
    explicit BridgeSession(const std::map<std::string, std::string>& env, std::vector<std::string> args = {},
                           std::vector<std::string> prefix = {}) {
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
        std::vector<char*> argv;
        for (auto& a : prefix) argv.push_back(a.data());
        argv.push_back(exe.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = prefix.empty()
                           ? posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data())
                           : posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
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
    // Every deadline here is what an idle machine needs, stretched by the test
    // time scale.
    json answer(int id, std::chrono::milliseconds within = std::chrono::seconds(10)) {
        return wait_for([id](const json& l) { return l.is_object() && l.contains("id") && l["id"] == id; }, within);
    }
    json call(const std::string& cmd, const json& args) { return answer(send(cmd, args)); }
    // The same from another window and page origin ("local" or the page URL).
    json call_as(const std::string& cmd, const json& args, const std::string& window, const std::string& origin) {
        const int id = ++next_id_;
        const std::string line =
            json{{"id", id}, {"cmd", cmd}, {"args", args}, {"window", window}, {"origin", origin}}.dump() + "\n";
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ADD_FAILURE() << "write";
        return answer(id);
    }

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
        cv_.wait_for(lock, scaled(within), [&] {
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
