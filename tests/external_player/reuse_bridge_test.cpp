// Player reuse and stop through the real tolva-bridge: Debian's mpv reused
// over its control socket, and a stand-in mpv (fake_mpv) whose socket pins
// the exact request lines and answers garbage, nothing, a closed connection
// or more than one read holds; and Debian's VLC reused through its
// single-instance mode on a private session bus.
#include "../bridge_process.hpp"
#include "bridge_session.hpp"
#include "build_paths.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tolva::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string cmdline_of(std::uint32_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::string> argv_of(std::uint32_t pid) {
    std::vector<std::string> out;
    std::string all = cmdline_of(pid);
    for (std::size_t at = 0; at < all.size();) {
        const auto end = all.find('\0', at);
        out.push_back(all.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + tolva::test::scaled(within);
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// Asks mpv itself over its socket; returns the `data` of the answer.
json mpv_property(const std::string& socket_path, const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.data(), std::min(socket_path.size(), sizeof addr.sun_path - 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return json{{"connect failed", std::strerror(errno)}};
    }
    const std::string line = json{{"command", {"get_property", name}}, {"request_id", 7}}.dump() + "\n";
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string got;
    json found;
    const auto deadline = Clock::now() + 5s;
    while (found.is_null() && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = got.find('\n')) != std::string::npos;) {
            auto j = json::parse(got.substr(0, nl), nullptr, false);
            got.erase(0, nl + 1);
            if (j.is_object() && j.value("request_id", 0) == 7) found = j;
        }
    }
    ::close(fd);
    return found.is_object() && found.value("error", "") == "success" ? found["data"] : found;
}

bool alive(std::uint32_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

struct Reuse : ::testing::Test {
    // A short folder: the socket path must fit the 107 bytes of sun_path.
    TempDir home{"xr"};
    fs::path runtime = home.path / "run";
    fs::path socket_folder = runtime / "com.tolvaiptv.app";
    std::vector<std::uint32_t> started;  // killed at tear-down

    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        extra["HOME"] = home.path.string();
        extra["XDG_DATA_HOME"] = (home.path / "data").string();
        extra["XDG_RUNTIME_DIR"] = runtime.string();
        // The stand-in mpv is started as a player the user picked.
        pick_programs(home.path / "data", {FAKE_MPV_PATH});
        return extra;
    }
    void TearDown() override {
        for (auto pid : started) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    json launch(BridgeSession& bridge, const std::string& player, const std::string& url,
                std::vector<std::string> args = {"--no-config", "--ao=null", "--vo=null"}) {
        args.push_back(url);
        const json a = bridge.call("launch_external_player",
                                   {{"path", player},
                                    {"args", args},
                                    {"mode", "launch"},
                                    {"reuse", {{"kind", "mpv"}, {"enabled", true}, {"url", url}}}});
        if (a.contains("ok")) started.push_back(a["ok"]["pid"].get<std::uint32_t>());
        return a;
    }

    // The control socket named on the player's command line. Right after the
    // spawn the kernel may still be setting up the new program's arguments,
    // so they are read until they appear.
    std::string socket_of(std::uint32_t pid) {
        std::string found;
        wait_until(
            [&] {
                for (const auto& a : argv_of(pid))
                    if (a.starts_with("--input-ipc-server=")) found = a.substr(19);
                return !found.empty();
            },
            5s);
        return found;
    }

    std::string log_text() {
        const fs::path logs = home.path / "data" / "com.tolvaiptv.app" / "logs";
        std::string all;
        if (fs::exists(logs))
            for (const auto& e : fs::directory_iterator(logs)) all += read_text(e.path());
        return all;
    }
};

// A few seconds of test pattern with a tone, made at test time.
fs::path make_media(const fs::path& dir, const std::string& name) {
    const fs::path out = dir / name;
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=20 "
        "-f lavfi -i sine=frequency=440:duration=20 -c:v mpeg2video -c:a mp2 '" +
        out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
}

TEST_F(Reuse, RealMpvTakesTheNextStreamOverItsSocket) {
    const std::string a = make_media(home.path, "first stream.ts").string();
    const std::string b = make_media(home.path, "second stream.ts").string();
    BridgeSession bridge(env());

    const json first = launch(bridge, "/usr/bin/mpv", a);
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_EQ(first["ok"]["reused"], false);
    const auto pid = first["ok"]["pid"].get<std::uint32_t>();
    const std::string sock = socket_of(pid);
    ASSERT_FALSE(sock.empty());
    EXPECT_EQ(fs::path(sock).parent_path(), socket_folder);
    EXPECT_EQ(fs::status(socket_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto argv = argv_of(pid);  // complete: socket_of saw its last arguments
    ASSERT_GE(argv.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()),
              (std::vector<std::string>{"--input-ipc-server=" + sock, "--idle=yes",
                                        "--force-window=immediate", a}));
    ASSERT_TRUE(wait_until([&] { return fs::is_socket(sock); }, 15s)) << "mpv made no socket";
    EXPECT_EQ(mpv_property(sock, "pid"), pid);

    // The load forms with options (the first one refused by mpv 0.35) are pinned
    // with the stand-in below: with one read per request, an event line that
    // mpv writes before its "invalid parameter" answer reads as acceptance, so
    // the real mpv gets the form without options here.
    const json second = launch(bridge, "/usr/bin/mpv", b);
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_EQ(second["ok"], (json{{"pid", pid}, {"reused", true}}));
    EXPECT_TRUE(wait_until([&] { return mpv_property(sock, "path") == b; }, 10s))
        << mpv_property(sock, "path");
    EXPECT_EQ(mpv_property(sock, "pid"), pid);
    EXPECT_EQ(mpv_property(sock, "pause"), false);

    // A stop keeps the slot: the next launch still reuses the same mpv.
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "mpv"}})["ok"], true);
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "mpv"}})["ok"], true);
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "MPV"}})["ok"], false);
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "vlc"}})["ok"], false);
    // mpv answers "stop" before its play loop has ended the file; a load sent in
    // that moment can be lost to the stop, so wait for the idle player.
    EXPECT_TRUE(wait_until([&] { return mpv_property(sock, "idle-active") == true; }, 10s));
    const json third = launch(bridge, "/usr/bin/mpv", a);
    EXPECT_EQ(third["ok"], (json{{"pid", pid}, {"reused", true}}));
    EXPECT_TRUE(wait_until([&] { return mpv_property(sock, "path") == a; }, 10s)) << mpv_property(sock, "path");

    // Killed: the exit is reported, the socket file goes, the next launch starts afresh.
    const auto killed_at = Clock::now();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    const json exited = bridge.event("xt:external-player-exited", 6s);
    ASSERT_FALSE(exited.is_null()) << "no exit event";
    EXPECT_EQ(exited["payload"], (json{{"kind", "mpv"}}));
    EXPECT_LT(Clock::now() - killed_at, tolva::test::scaled(4500ms));
    EXPECT_FALSE(fs::exists(sock));
    const json fresh = launch(bridge, "/usr/bin/mpv", b);
    ASSERT_TRUE(fresh.contains("ok")) << fresh.dump();
    EXPECT_EQ(fresh["ok"]["reused"], false);
    EXPECT_NE(fresh["ok"]["pid"], pid);
    EXPECT_NE(socket_of(fresh["ok"]["pid"].get<std::uint32_t>()), sock);
}

TEST_F(Reuse, TwoLaunchesAtOnceStartOneMpv) {
    const std::string a = make_media(home.path, "a.ts").string();
    BridgeSession bridge(env());
    auto request = [&](const std::string& url) {
        return bridge.send("launch_external_player",
                           {{"path", "/usr/bin/mpv"},
                            {"args", {"--no-config", "--ao=null", "--vo=null", url}},
                            {"mode", "launch"},
                            {"reuse", {{"kind", "mpv"}, {"enabled", true}, {"url", url}}}});
    };
    const int one = request(a), two = request(a);
    const json r1 = bridge.answer(one, 20s), r2 = bridge.answer(two, 20s);
    ASSERT_TRUE(r1.contains("ok") && r2.contains("ok")) << r1.dump() << r2.dump();
    started.push_back(r1["ok"]["pid"].get<std::uint32_t>());
    started.push_back(r2["ok"]["pid"].get<std::uint32_t>());
    // Whichever ran first started the player; the other handed its stream over.
    EXPECT_EQ(r1["ok"]["pid"], r2["ok"]["pid"]);
    EXPECT_NE(r1["ok"]["reused"], r2["ok"]["reused"]);
}

TEST_F(Reuse, StopOnADeadSocketAnswersFalseAndDropsTheSlot) {
    // The stand-in closes its listener on SIGUSR1 and keeps its socket file: a
    // connect then meets what an mpv killed with -9 leaves (connection refused),
    // while the process lives on, so the exit watcher cannot clear the slot first.
    BridgeSession bridge(env());
    const json first = launch(bridge, FAKE_MPV_PATH, "http://127.0.0.1:9/a.ts");
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const auto pid = first["ok"]["pid"].get<std::uint32_t>();
    const std::string sock = socket_of(pid);
    ASSERT_TRUE(wait_until([&] { return fs::is_socket(sock); }, 5s));
    ::kill(static_cast<pid_t>(pid), SIGUSR1);
    ASSERT_TRUE(wait_until([&] { return mpv_property(sock, "pid").contains("connect failed"); }, 5s));
    const auto asked = Clock::now();
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "mpv"}})["ok"], false);
    EXPECT_LT(Clock::now() - asked, tolva::test::scaled(1500ms));
    EXPECT_FALSE(fs::exists(sock)) << "the dropped slot's socket file is removed";
    // No slot any more: false again, without a second warning.
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "mpv"}})["ok"], false);
    bridge.finish();
    const std::string log = log_text();
    const std::string warning =
        "[external-player] mpv stop failed, dropping reuse slot: IPC:Connection refused (os error 111)";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << "one warning only";
}

// The request lines on the stand-in's socket, in order.
std::vector<json> lines_of(const fs::path& log) {
    std::vector<json> out;
    std::istringstream in(read_text(log));
    for (std::string l; std::getline(in, l);) out.push_back(json::parse(l, nullptr, false));
    return out;
}

TEST_F(Reuse, LoadLinesOnTheSocketAreExact) {
    const fs::path log = home.path / "requests.log";
    BridgeSession bridge(env({{"FAKE_MPV_LOG", log.string()}}));
    const json first = launch(bridge, FAKE_MPV_PATH, "http://127.0.0.1:9/one.ts");
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const auto pid = first["ok"]["pid"].get<std::uint32_t>();
    ASSERT_TRUE(wait_until([&] { return fs::is_socket(socket_of(pid)); }, 5s));

    // Options: the first form with its index, "invalid parameter", the second
    // form on the same connection, then the unpause line.
    const std::string ua = "a,b%c";
    const std::string referrer = "\xC3\xA9";
    const json second = launch(bridge, FAKE_MPV_PATH, "http://127.0.0.1:9/two \"q\".ts",
                               {"--ao=null", "--user-agent=" + ua, "--referrer=" + referrer});
    EXPECT_EQ(second["ok"], (json{{"pid", pid}, {"reused", true}}));
    const std::string options = "user-agent=%5%a,b%c,referrer=%2%\xC3\xA9";
    const std::string url2 = "http://127.0.0.1:9/two \"q\".ts";
    // No options: one three-element form; an empty user agent counts as absent.
    const json third = launch(bridge, FAKE_MPV_PATH, "http://127.0.0.1:9/three.ts", {"--user-agent="});
    EXPECT_EQ(third["ok"], (json{{"pid", pid}, {"reused", true}}));
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "mpv"}})["ok"], true);
    const std::vector<json> want = {
        {{"command", {"loadfile", url2, "replace", -1, options}}},
        {{"command", {"loadfile", url2, "replace", options}}},
        {{"command", {"set_property", "pause", false}}},
        {{"command", {"loadfile", "http://127.0.0.1:9/three.ts", "replace"}}},
        {{"command", {"set_property", "pause", false}}},
        {{"command", {"stop"}}},
    };
    ASSERT_TRUE(wait_until([&] { return lines_of(log).size() >= want.size(); }, 3s));
    EXPECT_EQ(lines_of(log), want);
    // Byte for byte: compact JSON, UTF-8 kept as it is.
    std::istringstream raw(read_text(log));
    std::string line;
    std::getline(raw, line);
    EXPECT_EQ(line, R"({"command":["loadfile","http://127.0.0.1:9/two \"q\".ts","replace",-1,")" + options +
                        "\"]}");
}

TEST_F(Reuse, SocketAnswersDecideReuseAndStop) {
    struct Case {
        std::string mode;
        bool reused;   // the second launch went to the running player
        bool stopped;  // what a stop answers
    };
    // Garbage holds no error: accepted. A flood of events before the error
    // answer is read on to that answer: refused.
    const std::vector<Case> cases = {
        {"garbage", true, true},
        {"flood", false, false},
        {"silent", false, false},
        {"close", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        BridgeSession bridge(env({{"FAKE_MPV_MODE", c.mode}}));
        const json first = launch(bridge, FAKE_MPV_PATH, "http://127.0.0.1:9/a.ts");
        ASSERT_TRUE(first.contains("ok")) << first.dump();
        const auto pid = first["ok"]["pid"].get<std::uint32_t>();
        const std::string sock = socket_of(pid);
        ASSERT_TRUE(wait_until([&] { return fs::is_socket(sock); }, 5s));

        auto asked = Clock::now();
        const json second = launch(bridge, FAKE_MPV_PATH, "http://127.0.0.1:9/b.ts", {"--user-agent=x"});
        ASSERT_TRUE(second.contains("ok")) << second.dump();
        EXPECT_LT(Clock::now() - asked, tolva::test::scaled(1500ms));
        EXPECT_EQ(second["ok"]["reused"], c.reused);
        EXPECT_EQ(second["ok"]["pid"] == first["ok"]["pid"], c.reused);
        if (!c.reused) {
            // The failed reuse dropped the slot and its socket; the new player has its own.
            EXPECT_FALSE(fs::exists(sock));
            const auto next = second["ok"]["pid"].get<std::uint32_t>();
            ASSERT_TRUE(wait_until([&] { return fs::is_socket(socket_of(next)); }, 5s));
        }
        asked = Clock::now();
        EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "mpv"}})["ok"], c.stopped);
        EXPECT_LT(Clock::now() - asked, tolva::test::scaled(1500ms));
        // A failed stop removed the slot: the next stop answers false at once.
        if (!c.stopped) {
            EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "mpv"}})["ok"], false);
        }
        bridge.finish();
        const std::string log = log_text();
        if (c.mode == "silent") {
            EXPECT_NE(log.find("mpv reuse send failed: IPC:no reply from mpv"), std::string::npos) << log;
            EXPECT_NE(log.find("dropping reuse slot: IPC:no reply from mpv"), std::string::npos) << log;
        }
        if (c.mode == "close") {
            EXPECT_NE(log.find("mpv reuse send failed: IPC:empty reply from mpv"), std::string::npos) << log;
            EXPECT_NE(log.find("dropping reuse slot: IPC:empty reply from mpv"), std::string::npos) << log;
        }
        fs::remove_all(home.path / "data");
    }
}

// VLC's reuse is its own single-instance mode over the D-Bus session bus. VLC
// refuses to run as root, so the bus, the bridge (and the VLC it starts) and
// every query run as user 1000 in user namespaces that map it to the caller;
// the bus then accepts them all as one user.
struct VlcReuse : Reuse {
    const std::vector<std::string> as_user = {"unshare", "--user", "--map-user=1000", "--map-group=1000"};
    fs::path bus_socket = home.path / "bus";
    pid_t bus_pid = -1;

    std::string bus_address() const { return "unix:path=" + bus_socket.string(); }

    void SetUp() override {
        if (!fs::exists("/usr/bin/vlc")) GTEST_SKIP() << "vlc is not installed (scripts/setup installs it)";
        std::vector<std::string> argv = as_user;
        for (const char* a : {"dbus-daemon", "--session", "--nofork", "--nopidfile"}) argv.push_back(a);
        argv.push_back("--address=" + bus_address());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawnp(&bus_pid, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_TRUE(wait_until([&] { return fs::is_socket(bus_socket); }, 10s)) << "no session bus";
    }
    void TearDown() override {
        Reuse::TearDown();
        if (bus_pid > 0) {
            ::kill(bus_pid, SIGKILL);
            ::waitpid(bus_pid, nullptr, 0);
        }
    }

    // dbus-send on the private bus as user 1000; its printed reply.
    std::string ask_bus(const std::string& dest, const std::string& object, const std::string& method,
                        const std::string& args) {
        std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + bus_address() + "'";
        for (const auto& a : as_user) cmd += " " + a;
        cmd += " dbus-send --session --print-reply --reply-timeout=2000 --dest=" + dest + " " + object + " " +
               method + " " + args + " 2>&1";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    }
    std::string owner_pid() {
        return ask_bus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.GetConnectionUnixProcessID",
                       "string:org.mpris.MediaPlayer2.vlc");
    }
    std::string metadata() {
        return ask_bus("org.mpris.MediaPlayer2.vlc", "/org/mpris/MediaPlayer2",
                       "org.freedesktop.DBus.Properties.Get",
                       "string:org.mpris.MediaPlayer2.Player string:Metadata");
    }
    int vlc_processes() {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const auto pid = static_cast<std::uint32_t>(std::stoul(name));
            const auto argv = argv_of(pid);
            if (!argv.empty() && argv[0] == "/usr/bin/vlc" && alive(pid) &&
                std::find(argv.begin(), argv.end(), "--one-instance") != argv.end() &&
                cmdline_of(pid).find(home.path.string()) != std::string::npos)
                ++n;
        }
        return n;
    }
};

TEST_F(VlcReuse, TheSecondVlcHandsItsStreamToTheFirstAndExits) {
    const std::string a = make_media(home.path, "a.ts").string();
    const std::string b = make_media(home.path, "b.ts").string();
    BridgeSession bridge(env({{"DBUS_SESSION_BUS_ADDRESS", bus_address()}}), {}, as_user);
    auto launch_vlc = [&](const std::string& url) {
        const json r = bridge.call("launch_external_player",
                                   {{"path", "/usr/bin/vlc"},
                                    {"args", {"--intf=dummy", "--vout=dummy", "--aout=dummy", url}},
                                    {"mode", "launch"},
                                    {"reuse", {{"kind", "vlc"}, {"enabled", true}, {"url", url}}}});
        if (r.contains("ok")) started.push_back(r["ok"]["pid"].get<std::uint32_t>());
        return r;
    };
    const json first = launch_vlc(a);
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_EQ(first["ok"]["reused"], false);
    const auto pid = first["ok"]["pid"].get<std::uint32_t>();
    // Right after the spawn the kernel may still be setting up VLC's arguments.
    std::vector<std::string> argv;
    wait_until([&] { return (argv = argv_of(pid)).size() >= 3; }, 5s);
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()),
              (std::vector<std::string>{"--one-instance", "--no-playlist-enqueue", a}));
    // The first VLC owns the MPRIS name.
    ASSERT_TRUE(wait_until(
        [&] { return owner_pid().find("uint32 " + std::to_string(pid)) != std::string::npos; }, 20s))
        << owner_pid();
    // It publishes the name before the playing item's metadata.
    EXPECT_TRUE(wait_until([&] { return metadata().find("file://" + a) != std::string::npos; }, 10s)) << metadata();

    const json second = launch_vlc(b);
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_EQ(second["ok"], (json{{"pid", pid}, {"reused", true}}));
    // The first VLC plays the new stream; the second one is gone.
    EXPECT_TRUE(wait_until([&] { return metadata().find("file://" + b) != std::string::npos; }, 10s))
        << metadata();
    EXPECT_TRUE(wait_until([&] { return vlc_processes() == 1; }, 5s)) << vlc_processes();
    EXPECT_NE(owner_pid().find("uint32 " + std::to_string(pid)), std::string::npos);
    // VLC has no control socket: a stop sends nothing and answers false.
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "vlc"}})["ok"], false);
    EXPECT_TRUE(alive(pid));
}

TEST_F(VlcReuse, WithoutABusTheSecondVlcPlaysOnItsOwn) {
    const std::string a = make_media(home.path, "a.ts").string();
    const std::string b = make_media(home.path, "b.ts").string();
    const std::string no_bus = "unix:path=" + (home.path / "no-bus").string();
    BridgeSession bridge(env({{"DBUS_SESSION_BUS_ADDRESS", no_bus}}), {}, as_user);
    auto launch_vlc = [&](const std::string& url) {
        const json r = bridge.call("launch_external_player",
                                   {{"path", "/usr/bin/vlc"},
                                    {"args", {"--intf=dummy", "--vout=dummy", "--aout=dummy", url}},
                                    {"mode", "launch"},
                                    {"reuse", {{"kind", "vlc"}, {"enabled", true}, {"url", url}}}});
        if (r.contains("ok")) started.push_back(r["ok"]["pid"].get<std::uint32_t>());
        return r;
    };
    const json first = launch_vlc(a);
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const auto pid = first["ok"]["pid"].get<std::uint32_t>();
    const json second = launch_vlc(b);
    // The launcher cannot tell: it answers with the first player, as with a bus.
    EXPECT_EQ(second["ok"], (json{{"pid", pid}, {"reused", true}}));
    // Without a bus to hand the stream over, the second VLC stays and plays it.
    EXPECT_TRUE(wait_until([&] { return vlc_processes() == 2; }, 10s)) << vlc_processes();
    std::this_thread::sleep_for(tolva::test::scaled(1500ms));
    EXPECT_EQ(vlc_processes(), 2);
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto other = static_cast<std::uint32_t>(std::stoul(name));
        const auto argv = argv_of(other);
        if (other != pid && !argv.empty() && argv[0] == "/usr/bin/vlc" && argv.back() == b) started.push_back(other);
    }
}

}  // namespace
}  // namespace tolva::test
