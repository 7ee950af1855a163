// The sniffer's commands through the real tolva-bridge: the report commands as
// the hidden view "sniffer" calls them from a remote page, the permission
// table both ways, and the guarded probe with the program's own policy.
#include "external_player/bridge_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

using tolva::test::BridgeSession;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Stands in for the remote page that makes the calls; the first report test also sends it as a
// referer value.
const std::string kPage = "https://videos.example:8443/watch?v=1";

// The path depends only on the process id, so two of these alive at once in one process would
// share a directory, and the second constructor would wipe the first one's files. Keep one per
// test.
struct Home {
    std::filesystem::path root;
    Home() {
        root = std::filesystem::temp_directory_path() / ("tolva-sniffer-bridge-" + std::to_string(::getpid()));
        // A run that was killed may have left files under the same process id, so the directory is
        // emptied before use.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "data");
    }
    ~Home() { std::filesystem::remove_all(root); }
    // The bus address names a socket inside the directory that nothing here creates, which keeps
    // the bridge off the real session bus of the machine.
    std::map<std::string, std::string> env() const {
        return {{"HOME", root.string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
    }
};

class Reports : public ::testing::Test {
protected:
    // A string is sent exactly as given, which lets a test send broken JSON or a text of an exact
    // byte size; any other value is dumped first. The generation parameter hides the fixture's
    // member of the same name, so a call that leaves it out sends 0 whatever the member holds.
    json report(const json& candidates, json favicon = nullptr, std::uint64_t generation = 0) {
        json args{{"candidatesJson", candidates.is_string() ? candidates.get<std::string>() : candidates.dump()},
                  {"generation", generation}};
        // A null icon is left out of the arguments altogether instead of being sent as null.
        if (!favicon.is_null()) args["favicon"] = favicon;
        return bridge.call_as("sniff_report", args, "sniffer", kPage);
    }
    // The icon as xt:sniff-done reports it after a cancel.
    json icon() {
        // Earlier done events stay in the list, so only a count above this one proves that the
        // cancel was answered.
        const std::size_t before = bridge.events("xt:sniff-done").size();
        // The cancel also advances the bridge's generation, so a later report must carry the next
        // number to be accepted.
        bridge.call("cancel_sniff", json::object());
        tolva::test::wait_until([&] { return bridge.events("xt:sniff-done").size() > before; },
                                tolva::test::scaled(5000ms));
        auto done = bridge.events("xt:sniff-done");
        // The marker string keeps a timeout apart from a done event whose favicon is null.
        return done.size() > before ? done.back()["favicon"] : json("<no done>");
    }
    // Kept by hand to mirror the bridge's counter; each call of icon() has to be matched by an
    // increase here before the next report.
    std::uint64_t generation = 0;
    // Must stay declared before the bridge: the bridge takes its environment from it, and
    // destruction in reverse order ends the bridge before the directory is removed.
    Home home;
    BridgeSession bridge{home.env()};
};

TEST_F(Reports, ForwardsEntriesWithinTheLimits) {
    const std::string at_limit(8192, 'u'), over(8193, 'u');
    // Five of these nine entries pass. The blank URL, the empty URL, the 8193-byte URL and the
    // entry with an 8193-byte user agent are dropped one by one without failing the list.
    json list = json::array({
        {{"url", " spaced.m3u8 "}, {"userAgent", "UA"}, {"referer", kPage}, {"extra", 1}},
        json::array({"array.mpd"}),
        {{"url", "   "}},
        {{"url", at_limit}},
        {{"url", over}},
        {{"url", "ua-over.m3u8"}, {"userAgent", over}},
        {{"url", "ref-at-limit.m3u8"}, {"referer", at_limit}},
        {{"url", ""}, {"userAgent", ""}},
        {{"url", "empty-ua.m3u8"}, {"userAgent", ""}},
    });
    EXPECT_EQ(report(list), (json{{"id", 1}, {"ok", nullptr}}));
    tolva::test::wait_until([&] { return bridge.events("xt:sniff-candidate").size() >= 5; },
                            tolva::test::scaled(5000ms));
    const auto events = bridge.events("xt:sniff-candidate");
    ASSERT_EQ(events.size(), 5u);
    // The URL keeps its surrounding spaces, although a URL of nothing but spaces is dropped, and
    // the unknown key is gone.
    EXPECT_EQ(events[0], (json{{"url", " spaced.m3u8 "}, {"userAgent", "UA"}, {"referer", kPage}}));
    EXPECT_EQ(events[1], (json{{"url", "array.mpd"}, {"userAgent", nullptr}, {"referer", nullptr}}));
    EXPECT_EQ(events[2]["url"], at_limit);
    EXPECT_EQ(events[3]["url"], "ref-at-limit.m3u8");
    // An empty user agent stays an empty string, while the referer that was not given becomes
    // null.
    EXPECT_EQ(events[4], (json{{"url", "empty-ua.m3u8"}, {"userAgent", ""}, {"referer", nullptr}}));
}

TEST_F(Reports, ExaminesOnlyTheFirstHundredEntries) {
    json list = json::array();
    for (int i = 0; i < 150; ++i) list.push_back({{"url", "s" + std::to_string(i) + ".m3u8"}});
    report(list);
    json dropped = json::array();
    // A hundred blank entries use up the limit, so the good 101st is not reached: the limit counts
    // entries examined, not entries forwarded.
    for (int i = 0; i < 100; ++i) dropped.push_back({{"url", " "}});
    dropped.push_back({{"url", "101st.m3u8"}});
    report(dropped);
    // Events are written before the answer that follows them.
    const auto events = bridge.events("xt:sniff-candidate");
    // All hundred come from the first list, s0 to s99; the second list adds none.
    ASSERT_EQ(events.size(), 100u);
    EXPECT_EQ(events.back()["url"], "s99.m3u8");
}

TEST_F(Reports, SizeLimitReaderErrorsAndTheIcon) {
    // Exactly 262,144 bytes is read; one more is refused and its icon not stored.
    std::string big = "[" + json{{"url", "a.m3u8"}}.dump() + "]";
    // Spaces after the opening bracket are legal JSON, so the text grows without changing its
    // meaning: 18 bytes of list plus 262,126 spaces make 262,144.
    big.insert(1, 262'144 - big.size(), ' ');
    ASSERT_EQ(big.size(), 262'144u);
    EXPECT_EQ(report(big, "https://videos.example/at-limit.ico")["ok"], nullptr);
    EXPECT_EQ(icon(), "https://videos.example/at-limit.ico");
    generation = 1;  // the cancel advanced it
    const json refused = report(" " + big, "https://videos.example/refused.ico", generation);
    EXPECT_EQ(refused["err"], "OTHER:candidates payload too large");
    // The icon stored by the accepted report outlives both the first cancel and the refused
    // report.
    EXPECT_EQ(icon(), "https://videos.example/at-limit.ico");
    generation = 2;

    // Unreadable lists fail, with the icon of the same call stored all the same.
    const std::pair<std::string, std::string> unreadable[] = {
        {"{}", "OTHER:invalid type: map, expected a sequence"},
        {"[", "OTHER:syntax error"},
        {R"([{"url":"a.m3u8"},{"userAgent":"x"}])", "OTHER:missing field `url`"},
        {R"([{"url":"a.m3u8","url":"b.m3u8"}])", "OTHER:duplicate field `url`"},
    };
    for (const auto& [text, start] : unreadable) {
        // The generation in the name makes each icon different, so a match proves that this very
        // call stored it; the spaces and the tab around it must be trimmed.
        const json r = report(text, "  https://videos.example/" + std::to_string(generation) + ".ico\t", generation);
        ASSERT_TRUE(r.contains("err")) << text;
        EXPECT_TRUE(r["err"].get<std::string>().starts_with(start)) << r;
        EXPECT_EQ(icon(), "https://videos.example/" + std::to_string(generation) + ".ico");
        ++generation;
    }
    // Blank or too long icons leave the stored one; exactly 8192 bytes after trimming is stored.
    const std::string icon_at_limit = "https://" + std::string(8192 - 8, 'i');
    // The prefix is 8 bytes and the rest 8184, so the icon is 8192 bytes once the two spaces are
    // trimmed, though 8194 are sent.
    EXPECT_EQ(report("[]", " " + icon_at_limit + " ", generation)["ok"], nullptr);
    EXPECT_EQ(report("[]", "   ", generation)["ok"], nullptr);
    EXPECT_EQ(report("[]", icon_at_limit + "x", generation)["ok"], nullptr);
    EXPECT_EQ(icon(), icon_at_limit);
    // The unreadable lists include one whose first entry is good, and that entry was not forwarded
    // either: a list is taken whole or not at all.
    EXPECT_EQ(bridge.events("xt:sniff-candidate").size(), 1u);  // the list read at the size limit
}

TEST_F(Reports, StaleGenerationsAreAnsweredNullAndIgnored) {
    // About 3 MB, far over the 262,144-byte limit, yet the stale report gets null and not the size
    // error, so the generation is checked first.
    const json huge = json::array({{{"url", std::string(3'000'000, 'x') + ".m3u8"}}});
    EXPECT_EQ(report(huge, "https://x.example/i.ico", 7), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(bridge.call_as("sniff_report_drm", {{"generation", 7}}, "sniffer", kPage)["ok"], nullptr);
    // Generation 0 is still current here. The page is plain http, which is accepted as well, and
    // repeated reports are not merged: three calls give three events.
    for (int i = 0; i < 3; ++i) bridge.call_as("sniff_report_drm", {{"generation", 0}}, "sniffer", "http://plain.example/");
    EXPECT_EQ(icon(), nullptr);
    EXPECT_EQ(bridge.events("xt:sniff-drm").size(), 3u);
    EXPECT_TRUE(bridge.events("xt:sniff-candidate").empty());
}

TEST(SnifferAcl, ReportsOnlyFromTheSnifferViewAndTheRestOnlyFromMain) {
    Home home;
    BridgeSession b(home.env());
    const json report{{"candidatesJson", "[]"}, {"generation", 0}};
    // The same arguments fail from the main window, from a local page in the sniffer view and from
    // a file URL; the remote page in the sniffer view then succeeds, so view and origin both have
    // to match.
    EXPECT_EQ(b.call("sniff_report", report)["err"], "Command sniff_report not allowed by ACL");
    EXPECT_EQ(b.call_as("sniff_report", report, "sniffer", "local")["err"], "Command sniff_report not allowed by ACL");
    EXPECT_EQ(b.call_as("sniff_report", report, "sniffer", "file:///tmp/x.html")["err"],
              "Command sniff_report not allowed by ACL");
    EXPECT_EQ(b.call_as("sniff_report", report, "sniffer", kPage)["ok"], nullptr);
    for (const char* cmd : {"sniff_page", "cancel_sniff", "probe_manifest", "warmup_status"})
        EXPECT_EQ(b.call_as(cmd, json::object(), "sniffer", kPage)["err"],
                  std::string("Command ") + cmd + " not allowed by ACL");
    // The bridge shows no web views: a sniff cannot start there and says so.
    EXPECT_EQ(b.call("sniff_page", {{"url", "https://videos.example/"}, {"timeoutMs", 0}})["err"],
              "OTHER:this host shows no web views");
    // The error differs from the one above because the URL is checked before the host is asked for
    // a view.
    EXPECT_EQ(b.call("sniff_page", {{"url", "videos.example"}, {"timeoutMs", 0}})["err"],
              "OTHER:relative URL without a base");
}

TEST(SnifferProbe, TheProgramsPolicyRefusesLoopback) {
    Home home;
    BridgeSession b(home.env());
    for (const char* url : {"http://127.0.0.1:9/x.m3u8", "http://localhost:9/", "http://[::1]:9/", "http://0x7f.1:9/"})
        EXPECT_EQ(b.call("probe_manifest", {{"url", url}, {"timeoutMs", 500}, {"maxBytes", 100}})["err"],
                  "BLOCKED:hostname resolves to a non-public address")
            << url;
    EXPECT_EQ(b.call("probe_manifest", {{"url", "ftp://example.com/"}, {"timeoutMs", 500}, {"maxBytes", 100}})["err"],
              "BLOCKED:url must be http or https");
}

}  // namespace
