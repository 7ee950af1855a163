// The guarded manifest fetch against loopback servers. Acceptance runs with
// the test-only loopback policy and scripted resolver (tests/support/);
// refusal runs with the program's own public-only policy, and the listeners
// show that no refused form ever reached them.
#include "loopback_http.hpp"
#include "probe_test_policy.hpp"
#include "shell/logging.hpp"
#include "sniffer/safe_fetch.hpp"

#include <gtest/gtest.h>
#include "../support/test_time.hpp"

#include <fstream>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tolva;
using namespace std::chrono_literals;
using test::LoopbackHttp;
using test::SeenRequest;
using Address = boost::asio::ip::address;

namespace {

class Probe : public ::testing::Test {
protected:
    std::expected<sniffer::ManifestProbeResult, std::string> run(const std::string& url,
                                                                  sniffer::AddressPolicy policy,
                                                                  std::uint64_t timeout_ms = 4000,
                                                                  std::uint64_t max_bytes = 2'097'152,
                                                                  std::optional<std::string> ua = std::nullopt,
                                                                  std::optional<std::string> referer = std::nullopt) {
        sniffer::ProbeRequest r;
        r.url = url;
        r.user_agent = std::move(ua);
        r.referer = std::move(referer);
        r.timeout_ms = timeout_ms;
        r.max_bytes = max_bytes;
        return sniffer::probe_manifest(r, sniffer::ProbeEnvironment{policy, resolver, pool});
    }
    auto loose(const std::string& url, std::uint64_t timeout_ms = 4000, std::uint64_t max_bytes = 2'097'152) {
        return run(url, test::loopback_or_public, timeout_ms, max_bytes);
    }
    static std::string error_of(const std::expected<sniffer::ManifestProbeResult, std::string>& r) {
        return r ? "<ok " + std::to_string(r->status) + ">" : r.error();
    }
    static Address ip(const char* text) { return boost::asio::ip::make_address(text); }

    test::ScriptedResolver resolver;
    boost::asio::thread_pool pool{2};
};

// Serves by path; see each test for the paths it uses.
LoopbackHttp::Handler fixed(int status, std::string headers, std::string body, bool with_length = true) {
    return [=](const SeenRequest&, int fd) { LoopbackHttp::send_all(fd, LoopbackHttp::answer(status, headers, body, with_length)); };
}

TEST_F(Probe, CapsBodiesByLengthAndWhileReading) {
    LoopbackHttp server([](const SeenRequest& r, int fd) {
        const auto n = std::stoul(r.path.substr(r.path.rfind('/') + 1));
        const bool declared = r.path.starts_with("/len/");
        LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "Content-Type: text/plain\r\n", std::string(n, 'x'), declared));
    });
    ASSERT_TRUE(server.ok());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string path;
        std::uint64_t max_bytes;
        std::string error;  // empty: succeeds
    };
    const Case cases[] = {
        {"/len/0", 0, ""},
        {"/len/1", 0, ""},
        {"/raw/1", 0, ""},
        {"/raw/2", 0, "TOO_LARGE:body exceeded cap"},
        {"/len/2", 0, "TOO_LARGE:content-length exceeds cap"},
        {"/len/1000", 1000, ""},
        {"/len/1001", 1000, "TOO_LARGE:content-length exceeds cap"},
        {"/raw/1000", 1000, ""},
        {"/raw/1001", 1000, "TOO_LARGE:body exceeded cap"},
        {"/len/4194304", 10'000'000, ""},
        {"/len/4194305", 10'000'000, "TOO_LARGE:content-length exceeds cap"},
        {"/raw/4194305", 10'000'000, "TOO_LARGE:body exceeded cap"},
    };
    for (const auto& c : cases) {
        auto r = loose(base + c.path, 8000, c.max_bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.path << ": " << r.error();
            EXPECT_EQ(r->body.size(), std::stoul(c.path.substr(c.path.rfind('/') + 1))) << c.path;
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(r->content_type, "text/plain");
        } else {
            EXPECT_EQ(error_of(r), c.error) << c.path;
        }
    }
}

TEST_F(Probe, PassesStatusesThroughAndReadsTextLossily) {
    LoopbackHttp server([](const SeenRequest& r, int fd) {
        if (r.path == "/missing") LoopbackHttp::send_all(fd, LoopbackHttp::answer(404, "Content-Type: text/html\r\n", "<h1>no</h1>"));
        if (r.path == "/bad-utf8") LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "", "a\xff" "b\xe2\x82"));
        if (r.path == "/odd-type") LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "Content-Type: text/pl\xe9in\r\n", "x"));
        if (r.path == "/no-type") LoopbackHttp::send_all(fd, LoopbackHttp::answer(500, "", "boom"));
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    auto missing = loose(base + "/missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "<h1>no</h1>");
    EXPECT_EQ(missing->content_type, "text/html");
    auto bad = loose(base + "/bad-utf8");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->body, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    auto odd = loose(base + "/odd-type");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->content_type);
    auto none = loose(base + "/no-type");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 500);
    EXPECT_FALSE(none->content_type);
}

TEST_F(Probe, FollowsAtMostThreeRedirectsOfEveryKindAndForm) {
    int port = 0;
    LoopbackHttp server([&port](const SeenRequest& r, int fd) {
        const std::string self = "http://127.0.0.1:" + std::to_string(port);
        auto redirect = [fd](int status, const std::string& location) {
            LoopbackHttp::send_all(fd, LoopbackHttp::answer(status, "Location: " + location + "\r\n", ""));
        };
        const std::string& p = r.path;
        if (p == "/ok" || p.starts_with("/ok?")) return LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "", "done " + p));
        if (p == "/dir/page") return LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "", "relative"));
        if (p == "/chain/3") return redirect(300, "/chain/2");
        if (p == "/chain/2") return redirect(304, self + "/chain/1");
        if (p == "/chain/1") return redirect(305, "/ok");
        if (p == "/chain/4") return redirect(307, "/chain/3");
        if (p == "/endless/4") return redirect(308, "/endless/3");
        if (p == "/endless/3") return redirect(301, "/endless/2");
        if (p == "/endless/2") return redirect(302, "/endless/1");
        if (p == "/endless/1") return LoopbackHttp::send_all(fd, LoopbackHttp::answer(399, "", ""));
        if (p == "/bare-304") return LoopbackHttp::send_all(fd, LoopbackHttp::answer(304, "", ""));
        if (p == "/odd-location") return redirect(302, "/ok\xe9");
        if (p == "/scheme-relative") return redirect(302, "//127.0.0.1:" + std::to_string(port) + "/ok");
        if (p == "/dir/relative") return redirect(303, "page");
        if (p == "/query-only") return redirect(302, "?q=1");
        if (p.starts_with("/query-only?")) return LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "", "query " + p));
        if (p == "/empty-location") return redirect(302, "");
        if (p == "/to-ftp") return redirect(302, "ftp://127.0.0.1/x");
        if (p == "/to-file") return redirect(302, "file:///etc/passwd");
        if (p == "/to-bad") return redirect(302, "http://[::1");
    });
    port = server.port();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto three = loose(base + "/chain/3");
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(three->body, "done /ok");
    EXPECT_EQ(error_of(loose(base + "/chain/4")), "OTHER:too many redirects");
    // The fourth 3xx fails even without a Location.
    EXPECT_EQ(error_of(loose(base + "/endless/4")), "OTHER:too many redirects");
    EXPECT_EQ(error_of(loose(base + "/bare-304")), "OTHER:redirect missing location");
    EXPECT_EQ(error_of(loose(base + "/odd-location")), "OTHER:redirect missing location");
    EXPECT_EQ(loose(base + "/scheme-relative")->body, "done /ok");
    EXPECT_EQ(loose(base + "/dir/relative")->body, "relative");
    EXPECT_EQ(loose(base + "/query-only")->body, "query /query-only?q=1");
    // An empty Location is the same URL again, until the redirect limit.
    EXPECT_EQ(error_of(loose(base + "/empty-location")), "OTHER:too many redirects");
    EXPECT_EQ(error_of(loose(base + "/to-ftp")), "BLOCKED:url must be http or https");
    EXPECT_EQ(error_of(loose(base + "/to-file")), "BLOCKED:url must be http or https");
    EXPECT_TRUE(error_of(loose(base + "/to-bad")).starts_with("OTHER:")) << error_of(loose(base + "/to-bad"));
}

TEST_F(Probe, SendsTheGivenHeadersOnEveryHopAndRefusesInjection) {
    int port = 0;
    LoopbackHttp server([&port](const SeenRequest& r, int fd) {
        if (r.path == "/first")
            return LoopbackHttp::send_all(fd, LoopbackHttp::answer(302, "Location: /second\r\n", ""));
        LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "", "ok"));
    });
    port = server.port();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(run(base + "/first", test::loopback_or_public, 4000, 100, "Sniffed/1.0", "https://site.example/watch"));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("User-Agent"), "Sniffed/1.0");
        EXPECT_EQ(r.header("Referer"), "https://site.example/watch");
        EXPECT_EQ(r.header("Accept-Encoding"), "<absent>");
    }
    ASSERT_TRUE(run(base + "/plain", test::loopback_or_public, 4000, 100, "", std::nullopt));
    EXPECT_EQ(server.requests().back().header("User-Agent"), "<absent>");
    EXPECT_EQ(server.requests().back().header("Referer"), "<absent>");

    const int before = server.connections();
    for (std::string bad : {std::string("UA\r\nX-Evil: 1"), std::string("UA\nX"), std::string("UA\0x", 4), std::string("UA\x7f")}) {
        EXPECT_TRUE(error_of(run(base + "/plain", test::loopback_or_public, 4000, 100, bad)).starts_with("OTHER:"));
        EXPECT_TRUE(error_of(run(base + "/plain", test::loopback_or_public, 4000, 100, "", bad)).starts_with("OTHER:"));
    }
    EXPECT_EQ(server.connections(), before);
}

TEST_F(Probe, IgnoresProxiesFromTheEnvironment) {
    LoopbackHttp proxy(fixed(200, "", "from the proxy"));
    LoopbackHttp target(fixed(200, "", "direct"));
    const std::string at = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::setenv(name, at.c_str(), 1);
    auto r = loose("http://127.0.0.1:" + std::to_string(target.port()) + "/m.m3u8");
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "direct");
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(Probe, RefusesEveryLocalFormBeforeAnyPacket) {
    LoopbackHttp v4(fixed(200, "", "reached"));
    LoopbackHttp v6(fixed(200, "", "reached"), "::1");
    ASSERT_TRUE(v4.ok());
    const std::string p4 = std::to_string(v4.port());
    const std::string p6 = std::to_string(v6.ok() ? v6.port() : 1);
    const std::string local = "BLOCKED:hostname resolves to a non-public address";
    const std::string forms[] = {
        "http://127.0.0.1:" + p4 + "/", "http://127.1:" + p4 + "/", "http://0x7f.1:" + p4 + "/",
        "http://0177.0.0.1:" + p4 + "/", "http://2130706433:" + p4 + "/", "http://[::1]:" + p6 + "/",
        "http://[::ffff:127.0.0.1]:" + p4 + "/", "http://localhost:" + p4 + "/", "http://a.localhost:" + p4 + "/",
        "http://tv.local:" + p4 + "/", "http://localhost.:" + p4 + "/", "http://TV.LOCAL.:" + p4 + "/",
        "http://10.0.0.5/", "http://192.168.1.10/", "http://169.254.169.254/", "http://[fe80::1]/",
        "http://[fd00::1]/", "http://0.0.0.0:" + p4 + "/", "http://[::]:" + p6 + "/",
    };
    for (const auto& url : forms) EXPECT_EQ(error_of(run(url, sniffer::public_only)), local) << url;
    // Names that resolve to a local address, or to a public and a private one.
    resolver.script("private.test", {std::vector<Address>{ip("10.1.2.3")}});
    resolver.script("mixed.test", {std::vector<Address>{ip("203.0.113.10"), ip("192.168.0.7")}});
    resolver.script("loop.test", {std::vector<Address>{ip("127.0.0.1")}});
    resolver.script("mapped.test", {std::vector<Address>{ip("::ffff:127.0.0.1")}});
    for (const char* name : {"private.test", "mixed.test", "loop.test", "mapped.test"})
        EXPECT_EQ(error_of(run(std::string("http://") + name + ":" + p4 + "/", sniffer::public_only)), local) << name;
    resolver.script("nothing.test", {std::vector<Address>{}});
    EXPECT_EQ(error_of(run("http://nothing.test/", sniffer::public_only)),
              "BLOCKED:hostname did not resolve to any address");
    EXPECT_TRUE(error_of(run("http://unknown.test/", sniffer::public_only)).starts_with("OTHER:dns resolution failed: "));
    // localhost names never reach the resolver.
    EXPECT_EQ(resolver.calls("localhost"), 0);
    EXPECT_EQ(resolver.calls("tv.local"), 0);
    EXPECT_EQ(v4.connections(), 0);
    EXPECT_EQ(v6.connections(), 0);
}

TEST_F(Probe, ChecksEveryRedirectTargetAgain) {
    LoopbackHttp trap(fixed(200, "", "reached"));
    resolver.script("private.test", {std::vector<Address>{ip("192.168.1.10")}});
    resolver.script("mixed.test", {std::vector<Address>{ip("127.0.0.1"), ip("10.0.0.5")}});
    const std::string targets[] = {"http://10.0.0.5/", "http://192.168.1.10/x", "http://[fe80::1]/", "http://169.254.169.254/",
                                   "http://localhost:" + std::to_string(trap.port()) + "/", "http://tv.local/",
                                   "http://private.test/", "http://mixed.test/"};
    for (const auto& target : targets) {
        LoopbackHttp hop(fixed(302, "Location: " + target + "\r\n", ""));
        EXPECT_EQ(error_of(loose("http://127.0.0.1:" + std::to_string(hop.port()) + "/")),
                  "BLOCKED:hostname resolves to a non-public address")
            << target;
        EXPECT_EQ(hop.connections(), 1);
    }
    EXPECT_EQ(trap.connections(), 0);
}

TEST_F(Probe, PinsEachHopToTheAddressItChecked) {
    int port = 0;
    LoopbackHttp server([&port](const SeenRequest& r, int fd) {
        if (r.path == "/first")
            return LoopbackHttp::send_all(fd, LoopbackHttp::answer(302, "Location: /second\r\n", ""));
        LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "", "pinned"));
    });
    port = server.port();
    const std::string p = std::to_string(port);
    // The name exists only in the scripted resolver: the client connects where the check said.
    resolver.script("pinned.test", {std::vector<Address>{ip("127.0.0.1")}});
    auto ok = loose("http://Pinned.Test:" + p + "/plain");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, "pinned");
    EXPECT_EQ(server.requests().back().header("Host"), "pinned.test:" + p);

    // Rebinding: the second lookup of the same name answers a forbidden address.
    resolver.script("rebind.test", {std::vector<Address>{ip("127.0.0.1")}, std::vector<Address>{ip("10.0.0.5")}});
    const int before = server.connections();
    EXPECT_EQ(error_of(loose("http://rebind.test:" + p + "/first")), "BLOCKED:hostname resolves to a non-public address");
    EXPECT_EQ(resolver.calls("rebind.test"), 2);
    EXPECT_EQ(server.connections(), before + 1);
}

TEST_F(Probe, OneDeadlineCoversResolutionAndSlowAnswers) {
    LoopbackHttp slow([](const SeenRequest& r, int fd) {
        if (r.path == "/trickle-head") {
            LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\n");
            for (int i = 0; i < 300 && ::send(fd, "X-A: b\r\n", 8, MSG_NOSIGNAL) > 0; ++i) std::this_thread::sleep_for(20ms);
            return;
        }
        if (r.path == "/trickle-body") {
            LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (int i = 0; i < 300 && ::send(fd, "1\r\nx\r\n", 6, MSG_NOSIGNAL) > 0; ++i) std::this_thread::sleep_for(20ms);
            return;
        }
        if (r.path == "/endless") {
            LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            const std::string chunk = "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
            while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {}
            return;
        }
        std::this_thread::sleep_for(3s);
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(slow.port());
    for (std::uint64_t t : {0ull, 499ull}) {
        const auto start = std::chrono::steady_clock::now();
        const auto e = error_of(loose(base + "/sleep", t));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(e.starts_with("TIMEOUT:")) << e;
        EXPECT_GE(took, 450ms);
        EXPECT_LT(took, tolva::test::scaled(2500ms));
    }
    for (const char* path : {"/trickle-head", "/trickle-body"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(error_of(loose(base + path, 1000)).starts_with("TIMEOUT:")) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, tolva::test::scaled(4s)) << path;
    }
    EXPECT_EQ(error_of(loose(base + "/endless", 4000, 10'000'000)), "TOO_LARGE:body exceeded cap");
    // A lookup that outlasts the deadline ends the call at the deadline.
    resolver.script("slow.test", {std::vector<Address>{ip("127.0.0.1")}});
    resolver.delay(1500ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(loose("http://slow.test:" + std::to_string(slow.port()) + "/", 500)), "TIMEOUT:deadline exceeded");
    EXPECT_LT(std::chrono::steady_clock::now() - start, tolva::test::scaled(1200ms));
}

TEST_F(Probe, ErrorsNameNoUrl) {
    // A port nothing listens on.
    int closed_port = 0;
    {
        LoopbackHttp gone(fixed(200, "", ""));
        closed_port = gone.port();
    }
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(closed_port) + "/live/secret-token.m3u8";
    const auto dir = std::filesystem::temp_directory_path() / ("tolva-probe-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const auto settings = shell::make_log_settings(dir);
    ASSERT_TRUE(shell::init_logging(settings));
    const auto e = error_of(loose(url));
    shell::shutdown_logging();
    std::ifstream in(dir / (settings.file_stem + ".log"));
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    // One warning, with the same text and no more.
    const auto line = log.find("[app_lib::safe_fetch][WARN] [safe-fetch] request failed: " + e.substr(6));
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_TRUE(e.starts_with("OTHER:")) << e;
    const std::string port_text = std::to_string(closed_port);
    for (const std::string& part : {std::string("127.0.0.1"), std::string("secret"), std::string("live"), port_text}) {
        EXPECT_EQ(e.find(part), std::string::npos) << e;
        EXPECT_EQ(log.find(part), std::string::npos) << log;
    }
    EXPECT_EQ(error_of(loose("not a url")), "OTHER:relative URL without a base");
    EXPECT_EQ(error_of(loose("file:///etc/passwd")), "BLOCKED:url must be http or https");
}

}  // namespace
