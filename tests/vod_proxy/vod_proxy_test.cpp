// The proxy end to end on real sockets: registration, the server's answers for
// remote and file sessions, the track probe and the cue tap.
#include "ebml_writer.hpp"
#include "net/media_type.hpp"
#include "shell/runtime.hpp"
#include "support.hpp"
#include "vod_proxy/vod_proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>
#include "shell/logging.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <set>

namespace vodtest {
bool operator==(const ExpectedCue& a, const ExpectedCue& b) {
    return a.track == b.track && a.start_ms == b.start_ms && a.end_ms == b.end_ms && a.text == b.text;
}
void PrintTo(const ExpectedCue& c, std::ostream* os) {
    *os << "{" << c.track << " " << c.start_ms << "-" << c.end_ms << " \"" << c.text << "\"}";
}
}  // namespace vodtest

using namespace vodtest;
namespace vp = tolva::vod_proxy;

namespace {

// HOME and the XDG folders point into one temporary tree for the whole binary.
class FoldersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home = std::make_unique<TempDir>();
        const auto h = home->path();
        fs::create_directories(h / "Downloads");
        fs::create_directories(h / "Videos");
        fs::create_directories(h / "Videos2");
        fs::create_directories(h / ".config");
        ::setenv("HOME", h.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (h / ".local/share").c_str(), 1);
        // The program's own log file, in a folder of the test's.
        ASSERT_TRUE(tolva::shell::init_logging(tolva::shell::make_log_settings(h / "logs")));
    }
    void TearDown() override { tolva::shell::shutdown_logging(); }
    static inline std::unique_ptr<TempDir> home;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new FoldersEnvironment);

fs::path home() { return FoldersEnvironment::home->path(); }
std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    for (const auto& f : fs::directory_iterator(home() / "logs")) {
        std::istringstream in(read_file(f.path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

struct Proxy {
    explicit Proxy(tolva::net::HttpClientOptions options = {})
        : runtime(4, 4), state(std::make_shared<vp::VodProxyState>(runtime, options)), events(std::make_shared<Recorder>()) {}
    ~Proxy() {
        EXPECT_TRUE(state->shutdown());
        state.reset();
        runtime.stop();
    }
    json reg(const std::string& url, std::optional<std::string> ua = std::nullopt) {
        auto r = vp::register_vod_proxy(*state, events, url, ua);
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }
    tolva::shell::CommandResult reg_file(const std::string& path, std::optional<std::string> extra = std::nullopt) {
        std::promise<tolva::shell::CommandResult> p;
        vp::register_vod_proxy_file(state, events, path, extra, [&](tolva::shell::CommandResult r) { p.set_value(r); });
        return p.get_future().get();
    }
    tolva::shell::Runtime runtime;
    std::shared_ptr<vp::VodProxyState> state;
    std::shared_ptr<Recorder> events;
};

std::string url_of(const json& r) { return r.at("proxyUrl").get<std::string>(); }
std::string id_of(const json& r) { return r.at("sessionId").get<std::string>(); }

std::optional<HttpResponse> fetch(const json& reg, const std::string& extra = "", const std::string& method = "GET") {
    return get(port_of(url_of(reg)), target_of(url_of(reg)), extra, method);
}

void expect_text(const std::optional<HttpResponse>& r, int status, const std::string& body) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, body);
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
}

// Waits until the session's tracks event is in (the plan is set before it).
json tracks_of(Proxy& p, const json& reg) {
    auto t = p.events->wait_tracks(id_of(reg));
    EXPECT_TRUE(t);
    return t.value_or(json());
}

std::vector<ExpectedCue> strip_pos(std::vector<ExpectedCue> v) {
    for (auto& c : v) c.pos = 0;
    return v;
}

}  // namespace


// ---------------------------------------------------------------------------
// Registration

TEST(VodProxyRegister, ProxyUrlsAndRefusals) {
    Proxy p;
    struct Case {
        std::string url;
        std::string suffix;
    };
    const Case cases[] = {
        {"HTTP://127.0.0.1:9/Film.MKV", "/stream.MKV"},
        {"http://127.0.0.1:9/movie/user/pass/123.mkv", "/stream.mkv"},
        {"http://127.0.0.1:9/a/b.tar.gz", "/stream.gz"},
        {"http://127.0.0.1:9/x/stream", "/stream"},
        {"http://127.0.0.1:9/x.dir/", "/stream"},
        {"http://127.0.0.1:9/play?f=a.mp4", "/stream"},
        {"https://127.0.0.1:9/a%20b.webm#frag.mp4", "/stream.webm"},
        {"http://127.0.0.1:9", "/stream"},
    };
    std::set<std::string> tokens;
    for (const auto& c : cases) {
        const auto r = p.reg(c.url);
        const auto id = id_of(r);
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(url_of(r), "http://127.0.0.1:" + std::to_string(p.state->port()) + "/" + id + c.suffix) << c.url;
        tokens.insert(id);
    }
    EXPECT_EQ(tokens.size(), std::size(cases));
    EXPECT_EQ(vp::register_vod_proxy(*p.state, p.events, "ftp://127.0.0.1/a.mkv", std::nullopt).error(),
              "OTHER:url must be http or https");
    EXPECT_EQ(vp::register_vod_proxy(*p.state, p.events, "data:text/plain,a.mkv", std::nullopt).error(),
              "OTHER:url must be http or https");
    EXPECT_EQ(vp::register_vod_proxy(*p.state, p.events, "a.mkv", std::nullopt).error(),
              "OTHER:relative URL without a base");
}

TEST(VodProxyRegister, SameUrlTwiceGivesTwoSessionsOnOnePort) {
    Proxy p;
    const auto a = p.reg("http://127.0.0.1:9/f.mkv");
    const auto b = p.reg("http://127.0.0.1:9/f.mkv");
    EXPECT_NE(id_of(a), id_of(b));
    EXPECT_EQ(port_of(url_of(a)), port_of(url_of(b)));
}

TEST(VodProxyRegister, ConcurrentFirstRegistrationsShareOneServer) {
    Proxy p;
    std::vector<std::future<json>> f;
    for (int i = 0; i < 6; ++i) f.push_back(std::async(std::launch::async, [&] { return p.reg("http://127.0.0.1:9/x.mkv"); }));
    std::set<std::uint16_t> ports;
    for (auto& x : f) ports.insert(port_of(url_of(x.get())));
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(*ports.begin(), p.state->port());
}

TEST(VodProxyRegister, NinthRegistrationEvictsTheFirst) {
    Upstream up([](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, "0123456789", "video/mp4"); });
    Proxy p;
    std::vector<json> regs;
    for (int i = 0; i < 10; ++i) regs.push_back(p.reg(up.url("/f" + std::to_string(i) + ".mp4")));
    expect_text(fetch(regs[0]), 404, "unknown session");
    expect_text(fetch(regs[1]), 404, "unknown session");
    for (int i = 2; i < 10; ++i) {
        const auto r = fetch(regs[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << i;
        EXPECT_EQ(r->body, "0123456789");
    }
    EXPECT_EQ(p.state->sessions()->sessions.size(), vp::kMaxSessions);
}

TEST(VodProxyRegister, UnregisterIsIdempotentAndEndsTheUrl) {
    Upstream up([](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, "abc", "video/mp4"); });
    Proxy p;
    EXPECT_EQ(vp::unregister_vod_proxy(*p.state, "nope"), json(nullptr));
    const auto r = p.reg(up.url("/a.mp4"));
    EXPECT_EQ(fetch(r)->status, 200);
    EXPECT_EQ(vp::unregister_vod_proxy(*p.state, id_of(r)), json(nullptr));
    EXPECT_EQ(vp::unregister_vod_proxy(*p.state, id_of(r)), json(nullptr));
    expect_text(fetch(r), 404, "unknown session");
}

TEST(VodProxyRegister, ANewServerReplacesOneThatEnded) {
    Upstream up([](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, "abc", "video/mp4"); });
    Proxy p;
    const auto first = p.reg(up.url("/a.mp4"));
    EXPECT_EQ(fetch(first)->status, 200);
    p.state->stop_server_for_test();
    EXPECT_FALSE(fetch(first));  // nobody listens there any more
    const auto second = p.reg(up.url("/b.mp4"));
    const auto r = fetch(second);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "abc");
}

// ---------------------------------------------------------------------------
// Routing and the Host check

TEST(VodProxyServe, HostCheckRoutesAndMethods) {
    Upstream up([](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, "abc", "video/mp4"); });
    Proxy p;
    const auto reg = p.reg(up.url("/a.mp4"));
    const auto port = port_of(url_of(reg));
    const auto path = target_of(url_of(reg));
    const auto ps = std::to_string(port);
    for (const std::string& host : std::vector<std::string>{"localhost:" + ps, "127.0.0.1", "127.0.0.1:" + ps + ".", "127.0.0.1:" + ps + " x",
                                   "[::1]:" + ps, "127.0.0.1:" + ps + "\x80"}) {
        const auto r = raw_request(port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        expect_text(r, 403, "forbidden");
    }
    expect_text(raw_request(port, "GET " + path + " HTTP/1.0\r\n\r\n"), 403, "forbidden");
    // The first Host header decides.
    expect_text(raw_request(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nHost: 127.0.0.1:" + ps +
                                      "\r\nConnection: close\r\n\r\n"),
                403, "forbidden");
    // Any remainder after the token serves the session.
    const auto token = id_of(reg);
    for (const std::string& rest : std::vector<std::string>{"/stream.mkv", "/stream", "/anything/else", "/stream.mp4?x=1"}) {
        const auto r = get(port, "/" + token + rest);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << rest;
        EXPECT_EQ(r->body, "abc");
    }
    expect_text(get(port, "/00000000000000000000000000000000/stream"), 404, "unknown session");
    expect_text(get(port, "/" + token + "X/stream"), 404, "unknown session");
    for (const std::string& unrouted : std::vector<std::string>{"/", "/" + token, "/" + token + "/", "//stream"}) {
        const auto r = get(port, unrouted);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << unrouted;
        EXPECT_EQ(r->body, "");
    }
    const auto post = get(port, path, "Content-Length: 0\r\n", "POST");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(get(port, "/%FF%FE/stream")->status, 400);
}

// ---------------------------------------------------------------------------
// Remote sessions

namespace {

std::string head_line(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

}  // namespace

TEST(VodProxyRemote, WholeFileTracksAndCues) {
    const auto& fx = media_fixture();
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, fx.bytes); });
    Proxy p;
    const auto reg = p.reg(up.url("/movie/u/p/42.mkv"), "TestAgent/1.0");
    EXPECT_TRUE(url_of(reg).ends_with("/stream.mkv"));
    const auto tracks = tracks_of(p, reg);
    const json expected = {
        {"sessionId", id_of(reg)},
        {"tracks",
         {{{"number", 4}, {"codec", "S_TEXT/UTF8"}, {"language", "eng"}, {"name", nullptr}},
          {{"number", 5}, {"codec", "S_TEXT/ASS"}, {"language", "fre"}, {"name", nullptr}}}},
        {"audioTracks",
         {{{"number", 2}, {"codec", "A_AAC"}, {"language", "eng"}, {"name", nullptr}, {"default", true}},
          {{"number", 3}, {"codec", "A_AAC"}, {"language", "ger"}, {"name", "Commentary"}, {"default", false}}}},
    };
    EXPECT_EQ(tracks, expected);
    const auto r = fetch(reg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == fx.bytes);
    EXPECT_EQ(r->header_names(), (std::vector<std::string>{"content-type", "content-length", "accept-ranges"}));
    EXPECT_EQ(strip_pos(p.events->cues_of(id_of(reg))), strip_pos(fx.cues));
    EXPECT_EQ(p.events->tracks_events(id_of(reg)), 1);
    // The probe and the client's request both carried the session's User-Agent.
    for (const auto& q : up.requests()) EXPECT_EQ(q.header("user-agent"), "TestAgent/1.0");
}

// Playlists write URLs as people type them; upstream gets what a browser sends.
TEST(VodProxyRemote, UrlAsAPlaylistWritesItGoesUpstreamSerialised) {
    const auto& fx = media_fixture();
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, fx.bytes); });
    Proxy p;
    const auto reg = p.reg("http://127.0.0.1:" + std::to_string(up.port()) + "/films/a b\\\"c\".mkv");
    EXPECT_TRUE(url_of(reg).ends_with("/stream.mkv"));
    EXPECT_EQ(tracks_of(p, reg).at("tracks").size(), 2u);
    const auto r = fetch(reg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == fx.bytes);
    for (const auto& q : up.requests()) EXPECT_EQ(q.target, "/films/a%20b/%22c%22.mkv");
}

TEST(VodProxyRemote, OverlappingAndMidFileRangesGiveExactBytesAndEachCueOnce) {
    const auto& fx = media_fixture();
    ASSERT_GE(fx.cluster_starts.size(), 4u);
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, fx.bytes); });
    Proxy p;
    const auto reg = p.reg(up.url("/f.mkv"));
    tracks_of(p, reg);
    const auto size = fx.bytes.size();
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
        {0, size / 2}, {size / 3, size - 1}, {size / 4, size / 4 + 5000}, {0, size - 1}, {size - 10, size - 1}};
    for (const auto& [a, b] : ranges) {
        const auto r = fetch(reg, "Range: bytes=" + std::to_string(a) + "-" + std::to_string(b) + "\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 206);
        EXPECT_EQ(r->header("content-range"),
                  "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(size));
        EXPECT_TRUE(r->body == fx.bytes.substr(a, b - a + 1)) << a << "-" << b;
    }
    auto got = p.events->cues_of(id_of(reg));
    std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) { return std::tie(x.track, x.start_ms) < std::tie(y.track, y.start_ms); });
    auto want = fx.cues;
    std::sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return std::tie(x.track, x.start_ms) < std::tie(y.track, y.start_ms); });
    EXPECT_EQ(strip_pos(got), strip_pos(want));
}

TEST(VodProxyRemote, MidFileStartYieldsCuesFromTheNextCluster) {
    const auto& fx = media_fixture();
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, fx.bytes); });
    for (std::size_t k = 1; k + 1 < fx.cluster_starts.size(); ++k) {
        Proxy p;
        const auto reg = p.reg(up.url("/f.mkv"));
        tracks_of(p, reg);
        const std::uint64_t from = fx.cluster_starts[k] + 7;  // inside Cluster k
        const auto r = fetch(reg, "Range: bytes=" + std::to_string(from) + "-\r\n");
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->body == fx.bytes.substr(from));
        std::vector<ExpectedCue> want;
        for (const auto& c : fx.cues)
            if (c.pos > fx.cluster_starts[k + 1]) want.push_back(c);
        EXPECT_EQ(strip_pos(p.events->cues_of(id_of(reg))), strip_pos(want)) << "cluster " << k;
    }
}

TEST(VodProxyRemote, RangeAndStatusPassThrough) {
    struct Case {
        std::string name;
        std::string client_range;  // header value, empty for none
        std::string upstream;      // full raw answer
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // exact, in order
    };
    const std::string body1000(1000, 'x');
    const std::vector<Case> cases = {
        {"206 at the start", "bytes=1000-",
         head_line(206, "Partial Content") +
             "Content-Range: bytes 1000-1999/5000\r\nContent-Length: 1000\r\nContent-Type: video/x-matroska\r\n"
             "Accept-Ranges: bytes\r\nETag: \"e\"\r\nContent-Disposition: attachment\r\n\r\n" + body1000,
         206, body1000,
         {{"content-type", "video/x-matroska"}, {"content-length", "1000"}, {"content-range", "bytes 1000-1999/5000"},
          {"accept-ranges", "bytes"}}},
        {"206 elsewhere", "bytes=1000-",
         head_line(206, "Partial Content") + "Content-Range: bytes 0-4999/5000\r\nContent-Length: 3\r\n\r\nabc", 502,
         "upstream range response mismatch", {}},
        {"206 without Content-Range", "bytes=5-",
         head_line(206, "Partial Content") + "Content-Length: 3\r\n\r\nabc", 502, "upstream range response mismatch", {}},
        {"200 to a range", "bytes=1000-", head_line(200, "OK") + "Content-Length: 3\r\n\r\nabc", 200, "abc",
         {{"content-length", "3"}}},
        {"suffix range unchecked", "bytes=-500",
         head_line(206, "Partial Content") + "Content-Range: bytes 0-2/3\r\nContent-Length: 3\r\n\r\nabc", 206, "abc",
         {{"content-length", "3"}, {"content-range", "bytes 0-2/3"}}},
        {"206 without a client range", "",
         head_line(206, "Partial Content") + "Content-Range: bytes 9-11/20\r\nContent-Length: 3\r\n\r\nabc", 206, "abc",
         {{"content-length", "3"}, {"content-range", "bytes 9-11/20"}}},
        {"404 with HTML", "",
         head_line(404, "Not Found") + "Content-Type: text/html\r\nContent-Length: 13\r\n\r\n<h1>gone</h1>", 404,
         "<h1>gone</h1>", {{"content-type", "text/html"}, {"content-length", "13"}}},
        {"chunked upstream", "",
         head_line(200, "OK") + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         200, "abcde", {{"transfer-encoding", "chunked"}}},
        {"redirect followed", "",
         head_line(302, "Found") + "Location: /final\r\nContent-Length: 0\r\n\r\n", 200, "final",
         {{"content-type", "video/mp4"}, {"content-length", "5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Upstream up([&](Upstream::Conn& conn, const UpstreamRequest& r) {
            if (r.target == "/final") {
                conn.send(head_line(200, "OK") + "Content-Type: video/mp4\r\nContent-Length: 5\r\n\r\nfinal");
                return;
            }
            if (r.target.starts_with("/probe")) return;  // never answered
            conn.send(c.upstream);
        });
        Proxy p;
        const auto reg = p.reg(up.url("/film.mkv"));
        const auto r = fetch(reg, c.client_range.empty() ? "" : "Range: " + c.client_range + "\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
        if (c.status != 502) {
            EXPECT_EQ(r->headers, c.headers);
        }
        // The client's Range went upstream verbatim, with nothing else of the request.
        bool seen = false;
        for (const auto& q : up.requests()) {
            if (q.header("range") == "bytes=0-2097151" || q.header("range") == "bytes=2097152-8388607") continue;  // the probe
            if (q.target == "/final") continue;
            seen = true;
            EXPECT_EQ(q.header("range"), c.client_range.empty() ? std::nullopt : std::optional(c.client_range));
            EXPECT_FALSE(q.header("user-agent"));
            EXPECT_FALSE(q.header("connection") && q.header("connection") == "close");
            EXPECT_FALSE(q.header("accept-encoding"));
        }
        EXPECT_TRUE(seen);
    }
}

TEST(VodProxyRemote, UserAgentRules) {
    Upstream up([](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, "abc", "video/mp4"); });
    Proxy p;
    const auto empty = p.reg(up.url("/e.mp4"), std::string());
    ASSERT_EQ(fetch(empty)->status, 200);
    const auto none = p.reg(up.url("/n.mp4"), std::nullopt);
    ASSERT_EQ(fetch(none)->status, 200);
    for (const auto& q : up.requests()) {
        if (q.target == "/e.mp4") {
            EXPECT_EQ(q.header("user-agent"), "");
        }
        if (q.target == "/n.mp4") {
            EXPECT_FALSE(q.header("user-agent"));
        }
    }
    const auto broken = p.reg(up.url("/b.mp4"), std::string("Agent\r\nX-Injected: 1"));
    expect_text(fetch(broken), 502, "upstream request failed");
    for (const auto& q : up.requests()) EXPECT_FALSE(q.header("x-injected"));
}

TEST(VodProxyRemote, UnreachableUpstreamLogsNeitherUrlNorCredentials) {
    // A port that was just free: nobody listens on it.
    std::uint16_t dead;
    {
        Upstream tmp([](Upstream::Conn&, const UpstreamRequest&) {});
        dead = tmp.port();
    }
    Proxy p;
    const std::string url = "http://secretuser:secretpass@127.0.0.1:" + std::to_string(dead) + "/movie/secretuser/secretpass/9.mkv";
    const auto reg = p.reg(url);
    expect_text(fetch(reg), 502, "upstream request failed");
    bool found = false;
    for (const auto& line : log_lines()) {
        if (line.find("[vod-proxy] upstream request failed: ") != std::string::npos) found = true;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(std::to_string(dead)), std::string::npos) << line;
    }
    EXPECT_TRUE(found);
    // The probe failed too: one tracks event with empty lists.
    const auto t = tracks_of(p, reg);
    EXPECT_EQ(t.at("tracks"), json::array());
    EXPECT_EQ(t.at("audioTracks"), json::array());
}

TEST(VodProxyRemote, SilentUpstreamFailsAfterTheStallTimeout) {
    Upstream up([](Upstream::Conn& c, const UpstreamRequest&) {
        while (!*c.stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    tolva::net::HttpClientOptions o;
    o.stall_timeout = std::chrono::milliseconds(700);
    Proxy p(o);
    const auto reg = p.reg(up.url("/s.mkv"));
    expect_text(fetch(reg), 502, "upstream request failed");
}

TEST(VodProxyRemote, ClientThatLeavesStopsTheUpstreamTransfer) {
    const std::string big(64 << 20, 'm');
    std::atomic<int> finished{0};
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) {
        if (r.header("range")) return;  // the probe: no answer
        c.send(head_line(200, "OK") + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n");
        c.send(std::string_view(big).substr(0, 1 << 20));
        // Then nothing for a while: the proxy is waiting on us when the client
        // leaves. Stop as soon as the proxy drops the connection.
        for (int i = 0; i < 100 && !*c.stopping; ++i) {
            char b;
            if (::recv(c.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        c.send(std::string_view(big).substr(1 << 20));
        ++finished;
    });
    Proxy p;
    const auto reg = p.reg(up.url("/big.mkv"));
    const int fd = [&] {
        auto r = raw_request(port_of(url_of(reg)),
                             "GET " + target_of(url_of(reg)) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port_of(url_of(reg))) + "\r\n\r\n",
                             true, std::chrono::milliseconds(3000));  // reads the head, then closes
        EXPECT_TRUE(r);
        return 0;
    }();
    (void)fd;
    // The proxy drops its upstream connection long before the upstream would end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (up.open_connections() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(up.open_connections(), 1);  // only the unanswered probe may remain
    EXPECT_EQ(finished, 0);
}

namespace {

// A client with a small receive window that reads in small steps with pauses:
// the proxy's socket fills, its transfer pauses and resumes many times.
// Returns the raw answer (head and body as sent) once the proxy closes.
std::string slow_fetch(const json& reg, const std::string& extra = "") {
    const auto port = port_of(url_of(reg));
    const int fd = connect_loopback(port, 4096);
    if (fd < 0) return "";
    const std::string req = "GET " + target_of(url_of(reg)) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\n" + extra + "Connection: close\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (int i = 1;; ++i) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (i % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
    return out;
}

// The body of a raw answer: Content-Length framed, or chunked (decoded; empty
// when the framing is broken or the last chunk is missing).
std::string body_of(const std::string& raw, bool chunked) {
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return "";
    std::string rest = raw.substr(end + 4);
    if (!chunked) return rest;
    std::string body;
    for (std::size_t at = 0;;) {
        const auto eol = rest.find("\r\n", at);
        if (eol == std::string::npos) return "";
        const auto size = std::stoull(rest.substr(at, eol - at), nullptr, 16);
        if (rest.size() < eol + 2 + size + 2 || rest.compare(eol + 2 + size, 2, "\r\n") != 0) return "";
        body += rest.substr(eol + 2, size);
        at = eol + 2 + size + 2;
        if (size == 0) return at == rest.size() ? body : "";
    }
}

// Bytes that say where they are: a shifted or repeated run shows.
std::string counting_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

TEST(VodProxyRemote, SlowClientGetsEveryByteAndEveryCueOnce) {
    const auto& fx = media_fixture();
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, fx.bytes); });
    Proxy p;
    const auto reg = p.reg(up.url("/slow.mkv"));
    tracks_of(p, reg);
    const auto raw = slow_fetch(reg);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(body_of(raw, false) == fx.bytes);
    EXPECT_EQ(strip_pos(p.events->cues_of(id_of(reg))), strip_pos(fx.cues));
    // A large body through the same small window, and a range of it.
    const auto big = counting_bytes(12 << 20);
    Upstream up2([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, big, "video/mp4"); });
    const auto reg2 = p.reg(up2.url("/big.mp4"));
    EXPECT_TRUE(body_of(slow_fetch(reg2), false) == big);
    EXPECT_TRUE(body_of(slow_fetch(reg2, "Range: bytes=1000001-\r\n"), false) == big.substr(1000001));
}

TEST(VodProxyRemote, ChunkedUpstreamToASlowClientKeepsItsFraming) {
    const auto big = counting_bytes(16 << 20);
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) {
        if (r.header("range")) return;  // the probe: no answer
        if (!c.send(head_line(200, "OK") + "Transfer-Encoding: chunked\r\n\r\n")) return;
        // Upstream chunks of uneven sizes, none lined up with curl's pieces.
        std::size_t at = 0, step = 1;
        while (at < big.size()) {
            const auto n = std::min(big.size() - at, (step * 7919) % 100'000 + 1);
            char line[24];
            std::snprintf(line, sizeof line, "%zx\r\n", n);
            if (!c.send(line) || !c.send(std::string_view(big).substr(at, n)) || !c.send("\r\n")) return;
            at += n;
            ++step;
        }
        c.send("0\r\n\r\n");
    });
    Proxy p;
    const auto reg = p.reg(up.url("/chunked.mkv"));
    const auto raw = slow_fetch(reg);
    EXPECT_NE(raw.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_TRUE(body_of(raw, true) == big);
}

// The client's side of send_body_to on its own: a socket that takes nothing
// ends the transfer after the write timeout, and a slow one gets every byte,
// inspected once and in order.
TEST(VodProxyUpstreamSink, FullSocketTimesOutAndSlowSocketGetsEveryByteInspectedOnce) {
    namespace net = tolva::net;
    const auto big = counting_bytes(8 << 20);
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, big, "video/mp4"); });
    net::HttpClient client;
    auto run = [&](int fd, bool chunked, std::chrono::milliseconds limit, std::string* inspected) {
        boost::asio::io_context io;
        std::expected<std::uint64_t, std::string> result = std::unexpected(std::string("not run"));
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                net::HttpRequest req{up.url("/sink.mp4"), {}};
                req.to_socket = true;
                auto t = client.get(std::move(req));
                const auto h = co_await t->head();
                if (!h) co_return;
                net::BodySink sink;
                sink.socket = fd;
                sink.chunked = chunked;
                sink.write_timeout = limit;
                if (inspected) sink.inspect = [inspected](std::string_view b) { inspected->append(b); };
                result = co_await t->send_body_to(std::move(sink));
            },
            boost::asio::detached);
        io.run();
        return result;
    };
    {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = run(sv[0], false, std::chrono::milliseconds(300), nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "client write timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        ::close(sv[0]);
        ::close(sv[1]);
    }
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "plain");
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string got;
        std::thread reader([&] {
            char buf[3000];
            for (int i = 1;; ++i) {
                const auto n = ::recv(sv[1], buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::string inspected;
        const auto r = run(sv[0], chunked, std::chrono::seconds(20), &inspected);
        if (chunked) (void)::send(sv[0], "0\r\n\r\n", 5, MSG_NOSIGNAL);
        ::shutdown(sv[0], SHUT_WR);
        reader.join();
        ::close(sv[0]);
        ::close(sv[1]);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, big.size());
        EXPECT_TRUE(inspected == big);
        EXPECT_TRUE(body_of("\r\n\r\n" + got, chunked) == big);
    }
    // A TCP socket: the body arrives whole, and the socket is left as it was
    // found, not corked (a corked one would hold the tail of the next answer
    // written to it for up to 200 ms).
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        const int reader_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(reader_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const int fd = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        std::string got;
        std::thread reader([&] {
            char buf[65536];
            for (;;) {
                const auto n = ::recv(reader_fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
        });
        const auto r = run(fd, false, std::chrono::seconds(20), nullptr);
        int corked = -1;
        socklen_t size = sizeof corked;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_CORK, &corked, &size), 0);
        EXPECT_EQ(corked, 0);
        ::shutdown(fd, SHUT_WR);
        reader.join();
        ::close(fd);
        ::close(reader_fd);
        ::close(listener);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, big.size());
        EXPECT_TRUE(got == big);
    }
    // A closed socket fails the transfer with the reason.
    {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ::close(sv[1]);
        const auto r = run(sv[0], false, std::chrono::seconds(20), nullptr);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("client write failed: ")) << r.error();
        ::close(sv[0]);
    }
}

TEST(VodProxyRemote, HeadGetsHeadersWithoutBodyAndUpstreamStillSeesGet) {
    Upstream up([](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, std::string(5000, 'h'), "video/mp4"); });
    Proxy p;
    const auto reg = p.reg(up.url("/h.mp4"));
    const auto r = fetch(reg, "", "HEAD");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("content-length"), "5000");
    EXPECT_EQ(r->body, "");
    bool get_seen = false;
    for (const auto& q : up.requests())
        if (!q.header("range")) get_seen = get_seen || q.method == "GET";
    EXPECT_TRUE(get_seen);
}

TEST(VodProxyRemote, KeepAliveServesSeveralRequestsOnOneConnection) {
    Upstream up([](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, "0123456789", "video/mp4"); });
    Proxy p;
    const auto reg = p.reg(up.url("/k.mp4"));
    const auto port = port_of(url_of(reg));
    const auto path = target_of(url_of(reg));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const auto r = raw_request(port, "GET " + path + " HTTP/1.1\r\n" + host + "Range: bytes=2-4\r\n\r\n" + "GET " + path +
                                         " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, "234");
}

// ---------------------------------------------------------------------------
// The probe

TEST(VodProxyProbe, NonMatroskaAndRefusedRangesGiveEmptyLists) {
    const std::string mp4 = std::string("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24) + std::string(100000, '\0');
    const auto& fx = media_fixture();
    struct Case {
        std::string name;
        Upstream::Handler handler;
    };
    const std::vector<Case> cases = {
        {"mp4", [&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, mp4, "video/mp4"); }},
        {"ranges ignored", [&](Upstream::Conn& c, const UpstreamRequest&) {
             c.send(head_line(200, "OK") + "Content-Length: " + std::to_string(fx.bytes.size()) + "\r\n\r\n" + fx.bytes);
         }},
        {"404", [&](Upstream::Conn& c, const UpstreamRequest&) { c.send(head_line(404, "NF") + "Content-Length: 0\r\n\r\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Upstream up(c.handler);
        Proxy p;
        const auto reg = p.reg(up.url("/x.mkv"));
        const auto t = tracks_of(p, reg);
        EXPECT_EQ(t, (json{{"sessionId", id_of(reg)}, {"tracks", json::array()}, {"audioTracks", json::array()}}));
        // Plays through the proxy all the same, without cues.
        const auto r = fetch(reg);
        ASSERT_TRUE(r);
        EXPECT_TRUE(p.events->cues_of(id_of(reg)).empty());
        EXPECT_EQ(p.events->tracks_events(id_of(reg)), 1);
    }
}

TEST(VodProxyProbe, TracksBehindLargeAttachmentsAreFoundInTheSecondWindow) {
    using namespace ebml;
    namespace id = tolva::vod_proxy::mkv_id;
    const Buf tracks = el(id::kTracks, el(id::kTrackEntry, cat({uint_el(id::kTrackNumber, 3), uint_el(id::kTrackType, 17),
                                                                 str_el(id::kCodecId, "S_TEXT/UTF8")})));
    const Buf head = cat({el(id::kEbml, str_el(0x4282, "matroska")),
                          el_unknown(id::kSegment, cat({el(0x1941A469, Buf(3 << 20, 0x11)), tracks,
                                                        el_unknown(id::kCluster, cat({uint_el(id::kTimecode, 0),
                                                                                      el(id::kSimpleBlock, block_payload(3, 0, 0x80, "deep"))}))}))});
    const std::string bytes(head.begin(), head.end());
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, bytes); });
    Proxy p;
    const auto reg = p.reg(up.url("/deep.mkv"));
    const auto t = tracks_of(p, reg);
    EXPECT_EQ(t.at("tracks"), (json{{{"number", 3}, {"codec", "S_TEXT/UTF8"}, {"language", nullptr}, {"name", nullptr}}}));
    const auto r = fetch(reg);
    ASSERT_TRUE(r);
    EXPECT_EQ(strip_pos(p.events->cues_of(id_of(reg))), (std::vector<ExpectedCue>{{3, 0, 3000, "deep", 0}}));
}

TEST(VodProxyProbe, ARequestBeforeTheProbeEndsStillGetsItsCues) {
    const auto& fx = media_fixture();
    std::atomic<bool> release{false};
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) {
        if (r.header("range") == "bytes=0-2097151") {
            // Hold the probe until the client's own transfer has passed.
            while (!release && !*c.stopping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Upstream::serve_bytes(c, r, fx.bytes);
    });
    Proxy p;
    const auto reg = p.reg(up.url("/early.mkv"));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release = true;
    });
    // The body streams while the plan is still unset; the last chunks arrive after it is.
    const auto r = fetch(reg);
    late.join();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body == fx.bytes);
    tracks_of(p, reg);
    // Either the extractor armed during the transfer (cues published) or the
    // transfer ended first; a second read then publishes them. Both give each cue once.
    fetch(reg);
    EXPECT_EQ(strip_pos(p.events->cues_of(id_of(reg))), strip_pos(fx.cues));
}

// ---------------------------------------------------------------------------
// File sessions

namespace {

fs::path make_file(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    write_file(dir / name, bytes);
    return dir / name;
}

std::string thousand() {
    std::string s(1000, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST(VodProxyFile, RangeTable) {
    const auto data = thousand();
    const auto path = make_file(home() / "Videos", "table.mp4", data);
    Proxy p;
    const auto reg = p.reg_file(path.string());
    ASSERT_TRUE(reg) << reg.error();
    EXPECT_TRUE(url_of(*reg).ends_with("/stream.mp4"));
    struct Case {
        std::optional<std::string> range;
        int status;
        std::uint64_t start, end;
    };
    const Case cases[] = {
        {std::nullopt, 200, 0, 999},   {"bytes=0-", 206, 0, 999},        {"bytes=100-199", 206, 100, 199},
        {"bytes=900-5000", 206, 900, 999}, {"bytes=-100", 206, 900, 999}, {"bytes=-5000", 206, 0, 999},
        {"bytes=1000-", 416, 0, 0},    {"bytes=0-10,20-30", 416, 0, 0}, {"bytes=200-100", 200, 0, 999},
        {"bytes=-0", 200, 0, 999},     {"bytes=abc-", 200, 0, 999},     {"Bytes=0-", 200, 0, 999},
        {"items=0-10", 200, 0, 999},   {" bytes=5-9 ", 206, 5, 9},      {"bytes=+5-9", 206, 5, 9},
        {"bytes=0-\x80", 200, 0, 999}, {"bytes=999-", 206, 999, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.value_or("<none>"));
        const auto r = fetch(*reg, c.range ? "Range: " + *c.range + "\r\n" : "");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (c.status == 416) {
            EXPECT_EQ(r->header("content-range"), "bytes */1000");
            EXPECT_EQ(r->body, "");
            continue;
        }
        EXPECT_EQ(r->body, data.substr(c.start, c.end - c.start + 1));
        std::vector<std::pair<std::string, std::string>> want = {
            {"content-type", "video/mp4"}, {"content-length", std::to_string(c.end - c.start + 1)}, {"accept-ranges", "bytes"}};
        if (c.status == 206)
            want.emplace_back("content-range", "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/1000");
        EXPECT_EQ(r->headers, want);
    }
    const auto head = fetch(*reg, "Range: bytes=100-199\r\n", "HEAD");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(head->header("content-range"), "bytes 100-199/1000");
    EXPECT_EQ(head->body, "");
}

TEST(VodProxyFile, EmptyDeletedAndLargeFiles) {
    Proxy p;
    const auto empty = make_file(home() / "Downloads", "empty.mkv", "");
    const auto reg = p.reg_file(empty.string());
    ASSERT_TRUE(reg);
    for (const std::string& range : std::vector<std::string>{"", "Range: bytes=0-\r\n"}) {
        const auto r = fetch(*reg, range);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"content-type", "video/x-matroska"}, {"content-length", "0"}, {"accept-ranges", "bytes"}}));
    }
    const auto gone = make_file(home() / "Downloads", "gone.webm", "abc");
    const auto g = p.reg_file(gone.string());
    ASSERT_TRUE(g);
    fs::remove(gone);
    expect_text(fetch(*g), 404, "file not found");
    // More than one read block, ending at an odd offset.
    std::string big(3 * 256 * 1024 + 77, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
    const auto bp = make_file(home() / "Videos", "big.ts", big);
    const auto b = p.reg_file(bp.string());
    ASSERT_TRUE(b);
    const auto whole = fetch(*b);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->header("content-type"), "video/mp2t");
    EXPECT_TRUE(whole->body == big);
    const auto mid = fetch(*b, "Range: bytes=300000-600000\r\n");
    EXPECT_TRUE(mid->body == big.substr(300000, 300001));
}

TEST(VodProxyFile, AdmissionRefusals) {
    Proxy p;
    const auto h = home();
    make_file(h / "Downloads", "notes.txt", "x");
    make_file(h / "Videos2", "clip.mkv", "x");
    make_file(h / "Downloads", "song.mp3", "x");
    make_file(h / "Videos", "Film.MKV", "x");
    make_file(h / "Videos", ".mkv", "x");
    TempDir outside;
    make_file(outside.path(), "clip.mkv", "x");
    fs::create_directory_symlink(outside.path(), h / "Downloads" / "linked");
    fs::create_symlink(outside.path() / "clip.mkv", h / "Downloads" / "link.mkv");
    fs::create_symlink(h / "Videos" / "Film.MKV", "/tmp/tolva-vod-link-in-" + std::to_string(::getpid()) + ".mkv");
    const std::string link_in = "/tmp/tolva-vod-link-in-" + std::to_string(::getpid()) + ".mkv";
    struct Case {
        std::string path;
        std::string error;  // empty: admitted
        std::string suffix;
    };
    const std::vector<Case> cases = {
        {(h / "Videos" / "Film.MKV").string(), "", "/stream.MKV"},
        {(h / "Downloads" / "song.mp3").string(), "", "/stream.mp3"},
        {(h / "Downloads" / ".." / "Videos" / "Film.MKV").string(), "", "/stream.MKV"},
        {link_in, "", "/stream.MKV"},
        {(h / "Downloads" / "notes.txt").string(), "OTHER:path is outside the allowed media directories", ""},
        {(h / "Videos2" / "clip.mkv").string(), "", "/stream.mkv"},  // inside the profile folder
        {(outside.path() / "clip.mkv").string(), "OTHER:path is outside the allowed media directories", ""},
        {(h / "Downloads" / "link.mkv").string(), "OTHER:path is outside the allowed media directories", ""},
        {(h / "Downloads" / "linked" / "clip.mkv").string(), "OTHER:path is outside the allowed media directories", ""},
        {(h / "Videos" / ".mkv").string(), "OTHER:path is outside the allowed media directories", ""},
        {(h / "Videos").string(), "OTHER:path is not a file", ""},
        {(h / "Videos" / "missing.mkv").string(), "OTHER:file not found: No such file or directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = p.reg_file(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(url_of(*r).ends_with(c.suffix)) << url_of(*r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    fs::remove(link_in);
    const auto empty = p.reg_file("");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("OTHER:file not found: ")) << empty.error();
}

TEST(VodProxyFile, RootsAreWholeComponentsAndExtraRootRules) {
    // Outside the profile folder altogether, so only the extra root can admit it.
    TempDir other;
    const auto film = make_file(other.path() / "media", "film.mkv", "x");
    make_file(other.path() / "media2", "film.mkv", "x");
    make_file(other.path(), "plain.txt", "x");
    Proxy p;
    const std::string outside = "OTHER:path is outside the allowed media directories";
    EXPECT_EQ(p.reg_file(film.string()).error(), outside);
    EXPECT_TRUE(p.reg_file(film.string(), (other.path() / "media").string()));
    EXPECT_TRUE(p.reg_file(film.string(), (other.path() / "media" / "." ).string()));
    EXPECT_EQ(p.reg_file((other.path() / "media2" / "film.mkv").string(), (other.path() / "media").string()).error(), outside);
    for (const std::string& extra : std::vector<std::string>{(other.path() / "plain.txt").string(), (other.path() / "missing").string(), std::string()}) {
        EXPECT_EQ(p.reg_file(film.string(), extra).error(), outside) << extra;
        // Files under the ordinary roots are still admitted.
        EXPECT_TRUE(p.reg_file(make_file(home() / "Videos", "ok.mkv", "x").string(), extra));
    }
    EXPECT_TRUE(vp::is_allowed_media_file("/a/Videos/x.mkv", {"/a/Videos"}));
    EXPECT_FALSE(vp::is_allowed_media_file("/a/Videos2/x.mkv", {"/a/Videos"}));
    EXPECT_TRUE(vp::is_allowed_media_file("/a/Videos/x.MkV", {"/b", "/a/Videos/"}));
    EXPECT_FALSE(vp::is_allowed_media_file("/a/Videos/x.txt", {"/a/Videos"}));
}

TEST(VodProxyFile, ContentTypes) {
    struct Case {
        std::string name, type;
    };
    const Case cases[] = {{"a.ts", "video/mp2t"},       {"a.WEBM", "video/webm"},           {"a.mkv", "video/x-matroska"},
                          {"a.mp4", "video/mp4"},       {"a.m4v", "video/mp4"},             {"a.mov", "video/quicktime"},
                          {"a.avi", "video/x-msvideo"}, {"a.flac", "application/octet-stream"}, {"a.mp3", "application/octet-stream"},
                          {"a", "application/octet-stream"}, {".hidden", "application/octet-stream"}, {"a.tar.MKV", "video/x-matroska"}};
    for (const auto& c : cases) EXPECT_EQ(tolva::net::file_media_type(c.name), c.type) << c.name;
}

TEST(VodProxyFile, MatroskaFileGivesTracksAndCuesAndSmallNonMatroskaFileGivesNone) {
    const auto& fx = media_fixture();
    const auto path = make_file(home() / "Videos", "fixture.mkv", fx.bytes);
    Proxy p;
    const auto reg = p.reg_file(path.string());
    ASSERT_TRUE(reg);
    const auto t = tracks_of(p, *reg);
    EXPECT_EQ(t.at("tracks").size(), 2u);
    EXPECT_EQ(t.at("audioTracks").size(), 2u);
    const auto r = fetch(*reg, "Range: bytes=0-\r\n");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body == fx.bytes);
    EXPECT_EQ(strip_pos(p.events->cues_of(id_of(*reg))), strip_pos(fx.cues));

    const auto junk = make_file(home() / "Videos", "junk.mkv", std::string(1 << 20, 'j'));
    const auto j = p.reg_file(junk.string());
    ASSERT_TRUE(j);
    const auto jt = tracks_of(p, *j);
    EXPECT_EQ(jt.at("tracks"), json::array());
    EXPECT_EQ(jt.at("audioTracks"), json::array());
}

// mkvmerge stores text subtitles zlib-compressed when asked; the cues are the
// film's own, never the stored bytes.
TEST(VodProxyFile, CompressedSubtitleTracksGiveTheirText) {
    const auto& fx = media_fixture();
    const auto plain = make_file(home() / "Videos", "plain.mkv", fx.bytes);
    const auto packed = home() / "Videos" / "zlib.mkv";
    const auto r = run({"mkvmerge", "-q", "-o", packed.string(), "--compression", "3:zlib", "--compression", "4:zlib",
                        plain.string()});
    ASSERT_LT(r.exit_code, 2) << r.err;  // 1 is "done with warnings"
    const auto info = run({"mkvinfo", packed.string()});
    ASSERT_NE(info.out.find("Content compression"), std::string::npos) << "mkvmerge wrote no compressed track";
    Proxy p;
    const auto reg = p.reg_file(packed.string());
    ASSERT_TRUE(reg);
    const auto t = tracks_of(p, *reg);
    ASSERT_EQ(t.at("tracks").size(), 2u);
    EXPECT_EQ(t.at("tracks")[0].at("codec"), "S_TEXT/UTF8");
    EXPECT_EQ(t.at("tracks")[1].at("codec"), "S_TEXT/ASS");
    const auto body = fetch(*reg);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->body.size(), fs::file_size(packed));
    auto texts = [](const std::vector<ExpectedCue>& cues) {
        std::vector<std::pair<std::uint64_t, std::string>> out;
        for (const auto& c : cues) out.emplace_back(c.start_ms, c.text);
        return out;
    };
    EXPECT_EQ(texts(p.events->cues_of(id_of(*reg))), texts(fx.cues));
}

// ---------------------------------------------------------------------------
// Cue publishing

TEST(VodProxyCues, PublishingDeduplicatesAndGroupsByTrack) {
    vp::VodProxySession s;
    s.id = "sid";
    Recorder rec;
    using C = vp::SubtitleCue;
    vp::publish_vod_cues(s, rec, {C{"a", 3, 100, 200}, C{"b", 5, 100, 200}, C{"c", 3, 300, 400}});
    vp::publish_vod_cues(s, rec, {C{"a", 3, 100, 999}, C{"a2", 3, 100, 200}, C{"a", 4, 100, 200}});
    vp::publish_vod_cues(s, rec, {C{"a", 3, 100, 200}});
    vp::publish_vod_cues(s, rec, {});
    const auto ev = rec.events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].second, (json{{"sessionId", "sid"}, {"trackNumber", 3},
                                  {"cues", {{{"startMs", 100}, {"endMs", 200}, {"text", "a"}}, {{"startMs", 300}, {"endMs", 400}, {"text", "c"}}}}}));
    EXPECT_EQ(ev[1].second.at("trackNumber"), 5);
    EXPECT_EQ(ev[2].second, (json{{"sessionId", "sid"}, {"trackNumber", 3}, {"cues", {{{"startMs", 100}, {"endMs", 200}, {"text", "a2"}}}}}));
    EXPECT_EQ(ev[3].second.at("trackNumber"), 4);
}

TEST(VodProxyCues, TextHashIsSipHash13OfTheTextAndAnFfByte) {
    // Reference values of SipHash-1-3 with both keys 0 over the text's bytes
    // followed by 0xFF (CPython's bytes hash with PYTHONHASHSEED=0 is the same function).
    EXPECT_EQ(vp::cue_text_hash(""), 3476900567878811119ull);
    EXPECT_EQ(vp::cue_text_hash("a"), 8186225505942432243ull);
    EXPECT_EQ(vp::cue_text_hash("abcdefg"), 2492161047327640297ull);
    EXPECT_EQ(vp::cue_text_hash("Hello\nworld"), 14780584676639033346ull);
}

TEST(VodProxyCues, WalkerOverTheFfmpegFilmIgnoresChunking) {
    const auto& fx = media_fixture();
    const auto head = vp::parse_matroska_head(vp::Bytes(reinterpret_cast<const std::uint8_t*>(fx.bytes.data()), fx.bytes.size()));
    ASSERT_TRUE(head);
    const vp::SubtitlePlan plan{vp::subtitle_track_map(head->tracks), head->timecode_scale};
    EXPECT_EQ(plan.text_tracks, (std::map<std::uint64_t, bool>{{4, false}, {5, true}}));
    const vp::Bytes all(reinterpret_cast<const std::uint8_t*>(fx.bytes.data()), fx.bytes.size());
    std::vector<std::vector<ExpectedCue>> runs;
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, all.size()}) {
        vp::ClusterWalker w(plan);
        std::vector<vp::SubtitleCue> cues;
        for (std::size_t i = 0; i < all.size(); i += chunk) w.feed(all.subspan(i, std::min(chunk, all.size() - i)), cues);
        std::vector<ExpectedCue> got;
        for (const auto& c : cues) got.push_back({c.track_number, c.start_ms, c.end_ms, c.text, 0});
        runs.push_back(got);
    }
    EXPECT_EQ(runs[0], strip_pos(fx.cues));
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}
