// updater_check_from and updater_install through the real tolva-bridge against
// an HTTPS server on 127.0.0.1 that answers for "updates.test" (curl's
// connect-to and a throw-away CA), with keys and signatures from the minisign
// tool and a temporary $APPIMAGE as the installation.
#include "../bridge_process.hpp"
#include "../external_player/bridge_session.hpp"
#include "minisign_keys.hpp"
#include "tls_server.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tolva::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Runs the bridge's update commands end to end: a check reads a feed, and an install downloads the
// announced package, verifies its signature and replaces the image file that APPIMAGE names. The
// fixture prepares certificates, two key pairs, a signed package and an old image, then serves
// whatever the routes map holds, so a test changes the server's behaviour by replacing a route
// while the bridge runs. Server threads read that map too, hence its mutex. An install needs an
// earlier successful check in the same bridge session, and the tests judge it by the answer, the
// image, the progress events and the recorded requests.
const std::string feed_url = "https://updates.test/releases/latest.json";

class Updater : public ::testing::Test {
protected:
    // The order matters: the package must be on disk before it is signed, the signature must exist
    // before set_feed embeds it, and the certificates must exist before the server loads them.
    void SetUp() override {
        make_test_certificates(dir.path);
        make_minisign_key(dir.path, "k");
        make_minisign_key(dir.path, "wrong");
        // A fixed seed gives the same 600,000 bytes on every run.
        std::mt19937 rng(3);
        package.resize(600'000);
        for (auto& c : package) c = static_cast<char>(rng());
        write_bytes(dir.path / "pkg", package);
        // The signed comment names 99.0.0, the same version the feed announces below; an install
        // is refused when the two differ.
        signature = minisign_sign(dir.path, "k", dir.path / "pkg", false, signed_for("99.0.0"));
        image = dir.path / "Tolva.AppImage";
        write_bytes(image, "old image");
        set_feed("99.0.0");
        // The handler runs on the server's connection threads and returns a copy of the route, so
        // a test can replace the route while an earlier answer is still being sent.
        server = std::make_unique<TlsServer>(dir.path, [this](const std::string& path) {
            std::lock_guard lock(mutex);
            auto it = routes.find(path);
            if (it == routes.end()) return TlsAnswer{.status = 404, .pieces = {"no"}};
            return it->second;
        });
    }

    // A trusted comment as the release signing writes it, naming the version.
    static std::string signed_for(const std::string& version) { return "timestamp:1\tfile:pkg\tversion:" + version; }

    // Publishes the feed and the package together, which also undoes routes a test has overridden.
    // The feed takes the current value of signature, so a test that signs again must do so before
    // calling this. The version is not signed here: set_feed("0.0.1") still carries the signature
    // made for 99.0.0.
    void set_feed(const std::string& version) {
        const json feed = {{"version", version},
                           {"notes", "Faster guide"},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms",
                            {{"linux-x86_64", {{"url", "https://updates.test/pkg/Tolva.AppImage"},
                                               {"signature", base64(signature)}}}}}};
        set("/releases/latest.json", TlsAnswer{.headers = {{"Content-Type", "application/json"}}, .pieces = {feed.dump()}});
        std::vector<std::string> pieces;
        // Cuts 600,000 bytes into six pieces; with 30 ms between them the download lasts at least
        // 150 ms.
        for (std::size_t off = 0; off < package.size(); off += 100'000) pieces.push_back(package.substr(off, 100'000));
        set("/pkg/Tolva.AppImage", TlsAnswer{.pieces = pieces, .pause = 30ms});
    }
    void set(const std::string& path, TlsAnswer a) {
        std::lock_guard lock(mutex);
        routes[path] = std::move(a);
    }

    // The package is signed with "k", so passing "wrong.pub" makes the bridge hold a key that does
    // not fit the signature. The server must already be running, because its port goes into the
    // arguments.
    std::unique_ptr<BridgeSession> bridge(const std::string& key_file = "k.pub", std::string timeout_ms = "4000",
                                          bool with_image = true) {
        std::map<std::string, std::string> env = {{"HOME", dir.path.string()},
                                                  {"XDG_DATA_HOME", (dir.path / "data").string()}};
        // An empty value counts as no AppImage installation, just as an unset one does.
        if (with_image) env["APPIMAGE"] = image.string();
        else env["APPIMAGE"] = "";
        // The connect-to entry only redirects the connection to the local port. The URL and the
        // certificate check keep the name updates.test, which is why the throw-away certificate
        // fits.
        return std::make_unique<BridgeSession>(
            env, std::vector<std::string>{"--updater-endpoint=" + feed_url,
                                          "--updater-pubkey=" + read_text(dir.path / key_file),
                                          "--updater-ca=" + (dir.path / "ca.pem").string(),
                                          "--updater-connect-to=updates.test:443:127.0.0.1:" +
                                              std::to_string(server->port()),
                                          "--updater-timeout-ms=" + timeout_ms});
    }
    // Counts since the server started, across all bridge sessions of the test, so a later session
    // has to compare against an earlier count.
    std::size_t hits(const std::string& path) {
        std::size_t n = 0;
        for (const auto& p : server->paths()) n += p == path;
        return n;
    }

    TempDir dir{"updater"};
    std::string package, signature;
    std::filesystem::path image;
    std::mutex mutex;
    std::map<std::string, TlsAnswer> routes;
    // Declared last so that it is destroyed first: its destructor joins the threads whose handler
    // still uses routes and mutex.
    std::unique_ptr<TlsServer> server;
};

// Follows one update from check to installed image. Installing is refused before the check and
// again afterwards, because a successful install uses up the pending update.
TEST_F(Updater, ChecksInstallsInPlaceAndReportsProgress) {
    auto b = bridge();
    EXPECT_EQ(b->call("updater_install", json::object())["err"],
              "OTHER:no pending update; call updater_check_from first");
    auto info = b->answer(b->send("updater_check_from", {{"url", feed_url}}), 20s);
    ASSERT_TRUE(info.contains("ok")) << info.dump();
    // The bridge answers with pubDate where the feed has pub_date.
    EXPECT_EQ(info["ok"], json({{"version", "99.0.0"}, {"notes", "Faster guide"}, {"pubDate", "2026-12-01T10:00:00Z"}}));
    auto done = b->answer(b->send("updater_install", json::object()), 30s);
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    EXPECT_EQ(done["ok"], nullptr);
    EXPECT_EQ(read_text(image), package);

    const auto events = b->events("xt:updater-progress");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", 600000}}}}));
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    std::uint64_t reported = 0;
    // The first and last events are Started and Finished, checked above, so the loop covers only
    // what lies between.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        const std::uint64_t n = events[i]["data"]["chunkLength"];
        // Progress is sent once at least 256 KiB, or 262,144 bytes, have gathered. A remainder
        // below that is never reported, so the sum may stay under the package size: two reports of
        // exactly 262,144 would leave 75,712 bytes unmentioned.
        EXPECT_GE(n, 262'144u);
        reported += n;
    }
    EXPECT_LE(reported, 600'000u);
    EXPECT_GE(events.size(), 4u) << "at least one Progress for 600,000 bytes";

    const auto heads = server->requests();
    // Exactly two requests, the feed and then the package, also show that the install refused at
    // the start fetched nothing.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_NE(heads[0].find("Accept: application/json"), std::string::npos);
    EXPECT_NE(heads[1].find("Accept: application/octet-stream"), std::string::npos);
    // Installed: nothing is pending any more.
    EXPECT_EQ(b->call("updater_install", json::object())["err"],
              "OTHER:no pending update; call updater_check_from first");
}

// A failed verification keeps the pending update, so the second attempt needs no new check and
// fails in the same way after a fresh download.
TEST_F(Updater, AWrongKeyDownloadsAndRefusesAndKeepsTheUpdatePending) {
    auto b = bridge("wrong.pub");
    ASSERT_TRUE(b->answer(b->send("updater_check_from", {{"url", feed_url}}), 20s).contains("ok"));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto r = b->answer(b->send("updater_install", json::object()), 30s);
        EXPECT_EQ(r["err"], "OTHER:verify: the signature was made with another key") << r.dump();
        EXPECT_EQ(hits("/pkg/Tolva.AppImage"), static_cast<std::size_t>(attempt)) << "each install downloads again";
    }
    EXPECT_EQ(read_text(image), "old image");
    // Finished marks the end of the download, not of the install, so it is sent even though the
    // signature is refused afterwards.
    const auto events = b->events("xt:updater-progress");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
}

// A package signed for an older release, served under a newer feed version,
// is downloaded and refused; the pending update stays for a good package.
TEST_F(Updater, APackageSignedForAnotherVersionIsRefused) {
    auto b = bridge();
    // The refused packages come first, since they expect the old image to be in place; the good
    // one replaces it and must stay last. An empty error text stands for success.
    const std::pair<std::string, std::string> cases[] = {
        {signed_for("98.0.0"), "OTHER:verify: the signature is for version 98.0.0, but the feed announces 99.0.0"},
        {"timestamp:1\tfile:pkg", "OTHER:verify: the signature's trusted comment names no version; the feed announces 99.0.0"},
        {signed_for("99.0.0"), ""},
    };
    for (const auto& [comment, error] : cases) {
        SCOPED_TRACE(comment);
        // Signed again before set_feed, which copies the new signature into the feed.
        signature = minisign_sign(dir.path, "k", dir.path / "pkg", false, comment);
        set_feed("99.0.0");
        ASSERT_TRUE(b->answer(b->send("updater_check_from", {{"url", feed_url}}), 20s).contains("ok"));
        auto r = b->answer(b->send("updater_install", json::object()), 30s);
        if (error.empty()) {
            // Comparing the whole object proves that "ok" is present with null; reading r["ok"]
            // alone would also give null for a missing key.
            EXPECT_EQ(r, json({{"id", r["id"]}, {"ok", nullptr}}));
            // Compared as a bool so that a failure does not print 600,000 random bytes.
            EXPECT_TRUE(read_text(image) == package) << "the package installed";
        } else {
            EXPECT_EQ(r["err"], error) << r.dump();
            EXPECT_TRUE(read_text(image) == "old image") << "nothing installed";
        }
    }
}

// A check that fails leaves the earlier find pending, while a check that succeeds and finds
// nothing newer drops it.
TEST_F(Updater, FailingChecksKeepTheEarlierFindAndNothingNewerClearsIt) {
    // The timeout of 1500 ms is shorter than the 4 s silence in the last failure below, so the
    // bridge gives up first.
    auto b = bridge("k.pub", "1500");
    ASSERT_TRUE(b->answer(b->send("updater_check_from", {{"url", feed_url}}), 20s).contains("ok"));
    // The oversized feed is 1,048,576 spaces plus one more, a single byte past 1 MiB.
    const std::pair<TlsAnswer, std::string> failures[] = {
        {TlsAnswer{.status = 500, .pieces = {"oops"}}, "OTHER:update endpoint did not respond with a successful status code (500)"},
        {TlsAnswer{.pieces = {"<html>"}}, "OTHER:error decoding response body: not JSON"},
        {TlsAnswer{.pieces = {R"({"version":"100.0.0","platforms":{}})"}}, "OTHER:the platform `linux-x86_64` was not found"},
        {TlsAnswer{.pieces = {std::string(1 << 20, ' '), " "}}, "OTHER:error decoding response body: the feed exceeds 1 MiB"},
        {TlsAnswer{.pieces = {"{}"}, .silence = 4s}, "timed out"},
    };
    for (const auto& [answer, text] : failures) {
        set("/releases/latest.json", answer);
        auto r = b->answer(b->send("updater_check_from", {{"url", feed_url}}), 20s);
        ASSERT_TRUE(r.contains("err")) << r.dump();
        const std::string err = r["err"];
        EXPECT_TRUE(err.starts_with("OTHER:")) << err;
        // Looked for as a part of the message, because the timeout entry gives only a fragment of
        // its text.
        EXPECT_NE(err.find(text), std::string::npos) << err;
    }
    set_feed("99.0.0");
    // No check runs between the failures and this install, so it can only use the find made before
    // them.
    EXPECT_TRUE(b->answer(b->send("updater_install", json::object()), 30s).contains("ok"));

    // Puts the old image back, so the last line can show that the refused install wrote nothing.
    write_bytes(image, "old image");
    ASSERT_TRUE(b->answer(b->send("updater_check_from", {{"url", feed_url}}), 20s).contains("ok"));
    set_feed("0.0.1");
    EXPECT_EQ(b->answer(b->send("updater_check_from", {{"url", feed_url}}), 20s)["ok"], nullptr);
    EXPECT_EQ(b->call("updater_install", json::object())["err"],
              "OTHER:no pending update; call updater_check_from first");
    EXPECT_EQ(read_text(image), "old image");
}

TEST_F(Updater, RefusedAddressesCutBodiesAndPackagedInstallations) {
    {
        auto b = bridge();
        // Each address departs from the configured feed in one part: the scheme, the port or the
        // host.
        for (const std::string url : {"http://updates.test/releases/latest.json",
                                      "https://updates.test:8443/releases/latest.json",
                                      "https://other.test/releases/latest.json"})
            EXPECT_EQ(b->call("updater_check_from", {{"url", url}})["err"], "OTHER:endpoint not allowed: " + url);
        EXPECT_EQ(b->call("updater_check_from", {{"url", "latest.json"}})["err"], "OTHER:relative URL without a base");
        EXPECT_TRUE(b->call("updater_check_from", {{"url", 5}})["err"].get<std::string>().starts_with("invalid args `url`"));

        ASSERT_TRUE(b->answer(b->send("updater_check_from", {{"url", feed_url}}), 20s).contains("ok"));
        set("/pkg/Tolva.AppImage", TlsAnswer{.pieces = {package.substr(0, 300'000)}, .cut = true});
        // The route announces 301,000 bytes and delivers 300,000, so the transfer fails, Finished
        // is not sent and the image stays as it was.
        auto r = b->answer(b->send("updater_install", json::object()), 30s);
        ASSERT_TRUE(r.contains("err")) << r.dump();
        EXPECT_TRUE(r["err"].get<std::string>().starts_with("OTHER:error decoding response body: ")) << r.dump();
        for (const auto& e : b->events("xt:updater-progress")) EXPECT_NE(e["event"], "Finished");
        EXPECT_EQ(read_text(image), "old image");
    }
    // Without an AppImage a check still works; only the install is refused, and before any
    // download.
    auto packaged = bridge("k.pub", "4000", false);
    ASSERT_TRUE(packaged->answer(packaged->send("updater_check_from", {{"url", feed_url}}), 20s).contains("ok"));
    // The cut download above already counts as a hit, so the number is compared with this one and
    // not with zero.
    const std::size_t before = hits("/pkg/Tolva.AppImage");
    EXPECT_EQ(packaged->call("updater_install", json::object())["err"],
              "OTHER:in-app update not supported for this installation");
    EXPECT_EQ(hits("/pkg/Tolva.AppImage"), before) << "nothing fetched";
}

// These commands take no address: the check reads the feed given at start by the endpoint
// argument. The answer calls the notes "body" and the date "date", and the refusal without a
// pending update has its own wording.
TEST_F(Updater, TheHostUpdaterChecksTheBuildsFeedAndInstallsWithProgress) {
    auto b = bridge();
    EXPECT_EQ(b->call("plugin:updater|download_and_install", json::object())["err"],
              "OTHER:no pending update; check first");
    auto found = b->answer(b->send("plugin:updater|check", json::object()), 20s);
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    EXPECT_EQ(found["ok"]["version"], "99.0.0");
    EXPECT_EQ(found["ok"]["body"], "Faster guide");
    EXPECT_EQ(found["ok"]["date"], "2026-12-01T10:00:00Z");
    auto done = b->answer(b->send("plugin:updater|download_and_install", json::object()), 30s);
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    EXPECT_EQ(read_text(image), package);
    const auto events = b->events("xt:updater-progress");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));

    // Nothing newer: null, and nothing is pending.
    set_feed("0.0.1");
    auto none = b->answer(b->send("plugin:updater|check", json::object()), 20s);
    // As a whole object, so that a missing "ok" is not taken for null.
    EXPECT_EQ(none, json({{"id", none["id"]}, {"ok", nullptr}}));
    EXPECT_EQ(b->call("plugin:updater|download_and_install", json::object())["err"],
              "OTHER:no pending update; check first");
}

// Needs no fixture: the session gets no updater arguments at all, so the check has no feed to ask
// and fails without a server.
TEST(HostUpdater, NoEndpointInTheBuildFailsAtOnce) {
    TempDir dir("updater-none");
    BridgeSession b({{"HOME", dir.path.string()}, {"XDG_DATA_HOME", (dir.path / "data").string()}});
    EXPECT_EQ(b.call("plugin:updater|check", json::object())["err"], "OTHER:no update endpoint configured");
}

}  // namespace
}  // namespace tolva::test
