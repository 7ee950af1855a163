// The receiver commands through the real tolva-bridge, inside the test's own
// network namespace.
#include "external_player/bridge_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <unistd.h>

using tolva::test::BridgeSession;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A private folder tree for one test, removed by the destructor. The bridge learns of it only
// through env(), so a Home must outlive the bridges that run on it.
struct Home {
    std::filesystem::path root;
    Home() {
        // The process id keeps parallel test processes apart and the counter keeps the homes of
        // one process apart: the second Home of process 4242 ends in "-4242-2".
        static int n = 0;
        root = std::filesystem::temp_directory_path() /
               ("tolva-receiver-bridge-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        // Process ids are reused, so a folder of the same name may be left from an earlier run.
        // Its stored devices would otherwise show up in this test.
        std::filesystem::remove_all(root);
        // Only the data folder is made. The program's own folder below it is left out, so a test
        // that puts files there before the bridge starts has to create it.
        std::filesystem::create_directories(root / "data");
    }
    ~Home() { tolva::test::remove_tree_quietly(root); }
    std::filesystem::path app_data() const { return root / "data" / "com.tolvaiptv.app"; }
    std::map<std::string, std::string> env() const {
        // No session bus: the credential store falls back to its owner-only file.
        return {{"HOME", root.string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
    }
    // A file that does not exist reads as an empty string. A check that some text is absent
    // therefore passes without a file too, and needs a second check that finds something.
    std::string read(const std::string& name) const {
        std::ifstream in(app_data() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Both keys have 32 lower-case hex digits, the length the receiver's own keys have in the tests
// below. Neither contains the other, so a text search for one cannot hit the other.
const std::string kKeyA = "0123456789abcdef0123456789abcdef";
const std::string kKeyB = "fedcba9876543210fedcba9876543210";

}  // namespace

TEST(ReceiverCommands, StatusNameAndCodeWhileStopped) {
    Home home;
    BridgeSession b(home.env());
    const json s = b.call("receiver_status", json::object());
    // The whole object is compared, so a field added to or dropped from the status fails here.
    // Values that do not apply while stopped are present as null, not left out.
    EXPECT_EQ(s["ok"], (json{{"enabled", false},
                             {"id", ""},
                             {"ips", json::array()},
                             {"name", ""},
                             {"pairCode", nullptr},
                             {"pairCodeExpiresInSeconds", nullptr},
                             {"pairedDevices", json::array()},
                             {"port", nullptr}}));
    const json host = b.call("device_hostname", json::object());
    ASSERT_TRUE(host["ok"].is_string()) << host;
    // A name of nothing but spaces must not leave the receiver nameless. What it falls back to is
    // left open; only that it is not empty is checked.
    const json blank = b.call("receiver_set_name", {{"name", "   "}});
    EXPECT_FALSE(blank["ok"]["name"].get<std::string>().empty());
    // The name sent has 1 + 69 = 70 characters and 1 + 63 = 64 come back: names are cut at 64, and
    // the control character is both kept and counted.
    const json long_name = b.call("receiver_set_name", {{"name", "\x01" + std::string(69, 'n')}});
    EXPECT_EQ(long_name["ok"]["name"], "\x01" + std::string(63, 'n'));
    const json code = b.call("receiver_regenerate_code", json::object());
    const std::string pair_code = code["ok"]["pairCode"];
    EXPECT_EQ(pair_code.size(), 6u);
    // A lower bound and not an exact value, because the time is already running down when the
    // answer is read.
    EXPECT_GE(code["ok"]["pairCodeExpiresInSeconds"].get<int>(), 119);
    EXPECT_EQ(code["ok"]["enabled"], false);
    // While stopped, the status neither replaces the code nor emits anything.
    EXPECT_EQ(b.call("receiver_status", json::object())["ok"]["pairCode"], pair_code);
    // Events reach the bridge's output on their own path: wait for the three, then see no fourth.
    tolva::test::wait_until([&] { return b.events("xt:receiver-status").size() >= 3; },
                            tolva::test::scaled(5000ms));
    // Two calls of receiver_set_name and one new code make three. The calls for the status and the
    // host name add none.
    EXPECT_EQ(b.events("xt:receiver-status").size(), 3u);
    EXPECT_EQ(b.call("receiver_firewall_status", json::object())["ok"], "unknown");
    // Asking to open the firewall is answered with the same "unknown" as asking for its state, not
    // with an error.
    EXPECT_EQ(b.call("receiver_firewall_allow", json::object())["ok"], "unknown");
}

TEST(ReceiverCommands, ReportStateAndLogLines) {
    Home home;
    BridgeSession b(home.env());
    // State names are matched exactly: the capital letter here and the leading space in the next
    // call are both refused, and the message quotes the value as it was sent.
    EXPECT_EQ(b.call("receiver_report_state", {{"payload", {{"state", "Playing"}}}})["err"],
              "OTHER:invalid playback state 'Playing'");
    EXPECT_EQ(b.call("receiver_report_state", {{"payload", {{"state", " idle"}}}})["err"],
              "OTHER:invalid playback state ' idle'");
    const json missing = b.call("receiver_report_state", {{"payload", {{"positionSeconds", 1}}}});
    EXPECT_TRUE(missing["err"].get<std::string>().find("missing field `state`") != std::string::npos) << missing;
    // The payload may also come as a JSON array, with the state in first place, and is accepted
    // like the object form.
    EXPECT_TRUE(b.call("receiver_report_state", {{"payload", json::parse(R"(["paused",12])")}})["ok"].is_null());
    // Fields the command does not know are ignored, so a page that sends more than the bridge
    // understands still gets its state through.
    EXPECT_TRUE(b.call("receiver_report_state", {{"payload", {{"state", "playing"}, {"extra", 1}}}})["ok"].is_null());
    EXPECT_TRUE(b.call("receiver_log_lines", {{"lines", {"one", " ", "two"}}})["ok"].is_null());
    // A blank line in the list and an empty list are both accepted. Only a value that is not a
    // list, as in the next call, is an error.
    EXPECT_TRUE(b.call("receiver_log_lines", {{"lines", json::array()}})["ok"].is_null());
    EXPECT_TRUE(b.call("receiver_log_lines", {{"lines", "x"}}).contains("err"));
}

TEST(ReceiverCommands, RevokeBeforeTheFirstStartWorksOnTheStoredList) {
    Home home;
    std::filesystem::create_directories(home.app_data());
    const std::string id = "00112233445566778899aabbccddeeff";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the bridge is launched. Both device keys stand in it as plain text, which the checks
    // after the revocation build on.
    std::ofstream(home.app_data() / "receiver.json")
        << R"({"v":1,"id":")" + id + R"(","devices":[{"key":")" + kKeyA +
               R"(","deviceName":"Phone","createdAt":"2026-01-01T00:00:00+00:00"},{"key":")" + kKeyB +
               R"(","deviceName":"Tablet","createdAt":"2026-01-02T00:00:00+00:00"}]})";
    BridgeSession b(home.env());
    const json r = b.call("receiver_revoke_device", {{"key", kKeyA}});
    EXPECT_TRUE(r["ok"].is_null()) << r;
    // receiver_start is never called in this test, so the event sent by the revocation is how the
    // test sees the list that was loaded from the file.
    const json ev = b.event("xt:receiver-status", 5s);
    ASSERT_FALSE(ev.is_null());
    const json status = ev["payload"];
    EXPECT_EQ(status["id"], id);
    ASSERT_EQ(status["pairedDevices"].size(), 1u);
    EXPECT_EQ(status["pairedDevices"][0]["deviceName"], "Tablet");
    // The bridge is ended before its file is read, so the text below is what it left behind for
    // the next run.
    b.finish();
    const std::string text = home.read("receiver.json");
    EXPECT_EQ(text.find(kKeyA), std::string::npos) << text;
    // The tablet stays paired, yet its key is gone from the text: the revocation rewrote the file
    // with the remaining key sealed, though the file came with it in plain form.
    EXPECT_EQ(text.find(kKeyB), std::string::npos) << text;
    // The two searches above would also pass on a missing file, which reads as empty. Finding the
    // name shows that there is a file and that the tablet is in it.
    EXPECT_NE(text.find("Tablet"), std::string::npos);
    // The next run reads the sealed key back.
    BridgeSession again(home.env());
    // A key that matches no device removes nothing and is still answered with null and a status
    // event. The call serves here just to get that event without starting the server.
    EXPECT_TRUE(again.call("receiver_revoke_device", {{"key", "not-a-key"}})["ok"].is_null());
    const json ev2 = again.event("xt:receiver-status", 5s);
    ASSERT_EQ(ev2["payload"]["pairedDevices"].size(), 1u);
    EXPECT_EQ(ev2["payload"]["pairedDevices"][0]["key"], kKeyB);
}

// ---- the server ---------------------------------------------------------------

#include "receiver/receiver_client.hpp"

using namespace tolva::test;

namespace {

// The events of that name once at least `n` have arrived (or after 10 s,
// stretched by the test time scale).
std::vector<json> wait_events(BridgeSession& b, const std::string& name, std::size_t n) {
    // The result of the wait is dropped, so after a timeout the list may hold fewer than n events,
    // even none: check it before using back(). The count covers what the bridge has sent so far,
    // not just what is new since the last call.
    wait_until([&] { return b.events(name).size() >= n; }, scaled(10s));
    return b.events(name);
}

// A receiver with its home, for the server tests. The home is declared before the bridge and so
// destroyed after it: the folder goes away once the bridge session is gone. Resetting the bridge
// and calling start() again gives a restart on the same stored data.
struct Running {
    Home home;
    std::unique_ptr<BridgeSession> bridge;
    // Added to the bridge's environment, and the command line it runs through.
    std::map<std::string, std::string> env;
    std::vector<std::string> prefix;
    std::uint16_t port = 0;
    json status;
    // Creates a bridge only if there is none, so env and prefix have to be set before the first
    // call. A test that needs another environment can put its own bridge in place first. On a
    // bridge that is running already, this just sends receiver_start again.
    void start(const json& args = json::object()) {
        if (!bridge) {
            auto all = home.env();
            for (const auto& [k, v] : env) all[k] = v;
            bridge = std::make_unique<BridgeSession>(all, std::vector<std::string>{}, prefix);
        }
        const json answer = bridge->call("receiver_start", args);
        status = answer["ok"];
        // A failed ASSERT leaves this function only, not the test that called it: the test goes on
        // with the port it had before.
        ASSERT_TRUE(status.is_object()) << answer;
        port = status["port"];
    }
    // Pairs with the code the receiver shows; returns the key.
    std::string pair(const std::string& device = "Phone", const std::string& source = {}) {
        // The code is asked for anew because each pairing uses one up. The status kept by start()
        // goes stale with the first pairing, so a second pair() could not use it.
        const json now = bridge->call("receiver_status", json::object())["ok"];
        const std::string body = json{{"v", 1}, {"code", now["pairCode"]}, {"deviceName", device}}.dump();
        auto a = request(port, "POST", "/pair", body, {"Content-Type: application/json"}, source);
        EXPECT_EQ(a.status, 200) << a.body;
        std::this_thread::sleep_for(800ms);  // the next counted attempt may follow
        // Parsing does not throw on a bad body, and an object without a key gives an empty string,
        // which the callers' check for 32 characters then catches.
        return json::parse(a.body, nullptr, false).value("key", "");
    }
};

}  // namespace

TEST(ReceiverServer, RoutesMethodsAndHost) {
    Running r;
    r.start({{"name", "  Living Room  "}});
    // With all ports free the receiver takes this one. PortsStoreAcrossRestartsAndLogs below shows
    // what it does when the port is in use.
    EXPECT_EQ(r.port, 47815);
    EXPECT_EQ(r.status["enabled"], true);
    EXPECT_EQ(r.status["name"], "Living Room");
    EXPECT_EQ(r.status["pairCode"].get<std::string>().size(), 6u);
    EXPECT_GE(r.status["pairCodeExpiresInSeconds"].get<int>(), 119);
    // The caller of receiver_start gets the status in the answer, so no event goes out for it.
    // Later tests count status events from zero on the strength of this.
    EXPECT_TRUE(r.bridge->events("xt:receiver-status").empty());
    // Running: the name is ignored and the code stays.
    const json again = r.bridge->call("receiver_start", {{"name", "Other"}})["ok"];
    EXPECT_EQ(again["name"], "Living Room");
    EXPECT_EQ(again["pairCode"], r.status["pairCode"]);

    auto info = request(r.port, "GET", "/info");
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.header("Content-Type"), "application/json");
    // dump() writes the keys in alphabetical order and without spaces, and the body is compared as
    // text. The server has to send exactly that form: app, id, name, v.
    EXPECT_EQ(info.body, json({{"app", "tolva-iptv"}, {"id", r.status["id"]}, {"name", "Living Room"}, {"v", 1}}).dump());
    auto head = request(r.port, "HEAD", "/info");
    EXPECT_EQ(head.status, 200);
    // HEAD has to announce the length that GET would have sent, so it is measured against the body
    // received above.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(info.body.size()));
    // Paths are matched exactly, including case and a trailing slash: "/INFO" and "/play/" are
    // unknown and give 404. A known path with the wrong method gives 405, and a query string does
    // not change the match.
    struct Case {
        std::string method, target;
        int status;
    } cases[] = {{"GET", "/stats", 404},      {"POST", "/play/", 404},  {"GET", "/play", 405},
                 {"OPTIONS", "/play", 405},   {"POST", "/info", 405},   {"GET", "/INFO", 404},
                 {"GET", "/info?x=1", 200},   {"DELETE", "/state", 405}, {"POST", "/events", 405}};
    for (const auto& c : cases) {
        // Requests other than GET carry one byte of body, so the refusals are also checked with a
        // body present.
        auto a = request(r.port, c.method, c.target, c.method == "GET" ? "" : "x");
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
        if (c.status >= 400) {
            EXPECT_EQ(a.body, "") << c.target;
        }
    }
    // A page on another site reaching us through DNS rebinding names its own host.
    auto rebound = raw_request(r.port, "GET /info HTTP/1.1\r\nHost: attacker.example:47815");
    EXPECT_EQ(rebound.status, 403);
    EXPECT_EQ(raw_request(r.port, "GET /info HTTP/1.1\r\nHost: living-room.local:47815").status, 200);
    // Without a Host header the answer is the same 403 as for a foreign name, so leaving the
    // header out is no way round the host check.
    EXPECT_EQ(raw_request(r.port, "GET /info HTTP/1.1").status, 403);
}

// The requests go through the checks of /pair one by one, each passing those before it: content
// type (415), size (413), JSON syntax (400), shape (422), version (400), and last the code itself
// (403). Changing the order changes which answer a client sees.
TEST(ReceiverServer, PairingAnswersInOrderAndGivesAKeyOnce) {
    Running r;
    r.start();
    const std::string ct = "Content-Type: application/json";
    EXPECT_EQ(request(r.port, "POST", "/pair", R"({"v":1,"code":"1"})").status, 415);
    EXPECT_EQ(request(r.port, "POST", "/pair", R"({"v":1,"code":"1"})", {"Content-Type: text/plain"}).status, 415);
    // 70000 spaces are no JSON either. The 413 shows that the size is judged before any parsing,
    // which would have given 400.
    EXPECT_EQ(request(r.port, "POST", "/pair", std::string(70000, ' '), {ct}).status, 413);
    auto bad = request(r.port, "POST", "/pair", "{", {ct});
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with("Failed to parse the request body as JSON: ")) << bad.body;
    // Well-formed JSON of the wrong shape: v as text, v as 1.0 where a whole number is needed, v
    // missing, code as a number, code given twice, and a bare string instead of an object.
    for (const char* unfit : {R"({"v":"1","code":"1"})", R"({"v":1.0,"code":"1"})", R"({"code":"1"})",
                              R"({"v":1,"code":1})", R"({"v":1,"code":"1","code":"1"})", R"("x")"}) {
        auto a = request(r.port, "POST", "/pair", unfit, {ct});
        EXPECT_EQ(a.status, 422) << unfit;
        EXPECT_TRUE(a.body.starts_with("Failed to deserialize the JSON body into the target type: ")) << a.body;
    }
    // A media type ending in +json counts as JSON. The code is wrong as well, so the version must
    // be checked before the code.
    auto v2 = request(r.port, "POST", "/pair", R"({"v":2,"code":"1"})", {"Content-Type: application/vnd.x+json"});
    EXPECT_EQ(v2.status, 400);
    EXPECT_EQ(v2.body, R"({"error":"unsupportedVersion","supported":1})");
    // None of the above counted: a wrong code is a plain 403.
    auto wrong = request(r.port, "POST", "/pair", R"({"v":1,"code":"abc"})", {ct});
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.body, R"({"error":"badCode"})");
    // The same request sent again at once gets 429 instead of 403: counted attempts have to keep a
    // distance. That is why the tests pause for 800 ms between them.
    auto quick = request(r.port, "POST", "/pair", R"({"v":1,"code":"abc"})", {ct});
    EXPECT_EQ(quick.status, 429);
    EXPECT_EQ(quick.header("Retry-After"), "1");
    std::this_thread::sleep_for(800ms);
    const std::string code = r.status["pairCode"];
    // The spaces around the code are trimmed before it is compared. No device name is sent, which
    // is where the "Unknown device" in the event below comes from.
    auto ok = request(r.port, "POST", "/pair", json{{"v", 1}, {"code", " " + code + " "}}.dump(), {ct});
    ASSERT_EQ(ok.status, 200) << ok.body;
    const json body = json::parse(ok.body);
    EXPECT_EQ(body["id"], r.status["id"]);
    EXPECT_EQ(body["name"], r.status["name"]);
    const std::string key = body["key"];
    EXPECT_EQ(key.size(), 32u);
    const json paired = r.bridge->event("xt:receiver-paired", 5s);
    EXPECT_EQ(paired["payload"], (json{{"deviceName", "Unknown device"}}));
    // Neither the start nor the refused requests sent a status event, so a single one is enough to
    // wait for: the one from this pairing.
    const auto statuses = wait_events(*r.bridge, "xt:receiver-status", 1);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back()["pairedDevices"][0]["key"], key);
    // Without this pause the reused code could be turned away with 429 for coming too early, which
    // would say nothing about whether it is still valid.
    std::this_thread::sleep_for(800ms);
    // One pairing per code.
    EXPECT_EQ(request(r.port, "POST", "/pair", json{{"v", 1}, {"code", code}}.dump(), {ct}).status, 403);
    // The key is at rest only in sealed form.
    EXPECT_EQ(r.home.read("receiver.json").find(key), std::string::npos);
}

TEST(ReceiverServer, KeyedRoutesAndTheirTables) {
    Running r;
    r.start();
    const std::string key = r.pair("Phone");
    ASSERT_EQ(key.size(), 32u);
    const std::string k = "x-xt-key: " + key;
    std::string upper = key;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each list must fail: no header, an empty key, the key in capitals, the key with extra bytes
    // after it, and a wrong key in front of the right one. The last shows that with several
    // headers the first one decides.
    for (const auto& headers : std::vector<std::vector<std::string>>{
             {}, {"x-xt-key: "}, {"x-xt-key: " + upper}, {"x-xt-key: " + key + "\xc3\xa9"},
             {"x-xt-key: 0123456789abcdef0123456789abcdef", k}}) {
        for (const char* p : {"/pause", "/state", "/logs"}) {
            // Each path gets the method it accepts, or the answer would be 405. The comparison
            // goes through std::string because p is a plain pointer, and == on pointers would
            // compare addresses instead of text.
            auto a = request(r.port, p == std::string("/pause") ? "POST" : "GET", p, "", headers);
            EXPECT_EQ(a.status, 401) << p;
            EXPECT_EQ(a.body, R"({"error":"unauthorized"})");
        }
    }
    // The counterpart to the last list above: with the right key first, a wrong one after it does
    // no harm.
    EXPECT_EQ(request(r.port, "POST", "/pause", "", {k, "x-xt-key: wrong"}).status, 200);
    // The body limit answers before the key check.
    auto big = request(r.port, "POST", "/play", std::string(70000, 'x'));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
    // Without a key the broken body gives 401, with the key 400 in the next request. The key is
    // therefore checked before the body is parsed, and a stranger learns nothing about the body.
    EXPECT_EQ(request(r.port, "POST", "/seek", "{").status, 401);
    auto broken = request(r.port, "POST", "/seek", "{", {k});
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.body, R"({"error":"badRequest"})");
    // A body on /pause is never read, whatever its size.
    EXPECT_EQ(request(r.port, "POST", "/pause", std::string(100000, 'x'), {k}).status, 200);

    // Posts with the key and returns "ok" or the name of the error. The content type is text/plain
    // on purpose: unlike /pair, the keyed routes do not insist on a JSON type.
    const auto code = [&](const std::string& path, const json& body) {
        auto a = request(r.port, "POST", path, body.dump(), {k, "Content-Type: text/plain"});
        return a.status == 200 ? std::string("ok") : json::parse(a.body, nullptr, false).value("error", "?");
    };
    // A request that is valid as it stands. Each case below changes what it needs to, so the
    // expected answer can be traced to that change.
    const json base = {{"v", 1}, {"src", "http://10.0.0.1/live.m3u8"}, {"isLive", false}, {"mime", "application/x-mpegURL"}};
    // merge_patch follows JSON Merge Patch, where a null in the patch removes the member. The case
    // with a null mime therefore sends no mime at all.
    const auto with = [&](const json& patch) {
        json b = base;
        b.merge_patch(patch);
        return b;
    };
    struct PlayCase {
        json body;
        std::string expect;
    } plays[] = {
        {with({{"v", 2}}), "unsupportedVersion"},
        {with({{"v", "1"}}), "badRequest"},
        {with({{"src", "rtsp://h/x"}}), "invalidSrc"},
        {with({{"src", "rtsp://h/x"}, {"isLive", true}}), "ok"},
        {with({{"src", "HTTP://h/x"}}), "ok"},
        {with({{"src", "not a url"}}), "invalidSrc"},
        {with({{"src", std::string(9000, 'a')}}), "srcTooLong"},
        {with({{"src", "http://h/" + std::string(8192 - 9, 'a')}}), "ok"},
        {with({{"mime", ""}}), "missingMime"},
        {with({{"mime", nullptr}}), "missingMime"},
        {with({{"mime", std::string(257, 'm')}}), "mimeTooLong"},
        {with({{"title", std::string(600, 't')}}), "titleTooLong"},
        {with({{"logo", std::string(9000, 'l')}}), "logoTooLong"},
        {with({{"headers", {{"userAgent", std::string(513, 'u')}}}}), "headerTooLong"},
        {with({{"headers", {{"referer", std::string(8193, 'r')}}}}), "headerTooLong"},
        {with({{"drm", {{"licenseKey", std::string(16400, 'k')}}}}), "drmTooLarge"},
    };
    // The failure text is cut to 120 characters because some of these bodies run to thousands.
    for (const auto& c : plays) EXPECT_EQ(code("/play", c.body), c.expect) << c.body.dump().substr(0, 120);

    // Set before the next /play so that /state below can show it again: a new title must not reset
    // the volume.
    EXPECT_EQ(code("/volume", {{"level", 0.3}, {"muted", true}}), "ok");
    // Tries the optional fields with values that need tidying. As checked below, the data: logo
    // and the negative resume time become null, a duration of 0 stays 0, and an empty headers
    // object comes out with both of its fields null.
    const json full = with({{"src", "HTTP://h/x"},
                            {"title", "Film"},
                            {"logo", "data:image/png;base64,AAAA"},
                            {"headers", json::object()},
                            {"resumeSeconds", -5},
                            {"durationSeconds", 0}});
    EXPECT_EQ(code("/play", full), "ok");
    // Three cases of the table were accepted and this request makes four. Waiting for all of them
    // ensures that back() is the last one and not an earlier play.
    const auto plays_seen = wait_events(*r.bridge, "xt:receiver-play", 4);
    ASSERT_FALSE(plays_seen.empty());
    const json d = plays_seen.back()["descriptor"];
    EXPECT_EQ(plays_seen.back()["deviceName"], "Phone");
    EXPECT_EQ(d["src"], "HTTP://h/x");
    EXPECT_TRUE(d["logo"].is_null());
    EXPECT_TRUE(d["resumeSeconds"].is_null());
    EXPECT_EQ(d["durationSeconds"], 0);
    EXPECT_EQ(d["headers"], (json{{"userAgent", nullptr}, {"referer", nullptr}}));
    // Fixes the number of fields in the descriptor. A field added to it has to be counted here
    // too.
    EXPECT_EQ(d.size(), 12u);
    // Compared as text, so the order of the fields and the form 0.0 are fixed as well. The state
    // is "loading" because no playback state has been reported since the play.
    auto state = request(r.port, "GET", "/state", "", {k});
    EXPECT_EQ(state.body,
              R"({"state":"loading","positionSeconds":0.0,"durationSeconds":0.0,"title":"Film","error":null,"volume":0.3,"muted":true})");

    // Limits of the two controls: 0 seconds is allowed and -0.5 is not; level 1 is allowed and
    // 1.01 is not. A missing number gets the error of its own field, while a number sent as text
    // or a missing muted is a plain badRequest.
    struct Simple {
        std::string path;
        json body;
        std::string expect;
    } controls[] = {
        {"/seek", {{"seconds", 0}}, "ok"},         {"/seek", {{"seconds", -0.5}}, "invalidSeconds"},
        {"/seek", {{"seconds", nullptr}}, "invalidSeconds"}, {"/seek", json::object(), "invalidSeconds"},
        {"/seek", {{"seconds", "10"}}, "badRequest"}, {"/volume", {{"level", 1}, {"muted", false}}, "ok"},
        {"/volume", {{"level", 1.01}, {"muted", false}}, "invalidLevel"},
        {"/volume", {{"muted", true}}, "invalidLevel"}, {"/volume", {{"level", 0.5}}, "badRequest"},
    };
    for (const auto& c : controls) EXPECT_EQ(code(c.path, c.body), c.expect) << c.path << c.body.dump();
    // Sets a volume once more right before the stop, so the nulls in the state below come from the
    // stop and not from a volume that was never set.
    EXPECT_EQ(code("/volume", {{"level", 0.4}, {"muted", true}}), "ok");
    EXPECT_EQ(code("/stop", json::object()), "ok");
    EXPECT_EQ(request(r.port, "GET", "/state", "", {k}).body,
              R"({"state":"idle","positionSeconds":0.0,"durationSeconds":null,"title":null,"error":null,"volume":null,"muted":null})");
    // Seven control requests were accepted so far: two pauses, three volumes, one seek and the
    // stop. Waiting for all seven makes back() the stop.
    const auto controls_seen = wait_events(*r.bridge, "xt:receiver-control", 7);
    ASSERT_GE(controls_seen.size(), 4u);
    EXPECT_EQ(controls_seen.back(), (json{{"action", "stop"}, {"deviceName", "Phone"}}));

    // The artwork push.
    json entries = json::array();
    // Of the 55 entries the first ten are dropped, since the kind has to be "vod" in lower case.
    // That leaves 45, of which 40 are taken. Entries 11 and 12 carry one odd value each, a poster
    // that is not http and an unknown tier.
    for (int i = 0; i < 55; ++i)
        entries.push_back({{"kind", i < 10 ? "VOD" : "vod"},
                           {"id", " id" + std::to_string(i) + " "},
                           {"title", "T"},
                           {"posterUrl", i == 11 ? "ftp://x/p.jpg" : "http://x/p.jpg"},
                           {"backdropUrl", i == 11 ? json("http://x/b.jpg") : json()},
                           {"tier", i == 12 ? "Recent" : "recent"}});
    auto amb = request(r.port, "POST", "/ambient", json{{"v", 1}, {"entries", entries}}.dump(), {k});
    EXPECT_EQ(amb.body, R"({"accepted":40,"ok":true})");
    const auto ambient = wait_events(*r.bridge, "xt:receiver-ambient", 1);
    ASSERT_FALSE(ambient.empty());
    const json ev = ambient.back();
    ASSERT_EQ(ev["entries"].size(), 40u);
    // The ten dropped entries shift the indexes: index 0 is entry 10, with the spaces around its
    // id trimmed, index 1 is entry 11 and index 2 is entry 12.
    EXPECT_EQ(ev["entries"][0]["id"], "id10");
    // A poster address that cannot be used is blanked and the entry stays. In the same way the
    // unknown tier of the next one becomes "catalog" instead of costing the entry its place.
    EXPECT_TRUE(ev["entries"][1]["posterUrl"].is_null());
    EXPECT_EQ(ev["entries"][2]["tier"], "catalog");
    EXPECT_EQ(request(r.port, "POST", "/ambient", R"({"v":2,"entries":[]})", {k}).body,
              R"({"error":"unsupportedVersion","supported":1})");
}

namespace {

// Opens /events with raw upgrade headers; the status line and headers of the answer.
std::string upgrade_answer(std::uint16_t port, const std::string& target, const std::vector<std::string>& headers) {
    auto s = connect_to(port);
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port);
    for (const auto& h : headers) req += "\r\n" + h;
    req += "\r\n\r\n";
    rasio::write(s, rasio::buffer(req));
    rbeast::flat_buffer buf;
    rhttp::response_parser<rhttp::string_body> p;
    rbeast::error_code ec;
    // Only the head is read. After an accepted upgrade the connection stays open for frames, so
    // waiting for the end of a body would be wrong here.
    rhttp::read_header(s, buf, p, ec);
    // The status number comes back as text, such as "401". An empty string means that no complete
    // head could be read.
    return ec ? std::string() : std::to_string(p.get().result_int());
}

std::unique_ptr<WebSocket> open_events(std::uint16_t port, const std::string& key) {
    auto ws = std::make_unique<WebSocket>(connect_to(port));
    // The key goes into the query as it is, so a caller can add parameters by passing something
    // like "bad&key=...". A refused handshake throws, so a socket that is returned is open.
    ws->handshake("127.0.0.1:" + std::to_string(port), "/events?key=" + key);
    return ws;
}

// Waits without a time limit and throws if the socket is closed. Call it only when a message is
// due, and read err codes directly where a close is expected.
std::string next_text(WebSocket& ws) {
    rbeast::flat_buffer b;
    ws.read(b);
    return rbeast::buffers_to_string(b.data());
}

}  // namespace

TEST(ReceiverServer, EventSocketFeedRevocationAndStop) {
    Running r;
    r.start();
    const std::string key = r.pair("Phone");
    const std::string other = r.pair("Tablet");
    // The version header has to stay last: the copy for the wrong version below replaces the
    // element at index 3.
    const std::vector<std::string> up = {"Connection: Upgrade", "Upgrade: websocket",
                                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"};
    // The key is valid and only the upgrade headers are missing, so this is a 400 for the form of
    // the request and not a 401.
    EXPECT_EQ(upgrade_answer(r.port, "/events?key=" + key, {}), "400");
    EXPECT_EQ(upgrade_answer(r.port, "/events", up), "401");
    EXPECT_EQ(upgrade_answer(r.port, "/events?key=", up), "401");
    // With two key parameters the last one counts, here the bad one. This is the reverse of the
    // x-xt-key header, where the first counts; the "bad&key=" socket opened below shows the
    // accepted side.
    EXPECT_EQ(upgrade_answer(r.port, "/events?key=" + key + "&key=bad", up), "401");
    auto v8 = up;
    v8[3] = "Sec-WebSocket-Version: 8";
    EXPECT_EQ(upgrade_answer(r.port, "/events?key=" + key, v8), "400");

    // Reported before the socket is open. The line still reaches it as the second message, so the
    // server keeps log lines for sockets that join later.
    r.bridge->call("receiver_log_lines", {{"lines", {"page line"}}});
    auto ws = open_events(r.port, "bad&key=" + key);
    const std::string greeting = next_text(*ws);
    // A new socket is greeted with the same text that GET /state returns, so a client can treat
    // both alike.
    EXPECT_EQ(greeting, request(r.port, "GET", "/state", "", {"x-xt-key: " + key}).body);
    EXPECT_EQ(next_text(*ws), R"({"kind":"log","lines":["page line"]})");
    // Peer frames are read and dropped; the socket stays.
    ws->text(true);
    ws->write(rasio::buffer(std::string("hello")));
    ws->ping({});
    // The hello and the ping sent just before must cause neither a close nor a text message. The
    // next text on the socket is then this report.
    ASSERT_TRUE(r.bridge->call("receiver_report_state", {{"payload", {{"state", "playing"}, {"positionSeconds", 3.5}}}})["ok"].is_null());
    const std::string pushed = next_text(*ws);
    EXPECT_EQ(pushed, request(r.port, "GET", "/state", "", {"x-xt-key: " + key}).body);
    EXPECT_NE(pushed.find(R"("state":"playing","positionSeconds":3.5)"), std::string::npos) << pushed;

    // Revoked: the next publication gives a Close instead of the message.
    ASSERT_TRUE(r.bridge->call("receiver_revoke_device", {{"key", key}})["ok"].is_null());
    auto ws2 = open_events(r.port, other);
    // Two messages wait on a new socket, the state and the kept log line. Both are taken off here
    // so that the next read gives the report made below.
    next_text(*ws2);
    next_text(*ws2);
    r.bridge->call("receiver_report_state", {{"payload", {{"state", "paused"}}}});
    rbeast::flat_buffer b;
    rbeast::error_code ec;
    ws->read(b, ec);
    // This error stands for a WebSocket close carried out properly. A connection that was simply
    // cut would give a different one.
    EXPECT_EQ(ec, rbeast::websocket::error::closed);
    EXPECT_NE(next_text(*ws2).find("paused"), std::string::npos);

    // Stop: a raw Close frame without status code, then a restart gets 47815 again.
    auto raw = connect_to(r.port);
    {
        // The upgrade is written by hand on a plain socket because a WebSocket object would handle
        // the Close frame itself and hide the bytes that are checked at the end.
        std::string req = "GET /events?key=" + other + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port);
        for (const auto& h : up) req += "\r\n" + h;
        req += "\r\n\r\n";
        rasio::write(raw, rasio::buffer(req));
    }
    std::string got;
    std::array<char, 4096> chunk{};
    while (got.find("\r\n\r\n") == std::string::npos) got.append(chunk.data(), raw.read_some(rasio::buffer(chunk)));
    // A read may bring in the start of the first frames along with the head. Only the head and its
    // 4-byte blank-line mark are cut off; what follows is kept.
    got.erase(0, got.find("\r\n\r\n") + 4);
    // The greeting (one state frame, one log frame) may already be here.
    const auto frames_len = [](const std::string& g) {
        // Walks over the complete frames from the start of the buffer and returns the bytes they
        // take up and how many there are.
        std::size_t at = 0;
        int n = 0;
        while (at + 2 <= g.size()) {
            // The low seven bits of the second byte hold the length. The value 126 means that the
            // next two bytes hold it, high byte first: 0x01 0x2c is 1 * 256 + 44 = 300, and with
            // its 4 header bytes that frame takes 304.
            std::size_t len = static_cast<unsigned char>(g[at + 1]) & 0x7f, hdr = 2;
            if (len == 126) {
                if (at + 4 > g.size()) break;
                len = (static_cast<unsigned char>(g[at + 2]) << 8) | static_cast<unsigned char>(g[at + 3]);
                hdr = 4;
            }
            // A frame that has not fully arrived is not counted, so the loop below keeps reading
            // until both greeting frames are whole.
            if (at + hdr + len > g.size()) break;
            at += hdr + len;
            ++n;
        }
        return std::pair{at, n};
    };
    while (frames_len(got).second < 2) got.append(chunk.data(), raw.read_some(rasio::buffer(chunk)));
    // With the greeting gone, the next bytes in the buffer are the ones the stop produces, and the
    // check for the Close frame can look at position 0.
    got.erase(0, frames_len(got).first);
    // A connection kept alive from before the stop gets no answer after it.
    auto kept = connect_to(r.port);
    const std::string state_req =
        "GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port) + "\r\nx-xt-key: " + other + "\r\n\r\n";
    // The first answer is read to its last byte before the stop. Anything that looks like an
    // answer afterwards then belongs to the second request.
    rasio::write(kept, rasio::buffer(state_req));
    std::string first;
    while (first.find("\r\n\r\n") == std::string::npos) first.append(chunk.data(), kept.read_some(rasio::buffer(chunk)));
    ASSERT_EQ(first.substr(0, 12), "HTTP/1.1 200") << first;
    {
        // Header names may come in any case, so the search runs on a lower-case copy. Lowering
        // keeps the positions, so the offset found also holds in the original text.
        std::string lower = first;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto at = lower.find("content-length:");
        ASSERT_NE(at, std::string::npos);
        // "content-length:" has 15 characters. stoul skips the space after it and stops at the end
        // of the line.
        const std::size_t length = std::stoul(first.substr(at + 15));
        const std::size_t body_at = first.find("\r\n\r\n") + 4;
        while (first.size() < body_at + length) first.append(chunk.data(), kept.read_some(rasio::buffer(chunk)));
    }

    // Two pairings and one revocation make three status events. The total is noted so that the
    // event from the stop can be waited for as one more.
    const std::size_t statuses_before = wait_events(*r.bridge, "xt:receiver-status", 3).size();
    EXPECT_TRUE(r.bridge->call("receiver_stop", json::object())["ok"].is_null());
    {
        rbeast::error_code wec, lec;
        // The server may have closed the connection already, so the write is allowed to fail and
        // its error is not checked. What matters is that no answer comes back.
        rasio::write(kept, rasio::buffer(state_req), wec);
        std::string late;
        while (!lec) late.append(chunk.data(), kept.read_some(rasio::buffer(chunk), lec));
        EXPECT_EQ(late.find("HTTP/1.1"), std::string::npos) << late;
    }
    rbeast::error_code rec;
    while (got.size() < 2 && !rec) got.append(chunk.data(), raw.read_some(rasio::buffer(chunk), rec));
    // 0x88 marks a final frame of the close type and 0x00 a length of zero. The explicit length of
    // 2 is needed because a plain literal would end at the zero byte.
    EXPECT_EQ(got.substr(0, 2), std::string("\x88\x00", 2));
    const auto after_stop = wait_events(*r.bridge, "xt:receiver-status", statuses_before + 1);
    ASSERT_FALSE(after_stop.empty());
    const json stopped = after_stop.back();
    EXPECT_EQ(stopped["enabled"], false);
    EXPECT_TRUE(stopped["port"].is_null());
    EXPECT_TRUE(stopped["pairCode"].is_null());
    // The phone was revoked and the tablet remains: stopping the server does not touch the
    // pairings.
    EXPECT_EQ(stopped["pairedDevices"].size(), 1u);
    // Nothing listens on the port any more, so connecting has to fail at once and not reach a
    // half-stopped server.
    EXPECT_THROW(connect_to(r.port), boost::system::system_error);
    r.start();
    EXPECT_EQ(r.port, 47815);
}

TEST(ReceiverServer, PortsStoreAcrossRestartsAndLogs) {
    Running r;
    // Another program on 47815: the receiver takes 47816.
    auto taken = listen_on(47815);
    r.start();
    EXPECT_EQ(r.port, 47816);
    const std::string key = r.pair("Phone");
    const std::string id = r.status["id"];
    // The bridge is finished and then released. Only an empty pointer makes a later start() launch
    // a new process.
    r.bridge->finish();
    r.bridge.reset();
    const std::string text = r.home.read("receiver.json");
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    struct stat st{};
    ASSERT_EQ(::stat((r.home.app_data() / "receiver.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // All five taken: the last attempt's error, and the data loaded all the same.
    std::vector<rasio::ip::tcp::acceptor> more;
    // Together with the socket still held on 47815 this covers 47815 to 47819, the five ports
    // tried.
    for (int p = 47816; p <= 47819; ++p) more.push_back(listen_on(static_cast<std::uint16_t>(p)));
    // Made by hand, because start() would report the refused start as a test failure. The later
    // start() then goes on with this same bridge.
    r.bridge = std::make_unique<BridgeSession>(r.home.env());
    const json failed = r.bridge->call("receiver_start", json::object());
    EXPECT_EQ(failed["err"], "OTHER:failed to start receiver server: Address already in use") << failed;
    const json loaded = r.bridge->call("receiver_status", json::object())["ok"];
    EXPECT_EQ(loaded["enabled"], false);
    EXPECT_EQ(loaded["id"], id);
    // The key comes back readable in a new process although the file holds only its sealed form,
    // so the seal outlived the first run.
    EXPECT_EQ(loaded["pairedDevices"][0]["key"], key);
    EXPECT_TRUE(loaded["pairCode"].is_string());
    // Frees four of the ports, and closing the first socket frees the fifth. The same bridge can
    // then start after its failed attempt, on the first port again.
    more.clear();
    taken.close();
    r.start();
    EXPECT_EQ(r.port, 47815);
    EXPECT_EQ(r.status["id"], id);
    // /logs serves the newest log file's tail, redacted as the logger wrote it.
    std::filesystem::create_directories(r.home.app_data() / "logs");
    std::ofstream(r.home.app_data() / "logs" / "app-2026-12-15.log") << "first\nsecond\n";
    auto logs = request(r.port, "GET", "/logs", "", {"x-xt-key: " + key});
    EXPECT_EQ(logs.status, 200);
    EXPECT_EQ(logs.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(logs.body.find("second\n"), std::string::npos) << logs.body;
}

// Two bridges share one network: tv is the receiver to be found, and phone, with a home of its
// own, does the looking. Phone never starts a server, so what it finds can only be tv.
TEST(ReceiverDiscovery, KnownHostsLoopbackAndTheSweepGate) {
    // The "other device" of this namespace: 10.200.0.1/24 on its loopback.
    ASSERT_EQ(std::system("ip addr add 10.200.0.1/24 dev lo"), 0);
    Running tv;
    tv.start({{"name", "TV"}});
    Home phone_home;
    BridgeSession phone(phone_home.env());
    const auto discover = [&](const json& args) {
        // Given up to 30 s because a sweep has to try a whole /24 of addresses before it can
        // answer.
        const json a = phone.answer(phone.send("receiver_discover", args), 30s);
        EXPECT_TRUE(a.contains("ok")) << a;
        return a.value("ok", json::array());
    };
    // Four spellings of known hosts: a name with a port, an address with an empty port, an address
    // padded with spaces, and loopback. Just the padded one leads to a result, which shows the
    // trimming, and loopback does not appear among its hosts.
    const json found = discover({{"knownHosts", {"tv.local:47815", "10.0.0.5:", " 10.200.0.1 ", "127.0.0.1"}}});
    ASSERT_EQ(found.size(), 1u) << found;
    EXPECT_EQ(found[0], (json{{"name", "TV"}, {"host", "10.200.0.1"}, {"port", 47815}, {"id", tv.status["id"]},
                              {"hosts", {"10.200.0.1"}}}));
    // Loopback only: the hit is dropped, and the first empty result of the process sweeps.
    const json swept = discover({{"knownHosts", {"127.0.0.1"}}, {"timeoutMs", 0}});
    ASSERT_EQ(swept.size(), 1u) << swept;
    // The address behind a sweep result may be any of the /24, so the device is recognised by its
    // id.
    EXPECT_EQ(swept[0]["id"], tv.status["id"]);
    // Every address of the /24 answers; under load some of the probes time out, so
    // the sweep shows only by finding more addresses than the one known host.
    EXPECT_GE(swept[0]["hosts"].size(), 10u);
    // Within the minute the sweep is refused; forced, it runs.
    EXPECT_EQ(discover(json::object()), json::array());
    EXPECT_EQ(discover({{"forceSweep", true}}).size(), 1u);
    // The address belongs to the network namespace and not to any object of this test, so nothing
    // would remove it by itself and later tests would find it there.
    std::system("ip addr del 10.200.0.1/24 dev lo");
}

namespace {

// The bridge inside its own dbus-run-session with an unlocked gnome-keyring, so
// the credential store is the Secret Service.
std::vector<std::string> keyring_session() {
    // The bridge's own command follows these words and becomes $0 of the shell, which exec then
    // replaces with the bridge. The daemon's output is thrown away so that it cannot mix with the
    // bridge's answers, and && keeps the bridge from starting if the unlocking fails.
    return {"dbus-run-session", "--", "sh", "-c",
            "printf %s \"$TOLVA_TEST_KEYRING_PW\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
            "&& exec \"$0\""};
}

// Whether any file under the folder holds the text.
bool any_file_contains(const std::filesystem::path& root, const std::string& needle) {
    // A root folder that does not exist makes the iterator throw, so a false result cannot come
    // from a mistyped path. Sub-folders are searched too.
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}).find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(ReceiverServer, KeyringHoldsTheSealAcrossRestarts) {
    Running r;
    auto env = r.home.env();
    // The password is handed over in the environment, where the shell line of keyring_session()
    // picks it up, and must be the same in both sessions to open the same keyring.
    env["TOLVA_TEST_KEYRING_PW"] = "test-password";
    env["XDG_RUNTIME_DIR"] = r.home.root.string();
    // Replaces the path without a bus that Home::env() sets. dbus-run-session then gives the
    // programs it runs the address of the bus it has started.
    env["DBUS_SESSION_BUS_ADDRESS"] = "";
    // Put in place before start(), which keeps an existing bridge. Otherwise start() would launch
    // one without the keyring.
    r.bridge = std::make_unique<BridgeSession>(env, std::vector<std::string>{}, keyring_session());
    r.start();
    const std::string key = r.pair("Phone");
    const std::string id = r.status["id"];
    ASSERT_EQ(key.size(), 32u);
    r.bridge->call("receiver_stop", json::object());
    r.bridge->finish();
    // The keyring daemon kept the seal's key; no file of the program holds the device key.
    EXPECT_TRUE(std::filesystem::exists(r.home.root / "data" / "keyrings"));
    // This is the file the credential store falls back to when there is no Secret Service. Its
    // absence shows that the keyring was really used.
    EXPECT_FALSE(std::filesystem::exists(r.home.app_data() / ".credentials.json"));
    EXPECT_FALSE(any_file_contains(r.home.app_data(), key));
    // A new session on the same keyring opens the store: same id, same device.
    r.bridge = std::make_unique<BridgeSession>(env, std::vector<std::string>{}, keyring_session());
    // The key matches no device. The call makes the bridge load its stored list and report it in
    // an event, without the server being started.
    const json revoke = r.bridge->call("receiver_revoke_device", {{"key", "not-a-key"}});
    EXPECT_TRUE(revoke["ok"].is_null()) << revoke;
    const json ev = r.bridge->event("xt:receiver-status", 10s);
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["payload"]["id"], id);
    ASSERT_EQ(ev["payload"]["pairedDevices"].size(), 1u);
    // The device key is read back in full, which takes the seal's key from the keyring of the
    // earlier session.
    EXPECT_EQ(ev["payload"]["pairedDevices"][0]["key"], key);
}

// ---- what peers can hold ----------------------------------------------------------

TEST(ReceiverServer, OneAddressCannotKeepTheOthersOut) {
    Running r;
    r.start();
    // Forty sockets from one address that send one byte and connect again as soon as they are dropped.
    std::atomic<bool> stop{false};
    // Written by the forty threads while the test thread reads them, hence atomic.
    std::atomic<int> made{0}, busy{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 40; ++i)
        flood.emplace_back([&] {
            while (!stop) {
                // A new connection for each round, closed at the end of it, so every thread
                // connects again as soon as it was dropped.
                RawConnection c("127.0.0.2", r.port);
                // One byte starts a request head that is never finished, so the connection counts
                // as more than a silent one. If the send fails, the round is not counted and the
                // thread tries again.
                if (!c.send("G")) continue;
                ++made;
                // What the server says is collected in slices of 200 ms, so that a thread notices
                // the stop flag soon even when its connection is left open.
                std::string got;
                while (!stop && !c.closed) got += c.read_to_end(200ms);
                if (is_busy_answer(got)) ++busy;
            }
        });
    // The measuring begins only when forty connections have sent their byte, so that the other
    // address really meets the flood.
    wait_until([&] { return made >= 40; }, scaled(5s));
    // Another address is answered throughout. Told "busy" (on a loaded machine the server may not
    // have seen its own last connections close yet), it comes back after the answer's Retry-After,
    // as a device does; the flood keeps going meanwhile, so a server it shuts out still fails here.
    int answered = 0;
    for (int i = 0; i < 25; ++i) {
        // Each of the 25 requests has its own time budget, so one that has to wait does not eat
        // into the next.
        const auto until = std::chrono::steady_clock::now() + scaled(5s);
        for (;;) {
            const int status = timed_exchange(r.port, get_head(r.port, "/info"), scaled(3s), "127.0.0.3").status;
            if (status == 200) ++answered;
            // Any answer but 503 ends the attempts, good or bad. So does a budget that another
            // second of waiting would overrun. Each request can thus add at most one to answered.
            if (status != 503 || std::chrono::steady_clock::now() + 1s > until) break;
            std::this_thread::sleep_for(1s);
        }
    }
    // The flag has to be set before the joins, since the threads loop until they see it. The
    // checks come after the joins, when no thread is running any more.
    stop = true;
    for (auto& t : flood) t.join();
    EXPECT_EQ(answered, 25);
    // The flood's dropped connections were told to come back later, not reset.
    EXPECT_GT(busy.load(), 0);
}

TEST(ReceiverServer, IdleConnectionsAreToldBusyOrDroppedAtTheFirstByteWait) {
    Running r;
    r.start();
    // One deadline for all 200 connections, taken before the first is opened. Reading them one
    // after the other therefore cannot stretch the test beyond it.
    const auto deadline = std::chrono::steady_clock::now() + scaled(8s);
    std::vector<RawConnection> idle;
    for (int i = 0; i < 200; ++i) idle.emplace_back("127.0.0.4", r.port);
    // Another device is answered while they wait.
    EXPECT_EQ(timed_exchange(r.port, get_head(r.port, "/info"), scaled(3s), "127.0.0.5").status, 200);
    int busy = 0, dropped = 0;
    for (auto& c : idle) {
        ASSERT_TRUE(c.connected());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Past the deadline the remaining time is negative and is raised to 0, so the last
        // connections are still looked at but no longer waited for.
        const std::string got = c.read_to_end(std::max(left, 0ms));
        if (is_busy_answer(got)) ++busy;
        else if (c.closed && got.empty()) ++dropped;
    }
    // A handful were let in and dropped for sending nothing, well before a
    // head's 10 s; all the others were answered "busy" at once.
    EXPECT_GE(busy, 150);
    // A connection that is still open at the deadline counts in neither group, so the sum proves
    // that all 200 were ended one way or the other.
    EXPECT_EQ(busy + dropped, 200);
}

TEST(ReceiverServer, PairedDevicesKeepSlotsWhenOthersFillTheRest) {
    Running r;
    // Connections that never send a byte stay for as long as the test runs.
    r.env["TOLVA_RECEIVER_TEST_LIMITS"] = "firstbyte=600000";
    r.start();
    // Paired from an address of its own, the one that comes back at the end: the slots kept free
    // are for addresses with a paired device.
    const std::string key = r.pair("Phone", "127.0.0.9");
    ASSERT_EQ(key.size(), 32u);
    // Six addresses with four unfinished heads each fill every slot open to any address.
    std::vector<RawConnection> held;
    for (int a = 1; a <= 6; ++a)
        for (int i = 0; i < 4; ++i) held.emplace_back("127.0.1." + std::to_string(a), r.port);
    const auto busy = timed_exchange(r.port, get_head(r.port, "/info"), scaled(3s), "127.0.1.7");
    // This address holds no connection itself, so it is turned away because the shared slots are
    // full and not for a limit of its own.
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("Retry-After"), "1");
    EXPECT_EQ(busy.body, R"({"error":"busy"})");
    // A fifth unfinished head from one of them is refused the same way.
    RawConnection fifth("127.0.1.1", r.port);
    // The answer comes although this connection has not sent a byte, so the refusal does not wait
    // for a request.
    EXPECT_TRUE(is_busy_answer(fifth.read_to_end(scaled(3s))));
    // The paired device's address still gets in.
    const auto state = timed_exchange(r.port, get_head(r.port, "/state", {"x-xt-key: " + key}), scaled(3s), "127.0.0.9");
    // The slots are as full as when the unpaired address got its 503, so the difference lies in
    // the address the device was paired from.
    EXPECT_EQ(state.status, 200);
}

namespace {

// Gives a complete and valid upgrade request as text. When it is refused, the reason is not a
// missing header.
std::string upgrade_head(std::uint16_t port, const std::string& key) {
    return get_head(port, "/events?key=" + key,
                    {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                     "Sec-WebSocket-Version: 13"});
}

}  // namespace

TEST(ReceiverServer, EventSocketsAreCappedPerKeyAndInAll) {
    Running r;
    // With 128 descriptors the peers' quarter is 32, ten of them for event sockets.
    r.prefix = {"sh", "-c", "ulimit -n 128 && exec \"$0\""};
    r.start();
    // Three devices are needed to reach ten sockets: with four allowed per key, two keys get to
    // eight at most.
    const std::string a = r.pair("Phone"), b = r.pair("Tablet"), c = r.pair("Laptop");
    rasio::io_context io;
    const auto open = [&](const std::string& key) {
        auto ws = std::make_unique<EventsClient>(io);
        // A socket counts as open only when its greeting has arrived too. If either step fails,
        // the caller gets an empty pointer.
        if (!ws->open(r.port, "/events?key=" + key, scaled(5s)) || !ws->next(scaled(5s))) ws.reset();
        return ws;
    };
    // One key opening 300 sockets: each one past four closes the key's oldest with a Close frame.
    std::deque<std::unique_ptr<EventsClient>> open_now;
    // The deque mirrors the sockets the server keeps for this key, oldest in front. At i = 4 the
    // fifth one opens, so socket 0 has to be closed, and four remain after each round.
    for (int i = 0; i < 300; ++i) {
        auto ws = open(a);
        ASSERT_TRUE(ws) << "socket " << i;
        open_now.push_back(std::move(ws));
        if (open_now.size() > 4) {
            auto& oldest = *open_now.front();
            // No message is due on the oldest socket, so a read that ends without text means it
            // was closed. The error in the next check tells a proper close from a cut connection.
            EXPECT_FALSE(oldest.next(scaled(5s)));
            EXPECT_EQ(oldest.error, rbeast::websocket::error::closed) << "socket " << i - 4;
            open_now.pop_front();
        }
    }
    // A closed socket gives its place back once its task has ended: a new one may wait for that.
    const auto open_in_time = [&](const std::string& key) {
        std::unique_ptr<EventsClient> ws;
        // Opening is tried again inside the condition, and the assignment there keeps the socket
        // that finally succeeded.
        wait_until([&] { return (ws = open(key)) != nullptr; }, scaled(5s));
        return ws;
    };
    // Four sockets of the first device are still open. Four of the second and two of the third
    // bring the total to ten.
    for (const auto* key : {&b, &b, &b, &b, &c, &c}) {
        auto ws = open_in_time(*key);
        ASSERT_TRUE(ws);
        open_now.push_back(std::move(ws));
    }
    // Ten in all: the next one is refused before any upgrade.
    const auto refused = timed_exchange(r.port, upgrade_head(r.port, c), scaled(3s));
    // The third device has just two sockets, below the four allowed per key, so this refusal comes
    // from the limit over all keys.
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "1");
    // The program's own files still open: the store saves a new device, /info answers.
    EXPECT_EQ(timed_exchange(r.port, get_head(r.port, "/info"), scaled(3s)).status, 200);
    EXPECT_EQ(r.pair("Desk").size(), 32u);
    // Device names are stored readable and only the keys are sealed, so a name can be looked for
    // in the file.
    EXPECT_NE(r.home.read("receiver.json").find("Desk"), std::string::npos);
    // The sockets still open are fed.
    ASSERT_TRUE(r.bridge->call("receiver_report_state", {{"payload", {{"state", "paused"}}}})["ok"].is_null());
    // All ten are read, so the report has to reach every socket that survived the closing above,
    // and the refused eleventh must not have cost one of them its place.
    for (auto& ws : open_now) {
        const auto text = ws->next(scaled(5s));
        ASSERT_TRUE(text) << ws->error.message();
        EXPECT_NE(text->find("paused"), std::string::npos);
    }
}

namespace {

// Every log file of the program in that home, concatenated.
std::string log_text(const Home& home) {
    std::string all;
    std::error_code ec;
    // With the error code a missing folder gives an empty text instead of throwing. Check that
    // something is found in the text before trusting that something else is not.
    for (auto& e : std::filesystem::directory_iterator(home.app_data() / "logs", ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

}  // namespace

// Runs the bridge three times on one home: with its seal, without it, and with it back again. The
// stored device must come through the middle run unchanged.
TEST(ReceiverServer, DevicesSealedUnderASealThatCannotBeReadStayStored) {
    Running r;
    r.start();
    const std::string a = r.pair("Phone");
    ASSERT_EQ(a.size(), 32u);
    r.bridge->finish();
    r.bridge.reset();
    // Kept as the reference for the comparison after the run without a seal.
    const std::string with_a = r.home.read("receiver.json");
    const auto seal = r.home.app_data() / ".credentials.json";
    // Outside the program's own folder, so that the bridge cannot come across the seal while it is
    // set aside.
    const auto aside = r.home.root / "credentials-aside.json";
    ASSERT_TRUE(std::filesystem::exists(seal));
    // A run whose credential store gives no seal (a keyring that answers late):
    // the device cannot be opened, and a pairing is refused rather than sealed
    // under a new seal that would lose it.
    std::filesystem::rename(seal, aside);
    r.start();
    // The device is not shown because its key cannot be opened. That it is still stored is shown
    // by the comparison of the file below.
    EXPECT_EQ(r.status["pairedDevices"], json::array());
    // Takes the code now being shown, so that the refusal below cannot be one for a wrong code.
    const json shown = r.bridge->call("receiver_status", json::object())["ok"];
    const auto refused = request(r.port, "POST", "/pair",
                                 json{{"v", 1}, {"code", shown["pairCode"]}, {"deviceName", "Tablet"}}.dump(),
                                 {"Content-Type: application/json"});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"storeUnavailable"})");
    r.bridge->finish();
    r.bridge.reset();
    // The same text as before: neither the start nor the refused pairing wrote the file anew and
    // lost the device it could not open.
    EXPECT_EQ(r.home.read("receiver.json"), with_a);
    // No new seal was made either. It would have taken the place the old one returns to.
    EXPECT_FALSE(std::filesystem::exists(seal));
    const std::string logs = log_text(r.home);
    EXPECT_NE(logs.find("[receiver] pairing refused"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(a), std::string::npos);
    // The seal is back: the first device is there, and a second one pairs beside it.
    std::filesystem::rename(aside, seal);
    r.start();
    ASSERT_EQ(r.status["pairedDevices"].size(), 1u) << r.status;
    EXPECT_EQ(r.status["pairedDevices"][0]["key"], a);
    const std::string b = r.pair("Tablet");
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(request(r.port, "GET", "/state", "", {"x-xt-key: " + a}).status, 200);
    // A third run on the restored seal shows that both devices were sealed so that one later
    // process can open them together, and that they keep the order in which they paired.
    r.bridge->finish();
    r.bridge.reset();
    r.start();
    ASSERT_EQ(r.status["pairedDevices"].size(), 2u) << r.status;
    EXPECT_EQ(r.status["pairedDevices"][0]["key"], a);
    EXPECT_EQ(r.status["pairedDevices"][1]["key"], b);
}

TEST(ReceiverServer, GuessingLocksTheGuessingAddressAndRenewsTheCode) {
    Running r;
    // The lock time is stretched with the test time scale, as a slow machine might otherwise let
    // it run out between two requests. It is passed on in milliseconds.
    const auto base = scaled(2000ms);
    r.env["TOLVA_RECEIVER_TEST_LIMITS"] = "lockbase=" + std::to_string(base.count());
    r.start();
    const auto attempt = [&](const std::string& code, const std::string& source) {
        auto a = request(r.port, "POST", "/pair", json{{"v", 1}, {"code", code}}.dump(),
                         {"Content-Type: application/json"}, source);
        std::this_thread::sleep_for(800ms);  // the next counted attempt may follow
        return a;
    };
    const std::string first = r.status["pairCode"];
    // All five wrong codes still get the ordinary 403. The lock set by the fifth shows only with
    // the next attempt from that address.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(attempt("abc", "127.0.0.2").status, 403) << i;
    // The lock renewed the code, and the page heard of it.
    const std::string renewed = r.bridge->call("receiver_status", json::object())["ok"]["pairCode"];
    EXPECT_NE(renewed, first);
    const auto statuses = wait_events(*r.bridge, "xt:receiver-status", 1);
    ASSERT_FALSE(statuses.empty());
    // The event has to carry the same new code that the status call gave, or the page would go on
    // showing one that no longer works.
    EXPECT_EQ(statuses.back()["pairCode"], renewed);
    // The guessing address is locked out, even with the right code...
    const auto locked = attempt(renewed, "127.0.0.2");
    EXPECT_EQ(locked.status, 429);
    // The leading "0" makes a missing header read as 0 instead of throwing. Retry-After is in
    // seconds and the base in milliseconds: "2" becomes 2000, which must not exceed the first
    // lock's length.
    EXPECT_LE(std::stoll("0" + locked.header("Retry-After")) * 1000, base.count());
    // ...while the user's own device pairs with the code on screen.
    EXPECT_EQ(attempt(renewed, "127.0.0.3").status, 200);
    // Once that lock has run out, five more wrong codes lock the address twice as long.
    ASSERT_TRUE(wait_until([&] { return attempt("abc", "127.0.0.2").status == 403; }, scaled(10s), 0ms));
    // Starts at 2 because the 403 that ended the wait above was already the first wrong code of
    // this round.
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(attempt("abc", "127.0.0.2").status, 403) << i;
    const auto again = attempt("abc", "127.0.0.2");
    EXPECT_EQ(again.status, 429);
    // More time left than the first lock lasted in all can only come from a longer one. With a
    // base of 2000 ms the answer has to be over 2 seconds, although 800 ms have gone by.
    EXPECT_GT(std::stoll("0" + again.header("Retry-After")) * 1000, base.count());
}

// Sends heads byte for byte as written, and each has to get a status, not just a closed
// connection.
TEST(ReceiverServer, MalformedHeadsAndHostsAreAnswered) {
    Running r;
    r.start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(r.port) + "\r\n";
    const auto with_host = [](const std::string& h) { return "GET /info HTTP/1.1\r\nHost: " + h + "\r\n\r\n"; };
    // A Content-Length given twice or as a list is refused even when the values agree. For hosts,
    // a port from 1 to 65535 is accepted without having to be the one listened on. A .local name
    // needs labels of 1 to 63 characters without a hyphen at either end; capitals and a final dot
    // are allowed.
    const struct {
        std::string what, raw;
        int status;
    } cases[] = {
        {"Content-Length twice", "POST /pause HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nxx", 400},
        {"Content-Length twice, differing", "POST /pause HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nxxx", 400},
        {"Content-Length as a list", "POST /pause HTTP/1.1\r\n" + host + "Content-Length: 2, 2\r\n\r\nxx", 400},
        {"a head over 16 KiB", "GET /info HTTP/1.1\r\n" + host + "X-Pad: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"port 65535", with_host("127.0.0.1:65535"), 200},
        {"port 65536", with_host("127.0.0.1:65536"), 403},
        {"port 99999", with_host("127.0.0.1:99999"), 403},
        {"port 0", with_host("127.0.0.1:0"), 403},
        {"an mDNS name", with_host("tv.local"), 200},
        {"an mDNS name with its dot and a port", with_host("Living-Room.local.:47815"), 200},
        {"a label of 63", with_host(std::string(63, 'a') + ".local"), 200},
        {"a label of 64", with_host(std::string(64, 'a') + ".local"), 403},
        {"an empty label", with_host("tv..local"), 403},
        {"no label before local", with_host(".local"), 403},
        {"a label starting with a hyphen", with_host("-tv.local"), 403},
        {"a label ending with a hyphen", with_host("tv-.local"), 403},
        {"an underscore", with_host("tv_room.local"), 403},
    };
    // The first head that fails does not end the loop, and the label names it in the message, so
    // one run shows all the cases that went wrong.
    for (const auto& c : cases) EXPECT_EQ(timed_exchange(r.port, c.raw, scaled(3s)).status, c.status) << c.what;
}
