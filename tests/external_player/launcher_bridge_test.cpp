// The launcher's commands through the real tolva-bridge: error texts, real
// mpv, the exact argument bytes a player receives, its descriptors, exits,
// discovery under a controlled PATH and HOME, and the options a player may
// be started with.
#include "../bridge_process.hpp"
#include "../support/test_time.hpp"
#include "bridge_session.hpp"
#include "build_paths.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>

namespace tolva::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so no test sees another's files. HOME, the data
// directory and the runtime directory of the bridge all lie under `home`. Picks go to `home/data`,
// the same directory env() names as XDG_DATA_HOME, which is how the bridge comes to know them.
// Create players first, then call env(), then start a BridgeSession with the result.
struct Launcher : ::testing::Test {
    TempDir home{"extplayer"};
    // Built from `home`, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    fs::path runtime = home.path / "run";
    // Does more than return a map: it creates the runtime directory and records the picks too. A
    // test that needs a PATH or another HOME changes its copy of the map before the session
    // starts.
    std::map<std::string, std::string> env() {
        fs::create_directories(runtime);
        // create_directories leaves a mode that depends on the umask. This replaces it with
        // exactly 0700, the mode the XDG specification asks of a runtime directory.
        fs::permissions(runtime, fs::perms::owner_all);
        // The stand-in players of these cases are ones the user picked.
        pick_programs(home.path / "data", {"/bin/true", "/bin/sleep", (home.path / "folder").string()});
        return {{"HOME", home.path.string()},
                {"XDG_DATA_HOME", (home.path / "data").string()},
                {"XDG_RUNTIME_DIR", runtime.string()}};
    }
    // A player script, picked by the user unless `picked` is false.
    fs::path script(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all,
                    bool picked = true) {
        // `name` may contain a folder, as in "a/mpv", but that folder must exist already: the
        // stream creates no directories, and fs::permissions would then throw on the absent file.
        const fs::path p = home.path / name;
        // The temporary stream closes at the end of this statement. That matters because Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(p) << body;
        fs::permissions(p, perms);
        if (picked) pick_programs(home.path / "data", {p.string()});
        return p;
    }
};

// The kernel gives the arguments with a NUL after each, so the text is returned raw, NULs
// included. A process that is gone or a zombie gives an empty string and no error, which lets
// callers poll this in a loop.
std::string cmdline_of(std::uint32_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The entries are sorted as text, so "10" comes before "2"; an expected list has to be in that
// order too. Throws if the process no longer exists.
std::vector<std::string> fds_of(std::uint32_t pid) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Children of `parent` that are zombies.
int zombies_of(pid_t parent) {
    int n = 0;
    // Entries that are not processes have no readable stat line, and a process can end between the
    // listing and the read. Both cases fail in getline and are passed over.
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream f(e.path() / "stat");
        std::string stat;
        if (!std::getline(f, stat)) continue;
        // The program name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one. "42 (a) b) Z 7" gives state Z and parent 7; `close
        // + 2` steps over the parenthesis and the space.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent && state == 'Z') ++n;
    }
    return n;
}

// Many rows carry more than one fault, and the expected text fixes which check answers first. An
// empty path with a bad argument reports the path, and an unknown mode is reported before the file
// "x" is looked for.
TEST_F(Launcher, ErrorTextsInTheirOrder) {
    const fs::path folder = home.path / "folder";
    fs::create_directories(folder);
    // Readable and writable but not executable. It is picked as well, so the expected refusal is
    // the system's error 13 and not the one for a player nobody picked.
    const fs::path plain = script("not-executable", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    // The length is given because a plain literal would end at the NUL. The string holds both a
    // NUL and a newline, so its rows also show that the NUL is the one reported.
    const std::string nul("a\0b\n", 4);
    struct Case {
        json args;
        std::string want;  // "ok:" + JSON of the result, else the error
    };
    // In nlohmann's brace form a list of pairs that start with a string becomes an object, and
    // other lists become arrays. `{"mpv"}` is therefore an array of length 1, which gives "invalid
    // length 1", while `{{"enabled", true}}` is an object that lacks `kind`. The row with mode
    // "exists" on a folder succeeds despite its NUL argument: that mode does not judge the
    // arguments.
    const std::vector<Case> cases = {
        {{{"path", "x"}, {"args", json::array()}, {"mode", "Launch"}}, "OTHER:unknown mode 'Launch'"},
        {{{"path", "x"}, {"args", json::array()}, {"mode", ""}}, "OTHER:unknown mode ''"},
        {{{"path", ""}, {"args", {nul}}, {"mode", "launch"}}, "NOT_FOUND:player path is empty"},
        {{{"path", ""}, {"args", json::array()}, {"mode", "exists"}}, "NOT_FOUND:player path is empty"},
        {{{"path", nul}, {"args", json::array()}, {"mode", "detect"}}, "OTHER:path contains NUL byte"},
        {{{"path", "a\nb"}, {"args", json::array()}, {"mode", "exists"}}, "OTHER:path contains newline"},
        {{{"path", "/bin/true"}, {"args", {"ok", "\r"}}, {"mode", "launch"}}, "OTHER:arg contains newline"},
        {{{"path", "/bin/true"}, {"args", {nul}}, {"mode", "detect"}}, "OTHER:arg contains NUL byte"},
        {{{"path", folder.string()}, {"args", {nul}}, {"mode", "exists"}}, R"X(ok:{"version":"(path verified)"})X"},
        {{{"path", "/nonexistent/mpv"}, {"args", {"u"}}, {"mode", "launch"}}, "NOT_FOUND:no file at /nonexistent/mpv"},
        {{{"path", "/nonexistent/mpv"}, {"args", json::array()}, {"mode", "exists"}},
         "NOT_FOUND:no file at /nonexistent/mpv"},
        {{{"path", "/nonexistent/mpv"}, {"args", json::array()}, {"mode", "detect"}},
         "NOT_FOUND:No such file or directory (os error 2)"},
        {{{"path", plain.string()}, {"args", {"u"}}, {"mode", "launch"}}, "PERMISSION:Permission denied (os error 13)"},
        {{{"path", folder.string()}, {"args", {"u"}}, {"mode", "launch"}}, "PERMISSION:Permission denied (os error 13)"},
        {{{"path", "/bin/true"}, {"args", {"--ok", "--stream-dump=/tmp/x"}}, {"mode", "launch"}},
         "PERMISSION:argument not allowed: a player that is neither mpv nor VLC is started with no options, not --ok"},
        {{{"path", "/bin/true"},
          {"args", {"--no-terminal", "--start=5"}},
          {"mode", "launch"},
          {"reuse", {{"kind", "mpv"}, {"enabled", false}}}},
         "OTHER:stream URL must not begin with '-'"},
        {{{"path", "/bin/true"}, {"args", {"u"}}, {"mode", "launch"}, {"reuse", {"mpv"}}},
         "invalid length 1, expected struct ReuseConfig with 3 elements"},
        {{{"path", "/bin/true"}, {"args", {"u"}}, {"mode", "launch"}, {"reuse", {{"enabled", true}}}},
         "missing field `kind`"},
    };
    // One bridge answers the whole table, so a refused row must also leave it able to serve the
    // next.
    BridgeSession bridge(env());
    for (const auto& c : cases) {
        const json a = bridge.call("launch_external_player", c.args);
        if (c.want.starts_with("ok:")) {
            // The default null makes an error answer fail the comparison instead of throwing on
            // the absent key.
            EXPECT_EQ(a.value("ok", json()), json::parse(c.want.substr(3))) << c.args.dump() << " → " << a.dump();
        } else if (c.want.find(':') < 12 && std::isupper(static_cast<unsigned char>(c.want[0]))) {
            // Texts with an error code are compared whole. The code is told by a capital first
            // letter and a colon before position 12: it is at 5 in "OTHER:", 9 in "NOT_FOUND:" and
            // 10 in "PERMISSION:". "missing field `kind`" has no colon, so find gives npos and the
            // row falls to the branch below.
            EXPECT_EQ(a.value("err", ""), c.want) << c.args.dump();
        } else {
            // These messages need only occur somewhere in the error; the text around them is left
            // open.
            EXPECT_NE(a.value("err", "").find(c.want), std::string::npos) << c.args.dump() << " → " << a.dump();
        }
    }
    // No slot and no watcher came of the refused launches: nothing to stop.
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "mpv"}}).value("ok", json()), json(false));
}

TEST_F(Launcher, DetectGivesTheVersionLineAndTimesOut) {
    // `exec` makes the sleep the very process the bridge started. Without it the shell would be
    // that process, and killing it would leave a sleep behind for up to a minute.
    const fs::path hang = script("hung-player", "#!/bin/sh\nexec sleep 60\n");
    // Slower than the old 2 s limit, as a real player can be on a busy machine.
    const fs::path slow = script("slow-player", "#!/bin/sh\nsleep 3; echo 'slow player 1.0'\n");
    // Nothing on stdout, and spaces around the text: the version has to come from stderr and be
    // trimmed to "v9 on stderr".
    const fs::path stderr_only = script("stderr-player", "#!/bin/sh\necho '  v9 on stderr  ' >&2\n");
    // The first line is a lone carriage return. The expected version is empty, so "later" on the
    // second line must not be taken in its place.
    const fs::path crlf = script("crlf-player", "#!/bin/sh\nprintf '\\r\\nlater\\n'\n");
    // A cut three-byte sequence is one maximal invalid part: one U+FFFD.
    const fs::path broken = script("broken-player", "#!/bin/sh\nprintf '\\342\\202 v1\\377\\n'\n");
    BridgeSession bridge(env());
    // The real mpv needs about a second to print its version; on a very loaded
    // machine it can still pass the probe limit, so a TIMEOUT is asked again.
    auto mpv_version = [&](const std::string& path) {
        json a;
        for (int attempt = 0; attempt < 3; ++attempt) {
            a = bridge.call("launch_external_player", {{"path", path}, {"args", json::array()}, {"mode", "detect"}});
            // Only a timeout is asked again; a success or any other error ends the loop at once,
            // so a real failure is not hidden by the retries.
            if (!a.value("err", "").starts_with("TIMEOUT:")) break;
            std::printf("mpv detect timed out (attempt %d), asking again\n", attempt + 1);
        }
        // On an error the whole answer is returned as JSON text. It begins with '{', so the
        // starts_with checks fail.
        return a.contains("ok") ? a["ok"].value("version", "") : a.dump();
    };
    EXPECT_TRUE(mpv_version("/usr/bin/mpv").starts_with("mpv 0.35"));
    // A bare name may lead to a different mpv than the one in /usr/bin, so the version number is
    // left open here.
    EXPECT_TRUE(mpv_version("mpv").starts_with("mpv "));
    EXPECT_EQ(bridge.call("launch_external_player", {{"path", stderr_only}, {"args", json::array()}, {"mode", "detect"}})["ok"],
              (json{{"version", "v9 on stderr"}}));
    EXPECT_EQ(bridge.call("launch_external_player", {{"path", crlf}, {"args", json::array()}, {"mode", "detect"}})["ok"],
              (json{{"version", ""}}));
    EXPECT_EQ(bridge.call("launch_external_player", {{"path", broken}, {"args", json::array()}, {"mode", "detect"}})["ok"],
              (json{{"version", "\xEF\xBF\xBD v1\xEF\xBF\xBD"}}));
    EXPECT_EQ(bridge.call("launch_external_player",
                          {{"path", slow}, {"args", json::array()}, {"mode", "detect"}})["ok"],
              (json{{"version", "slow player 1.0"}}));
    const auto start = std::chrono::steady_clock::now();
    // Sent and awaited in two steps to give this answer its own wait of 20 s, twice the 10 s after
    // which the probe is expected to give up.
    const json t = bridge.answer(
        bridge.send("launch_external_player", {{"path", hang}, {"args", json::array()}, {"mode", "detect"}}),
        20000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(t.value("err", ""), "TIMEOUT:" + hang.string() + " did not exit within 10000ms");
    // The lower bound shows that the probe really waits its 10 s and does not fail early. Only the
    // upper bound is scaled, since a loaded machine makes the answer later, not earlier.
    EXPECT_GE(took, 9900ms);
    EXPECT_LT(took, 10000ms + test::scaled(3000ms));
    // A killed player stays a zombie until its parent waits for it. This is polled because the
    // reaping may come after the answer.
    EXPECT_TRUE(test::wait_until([&] { return zombies_of(bridge.pid()) == 0; }, test::scaled(3000ms)));
}

TEST_F(Launcher, ArgumentsArriveByteForByteWithOnlyStdio) {
    // A listening socket without close-on-exec: the bridge inherits it, the player must not.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the kernel chooses a free one; tests running side by side do
    // not clash.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const fs::path dir = home.path / "work";
    fs::create_directories(dir);
    // Quotes, a semicolon and both forms of command substitution in one argument. If a shell took
    // part anywhere on the way, it would run `touch` and leave a file named marker, which the end
    // of the test looks for.
    const std::string tricky = (dir / "a b 'q' \"d\"; $(touch marker) `touch marker`.mkv").string();
    // The film is never created, so `--idle=yes` is what keeps mpv running long enough for its
    // arguments to be read; the null outputs spare it a screen and a sound card.
    const std::vector<std::string> args = {"--no-config", "--ao=null", "--vo=null", "--idle=yes",
                                           "--user-agent=x y;$(touch marker)", tricky};
    BridgeSession bridge(env());
    const json a = bridge.call("launch_external_player", {{"path", "/usr/bin/mpv"}, {"args", args}, {"mode", "launch"}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(a["ok"]["reused"], false);
    const auto pid = a["ok"]["pid"].get<std::uint32_t>();
    std::string want = "/usr/bin/mpv";
    // Appended as a character: `want += "\0"` would add nothing, because a C string ends at its
    // first NUL.
    want.push_back('\0');
    for (const auto& s : args) {
        want += s;
        want.push_back('\0');
    }
    // Right after the spawn the kernel may still be setting up the new
    // program's arguments: read them until they are complete.
    for (int i = 0; i < 250 && cmdline_of(pid) != want; ++i) std::this_thread::sleep_for(20ms);
    // The loop gives up after 250 looks 20 ms apart, about five seconds. Reading once more here
    // makes a mismatch show both strings.
    EXPECT_EQ(cmdline_of(pid), want);
    ::kill(static_cast<pid_t>(pid), SIGKILL);

    // sleep keeps no files of its own open once it has started, so a descriptor beyond 0, 1 and 2
    // must have been handed down, such as the listener above.
    const json s = bridge.call("launch_external_player", {{"path", "/bin/sleep"}, {"args", {"30"}}, {"mode", "launch"}});
    ASSERT_TRUE(s.contains("ok")) << s.dump();
    const auto sleeper = s["ok"]["pid"].get<std::uint32_t>();
    // Until the child has started the program it still holds what it closes on the way (a loaded machine shows it).
    const std::string sleeping = std::string("/bin/sleep") + '\0' + "30" + '\0';
    for (int i = 0; i < 250 && cmdline_of(sleeper) != sleeping; ++i) std::this_thread::sleep_for(20ms);
    // Right after the exec the program's own start still opens files (the dynamic loader reads
    // its libraries on fd 3 and closes them again), so one look can come before that: the set
    // must hold for several looks in a row. A descriptor handed down stays open for good.
    const std::vector<std::string> stdio_only{"0", "1", "2"};
    int in_a_row = 0;
    // A look that differs sets the count back to 0: match, match, differ gives 1, 2, 0, and five
    // more matches are then needed.
    test::wait_until([&] { return (in_a_row = fds_of(sleeper) == stdio_only ? in_a_row + 1 : 0) >= 5; },
                     test::scaled(5000ms));
    // The result of the wait is not used. If it ran out of time, this comparison fails and prints
    // the descriptors that were open.
    EXPECT_EQ(fds_of(sleeper), stdio_only);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(sleeper) + "/fd/1"), "/dev/null");
    // Its own process group, so it outlives the program.
    EXPECT_EQ(::getpgid(static_cast<pid_t>(sleeper)), static_cast<pid_t>(sleeper));
    ::kill(static_cast<pid_t>(sleeper), SIGKILL);
    ::close(listener);
    bridge.finish();
    // A shell would create the marker in its working directory, so the film's folder and the
    // test's own current directory are both looked at, after the players have run.
    EXPECT_FALSE(fs::exists(dir / "marker"));
    EXPECT_FALSE(fs::exists("marker"));
}

TEST_F(Launcher, ExitIsReportedAndTheSlotCleared) {
    BridgeSession bridge(env());
    // Nothing has to listen at this address, since /bin/true ignores its arguments and ends at
    // once.
    const json reuse = {{"kind", "mpv"}, {"enabled", true}, {"url", "http://127.0.0.1:9/a.ts"}};
    const auto start = std::chrono::steady_clock::now();
    const json a = bridge.call("launch_external_player",
                               {{"path", "/bin/true"}, {"args", {"http://127.0.0.1:9/a.ts"}}, {"mode", "launch"}, {"reuse", reuse}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(a["ok"]["reused"], false);
    const json e = bridge.event("xt:external-player-exited", 4s);
    EXPECT_EQ(e.value("payload", json()), (json{{"kind", "mpv"}}));
    // The report does not come the moment /bin/true ends: at least 1.9 s pass, counted from before
    // the launch was sent. The next test relies on this delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    // The slot is gone: the next reusable launch starts fresh without asking a socket.
    const json b = bridge.call("launch_external_player",
                               {{"path", "/bin/true"}, {"args", {"http://127.0.0.1:9/b.ts"}}, {"mode", "launch"}, {"reuse", reuse}});
    EXPECT_EQ(b["ok"]["reused"], false);
    // A new process id shows that a second program was started, beyond what the `reused` flag
    // says.
    EXPECT_NE(b["ok"]["pid"], a["ok"]["pid"]);
    // No vlc was launched here, so there is nothing to stop for that kind.
    EXPECT_EQ(bridge.call("stop_external_player", {{"kind", "vlc"}})["ok"], false);
}

// The first sleep ends after about 1 s and the second after about 3 s. Both have kind vlc, so the
// second launch takes over from the first and only its end may be reported.
TEST_F(Launcher, OnlyTheNewestLaunchOfAKindIsReported) {
    BridgeSession bridge(env());
    // With `enabled` false no reuse is asked for, yet the exit is still expected to be reported.
    const json vlc = {{"kind", "vlc"}, {"enabled", false}};
    const json first = bridge.call("launch_external_player", {{"path", "/bin/sleep"}, {"args", {"1"}}, {"mode", "launch"}, {"reuse", vlc}});
    const json second = bridge.call("launch_external_player", {{"path", "/bin/sleep"}, {"args", {"3"}}, {"mode", "launch"}, {"reuse", vlc}});
    ASSERT_TRUE(first.contains("ok") && second.contains("ok"));
    // A kind other than mpv/vlc starts no watcher.
    bridge.call("launch_external_player", {{"path", "/bin/true"}, {"args", {"u"}}, {"mode", "launch"}, {"reuse", {{"kind", "MPV"}, {"enabled", true}}}});
    // At 3.5 s the first player has been gone for about 2.5 s, long enough for a report had it
    // still been watched. The second ended only about half a second ago, and its report is awaited
    // below.
    std::this_thread::sleep_for(3500ms);
    EXPECT_TRUE(bridge.events("xt:external-player-exited").empty());
    bridge.event("xt:external-player-exited", 3s);
    // The full list is compared, so a late report for the first vlc or one for "MPV" would fail
    // here too.
    EXPECT_EQ(bridge.events("xt:external-player-exited"), (std::vector<json>{{{"kind", "vlc"}}}));
}

TEST_F(Launcher, DiscoveryUnderAControlledPathAndHome) {
    const fs::path a = home.path / "a", b = home.path / "b", local = home.path / ".local/bin";
    for (const auto& d : {a, b, local}) fs::create_directories(d);
    // Empty files are enough: discovery is expected to list them, and nothing in this test starts
    // them.
    script("a/mpv", "");
    script("b/mpv", "");
    script("b/vlc", "");
    script(".local/bin/mpv", "");
    fs::create_directories(home.path / ".local/share/flatpak/exports/bin/io.mpv.Mpv");  // a folder counts
    // What is installed differs between machines, so the test looks in the system folders itself.
    // The order of the three folders matters, because the expected lists are compared in order.
    std::vector<std::string> system_mpv, system_vlc;
    for (const char* d : {"/usr/bin/", "/usr/local/bin/", "/snap/bin/"}) {
        if (fs::exists(std::string(d) + "mpv")) system_mpv.push_back(std::string(d) + "mpv");
        if (fs::exists(std::string(d) + "vlc")) system_vlc.push_back(std::string(d) + "vlc");
    }
    auto e = env();
    // The entries are a, b with a trailing slash, a again, an empty one and one that does not
    // exist. The expected result has a/mpv and b/mpv once each and in this order: the repeat, the
    // empty entry and the absent folder add nothing.
    e["PATH"] = a.string() + ":" + b.string() + "/:" + a.string() + "::/nonexistent";
    BridgeSession bridge(e);
    std::vector<std::string> mpv = system_mpv;
    // Players under HOME come after the system ones and before those found through PATH.
    for (const auto& p : {local / "mpv", home.path / ".local/share/flatpak/exports/bin/io.mpv.Mpv", a / "mpv", b / "mpv"})
        mpv.push_back(p.string());
    std::vector<std::string> vlc = system_vlc;
    vlc.push_back((b / "vlc").string());
    EXPECT_EQ(bridge.call("discover_external_players", json::object())["ok"], (json{{"mpv", mpv}, {"vlc", vlc}}));

    // With no PATH and a HOME that was never created, only the system folders can give results. A
    // second session is started because a process gets its environment when it starts.
    e["PATH"] = "";
    e["HOME"] = (home.path / "empty").string();
    BridgeSession none(e);
    EXPECT_EQ(none.call("discover_external_players", json::object())["ok"],
              (json{{"mpv", system_mpv}, {"vlc", system_vlc}}));
}

// A page names the program to start; only a player discovery finds or one
// the user picked in the open dialog starts, in every mode that runs it.
TEST_F(Launcher, OnlyDetectedOrPickedPlayersStart) {
    // Each program here would leave a file named after itself when run, so what started is read
    // from this folder and not from the bridge's answers.
    const fs::path marks = home.path / "marks";
    fs::create_directories(marks);
    auto touch = [&](const std::string& name) { return "touch '" + (marks / name).string() + "'"; };
    const fs::path on_path = home.path / "on-path";
    fs::create_directories(on_path);
    // Written by hand because script() would pick it by default. It has to be allowed for being
    // found through PATH alone.
    const fs::path found = on_path / "mpv";
    std::ofstream(found) << "#!/bin/sh\n" << touch("found") << "\n";
    fs::permissions(found, fs::perms::owner_all);
    const fs::path picked = script("picked-player", "#!/bin/sh\n" + touch("picked") + "\n");
    const fs::path stranger =
        script("stranger", "#!/bin/sh\n" + touch("stranger") + "\n", fs::perms::owner_all, false);
    // A shell under the name mpv, outside PATH and not picked: being called mpv must not be enough
    // to be started.
    fs::create_symlink("/bin/sh", home.path / "mpv");
    auto e = env();
    // /bin and /usr/bin are listed so that the bare name "sh" can be found and is refused for what
    // it is, and so that the scripts find `touch`.
    e["PATH"] = on_path.string() + ":/usr/bin:/bin";
    BridgeSession bridge(e);
    const std::string refused =
        "PERMISSION:player path is neither a detected player nor one picked in settings: ";
    struct Case {
        std::string path, mode;
        std::vector<std::string> args;
    };
    // The shell rows carry a `touch` of their own, so a shell that started despite the error
    // answer would still show up in `marks`. The refusal repeats the path as it was sent, "sh"
    // included.
    for (const auto& c :
         std::vector<Case>{{"/bin/sh", "launch", {"-c", touch("sh-launch")}},
                           {"/bin/sh", "detect", {"-c", touch("sh-detect")}},
                           {"sh", "detect", {"-c", touch("bare-detect")}},
                           {(home.path / "mpv").string(), "launch", {"-c", touch("named-mpv")}},
                           {stranger.string(), "launch", {"u"}},
                           {stranger.string(), "detect", {}}}) {
        const json a =
            bridge.call("launch_external_player", {{"path", c.path}, {"args", c.args}, {"mode", c.mode}});
        EXPECT_EQ(a.value("err", ""), refused + c.path) << c.path << " " << c.mode << " → " << a.dump();
    }
    EXPECT_TRUE(
        bridge.call("launch_external_player", {{"path", found.string()}, {"args", {"u"}}, {"mode", "launch"}})
            .contains("ok"));
    EXPECT_TRUE(
        bridge
            .call("launch_external_player", {{"path", picked.string()}, {"args", {"u"}}, {"mode", "launch"}})
            .contains("ok"));
    // Both allowed players run; by then any refused start would have run too.
    const auto deadline = std::chrono::steady_clock::now() + scaled(10s);
    while (!(fs::exists(marks / "found") && fs::exists(marks / "picked")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(25ms);
    // The two allowed players may finish first; this pause gives a wrongly started one time to
    // leave its mark before the folder is read.
    std::this_thread::sleep_for(scaled(500ms));
    std::vector<std::string> ran;
    for (const auto& m : fs::directory_iterator(marks)) ran.push_back(m.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"found", "picked"}));
}

// What a page may start a player with: the options of the player runtime's
// command lines and a few playing settings, then the stream address. Every
// option that loads code or a configuration, opens an interface or writes a
// file is refused by name and nothing starts. The stand-in mpv runs under
// three names: one that says mpv, one that says vlc, one that says neither.
TEST_F(Launcher, OnlyAllowedOptionsReachThePlayer) {
    const fs::path as_vlc = home.path / "vlc", as_other = home.path / "player";
    // copy_file keeps the permissions, so the copies stay executable. The same program under
    // another name lets the rows differ in the name alone.
    for (const auto& p : {as_vlc, as_other}) fs::copy_file(FAKE_MPV_PATH, p);
    pick_programs(home.path / "data", {FAKE_MPV_PATH, as_vlc.string(), as_other.string()});
    const std::string mpv = FAKE_MPV_PATH, vlc = as_vlc.string(), other = as_other.string();
    const std::string media = (home.path / "film b.mkv").string();
    struct Case {
        std::string path, kind;  // kind: the page's reuse kind
        std::vector<std::string> args;
        std::string refused;  // empty: started with exactly these arguments
    };
    const std::string lead = "PERMISSION:argument not allowed: ";
    // A refused option is named without its value: "--script=/tmp/x.lua" is reported as
    // "--script". Where the option is allowed and its value is not, the expected text gives both,
    // as in "--vo: image".
    const std::string not_mpv = lead + "mpv may not be started with the option ";
    const std::string not_vlc = lead + "VLC may not be started with the option ";
    // The first argument that breaks a rule is the one reported. In `--no-terminal --script
    // /tmp/x.lua URL` that is --script and not the loose path after it; in `URL :sout=...` it is
    // the URL, because it is not last.
    const std::vector<Case> cases = {
        // What the pages send today, with a user's playing settings.
        {mpv, "mpv", {"--force-window=immediate", "--no-terminal", "--user-agent=Agent/1.0 (X11; $(id))",
                      "--referrer=http://127.0.0.1:9/page?a=1&b=2", "--demuxer-lavf-o=rtsp_transport=udp+tcp",
                      "--start=42", "rtsp://127.0.0.1:9/live"}, ""},
        {mpv, "mpv", {"--force-window=immediate", "--no-terminal", "--fs", "--hwdec=auto-safe", "--volume=80",
                      "--geometry=50%x50%+10+10", "--ao=null", "--vo=null", "https://127.0.0.1:9/a.m3u8"}, ""},
        {mpv, "mpv", {"--no-config", "--idle", "--idle=once", media}, ""},
        {vlc, "vlc", {"--no-qt-minimal-view", "--no-fullscreen", "--no-qt-error-dialogs", "--play-and-exit",
                      "--http-user-agent=Agent/1.0", "--http-referrer=http://127.0.0.1:9/", "--start-time=42",
                      "--intf=dummy", "--network-caching=1500", "http://127.0.0.1:9/a.ts"}, ""},
        {other, "mpv", {"--force-window=immediate", "--no-terminal", "udp://@127.0.0.1:1234"}, ""},
        {other, "", {"http://127.0.0.1:9/plain.ts"}, ""},
        {mpv, "mpv", {}, ""},
        // mpv options that load or run code, read configuration or write files.
        {mpv, "mpv", {"--script=/tmp/x.lua", "http://127.0.0.1:9/a"}, not_mpv + "--script"},
        {mpv, "mpv", {"--scripts=/tmp/x.lua", "http://127.0.0.1:9/a"}, not_mpv + "--scripts"},
        {mpv, "mpv", {"--include=/tmp/x.conf", "http://127.0.0.1:9/a"}, not_mpv + "--include"},
        {mpv, "mpv", {"--input-conf=/tmp/input.conf", "http://127.0.0.1:9/a"}, not_mpv + "--input-conf"},
        {mpv, "mpv", {"--script-opts=ytdl_hook-ytdl_path=/tmp/x", "http://127.0.0.1:9/a"}, not_mpv + "--script-opts"},
        {mpv, "mpv", {"--config-dir=/tmp", "http://127.0.0.1:9/a"}, not_mpv + "--config-dir"},
        {mpv, "mpv", {"--o=/tmp/out.mkv", "http://127.0.0.1:9/a"}, not_mpv + "--o"},
        {mpv, "mpv", {"--log-file=/tmp/log", "http://127.0.0.1:9/a"}, not_mpv + "--log-file"},
        {mpv, "mpv", {"--dump-stats=/tmp/s", "http://127.0.0.1:9/a"}, not_mpv + "--dump-stats"},
        {mpv, "mpv", {"--ytdl-raw-options=exec=touch /tmp/x", "http://127.0.0.1:9/a"}, not_mpv + "--ytdl-raw-options"},
        {mpv, "mpv", {"--profile=x", "http://127.0.0.1:9/a"}, not_mpv + "--profile"},
        {mpv, "mpv", {"--input-ipc-server=/tmp/s", "http://127.0.0.1:9/a"}, not_mpv + "--input-ipc-server"},
        {mpv, "mpv", {"--no-terminal", "--script", "/tmp/x.lua", "http://127.0.0.1:9/a"}, not_mpv + "--script"},
        {mpv, "mpv", {"-v", "http://127.0.0.1:9/a"}, not_mpv + "-v"},
        {mpv, "mpv", {"--", "http://127.0.0.1:9/a"}, not_mpv + "--"},
        {mpv, "mpv", {"--vo=image", "http://127.0.0.1:9/a"},
         lead + "mpv may not be started with this value of --vo: image"},
        {mpv, "mpv", {"--ao=pcm", "http://127.0.0.1:9/a"},
         lead + "mpv may not be started with this value of --ao: pcm"},
        {mpv, "mpv", {"--demuxer-lavf-o=protocol_whitelist=file", "http://127.0.0.1:9/a"},
         lead + "mpv may not be started with this value of --demuxer-lavf-o: protocol_whitelist=file"},
        {mpv, "mpv", {"--start=1;2", "http://127.0.0.1:9/a"},
         lead + "mpv may not be started with this value of --start: 1;2"},
        {mpv, "mpv", {"--fs=/tmp/x", "http://127.0.0.1:9/a"},
         lead + "mpv may not be started with this value of --fs: /tmp/x"},
        {mpv, "mpv", {"/tmp/x.lua", "http://127.0.0.1:9/a"},
         lead + "only the last argument may be the stream address, not /tmp/x.lua"},
        {mpv, "mpv", {"av://lavfi:sine,ametadata=mode=print:file=/tmp/x"},
         lead + "the stream address's scheme is not one a player may open: av"},
        // VLC options that open interfaces, run Lua, send the stream elsewhere or read configuration.
        {vlc, "vlc", {"--lua-intf=x", "http://127.0.0.1:9/a"}, not_vlc + "--lua-intf"},
        {vlc, "vlc", {"--extraintf=http", "http://127.0.0.1:9/a"}, not_vlc + "--extraintf"},
        {vlc, "vlc", {"--intf=lua", "http://127.0.0.1:9/a"},
         lead + "VLC may not be started with this value of --intf: lua"},
        {vlc, "vlc", {"-I", "lua", "http://127.0.0.1:9/a"}, not_vlc + "-I"},
        {vlc, "vlc", {"--sout=#file{dst=/tmp/x}", "http://127.0.0.1:9/a"}, not_vlc + "--sout"},
        {vlc, "vlc", {"--config=/tmp/vlcrc", "http://127.0.0.1:9/a"}, not_vlc + "--config"},
        {vlc, "vlc", {"--aout=afile", "http://127.0.0.1:9/a"},
         lead + "VLC may not be started with this value of --aout: afile"},
        {vlc, "vlc", {"http://127.0.0.1:9/a", ":sout=#file{dst=/tmp/x}"},
         lead + "only the last argument may be the stream address, not http://127.0.0.1:9/a"},
        {vlc, "vlc", {":sout=#file{dst=/tmp/x}"}, lead + "the stream address may not begin with ':': :sout=#file{dst=/tmp/x}"},
        {vlc, "vlc", {"screen://"}, lead + "the stream address's scheme is not one a player may open: screen"},
        // The program's own name wins over the kind the page names; a
        // program that tells no kind takes the page's, and without one no option.
        {mpv, "vlc", {"--http-user-agent=A", "http://127.0.0.1:9/a"}, not_mpv + "--http-user-agent"},
        {vlc, "mpv", {"--user-agent=A", "http://127.0.0.1:9/a"}, not_vlc + "--user-agent"},
        {other, "vlc", {"--user-agent=A", "http://127.0.0.1:9/a"}, not_vlc + "--user-agent"},
        {other, "", {"--no-terminal", "http://127.0.0.1:9/a"},
         lead + "a player that is neither mpv nor VLC is started with no options, not --no-terminal"},
    };
    BridgeSession bridge(env());
    int row = 0;
    for (const auto& c : cases) {
        ++row;
        json args = {{"path", c.path}, {"args", c.args}, {"mode", "launch"}};
        // An empty kind leaves the whole reuse field out, which is not the same request as one
        // with an empty `kind`.
        if (!c.kind.empty()) args["reuse"] = {{"kind", c.kind}, {"enabled", false}};
        const json a = bridge.call("launch_external_player", args);
        const std::string label = "row " + std::to_string(row) + " " + json(c.args).dump() + " → " + a.dump();
        if (!c.refused.empty()) {
            EXPECT_EQ(a.value("err", ""), c.refused) << label;
            continue;
        }
        ASSERT_TRUE(a.contains("ok")) << label;
        // No accepted row passes --input-ipc-server, so the fake mpv just pauses until it is
        // killed and its command line can be read without haste.
        const auto pid = a["ok"]["pid"].get<std::uint32_t>();
        std::string want = c.path;
        want.push_back('\0');
        for (const auto& s : c.args) want += s + '\0';
        for (int i = 0; i < 250 && cmdline_of(pid) != want; ++i) std::this_thread::sleep_for(20ms);
        // Equality of the whole command line also shows that the bridge adds no options of its own
        // to such a launch.
        EXPECT_EQ(cmdline_of(pid), want) << label;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // A version check runs the player with nothing from the page but --version.
    EXPECT_EQ(bridge.call("launch_external_player", {{"path", mpv}, {"args", {"--script=/tmp/x.lua"}}, {"mode", "detect"}})
                  .value("err", ""),
              lead + "a version check takes no option but --version, not --script");
    // A reusable launch hands a running mpv its reuse address: that is judged too.
    for (const std::string url : {"av://lavfi:sine", "--script=/tmp/x.lua"}) {
        // The argument list itself is acceptable here, so the refusal can only come from the `url`
        // in the reuse settings.
        const json reuse = {{"kind", "mpv"}, {"enabled", true}, {"url", url}};
        EXPECT_EQ(bridge
                      .call("launch_external_player",
                            {{"path", mpv}, {"args", {"http://127.0.0.1:9/a"}}, {"mode", "launch"}, {"reuse", reuse}})
                      .value("err", ""),
                  url.starts_with("-") ? lead + "the stream address may not begin with '-': " + url
                                       : lead + "the stream address's scheme is not one a player may open: av");
    }
    // No refused launch started anything.
    std::this_thread::sleep_for(scaled(300ms));
    // Looks through the running processes and not at the bridge's answers, so a player started in
    // spite of an error is found too. Those killed above do not match: a zombie's command line
    // reads as empty.
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Only names made up of digits are processes; std::stoul would throw on others such as
        // "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmd = cmdline_of(static_cast<std::uint32_t>(std::stoul(name)));
        // The NUL after the path makes the whole program name match, so a longer path that merely
        // begins the same way is not counted.
        for (const auto& p : {mpv, vlc, other})
            if (cmd.starts_with(p + '\0')) {
                // The leftover is killed as well as reported, so that it does not go on running
                // after the test.
                ADD_FAILURE() << "still running: " << cmd;
                ::kill(static_cast<pid_t>(std::stoul(name)), SIGKILL);
            }
    }
}

}  // namespace
}  // namespace tolva::test
