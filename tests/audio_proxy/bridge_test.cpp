// The six commands through the real tolva-bridge: the page bridges' argument
// shapes, the answers and events they read, and no tool left after the
// program ends.
#include "bridge_session.hpp"
#include "support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using tolva::test::BridgeSession;
using tolva::media_test::eventually;
using tolva::media_test::Route;
using tolva::media_test::StreamClient;
using tolva::media_test::Upstream;

// Every process on the machine whose command line holds `needle`.
// The parent of `pid` from /proc (0 when it is gone).
int parent_of(int pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    const std::string stat(buf, static_cast<std::size_t>(n));
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return 0;
    return std::atoi(stat.c_str() + close + 4);  // after ") S "
}

// The bridge's own tools whose command line holds `needle`: other suites run
// media tools with the same filters at the same time.
std::vector<int> processes_with(int parent, const std::string& needle) {
    std::vector<int> out;
    DIR* d = ::opendir("/proc");
    while (auto* e = d ? ::readdir(d) : nullptr) {
        const int pid = std::atoi(e->d_name);
        if (pid > 0 && parent_of(pid) == parent && tolva::media_test::cmdline_of(pid).find(needle) != std::string::npos)
            out.push_back(pid);
    }
    if (d) ::closedir(d);
    return out;
}

std::uint16_t port_of(const std::string& url) {
    const auto colon = url.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

class MediaBridge : public ::testing::Test {
protected:
    tolva::media_test::TempDir home;
    Upstream up;
    std::unique_ptr<BridgeSession> bridge;
    void SetUp() override {
        bridge = std::make_unique<BridgeSession>(std::map<std::string, std::string>{
            {"HOME", home.path.string()},
            {"XDG_DATA_HOME", (home.path / "data").string()},
            // Session limits stretched on a busy machine; the tool probe keeps
            // the program's own limits.
            {"TOLVA_MEDIA_PROXY_TEST_LIMITS",
             tolva::test::scaled_limits("first=5000,idle=4000,noclient=3000") + ",period=200"}});
        const auto ts = tolva::media_test::live_ts("ac3");
        ASSERT_FALSE(ts.empty());
        up.route("/live/u/p/1.ts", Route{Route::Kind::stream_loop, ts, 300'000});
        up.route("/live/u/p/404.ts", Route{Route::Kind::status, {}, 0, {}, 404});
        up.route("/movie/u/p/2.mkv", Route{Route::Kind::file_ranges, tolva::media_test::film_mkv(20)});
    }
    json call(const std::string& cmd, const json& args) {
        return bridge->answer(bridge->send(cmd, args), 15s);
    }
};

TEST_F(MediaBridge, LiveCommandsAnswerAsThePageReadsThem) {
    auto a = call("audio_transcode_available", {{"customPath", nullptr}, {"force", true}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(a["ok"]["available"], true);
    EXPECT_EQ(a["ok"]["source"], "system");
    EXPECT_TRUE(a["ok"]["customError"].is_null());
    EXPECT_TRUE(call("register_audio_transcode", {{"userAgent", "x"}}).contains("err"));

    // A failing upstream: one error event with the session id.
    auto bad = call("register_audio_transcode", {{"url", up.url("/live/u/p/404.ts")}, {"userAgent", "UA/1"},
                                                  {"authorization", "Basic dTpw"}, {"ffmpegPath", nullptr}});
    ASSERT_TRUE(bad.contains("ok")) << bad.dump();
    const auto ev = bridge->event("xt:audioproxy-error", 15s);
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["payload"], (json{{"sessionId", bad["ok"]["sessionId"]}, {"detail", "OTHER:upstream status 404"}}));

    // AC-3 5.1 in, stereo AAC out, through the program's own server.
    auto ok = call("register_audio_transcode", {{"url", up.url("/live/u/p/1.ts")}, {"userAgent", "UA/1"},
                                                 {"authorization", "Basic dTpw"}, {"ffmpegPath", nullptr}});
    ASSERT_TRUE(ok.contains("ok")) << ok.dump();
    const std::string url = ok["ok"]["localUrl"];
    const auto port = port_of(url.substr(0, url.find("/live/")));
    StreamClient client(port, url.substr(url.find("/live/")));
    ASSERT_TRUE(client.wait_bytes(200'000, 20s));
    client.close();
    const auto streams = tolva::media_test::probe_streams(client.file());
    ASSERT_EQ(streams.size(), 2u) << streams.dump();
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_EQ(streams[1]["channels"], 2);
    const int program = bridge->pid();
    const auto tools = processes_with(program, "aresample=async=1:first_pts=0");
    EXPECT_EQ(tools.size(), 1u);
    // Ending the program ends the tool.
    bridge->finish();
    EXPECT_TRUE(eventually([&] { return std::ranges::none_of(tools, [](int t) { return parent_of(t) != 0; }); }, 5s));
    EXPECT_EQ(bridge->events("xt:audioproxy-error").size(), 1u);
}

// A custom tool path is the page's to name but not to choose: it is probed
// and used only when it is the tool this machine offers or one the user
// picked in the open dialog; otherwise the found tool serves and the answer
// says why the custom one was passed over.
TEST_F(MediaBridge, ACustomToolRunsOnlyWhenPicked) {
    const auto runs = home.path / "runs";
    const auto tool = tolva::media_test::script_tool(
        home.path, "my-ffmpeg", "echo run >> '" + runs.string() + "'; exec ffmpeg \"$@\"");
    const std::string refused =
        "PERMISSION:ffmpeg path is neither the tool found on this machine nor one picked in settings: ";
    for (const std::string& path : {tool.string(), std::string("sh"), std::string("/bin/sh")}) {
        SCOPED_TRACE(path);
        auto a = call("audio_transcode_available", {{"customPath", path}, {"force", true}});
        EXPECT_EQ(a["ok"]["customError"], refused + path) << a.dump();
        EXPECT_EQ(a["ok"]["source"], "system");
        a = call("vod_audio_remux_available", {{"ffmpegPath", path}});
        EXPECT_EQ(a["ok"], (json{{"available", true}, {"customPathIgnored", true}})) << a.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(runs)) << "a refused tool never ran";
    // The system's own tool named by its path is no custom choice to refuse.
    auto a = call("audio_transcode_available", {{"customPath", "/usr/bin/ffmpeg"}, {"force", true}});
    EXPECT_EQ(a["ok"]["source"], "custom") << a.dump();
    EXPECT_TRUE(a["ok"]["customError"].is_null());
    // Picked in the dialog, the same script is the tool.
    tolva::test::pick_programs(home.path / "data", {tool.string()});
    a = call("audio_transcode_available", {{"customPath", tool.string()}, {"force", true}});
    EXPECT_EQ(a["ok"]["source"], "custom") << a.dump();
    EXPECT_EQ(a["ok"]["path"], tool.string());
    a = call("vod_audio_remux_available", {{"ffmpegPath", tool.string()}});
    EXPECT_EQ(a["ok"], (json{{"available", true}, {"customPathIgnored", false}})) << a.dump();
    EXPECT_GE(tolva::media_test::lines_in(runs), 2);
}

// A playlist where a film should be, even behind the program's own film
// proxy: the tool opens none of the addresses it names.
TEST_F(MediaBridge, APlaylistLeadsTheFilmToolNowhere) {
    Upstream other;
    other.route("/seg0.ts", Route{Route::Kind::file_ranges, tolva::media_test::live_ts("ac3")});
    const auto playlist = home.path / "film.m3u8";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
                            << "#EXTINF:4.0,\n"
                            << other.url("/seg0.ts") << "\n#EXT-X-ENDLIST\n";
    up.route("/movie/u/p/3.m3u8", Route{Route::Kind::file_ranges, playlist});
    const auto proxied =
        call("register_vod_proxy", {{"url", up.url("/movie/u/p/3.m3u8")}, {"userAgent", nullptr}});
    ASSERT_TRUE(proxied.contains("ok")) << proxied.dump();
    const auto r = call("register_vod_audio_remux", {{"url", proxied["ok"]["proxyUrl"]},
                                                     {"userAgent", nullptr},
                                                     {"authorization", nullptr},
                                                     {"audioStreamIndex", 0},
                                                     {"startSeconds", 0},
                                                     {"transcodeAudio", true},
                                                     {"ffmpegPath", nullptr}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    const std::string url = r["ok"]["playbackUrl"];
    StreamClient client(port_of(url.substr(0, url.find("/live/"))), url.substr(url.find("/live/")));
    // The tool ends on the playlist, or has long had time to follow it.
    EXPECT_TRUE(eventually([&] { return processes_with(bridge->pid(), "pipe:1").empty(); }, 20s));
    client.close();
    EXPECT_FALSE(up.seen().empty()) << "the playlist itself was read";
    EXPECT_TRUE(other.seen().empty()) << other.seen().size() << " requests on the segments' port";
}

TEST_F(MediaBridge, FilmCommandsAnswerAsThePageReadsThem) {
    auto a = call("vod_audio_remux_available", {{"ffmpegPath", nullptr}});
    EXPECT_EQ(a["ok"], (json{{"available", true}, {"customPathIgnored", false}}));
    a = call("vod_audio_remux_available", {{"ffmpegPath", "/nonexistent/ffmpeg"}});
    EXPECT_EQ(a["ok"], (json{{"available", true}, {"customPathIgnored", true}}));
    // The tool reads only public hosts and the program's own film proxy: a
    // film on this machine that the program did not register is refused
    // before any tool starts, whatever the address is spelt like.
    const std::string film = "/movie/u/p/2.mkv";
    const auto proxied = call("register_vod_proxy", {{"url", up.url(film)}, {"userAgent", "UA/2"}});
    ASSERT_TRUE(proxied.contains("ok")) << proxied.dump();
    const std::string own = proxied["ok"]["proxyUrl"];
    const std::string own_port = std::to_string(port_of(own.substr(0, own.find('/', 7))));
    const std::string port = std::to_string(up.port());
    json base = {{"userAgent", "UA/2"}, {"authorization", "Basic Zm9v"}, {"audioStreamIndex", 1},
                 {"startSeconds", 0},   {"transcodeAudio", true},        {"ffmpegPath", nullptr}};
    for (const std::string& url :
         {"http://[::ffff:127.0.0.1]:" + port + film, "http://127.0.0.1:" + port + film,
          "http://localhost:" + port + film, "http://[::1]:" + port + film, "http://127.1:" + port + film,
          "http://10.0.0.1:" + port + film, "http://127.0.0.1:" + own_port + "/notasession/stream",
          "http://127.0.0.1:" + port + own.substr(own.find('/', 7))}) {
        auto args = base;
        args["url"] = url;
        const auto refused = call("register_vod_audio_remux", args);
        EXPECT_EQ(refused.value("err", ""),
                  "BLOCKED:film address is neither public nor this program's own proxy")
            << url;
    }
    EXPECT_TRUE(processes_with(bridge->pid(), "pipe:1").empty());
    base["url"] = own;
    base["userAgent"] = nullptr;
    base["authorization"] = nullptr;
    // Argument types are the bridge's to refuse.
    for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
             {"audioStreamIndex", -1}, {"startSeconds", "0"}, {"transcodeAudio", 1}}) {
        auto args = base;
        args[key] = value;
        EXPECT_TRUE(call("register_vod_audio_remux", args).contains("err")) << key;
    }
    auto r = call("register_vod_audio_remux", base);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    const std::string url = r["ok"]["playbackUrl"];
    StreamClient client(port_of(url.substr(0, url.find("/live/"))), url.substr(url.find("/live/")));
    ASSERT_TRUE(client.wait_bytes(200'000, 30s));
    client.close();
    const auto streams = tolva::media_test::probe_streams(client.file());
    ASSERT_EQ(streams.size(), 2u) << streams.dump();
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_EQ(call("unregister_vod_audio_remux", {{"sessionId", r["ok"]["sessionId"]}})["ok"], nullptr);
    EXPECT_TRUE(eventually([&] { return processes_with(bridge->pid(), "aresample=async=1 ").empty(); }, 5s));
    EXPECT_FALSE(up.seen().empty());
    for (const auto& s : up.seen()) EXPECT_EQ(s.headers.at("user-agent"), "UA/2");
    bridge->finish();
    EXPECT_TRUE(bridge->events("xt:vodaudio-error").empty());
}

}  // namespace
