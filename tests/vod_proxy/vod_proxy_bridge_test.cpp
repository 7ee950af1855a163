// The three commands through the real tolva-bridge, and real media clients
// (ffmpeg, mpv) playing proxied files.
#include "../support/test_time.hpp"
#include "support.hpp"
#include "build_paths.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>

extern char** environ;

using namespace vodtest;

namespace {

// tolva-bridge with HOME and the XDG folders in a temporary tree.
class Bridge {
public:
    explicit Bridge(const fs::path& home) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                        "XDG_RUNTIME_DIR=" + home.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = TOLVA_BRIDGE_PATH;
        char* argv[] = {exe.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        reader_ = std::thread([this] {
            std::string buf;
            char tmp[65536];
            for (;;) {
                const auto n = ::read(stdout_, tmp, sizeof tmp);
                if (n <= 0) break;
                buf.append(tmp, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                    auto line = buf.substr(0, nl);
                    buf.erase(0, nl + 1);
                    std::lock_guard lock(mutex_);
                    lines_.push_back(json::parse(line));
                    cv_.notify_all();
                }
            }
        });
    }
    ~Bridge() {
        close_input();
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader_.join();
        ::close(stdout_);
        exit_status = status;
    }
    void close_input() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // Sends a command and waits for its answer: {"ok":…} or {"err":…}.
    json call(const std::string& cmd, const json& args) {
        const int id = ++next_id_;
        const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        if (::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
        return wait_for([&](const json& j) { return j.contains("id") && j.at("id") == id; });
    }
    json wait_for(const std::function<bool(const json&)>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        json found;
        cv_.wait_for(lock, tolva::test::scaled(limit), [&] {
            for (const auto& l : lines_)
                if (pred(l)) {
                    found = l;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<json> events(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& l : lines_)
            if (l.contains("event") && l.at("event") == name) out.push_back(l.at("payload"));
        return out;
    }
    int exit_status = -1;

private:
    pid_t pid_ = 0;
    int stdin_ = -1, stdout_ = -1;
    int next_id_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<json> lines_;
};

struct Home {
    Home() {
        for (const char* d : {"Downloads", "Videos", ".config"}) fs::create_directories(dir.path() / d);
    }
    fs::path path() const { return dir.path(); }
    TempDir dir;
};

json tracks_event(Bridge& b, const std::string& id) {
    return b.wait_for([&](const json& j) {
        return j.contains("event") && j.at("event") == "xt:vodproxy-tracks" && j.at("payload").at("sessionId") == id;
    });
}

}  // namespace

TEST(VodProxyBridge, RemoteSessionTracksCuesAndUnregister) {
    const auto& fx = media_fixture();
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, fx.bytes); });
    Home home;
    Bridge b(home.path());
    const auto reg = b.call("register_vod_proxy", {{"url", up.url("/movie/u/p/7.mkv")}, {"userAgent", nullptr}});
    ASSERT_TRUE(reg.contains("ok")) << reg.dump();
    const auto id = reg.at("ok").at("sessionId").get<std::string>();
    const auto url = reg.at("ok").at("proxyUrl").get<std::string>();
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port_of(url)) + "/" + id + "/stream.mkv");
    const auto t = tracks_event(b, id);
    ASSERT_FALSE(t.is_null());
    EXPECT_EQ(t.at("payload").at("tracks").size(), 2u);
    EXPECT_EQ(t.at("payload").at("audioTracks").at(1).at("name"), "Commentary");
    const auto r = get(port_of(url), target_of(url));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body == fx.bytes);
    // Every cue arrives once, in events of one track each.
    std::size_t cues = 0;
    const auto until = std::chrono::steady_clock::now() + tolva::test::scaled(std::chrono::seconds(5));
    while (std::chrono::steady_clock::now() < until) {
        cues = 0;
        for (const auto& e : b.events("xt:vodproxy-cues")) cues += e.at("cues").size();
        if (cues >= fx.cues.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(cues, fx.cues.size());
    for (const auto& e : b.events("xt:vodproxy-cues")) {
        EXPECT_EQ(e.at("sessionId"), id);
        EXPECT_TRUE(e.at("trackNumber") == 4 || e.at("trackNumber") == 5);
    }
    EXPECT_EQ(b.call("unregister_vod_proxy", {{"sessionId", id}}), (json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(b.call("unregister_vod_proxy", {{"sessionId", id}}).at("ok"), nullptr);
    const auto gone = get(port_of(url), target_of(url));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(gone->body, "unknown session");
}

TEST(VodProxyBridge, ErrorsAndFileAdmission) {
    Home home;
    const auto h = home.path();
    write_file(h / "Videos" / "Film.MKV", "x");
    write_file(h / "Downloads" / "notes.txt", "x");
    TempDir extra;
    write_file(extra.path() / "clip.webm", "x");
    Bridge b(h);
    struct Case {
        std::string cmd;
        json args;
        std::string err;  // empty: ok
    };
    const std::vector<Case> cases = {
        {"register_vod_proxy", {{"url", "ftp://127.0.0.1/a.mkv"}, {"userAgent", nullptr}}, "OTHER:url must be http or https"},
        {"register_vod_proxy", {{"url", "a.mkv"}, {"userAgent", "UA"}}, "OTHER:relative URL without a base"},
        {"register_vod_proxy", {{"url", "HTTP://127.0.0.1:9/Film.MKV"}}, ""},
        {"register_vod_proxy_file", {{"path", (h / "Videos" / "Film.MKV").string()}, {"extraAllowedRoot", nullptr}}, ""},
        {"register_vod_proxy_file", {{"path", (h / "Videos").string()}}, "OTHER:path is not a file"},
        {"register_vod_proxy_file", {{"path", (h / "Downloads" / "notes.txt").string()}}, "OTHER:path is outside the allowed media directories"},
        {"register_vod_proxy_file", {{"path", (h / "Videos" / "none.mkv").string()}}, "OTHER:file not found: No such file or directory"},
        {"register_vod_proxy_file", {{"path", (extra.path() / "clip.webm").string()}}, "OTHER:path is outside the allowed media directories"},
        {"register_vod_proxy_file", {{"path", (extra.path() / "clip.webm").string()}, {"extraAllowedRoot", extra.path().string()}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.args.dump());
        const auto r = b.call(c.cmd, c.args);
        if (c.err.empty()) {
            ASSERT_TRUE(r.contains("ok")) << r.dump();
            EXPECT_TRUE(r.at("ok").at("proxyUrl").get<std::string>().ends_with(
                c.args.at(c.cmd == "register_vod_proxy" ? "url" : "path").get<std::string>().substr(
                    c.args.at(c.cmd == "register_vod_proxy" ? "url" : "path").get<std::string>().rfind('.'))));
        } else {
            EXPECT_EQ(r.value("err", ""), c.err);
        }
    }
}

// ---------------------------------------------------------------------------
// Real clients

TEST(VodProxyClients, FfmpegReadsRemoteAndFileSessions) {
    TempDir dir;
    const auto film = make_mkv(dir.path(), "film.mkv", 4);
    const auto bytes = read_file(film);
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, bytes); });
    Home home;
    fs::copy_file(film, home.path() / "Videos" / "film.mkv");
    Bridge b(home.path());
    const auto remote = b.call("register_vod_proxy", {{"url", up.url("/film.mkv")}, {"userAgent", "ffmpeg-test"}});
    const auto file = b.call("register_vod_proxy_file", {{"path", (home.path() / "Videos" / "film.mkv").string()}});
    for (const auto& reg : {remote, file}) {
        ASSERT_TRUE(reg.contains("ok")) << reg.dump();
        const auto url = reg.at("ok").at("proxyUrl").get<std::string>();
        const auto r = run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", url, "-f", "null", "-"}, std::chrono::seconds(60));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // A seek into the middle: ffmpeg asks for a range from there.
        const auto s = run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-ss", "2", "-i", url, "-t", "1", "-f", "null", "-"},
                           std::chrono::seconds(60));
        EXPECT_EQ(s.exit_code, 0) << s.err;
    }
}

TEST(VodProxyClients, MpvPlaysAProxiedFilm) {
    TempDir dir;
    const auto film = make_mkv(dir.path(), "film.mkv", 4);
    const auto bytes = read_file(film);
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, bytes); });
    Home home;
    Bridge b(home.path());
    const auto reg = b.call("register_vod_proxy", {{"url", up.url("/film.mkv")}, {"userAgent", nullptr}});
    ASSERT_TRUE(reg.contains("ok")) << reg.dump();
    const auto url = reg.at("ok").at("proxyUrl").get<std::string>();
    const auto wav = dir.path() / "out.wav";
    const auto r = run({"mpv", "--no-config", "--no-terminal", "--no-video", "--ao=pcm", "--ao-pcm-file=" + wav.string(),
                        "--start=1", "--length=2", url},
                       std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
    // Two seconds of decoded audio went to the file.
    ASSERT_TRUE(fs::exists(wav));
    EXPECT_GT(fs::file_size(wav), 44'100u * 2 * 2);
}
