// The guarded fetch with the program's own policy and the system resolver,
// inside a namespace of its own (in_public_ns.sh): names from its hosts file
// that resolve to local or private addresses are refused, also as redirect
// targets after an accepted hop to 203.0.113.10, and listeners on 127.0.0.1
// and ::1 see no connection.
#include "external_player/bridge_session.hpp"
#include "loopback_http.hpp"
#include "sniffer/safe_fetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace tolva;
using test::LoopbackHttp;
using test::SeenRequest;

namespace {

std::string probe(const std::string& url) {
    static sniffer::SystemResolver resolver;
    static boost::asio::thread_pool pool(2);
    sniffer::ProbeRequest r;
    r.url = url;
    r.timeout_ms = 4000;
    r.max_bytes = 65536;
    auto got = sniffer::probe_manifest(r, sniffer::ProbeEnvironment{sniffer::public_only, resolver, pool});
    return got ? "<ok " + std::to_string(got->status) + " " + got->body + ">" : got.error();
}

TEST(SystemResolver, RefusesLocalNamesAndAcceptsAPublicOne) {
    LoopbackHttp v4([](const SeenRequest&, int fd) { LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "", "reached")); });
    LoopbackHttp v6([](const SeenRequest&, int fd) { LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "", "reached")); }, "::1");
    LoopbackHttp site(
        [](const SeenRequest& r, int fd) {
            if (r.path.starts_with("/to/"))
                return LoopbackHttp::send_all(fd, LoopbackHttp::answer(302, "Location: http://" + r.path.substr(4) + "\r\n", ""));
            LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "Content-Type: application/vnd.apple.mpegurl\r\n", "#EXTM3U\n"));
        },
        "203.0.113.10");
    ASSERT_TRUE(site.ok()) << "203.0.113.10 is not on this namespace's loopback";
    const std::string p4 = std::to_string(v4.port()), p6 = std::to_string(v6.ok() ? v6.port() : 1);
    const std::string local = "BLOCKED:hostname resolves to a non-public address";

    // The shipped policy takes a public address through the system resolver.
    EXPECT_EQ(probe("http://public.test:" + std::to_string(site.port()) + "/live.m3u8"), "<ok 200 #EXTM3U\n>");
    const std::vector<std::string> names = {"private.test:" + p4, "loop.test:" + p4, "v6loop.test:" + p6,
                                            "mapped.test:" + p4, "metadata.test:" + p4, "mixed.test:" + p4,
                                            "localhost:" + p4};
    for (const auto& name : names) {
        EXPECT_EQ(probe("http://" + name + "/"), local) << name;
        // The same after an accepted hop.
        EXPECT_EQ(probe("http://public.test:" + std::to_string(site.port()) + "/to/" + name + "/"), local) << name;
    }
    EXPECT_TRUE(probe("http://unknown.test/").starts_with("OTHER:dns resolution failed: "));
    EXPECT_EQ(v4.connections(), 0);
    EXPECT_EQ(v6.connections(), 0);
}

TEST(SystemResolver, ManyProbesAtOnceThroughTheCommandAllAnswer) {
    // Each answer waits a little, so that the probes hold their threads together.
    LoopbackHttp site(
        [](const SeenRequest&, int fd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            LoopbackHttp::send_all(fd, LoopbackHttp::answer(200, "Content-Type: application/vnd.apple.mpegurl\r\n", "#EXTM3U\n"));
        },
        "203.0.113.10");
    ASSERT_TRUE(site.ok());
    const auto home = std::filesystem::temp_directory_path() / ("tolva-probe-many-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "data");
    {
        test::BridgeSession bridge({{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}});
        std::vector<int> ids;
        for (int i = 0; i < 16; ++i)
            ids.push_back(bridge.send("probe_manifest", {{"url", "http://public.test:" + std::to_string(site.port()) + "/m" +
                                                                   std::to_string(i) + ".m3u8"},
                                                         {"timeoutMs", 4000},
                                                         {"maxBytes", 1000}}));
        for (int id : ids) {
            const auto answer = bridge.answer(id, std::chrono::seconds(30));
            ASSERT_TRUE(answer.is_object() && answer.contains("ok") && answer["ok"].is_object()) << answer.dump();
            EXPECT_EQ(answer["ok"]["status"], 200) << answer.dump();
        }
    }
    std::filesystem::remove_all(home);
}

}  // namespace
