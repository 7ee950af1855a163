// The live transcoding proxy end to end: real ffmpeg reading a loopback
// upstream, the loopback server's answers, and how every session ends.
#include "audio_proxy/audio_proxy.hpp"
#include "../support/test_time.hpp"
#include "shell/runtime.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace tolva::audio_proxy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using media_test::Events;
using media_test::eventually;
using media_test::Route;
using media_test::StreamClient;
using media_test::Upstream;
using test::scaled;

// Short session limits, stretched on a busy machine so that a tool that is
// merely slow to start is not ended as silent.
Limits short_limits() {
    // The three deadlines go through scaled(), but check_period stays a plain 200ms, so the checks
    // keep coming many times within each deadline. At a scale of one, no_client is the shortest at
    // 2500ms, so a test that runs longer than that without a client sees its session end.
    Limits l;
    l.first_output = scaled(4000ms);
    l.idle = scaled(3000ms);
    l.check_period = 200ms;
    l.no_client = scaled(2500ms);
    return l;
}

// Gives each test its own runtime, event log, proxy state and upstream. Member order matters:
// state is built on rt.io() and its sessions report into events, so both are declared before it
// and, as members are destroyed in reverse, both outlive it.
class LiveProxy : public ::testing::Test {
protected:
    shell::Runtime rt{2, 2};
    Events events;
    std::unique_ptr<AudioProxyState> state = std::make_unique<AudioProxyState>(rt.io(), short_limits());
    Upstream up;
    fs::path ts = media_test::live_ts("mp2");

    void SetUp() override {
        // live_ts hands back an empty path on failure. A fatal assertion in SetUp makes gtest skip
        // the test body, so no test runs against a route without a file.
        ASSERT_FALSE(ts.empty()) << "ffmpeg could not make the test stream";
        up.route("/live/stream.ts", Route{Route::Kind::stream_loop, ts, 200'000});
    }
    // Registers a session with headers the tests can later look for at the upstream. The final
    // nullopt leaves the choice of tool to the proxy; a test that needs its own tool calls
    // register_audio_transcode directly. ASSERT macros return void and cannot be used in a
    // function with a result, so a failure is thrown and gtest reports it.
    json reg(const std::string& url, std::optional<std::string> ua = "TolvaTest/1",
             std::optional<std::string> auth = "Basic dTpw") {
        auto r = register_audio_transcode(*state, events.emitter(), url, ua, auth, std::nullopt);
        // The rest of a test reads the session: a failed registration ends it here.
        if (!r) throw std::runtime_error("registration failed: " + r.error());
        return *r;
    }
    std::string target(const json& r) { return "/live/" + r["sessionId"].get<std::string>(); }
    bool no_tools(std::chrono::milliseconds limit = 5s) { return media_test::no_tools_left(limit); }
};

TEST_F(LiveProxy, TranscodesToH264AndStereoAacWithTheSessionsHeaders) {
    const auto r = reg(up.url("/live/stream.ts"));
    // get returns a temporary string; binding it to a const reference extends its life to the end
    // of the test, so id stays valid for the later calls.
    const auto& id = r["sessionId"].get<std::string>();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(r["localUrl"], "http://127.0.0.1:" + std::to_string(state->port()) + "/live/" + id);

    // The tool's command line is the fixed argument list, no URL or credential on it.
    // Right after the spawn the kernel may still be setting up the tool's arguments.
    eventually([] { return media_test::children_with("pipe:1").size() == 1; }, 5s);
    // The result of the wait above is not checked. The tools are listed again here, and the
    // assertion on the count is what fails if the tool did not start.
    const auto tools = media_test::children_with("pipe:1");
    ASSERT_EQ(tools.size(), 1u);
    // The expected text is "ffmpeg" and each fixed argument with one space between them, and
    // cmdline_of leaves a space after the last one. Comparing the end allows a directory in front
    // of the tool name, while an extra argument anywhere after the name fails the test.
    std::string expected = "ffmpeg";
    for (const auto& a : live_transcode_args()) expected += " " + a;
    EXPECT_TRUE(media_test::cmdline_of(tools[0]).ends_with(expected + " ")) << media_test::cmdline_of(tools[0]);

    StreamClient client(state->port(), target(r));
    EXPECT_EQ(client.status(), 200);
    // The probe below reads what the client saved, so enough output must arrive first to describe
    // both the video and the audio stream.
    ASSERT_TRUE(client.wait_bytes(300'000, 20s));
    client.close();
    const auto streams = media_test::probe_streams(client.file());
    ASSERT_EQ(streams.size(), 2u) << streams.dump();
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_EQ(streams[1]["channels"], 2);

    const auto seen = up.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].headers.at("user-agent"), "TolvaTest/1");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Basic dTpw");
    // Unregistering must end the tool without an event, which the two checks after it confirm; an
    // ordinary stop is not reported as a failure.
    unregister_audio_transcode(*state, id);
    EXPECT_TRUE(no_tools());
    EXPECT_TRUE(events.all().empty());
}

TEST_F(LiveProxy, RedirectsKeepAuthorizationOnTheRegisteredOriginOnly) {
    Upstream other;
    // Registered origin → other origin → back to the registered origin → stream.
    up.route("/a", Route{Route::Kind::redirect, {}, 0, other.url("/b"), 302});
    // The second upstream listens on its own port, and a different port is enough to make a
    // different origin. The hop back to the first upstream shows that the credential is withheld
    // per request and not dropped for the rest of the chain.
    other.route("/b", Route{Route::Kind::redirect, {}, 0, up.url("/c"), 301});
    up.route("/c", Route{Route::Kind::redirect, {}, 0, "/live/stream.ts", 307});
    const auto r = reg(up.url("/a"));
    StreamClient client(state->port(), target(r));
    ASSERT_TRUE(client.wait_bytes(50'000, 20s));
    // Output has already reached the client, so the whole redirect chain is finished and both
    // request lists can be read without a further wait.
    const auto mine = up.seen();
    const auto theirs = other.seen();
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_FALSE(theirs[0].headers.contains("authorization"));
    EXPECT_EQ(theirs[0].headers.at("user-agent"), "TolvaTest/1");
    // The registered origin sees at least /a, /c and /live/stream.ts, in that order, which is why
    // index 2 below is the stream itself.
    ASSERT_GE(mine.size(), 3u);
    for (const auto& s : mine) EXPECT_EQ(s.headers.at("authorization"), "Basic dTpw") << s.path;
    EXPECT_EQ(mine[2].path, "/live/stream.ts");
}

TEST_F(LiveProxy, UpstreamFailuresEndTheSessionWithOneEvent) {
    up.route("/404", Route{Route::Kind::status, {}, 0, {}, 404});
    up.route("/empty", Route{Route::Kind::empty_ok});
    up.route("/loc-missing", Route{Route::Kind::redirect, {}, 0, "", 302});
    // Builds the chain /r0 to /r1 and so on up to /r5 to /r6, and /r6 then leads to the stream.
    // The start point sets the number of redirects: seven from /r0, five from /r2.
    for (int i = 0; i < 6; ++i)
        up.route("/r" + std::to_string(i), Route{Route::Kind::redirect, {}, 0, "/r" + std::to_string(i + 1), 301});
    up.route("/r6", Route{Route::Kind::redirect, {}, 0, "/live/stream.ts", 301});
    up.route("/random", Route{Route::Kind::random_bytes});
    struct Case {
        std::string path;
        std::string detail_prefix;
    };
    // Prefixes are compared because the text after the bracket in the ffmpeg case depends on what
    // the tool prints. From /r0 five redirects are followed, to /r5, whose answer is the sixth, so
    // its status 301 becomes the error.
    const std::vector<Case> cases = {
        {"/404", "OTHER:upstream status 404"},
        {"/empty", "OTHER:upstream sent no data"},
        {"/loc-missing", "OTHER:upstream status 302"},
        {"/r0", "OTHER:upstream status 301"},  // the sixth redirect in a row
        {"/random", "OTHER:ffmpeg exited with exit code: 1 ("},
    };
    // Each round registers anew, which replaces the failed session of the round before. The
    // sessions share one event log, so details are looked up by session id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = reg(up.url(c.path));
        const auto id = r["sessionId"].get<std::string>();
        StreamClient client(state->port(), target(r));
        ASSERT_TRUE(eventually([&] { return events.detail_for(id).has_value(); }, 10s));
        EXPECT_TRUE(events.detail_for(id)->starts_with(c.detail_prefix)) << *events.detail_for(id);
        EXPECT_TRUE(no_tools());
        // The failed session stays current: 200 without data until it is replaced.
        StreamClient late(state->port(), target(r));
        EXPECT_EQ(late.status(), 200);
        // Absence of data cannot be waited for, so the test gives wrongly sent bytes a short time
        // to arrive before it counts them.
        std::this_thread::sleep_for(scaled(300ms));
        EXPECT_EQ(late.bytes(), 0u);
    }
    // Five redirects are followed.
    const auto r = reg(up.url("/r2"));
    // From /r2 the hops are /r3, /r4, /r5, /r6 and the stream: exactly five, the longest chain
    // that still plays.
    StreamClient ok(state->port(), target(r));
    EXPECT_TRUE(ok.wait_bytes(50'000, 20s));
    // Counting at the very end also catches a second event that an earlier session sent late. The
    // map must hold the five failed sessions and nothing for the sixth, which streams.
    std::map<std::string, int> per_session;
    for (auto& e : events.all()) ++per_session[e["payload"]["sessionId"].get<std::string>()];
    for (auto& [id, n] : per_session) EXPECT_EQ(n, 1) << id;
    EXPECT_EQ(per_session.size(), cases.size()) << "the session that streams sends none";
}

// A tool flooding its standard error: a line of 100,000 bytes is kept cut to
// 64 KiB (memory stays bounded), a line that is not UTF-8 ends the collection,
// and the one event carries the lines kept before it.
TEST_F(LiveProxy, StderrFloodsGiveOneBoundedEvent) {
    media_test::TempDir dir;
    // The script answers the -version call normally so that it is accepted as a tool, and floods
    // when started for real. The carriage return after the long line lies beyond the cut and so
    // does not show in the event. Octal 377 is the byte 0xFF, which cannot occur in UTF-8, so the
    // line after it is lost too.
    const auto tool = media_test::script_tool(
        dir.path, "flooding-ffmpeg",
        "if [ \"$1\" = -version ]; then echo 'ffmpeg version 9-flood'; exit 0; fi\n"
        "head -c 100000 /dev/zero | tr '\\000' x >&2; printf '\\r\\nshort line\\n' >&2\n"
        "printf 'bad \\377 line\\nafter the bad line\\n' >&2\n"
        "exit 3");
    auto r = register_audio_transcode(*state, events.emitter(), up.url("/live/stream.ts"), std::nullopt,
                                      std::nullopt, tool.string());
    ASSERT_TRUE(r) << r.error();
    const auto id = (*r)["sessionId"].get<std::string>();
    StreamClient client(state->port(), target(*r));
    ASSERT_TRUE(eventually([&] { return events.detail_for(id).has_value(); }, 10s));
    // 64 * 1024 is 65,536, so 34,464 of the 100,000 bytes are dropped. Kept lines are joined with
    // " | ", and the exit code 3 comes from the script's last line.
    const std::string want =
        "OTHER:ffmpeg exited with exit code: 3 (" + std::string(64 * 1024, 'x') + " | short line)";
    EXPECT_EQ(*events.detail_for(id), want) << events.detail_for(id)->size();
    std::this_thread::sleep_for(scaled(300ms));
    EXPECT_EQ(events.all().size(), 1u);
}

TEST_F(LiveProxy, RouteAnswersHostVariantsPreflightAndTakeover) {
    const auto r = reg(up.url("/live/stream.ts"));
    const auto port = state->port();
    const auto t = target(r);
    const std::string good = "Host: 127.0.0.1:" + std::to_string(port);
    struct Case {
        std::string method, target;
        std::vector<std::string> headers;
        int status;
        std::string body;
        bool cors;
    };
    // The expected bodies and CORS header tell the route's own answers from the server's general
    // ones: an unknown session is a 404 with text and the header, while /other is a bare 404. The
    // preflight succeeds without a Host header, although a GET without one is forbidden. An id
    // that does not decode to UTF-8 gives 400.
    const std::vector<Case> cases = {
        {"GET", t, {"Host: localhost:" + std::to_string(port)}, 403, "forbidden", true},
        {"GET", t, {"Host: 127.0.0.1:" + std::to_string(port + 1)}, 403, "forbidden", true},
        {"GET", t, {}, 403, "forbidden", true},
        {"GET", t, {"Host: 127.0.0.1:" + std::to_string(port) + "\x01"}, 400, "", false},
        {"GET", "/live/" + std::string(32, 'a'), {good}, 404, "unknown session", true},
        {"GET", "/live/%FF", {good}, 400, "", false},
        {"OPTIONS", t, {}, 204, "", true},
        {"POST", t, {good}, 405, "", false},
        {"GET", "/other", {good}, 404, "", false},
        {"GET", "/live/a/b", {good}, 404, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto res = media_test::raw_request(port, c.method, c.target, c.headers);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
        EXPECT_EQ(res.headers.contains("access-control-allow-origin"), c.cors);
        if (!c.body.empty()) {
            EXPECT_EQ(res.headers.at("content-type"), "text/plain; charset=utf-8");
        }
        if (c.status == 204) {
            EXPECT_EQ(res.headers.at("access-control-allow-methods"), "GET, OPTIONS");
        }
    }
    // A second GET takes the stream over; the first response ends.
    StreamClient first(port, t);
    // The first client must really be receiving before the second connects; otherwise its end
    // would not prove that a running stream was taken over.
    ASSERT_TRUE(first.wait_bytes(20'000, 20s));
    StreamClient second(port, t);
    EXPECT_TRUE(first.wait_end(5s));
    EXPECT_TRUE(second.wait_bytes(20'000, 20s));
    // None of the cases above gets a 200, so the headers of a successful stream are checked here.
    // This request in turn takes the stream from the second client.
    const auto res = media_test::raw_request(port, "GET", t, {good}, 1000, 2s);
    EXPECT_EQ(res.headers.at("content-type"), "video/mp2t");
    EXPECT_EQ(res.headers.at("access-control-allow-origin"), "*");
}

// A client that stops reading fills the sockets and then its channel: the
// output pump waits for room (a wait the idle rule does not count), goes on
// once the client reads again, and a stop during the wait ends every task.
TEST_F(LiveProxy, AClientThatStopsReadingHoldsTheOutputUntilItReadsOrTheSessionStops) {
    // This route uses 0 where the shared one has 200,000, so that the output comes fast enough to
    // fill the buffers while the client is paused.
    up.route("/fast.ts", Route{Route::Kind::stream_loop, ts, 0});
    const auto r = reg(up.url("/fast.ts"));
    const auto id = r["sessionId"].get<std::string>();
    StreamClient c(state->port(), target(r));
    ASSERT_TRUE(c.wait_bytes(100'000, 20s));
    c.pause_reading(true);
    // The pause outlasts the idle limit, 4500ms against 3000ms at a scale of one. If waiting for
    // room counted as idle, the session would have ended with an event by now.
    std::this_thread::sleep_for(state->limits.idle + scaled(1500ms));
    // gtest evaluates the streamed message when the check fails, so the optional is dereferenced
    // just when it holds a value.
    EXPECT_FALSE(events.detail_for(id).has_value()) << *events.detail_for(id);
    const auto held = c.bytes();
    c.pause_reading(false);
    EXPECT_TRUE(c.wait_bytes(held + 1'000'000, 20s)) << c.bytes() << " after " << held;
    // Pausing again and giving the buffers a second to fill puts the pump back into its wait, so
    // the unregister below has to wake a blocked task.
    c.pause_reading(true);
    std::this_thread::sleep_for(scaled(1000ms));
    unregister_audio_transcode(*state, id);
    EXPECT_TRUE(no_tools());
    EXPECT_TRUE(eventually([&] { return state->threads->running.load() == 0; }, 5s)) << state->threads->running.load();
    EXPECT_TRUE(events.all().empty());
}

TEST_F(LiveProxy, RegistrationRulesAndReplacement) {
    struct Case {
        std::string url, error;
    };
    // The second URL has no scheme, so it is parsed as a relative one and gets the parser's error,
    // not the http or https one.
    const std::vector<Case> bad = {
        {"ftp://127.0.0.1/x", "OTHER:url must be http or https"},
        {"127.0.0.1/live", "OTHER:relative URL without a base"},
    };
    // A valid session comes first, so that the refused registrations have something they could
    // wrongly stop.
    const auto first = reg(up.url("/live/stream.ts"));
    for (const auto& c : bad) {
        auto r = register_audio_transcode(*state, events.emitter(), c.url, {}, {}, {});
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error(), c.error);
    }
    // (read until the kernel has set up a just-spawned tool's arguments)
    EXPECT_TRUE(eventually([] { return media_test::children_with("pipe:1").size() == 1; }, 5s))
        << "a refused URL leaves the session running";
    // The upper-case scheme must be accepted, as URL schemes ignore case. This registration also
    // replaces the first session.
    const auto second = reg("HTTP://127.0.0.1:" + std::to_string(up.port()) + "/live/stream.ts");
    EXPECT_EQ(second["localUrl"].get<std::string>().substr(0, 22), first["localUrl"].get<std::string>().substr(0, 22));
    const auto res = media_test::raw_request(state->port(), "GET", target(first),
                                             {"Host: 127.0.0.1:" + std::to_string(state->port())});
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "unknown session");
    // Unregistering a replaced id succeeds with null and must leave the current session alone; the
    // next check still finds exactly one tool.
    EXPECT_EQ(*unregister_audio_transcode(*state, first["sessionId"]), nullptr);
    EXPECT_TRUE(eventually([] { return media_test::children_with("pipe:1").size() == 1; }, 5s));
    EXPECT_EQ(*unregister_audio_transcode(*state, second["sessionId"]), nullptr);
    // Repeating the call for a session already gone gives the same null result, so callers may
    // unregister twice.
    EXPECT_EQ(*unregister_audio_transcode(*state, second["sessionId"]), nullptr);
    EXPECT_TRUE(no_tools());
    EXPECT_TRUE(events.all().empty()) << "replacing and unregistering send no event";
}

TEST_F(LiveProxy, EveryEndLeavesNoToolNoZombieAndAtMostOneEvent) {
    // One full cycle before counting descriptors lets the proxy open what it keeps between
    // sessions, which would otherwise look like a leak at the end.
    unregister_audio_transcode(*state, reg(up.url("/live/stream.ts"))["sessionId"]);
    ASSERT_TRUE(no_tools());
    const int fds_before = media_test::open_descriptors();
    // Killed client: after the no-client limit the tool is gone with one event.
    {
        const auto r = reg(up.url("/live/stream.ts"));
        const auto id = r["sessionId"].get<std::string>();
        {
            // The inner scope destroys the client while the session is still registered, which
            // starts the no-client limit.
            StreamClient c(state->port(), target(r));
            ASSERT_TRUE(c.wait_bytes(10'000, 20s));
        }
        ASSERT_TRUE(eventually([&] { return events.detail_for(id).has_value(); }, 10s));
        EXPECT_TRUE(events.detail_for(id)->starts_with("TIMEOUT:no playback client for " +
                                                       seconds_text(state->limits.no_client) + "s"))
            << *events.detail_for(id);
        EXPECT_TRUE(no_tools());
    }
    // Killed upstream: the tool's input ends, it exits 0: no event.
    {
        // A local upstream can be killed without harming the shared one, and it is destroyed with
        // this block, before the final descriptor count.
        Upstream dying;
        dying.route("/s", Route{Route::Kind::stream_loop, ts, 200'000});
        const auto r = reg(dying.url("/s"));
        StreamClient c(state->port(), target(r));
        ASSERT_TRUE(c.wait_bytes(10'000, 20s));
        dying.kill();
        EXPECT_TRUE(no_tools(10s));
        std::this_thread::sleep_for(scaled(500ms));
        // Two outcomes pass: no event at all, or one that starts with the upstream stream error.
        // Which one occurs depends on how the broken connection is seen.
        EXPECT_FALSE(events.detail_for(r["sessionId"]).has_value() &&
                     !events.detail_for(r["sessionId"])->starts_with("OTHER:upstream stream error"))
            << *events.detail_for(r["sessionId"]);
    }
    // Exit shutdown: sessions gone, no event.
    const auto before = events.all().size();
    // The count is taken just before this session, so events from the earlier blocks do not
    // disturb the check that shutdown adds none.
    const auto r = reg(up.url("/live/stream.ts"));
    StreamClient c(state->port(), target(r));
    ASSERT_TRUE(c.wait_bytes(10'000, 20s));
    shutdown_audio_proxy(*state);
    EXPECT_EQ(state->sessions->size(), 0u);
    EXPECT_TRUE(no_tools());
    // The client's own socket counts towards this process's descriptors, so it is closed before
    // they are compared.
    c.close();
    std::this_thread::sleep_for(scaled(300ms));
    EXPECT_EQ(events.all().size(), before);
    EXPECT_TRUE(eventually([&] { return state->threads->running.load() == 0; }, 5s));
    // Sockets and pipes may close a little after the tasks end, so the count is polled. Ending
    // below the starting number is fine.
    EXPECT_TRUE(eventually([&] { return media_test::open_descriptors() <= fds_before; }, 5s))
        << media_test::open_descriptors() << " > " << fds_before;
}

TEST_F(LiveProxy, ManyRegisterUnregisterCyclesLeaveNothingBehind) {
    const int fds_before = media_test::open_descriptors();
    // Warm the server and the tool cache first: both stay for the state's life.
    unregister_audio_transcode(*state, reg(up.url("/live/stream.ts"))["sessionId"]);
    ASSERT_TRUE(no_tools());
    // This is the baseline for the final comparison; the count taken before the warm-up appears
    // just in the failure message.
    const int fds_warm = media_test::open_descriptors();
    for (int i = 0; i < 200; ++i) {
        const auto r = reg(up.url("/live/stream.ts"));
        // Odd rounds unregister their session, and even rounds leave it for the next registration
        // to replace, so each way of ending runs about a hundred times. One descriptor lost per
        // cycle would show clearly in the final count.
        if (i % 2) unregister_audio_transcode(*state, r["sessionId"]);
    }
    unregister_audio_transcode(*state, state->sessions->current()->id);
    EXPECT_TRUE(no_tools(20s));
    // Waiting for the running count to reach zero comes before the descriptor check, because a
    // task still at work may hold descriptors open.
    EXPECT_TRUE(eventually([&] { return state->threads->running.load() == 0; }, 20s)) << state->threads->running.load();
    EXPECT_TRUE(eventually([&] { return media_test::open_descriptors() <= fds_warm; }, 10s))
        << media_test::open_descriptors() << " > " << fds_warm << " (before " << fds_before << ")";
    EXPECT_TRUE(events.all().empty());
}

}  // namespace
}  // namespace tolva::audio_proxy
