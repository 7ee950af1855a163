// The film remux proxy end to end: real ffmpeg reading a Matroska film
// through the forward route from a loopback server with byte ranges.
#include "vod_audio_proxy/vod_audio_proxy.hpp"
#include "../support/test_time.hpp"
#include "media_tool/tools.hpp"
#include "shell/runtime.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace tolva::vod_audio_proxy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using media_test::Events;
using media_test::eventually;
using media_test::Route;
using media_test::StreamClient;
using media_test::Upstream;
using test::scaled;

// Checks the argument list and the small parsers without starting a tool. An option added to
// vod_remux_args changes the counts here on purpose, so that it is noticed.
TEST(FilmArgs, ListsByOptions) {
    const std::string in = "http://127.0.0.1:9/forward/t/stream";
    struct Case {
        double start;
        bool transcode, burst;
        std::size_t count;
    };
    // The counts are a sum: 34 arguments at the least, 3 more for a start position, 6 more for
    // transcoding and 2 more for the burst. All of them together give 34 + 3 + 6 + 2 = 45.
    const std::vector<Case> cases = {
        {30, true, true, 45},  {0, true, true, 42},  {30, false, true, 39},  {0, false, true, 36},
        {30, true, false, 43}, {0, true, false, 40}, {30, false, false, 37}, {0, false, false, 34},
    };
    for (const auto& c : cases) EXPECT_EQ(vod_remux_args(in, 0, c.start, c.transcode, c.burst).size(), c.count);
    const auto a = vod_remux_args(in, 2, 12.5, true, false);
    // With a start position, elements 3 to 5 are the seek options. They must stay ahead of "-i",
    // because ffmpeg applies them to the input that follows; after it they would decode and
    // discard instead of seeking.
    EXPECT_EQ(std::vector<std::string>(a.begin() + 3, a.begin() + 6),
              (std::vector<std::string>{"-noaccurate_seek", "-ss", "12.5"}));
    // The index picks the audio track. The trailing "?" makes the mapping optional, so ffmpeg does
    // not fail on a film without that track.
    EXPECT_NE(std::find(a.begin(), a.end(), "0:a:2?"), a.end());
    EXPECT_EQ(std::find(a.begin(), a.end(), "-readrate_initial_burst"), a.end());
    // A start of 0.1 or less adds no seek, negative ones included: the count stays at 34. 0.11 is
    // over the limit and appears as "0.11" further down.
    EXPECT_EQ(vod_remux_args(in, 0, 0.1, false, false).size(), 34u);
    EXPECT_EQ(vod_remux_args(in, 0, -5, false, false).size(), 34u);
    // The input may be read only as Matroska or MP4/QuickTime, only over http.
    const auto input = std::find(a.begin(), a.end(), "-i");
    // Must be fatal: counting four back from the end of the list would compare the wrong
    // arguments.
    ASSERT_NE(input, a.end());
    EXPECT_EQ(
        std::vector<std::string>(input - 4, input),
        (std::vector<std::string>{"-protocol_whitelist", "http,tcp", "-format_whitelist", "matroska,mov"}));
    EXPECT_EQ(vod_remux_args(in, 0, 0.11, false, false)[5], "0.11");
    // Times are written as plain decimals without trailing zeros or an exponent, so 1e21 is
    // spelled out with all its digits.
    for (auto [v, text] : std::vector<std::pair<double, std::string>>{{90, "90"}, {12.5, "12.5"}, {1e21, "1000000000000000000000"}})
        EXPECT_EQ(seconds_argument(v), text);
    struct Url {
        std::string url;
        bool loopback;
    };
    for (const auto& u : std::vector<Url>{{"http://localhost:8080/a.mkv", true},
                                          {"http://127.0.0.1/a.mkv", true},
                                          {"https://localhost/a.mkv", false},
                                          {"http://[::1]/a.mkv", false},
                                          {"http://127.0.0.2/a.mkv", false},
                                          {"nonsense", false}})
        EXPECT_EQ(is_loopback_http_url(u.url), u.loopback) << u.url;
    // A leading plus is accepted. Trailing characters and a number too large to hold give nothing
    // instead of a partial or wrapped value.
    EXPECT_EQ(parse_content_length("+12"), 12u);
    EXPECT_EQ(parse_content_length("12x"), std::nullopt);
    EXPECT_EQ(parse_content_length("99999999999999999999999"), std::nullopt);
}

// A tool that does not answer the capability check within either limit: the
// registration hears a time-out, never "not found", and nothing is kept, so a
// later check that finds a working tool uses it.
TEST(FilmTool, AToolThatNeverAnswersIsATimeOutNotAMissingTool) {
    media_test::TempDir dir;
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.path.c_str(), 1);
    // PATH now holds just the temporary directory, so sleep needs its full path. With exec the
    // sleep replaces the shell, which leaves one process to be ended and no child behind it.
    const auto hang = media_test::script_tool(dir.path, "ffmpeg", "exec /bin/sleep 60");
    shell::Runtime rt(1, 1);
    VodAudioProxyState state(rt.io());
    // Nothing needs to listen at this address, since the call is expected to fail at the tool
    // check, before the film matters.
    const auto r =
        register_vod_audio_remux(state, nullptr, "http://127.0.0.1:1/a.mkv", {}, {}, 0, 0, false, {});
    ASSERT_FALSE(r);
    // The message names the retry limit, so the registration must have gone through the second
    // attempt and not given up after the first.
    EXPECT_EQ(r.error(), "TIMEOUT:" + hang.string() + " did not exit within " +
                             std::to_string(media_tool::kToolRetryLimit.count()) + "ms");
    // Port 0 means that the failed registration did not leave a server listening.
    EXPECT_EQ(state.port(), 0);

    fs::remove(hang);
    // Takes the place of the hanging script under the same name. It looks at its second argument
    // and prints just enough of ffmpeg's listings for the check: the two input formats and the two
    // video decoders.
    media_test::script_tool(dir.path, "ffmpeg",
                            "case \"$2\" in\n-demuxers) echo ' D  matroska,webm'; echo ' D  mov,mp4' ;;\n"
                            "-decoders) echo ' V....D h264  H.264'; echo ' V....D hevc  HEVC' ;;\nesac");
    // Uses the same state as the failed registration, so a remembered failure would show here.
    // PATH is put back directly afterwards, ahead of the assertion that could leave the test
    // early.
    const auto a = vod_audio_remux_available(state, std::nullopt);
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (json{{"available", true}, {"customPathIgnored", false}}));
}

// Gives a test a proxy with short limits and an upstream that serves a generated 20 second film.
// Members are destroyed in reverse order, so state goes before the events and the runtime it works
// with; keep it declared after them.
class FilmProxy : public ::testing::Test {
protected:
    shell::Runtime rt{2, 2};
    Events events;
    // A pointer because the limits have to be filled in by SetUp before the state is built.
    std::unique_ptr<VodAudioProxyState> state;
    Upstream up;
    fs::path film = media_test::film_mkv(20);

    void SetUp() override {
        Limits l;
        // Short session limits, stretched on a busy machine so that a tool that
        // is merely slow to start is not ended as silent.
        l.first_output = scaled(6000ms);
        l.idle = scaled(4000ms);
        l.check_period = 200ms;
        l.no_client = scaled(2000ms);
        l.upstream_failure = scaled(1000ms);
        state = std::make_unique<VodAudioProxyState>(rt.io(), l);
        // An empty path means the film could not be generated. A fatal failure in SetUp keeps the
        // test body from running.
        ASSERT_FALSE(film.empty()) << "ffmpeg could not make the film";
        up.route("/movie/u/p/1.mkv", Route{Route::Kind::file_ranges, film});
    }
    // Throws instead of asserting because gtest's fatal assertions need a function that returns
    // void. gtest reports the exception as a failure of the test.
    json reg(const std::string& url, std::uint32_t index, double start, bool transcode) {
        auto r = register_vod_audio_remux(*state, events.emitter(), url, "FilmUA/2", "Basic Zm9vOmJhcg==", index, start,
                                          transcode, std::nullopt);
        // The rest of a test reads the session: a failed registration ends it here.
        if (!r) throw std::runtime_error("registration failed: " + r.error());
        return *r;
    }
    // The upstream as a URL the proxy does not count as loopback (an IPv4-mapped
    // IPv6 address of 127.0.0.1), so the tool reads it through the forward route.
    std::string remote(const std::string& path) { return "http://[::ffff:127.0.0.1]:" + std::to_string(up.port()) + path; }
    std::string target(const json& r) { return "/live/" + r["sessionId"].get<std::string>(); }
    // The Host value the routes accept. ForwardAndPlaybackRouteAnswers shows that the same port
    // under the name "localhost" is answered with 403.
    std::string host() { return "Host: 127.0.0.1:" + std::to_string(state->port()); }
    bool no_tools(std::chrono::milliseconds limit = 5s) { return media_test::no_tools_left(limit); }
};

// Takes both ways through the tool: track 0 transcoded to AAC and track 1 copied as it is, which
// leaves its MP2 codec in the output. The video must come out as H.264 in both.
TEST_F(FilmProxy, ChosenTrackCopiedOrTranscodedThroughTheForwardRoute) {
    struct Case {
        std::uint32_t index;
        bool transcode;
        std::string codec;
    };
    for (const auto& c : std::vector<Case>{{0, true, "aac"}, {1, false, "mp2"}}) {
        SCOPED_TRACE(c.codec);
        const auto r = reg(remote("/movie/u/p/1.mkv"), c.index, 0, c.transcode);
        const auto id = r["sessionId"].get<std::string>();
        EXPECT_EQ(r["playbackUrl"], "http://127.0.0.1:" + std::to_string(state->port()) + "/live/" + id);
        // Right after the spawn the kernel may still be setting up the tool's arguments.
        eventually([] { return media_test::children_with("pipe:1").size() == 1; }, 5s);
        // Read again after the wait, whose own result is not used. If the tool is missing, the
        // assertion prints the session's event detail, which is likely to say why.
        const auto tools = media_test::children_with("pipe:1");
        ASSERT_EQ(tools.size(), 1u) << events.detail_for(id).value_or("");
        const auto cmd = media_test::cmdline_of(tools[0]);
        EXPECT_NE(cmd.find("http://127.0.0.1:" + std::to_string(state->port()) + "/forward/" + id + "/stream"),
                  std::string::npos)
            << cmd;
        // The upstream's port must not appear, which shows that the tool was given the forward
        // route and not the film's real address.
        EXPECT_EQ(cmd.find(std::to_string(up.port())), std::string::npos) << cmd;
        // This is the start of the credentials that reg passes. Command lines can be read by other
        // processes on the machine, so the forward route adds the header instead.
        EXPECT_EQ(cmd.find("Zm9v"), std::string::npos);
        StreamClient client(state->port(), target(r));
        EXPECT_EQ(client.status(), 200);
        // Wait for a good amount of data before closing, as ffprobe has to find both streams in
        // what the client saved.
        ASSERT_TRUE(client.wait_bytes(400'000, 30s));
        client.close();
        const auto streams = media_test::probe_streams(client.file());
        ASSERT_EQ(streams.size(), 2u) << streams.dump();
        EXPECT_EQ(streams[0]["codec_name"], "h264");
        EXPECT_EQ(streams[1]["codec_name"], c.codec);
        unregister_vod_audio_remux(*state, id);
        EXPECT_TRUE(no_tools());
    }
    // The other half of the command line check: what the tool was not told still has to arrive at
    // the upstream, on each request it saw.
    for (const auto& s : up.seen()) {
        EXPECT_EQ(s.headers.at("user-agent"), "FilmUA/2");
        EXPECT_EQ(s.headers.at("authorization"), "Basic Zm9vOmJhcg==");
    }
    EXPECT_TRUE(events.all().empty()) << "unregistering sends no event";
}

// A playlist served where a film should be, naming segments on another
// loopback port: the tool opens none of them and gives up.
TEST_F(FilmProxy, APlaylistLeadsTheToolNowhere) {
    // Stands for the segments' server. It is never meant to be asked, and its list of requests is
    // the evidence at the end.
    Upstream other;
    other.route("/seg0.ts", Route{Route::Kind::file_ranges, media_test::live_ts("mp2")});
    media_test::TempDir dir;
    const auto playlist = dir.path / "film.m3u8";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
                            << "#EXTINF:4.0,\n"
                            << other.url("/seg0.ts") << "\n#EXT-X-ENDLIST\n";
    up.route("/movie/u/p/3.m3u8", Route{Route::Kind::file_ranges, playlist});
    // Tried with the upstream's own URL and with the one that goes through the forward route,
    // since both end at the same input options. It is their format whitelist, checked in FilmArgs,
    // that leaves playlists out.
    for (const auto& url : {up.url("/movie/u/p/3.m3u8"), remote("/movie/u/p/3.m3u8")}) {
        SCOPED_TRACE(url);
        // The list of requests keeps growing over both rounds, so the wait below compares with the
        // count from before this registration.
        const auto asked = up.seen().size();
        const auto r = reg(url, 0, 0, true);
        StreamClient client(state->port(), target(r));
        // The client's request starts the tool: until it has asked for the playlist, "no tool
        // running" says nothing (a busy machine starts it late).
        EXPECT_TRUE(test::wait_until([&] { return up.seen().size() > asked; }, scaled(15000ms)))
            << "the tool asks for the playlist";
        EXPECT_TRUE(no_tools(scaled(15000ms))) << "the tool ends on the playlist";
        client.close();
        unregister_vod_audio_remux(*state, r["sessionId"].get<std::string>());
    }
    EXPECT_FALSE(up.seen().empty()) << "the playlist itself was read";
    EXPECT_TRUE(other.seen().empty()) << other.seen().size() << " requests on the segments' port";
}

// The film's address is judged before the tool starts, and so is every
// address a redirect of it leads to before the forward route follows it: a
// refused one is never asked (the tool gives up), an accepted one is read,
// and the credentials go only to the film's own origin.
TEST_F(FilmProxy, RedirectsAreJudgedAsTheFilmAddressIs) {
    Upstream refused, accepted;
    refused.route("/film.mkv", Route{Route::Kind::file_ranges, film});
    accepted.route("/film.mkv", Route{Route::Kind::file_ranges, film});
    up.route("/r/refused", Route{Route::Kind::redirect, {}, 0, refused.url("/film.mkv"), 302});
    // Two hops, the first of them acceptable: a check applied to the first redirect alone would
    // let this one through to the refused server.
    up.route("/r/twice", Route{Route::Kind::redirect, {}, 0, remote("/r/refused"), 301});
    up.route("/r/accepted", Route{Route::Kind::redirect, {}, 0, accepted.url("/film.mkv"), 307});
    // A relative location, which stays on the film's origin and so has to keep the credentials.
    up.route("/r/home", Route{Route::Kind::redirect, {}, 0, "/movie/u/p/1.mkv", 302});
    std::vector<std::string> judged;
    // The check is called for the registration and again while the forward route follows
    // redirects, which may happen on another thread.
    std::mutex judged_mutex;
    const InputCheck check = [&](const std::string& url) -> std::expected<CheckedAddresses, std::string> {
        std::lock_guard lock(judged_mutex);
        judged.push_back(url);
        // The colon and the slash make the port match as a whole. Without the slash, a refused
        // port 4000 would also match a URL on port 40001.
        if (url.find(":" + std::to_string(refused.port()) + "/") != std::string::npos)
            return std::unexpected("BLOCKED:not here");
        return CheckedAddresses{};
    };
    const auto start = [&](const std::string& path) {
        auto r = register_vod_audio_remux(*state, events.emitter(), remote(path), "FilmUA/2",
                                          "Basic Zm9vOmJhcg==", 0, 0, true, std::nullopt, check);
        if (!r) throw std::runtime_error("registration failed: " + r.error());
        return *r;
    };
    // The registration itself succeeds, because the film's own address is acceptable. The refusal
    // comes later, when the forward route meets the redirect, and shows as the tool ending.
    for (const std::string path : {"/r/refused", "/r/twice"}) {
        SCOPED_TRACE(path);
        const auto r = start(path);
        StreamClient client(state->port(), target(r));
        EXPECT_TRUE(no_tools(scaled(15000ms))) << "the tool gives up on the refused redirect";
        client.close();
        unregister_vod_audio_remux(*state, r["sessionId"].get<std::string>());
    }
    EXPECT_TRUE(refused.seen().empty()) << refused.seen().size() << " requests on the refused host";
    for (const std::string path : {"/r/accepted", "/r/home"}) {
        SCOPED_TRACE(path);
        const auto r = start(path);
        StreamClient client(state->port(), target(r));
        EXPECT_EQ(client.status(), 200);
        EXPECT_TRUE(client.wait_bytes(400'000, 30s));
        client.close();
        unregister_vod_audio_remux(*state, r["sessionId"].get<std::string>());
        EXPECT_TRUE(no_tools());
    }
    // Without this the loop below would pass on an empty list and say nothing about the
    // credentials.
    ASSERT_FALSE(accepted.seen().empty());
    for (const auto& s : accepted.seen()) {
        EXPECT_EQ(s.headers.count("authorization"), 0u) << "another origin gets no credentials";
        EXPECT_EQ(s.headers.at("user-agent"), "FilmUA/2");
    }
    for (const auto& s : up.seen()) {
        // Limited to the film itself, the target of /r/home, where the header must have survived
        // the redirect.
        if (s.path == "/movie/u/p/1.mkv") {
            EXPECT_EQ(s.headers.at("authorization"), "Basic Zm9vOmJhcg==");
        }
    }
    std::lock_guard lock(judged_mutex);
    // Compares the end of the URL because the host is written in different forms. The port is kept
    // in two of the tails, since the refused and the accepted server both use the path /film.mkv.
    const auto was_judged = [&](const std::string& tail) {
        return std::any_of(judged.begin(), judged.end(), [&](const std::string& u) { return u.ends_with(tail); });
    };
    for (const auto& tail : {":" + std::to_string(refused.port()) + "/film.mkv", std::string("/r/refused"),
                             ":" + std::to_string(accepted.port()) + "/film.mkv", std::string("/movie/u/p/1.mkv")})
        EXPECT_TRUE(was_judged(tail)) << tail;
}

// A film host's name is reached only at the addresses its check found. curl
// reads "film.localhost" as 127.0.0.1, where a second server listens on the
// same port; the check found the name at 127.0.0.2. So does a name a redirect
// leads to.
TEST_F(FilmProxy, ANameIsReachedOnlyWhereItsCheckFoundIt) {
    Upstream checked("127.0.0.2");
    ASSERT_TRUE(checked.listening());
    // Takes the port that the first server was given, on the other address, so that the address
    // alone decides which server is reached. Another process may already hold that port there,
    // hence the assertion.
    Upstream elsewhere("127.0.0.1", checked.port());
    ASSERT_TRUE(elsewhere.listening()) << "port " << checked.port() << " is taken on 127.0.0.1";
    for (auto* u : {&checked, &elsewhere}) u->route("/film.mkv", Route{Route::Kind::file_ranges, film});
    const std::string named = "http://film.localhost:" + std::to_string(checked.port()) + "/film.mkv";
    up.route("/r/named", Route{Route::Kind::redirect, {}, 0, named, 302});
    // Gives an address for the film's name alone. The upstream that sends the redirect gets an
    // empty list, which accepts it without naming one.
    const InputCheck check = [](const std::string& url) -> std::expected<CheckedAddresses, std::string> {
        if (url.find("//film.localhost:") != std::string::npos) return CheckedAddresses{"127.0.0.2"};
        return CheckedAddresses{};
    };
    // The name is used first as the film's address and then as a redirect target, so both places
    // that connect must keep to the checked address.
    for (const std::string& url : {named, remote("/r/named")}) {
        SCOPED_TRACE(url);
        auto r = register_vod_audio_remux(*state, events.emitter(), url, "FilmUA/2", std::nullopt, 0, 0, false,
                                          std::nullopt, check);
        ASSERT_TRUE(r) << r.error();
        StreamClient client(state->port(), target(*r));
        EXPECT_EQ(client.status(), 200);
        EXPECT_TRUE(client.wait_bytes(400'000, 30s));
        client.close();
        unregister_vod_audio_remux(*state, (*r)["sessionId"].get<std::string>());
        EXPECT_TRUE(no_tools());
    }
    // At least one request for each of the two rounds.
    EXPECT_GE(checked.seen().size(), 2u);
    EXPECT_TRUE(elsewhere.seen().empty()) << elsewhere.seen().size() << " requests where a second lookup leads";
}

TEST_F(FilmProxy, StartPositionSeeksWithRangedFetches) {
    const auto r = reg(remote("/movie/u/p/1.mkv"), 1, 12, false);
    StreamClient client(state->port(), target(r));
    // Reads to the natural end instead of closing early, because the duration measured below is
    // meaningful just for the complete output.
    ASSERT_TRUE(client.wait_end(30s)) << "the tool reads the rest of the film and ends";
    bool mid_file = false;
    for (const auto& s : up.seen()) {
        auto it = s.headers.find("range");
        // Skips the six characters of "bytes=", and stoull stops at the dash: "bytes=150000-"
        // gives 150000, which counts as the middle of the file, while "bytes=0-" does not.
        if (it != s.headers.end() && std::stoull(it->second.substr(6)) > 100'000) mid_file = true;
    }
    EXPECT_TRUE(mid_file) << "the tool's seek reads from the middle of the file";
    // The output holds the film from 12 s on: about 8 of its 20 seconds.
    std::string out;
    media_test::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                     client.file().string()},
                    &out);
    // If ffprobe printed nothing, 0 fails the lower bound below instead of making stod throw.
    const double duration = std::stod(out.empty() ? "0" : out);
    // The seek is not exact, as it may start at an earlier keyframe, so the bounds are loose
    // around 20 - 12 = 8 seconds. A start position that was ignored would give about 20 and fail.
    EXPECT_GT(duration, 6.5);
    EXPECT_LT(duration, 10.0);
    EXPECT_FALSE(events.detail_for(r["sessionId"]).has_value());
}

TEST_F(FilmProxy, ForwardAndPlaybackRouteAnswers) {
    // Announces 1000 bytes and ends the body after 600, the numbers expected in the event detail
    // below.
    up.route("/short", Route{Route::Kind::short_body, {}, 0, {}, 200, 1000, 600});
    const auto r = reg(remote("/movie/u/p/1.mkv"), 1, 0, false);
    const auto id = r["sessionId"].get<std::string>();
    const auto port = state->port();
    const auto fwd = "/forward/" + id + "/stream";
    struct Case {
        std::string method, target;
        std::vector<std::string> headers;
        int status;
        std::string body;
    };
    // The answers also fix the order of the checks. On the playback route a range that does not
    // start at 0 gets 416 even for an unknown session, so it is judged before the lookup. OPTIONS
    // gets 204 there without a Host header, so it is answered before the host check that gives GET
    // its 403.
    const std::vector<Case> cases = {
        {"GET", fwd, {"Host: localhost:" + std::to_string(port)}, 403, "forbidden"},
        {"GET", "/forward/" + std::string(32, '0') + "/stream", {host()}, 404, "unknown session"},
        {"GET", "/live/" + std::string(32, '0'), {host(), "Range: bytes=1-"}, 416, "resuming mid-stream is not supported"},
        {"GET", "/live/" + std::string(32, '0'), {host()}, 404, "unknown session"},
        {"GET", "/live/" + id, {}, 403, "forbidden"},
        {"OPTIONS", fwd, {host()}, 405, ""},
        {"OPTIONS", "/live/" + id, {}, 204, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto res = media_test::raw_request(port, c.method, c.target, c.headers);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
    }
    // The forward route relays a range with its Content-Range and no CORS header.
    auto res = media_test::raw_request(port, "GET", fwd, {host(), "Range: bytes=1000-"}, 10);
    EXPECT_EQ(res.status, 206);
    EXPECT_TRUE(res.headers.at("content-range").starts_with("bytes 1000-"));
    // The forward route is for the tool, not for a web page, so a page's script gets no permission
    // to read it.
    EXPECT_FALSE(res.headers.contains("access-control-allow-origin"));
    // A Range from 0 and a malformed one are served.
    StreamClient first(port, target(r));
    ASSERT_TRUE(first.wait_bytes(20'000, 30s));
    StreamClient second(port, target(r));
    EXPECT_TRUE(first.wait_end(5s)) << "a second GET takes the stream over";
    EXPECT_TRUE(second.wait_bytes(first.bytes() > 0 ? 20'000 : 1, 30s));

    // A body that ends short leaves the note the watchdog reads.
    const auto s2 = reg(remote("/short"), 0, 0, false);
    const auto id2 = s2["sessionId"].get<std::string>();
    StreamClient c2(port, target(s2));
    ASSERT_TRUE(eventually([&] { return events.detail_for(id2).has_value(); }, 15s));
    const auto d = *events.detail_for(id2);
    // Several things may notice the broken film first: the forward route, the tool's own exit or
    // the limit on silence. Which one wins depends on timing, so each of their messages is
    // accepted.
    EXPECT_TRUE(d.starts_with("OTHER:upstream stream ended prematurely at 600/1000 bytes") ||
                d.starts_with("OTHER:ffmpeg exited with exit code: 1") || d.starts_with("TIMEOUT:no output"))
        << d;
    EXPECT_TRUE(no_tools());
}

// Goes through three endings on one state: no client, a film read to its end, and a shutdown. The
// first is the one that sends an event, and the total near the end of the test counts on that.
TEST_F(FilmProxy, NoClientEndsTheSessionAndCleanEndsSendNothing) {
    const auto r = reg(remote("/movie/u/p/1.mkv"), 1, 0, false);
    const auto id = r["sessionId"].get<std::string>();
    // Nobody opens the playback URL, so the no_client limit from SetUp runs out. The 15 seconds
    // leave room for that limit.
    ASSERT_TRUE(eventually([&] { return events.detail_for(id).has_value(); }, 15s));
    EXPECT_TRUE(events.detail_for(id)->starts_with("TIMEOUT:no playback client for " +
                                                   media_tool::seconds_text(state->limits.no_client) + "s"))
        << *events.detail_for(id);
    EXPECT_TRUE(no_tools());
    const auto late = media_test::raw_request(state->port(), "GET", target(r), {host()});
    EXPECT_EQ(late.status, 404);
    // Differs from the "unknown session" given for an id that was never registered, so an ended
    // session is still remembered.
    EXPECT_EQ(late.body, "session is no longer active");

    // A short film read to its end: the tool exits 0, the body ends, no event.
    const auto short_film = media_test::film_mkv(3);
    up.route("/short.mkv", Route{Route::Kind::file_ranges, short_film});
    const auto r2 = reg(remote("/short.mkv"), 1, 0, false);
    StreamClient c(state->port(), target(r2));
    EXPECT_TRUE(c.wait_end(20s));
    EXPECT_GT(c.bytes(), 50'000u);
    EXPECT_TRUE(no_tools());
    // A missing event can be shown only by giving a late one time to arrive.
    std::this_thread::sleep_for(scaled(300ms));
    EXPECT_FALSE(events.detail_for(r2["sessionId"]).has_value());

    // Exit shutdown: no event, no tool.
    const auto r3 = reg(remote("/movie/u/p/1.mkv"), 1, 0, false);
    StreamClient c3(state->port(), target(r3));
    // Makes sure the tool is running and streaming, so that the shutdown has something to end.
    ASSERT_TRUE(c3.wait_bytes(10'000, 30s));
    shutdown_vod_audio_proxy(*state);
    EXPECT_TRUE(no_tools());
    std::this_thread::sleep_for(scaled(300ms));
    // The one event is the no-client time-out from the start of the test. The clean end and the
    // shutdown must not have added to it.
    EXPECT_EQ(events.all().size(), 1u);
    // The proxy's own threads may finish a little after the shutdown call returns, so their count
    // is waited for.
    EXPECT_TRUE(eventually([&] { return state->threads->running.load() == 0; }, 5s));
}

}  // namespace
}  // namespace tolva::vod_audio_proxy
