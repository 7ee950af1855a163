// The HTTP plugin against a real server on 127.0.0.1.
#include "bridge_client.hpp"
#include "http_server.hpp"

#include <gtest/gtest.h>
#include "../support/test_time.hpp"

#include <zlib.h>

#include <fstream>
#include <thread>

using namespace plugins_test;

namespace {

// An empty error means no step reported a failure. If reading fails midway, head and the bytes
// received so far stay filled beside the error.
struct Response {
    json head;
    std::string body;
    std::string error;
};

// Runs the three commands of a request in order: fetch yields a request id, fetch_send trades it
// for a head that carries a second id, and fetch_read_body is repeated with that second id. A
// refusal at any step lands in error instead of failing the test, so callers can examine it.
Response fetch(Bridge& b, const json& config) {
    Response r;
    json rid = b.call("plugin:http|fetch", {{"clientConfig", config}});
    if (!rid.contains("ok")) {
        r.error = rid.value("err", "?");
        return r;
    }
    json head = b.call("plugin:http|fetch_send", {{"rid", rid["ok"]}});
    if (!head.contains("ok")) {
        r.error = head.value("err", "?");
        return r;
    }
    r.head = head["ok"];
    // The bound keeps a body that never reports done from hanging the test. Running into it sets
    // no error, so callers that care compare the body as well.
    for (int i = 0; i < 100000; ++i) {
        json chunk = b.call("plugin:http|fetch_read_body", {{"rid", r.head["rid"]}});
        if (!chunk.contains("ok")) {
            r.error = chunk.value("err", "?");
            break;
        }
        // Appended before done is looked at, because the last answer may carry data too.
        r.body += unb64(chunk["ok"]["data"].get<std::string>());
        if (chunk["ok"]["done"].get<bool>()) break;
    }
    return r;
}

// Headers come as name and value pairs. The first match wins, whatever its case, and a missing
// header gives an empty string, the same as an empty value.
std::string header(const json& head, const std::string& name) {
    for (auto& h : head["headers"])
        if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
    return {};
}

}  // namespace

TEST(HttpPlugin, SendsTheGivenMethodHeadersAndBodyAndReturnsBytesAsSent) {
    TempDir tmp;
    UserFolders user(tmp.path);
    HttpServer server;
    Bridge b(user);

    // The range starts away from zero and covers 2000999 - 1000 + 1 = 2000000 bytes, which the
    // server sends in two pieces. Comparing with the pattern from offset 1000 therefore catches a
    // wrong start as well as lost or reordered data.
    Response ranged = fetch(b, {{"url", server.url("/bytes?n=3000000")},
                                {"headers", json::array({json::array({"User-Agent", "TolvaTest/1.0"}),
                                                         json::array({"Range", "bytes=1000-2000999"})})}});
    ASSERT_EQ(ranged.error, "");
    EXPECT_EQ(ranged.head["status"], 206);
    EXPECT_EQ(ranged.head["statusText"], "Partial Content");
    EXPECT_EQ(header(ranged.head, "content-range"), "bytes 1000-2000999/3000000");
    EXPECT_EQ(ranged.body.size(), 2000000u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two million bytes.
    EXPECT_TRUE(ranged.body == pattern_bytes(1000, 2000000));
    auto heads = server.heads();
    // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(heads.empty());
    EXPECT_NE(heads.back().find("\r\nUser-Agent: TolvaTest/1.0\r\n"), std::string::npos) << heads.back();
    EXPECT_EQ(heads.back().find("Accept-Encoding"), std::string::npos) << "no decompression asked for";

    Response posted =
        fetch(b, {{"method", "put"},
                  {"url", server.url("/echo")},
                  {"headers", {{"Authorization", "Basic dTpw"}, {"Content-Type", "application/json"}}},
                  {"data", b64("{\"a\":1}")}});
    // /echo returns the request as it arrived, so the body shows what really went over the wire.
    // The method was given as "put" and must arrive in upper case, and the headers, given here as
    // an object instead of pairs, must arrive just the same.
    ASSERT_EQ(posted.error, "");
    EXPECT_TRUE(posted.body.starts_with("PUT /echo HTTP/1.1\r\n")) << posted.body;
    EXPECT_NE(posted.body.find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
    EXPECT_TRUE(posted.body.ends_with("\r\n{\"a\":1}"));
    EXPECT_EQ(posted.body.find("Expect:"), std::string::npos);

    Response gz = fetch(b, {{"url", server.url("/gzip")}});
    EXPECT_EQ(header(gz.head, "content-encoding"), "gzip");
    // The server sends exactly 25 compressed bytes under Content-Encoding: gzip, so any other size
    // means the body was changed on the way.
    EXPECT_EQ(gz.body.size(), 25u) << "the body stays compressed";

    // The server announces ten bytes for this path, yet a HEAD response has no body, so the read
    // must finish empty instead of waiting for them.
    Response head = fetch(b, {{"method", "HEAD"}, {"url", server.url("/bytes?n=10")}});
    EXPECT_EQ(head.head["status"], 200);
    EXPECT_EQ(head.body, "");
}

TEST(HttpPlugin, FollowsRedirectsOnlyToHttpAndHttps) {
    TempDir tmp;
    UserFolders user(tmp.path);
    HttpServer server;
    Bridge b(user);
    const std::string target = server.url("/bytes?n=5");
    Response followed = fetch(b, {{"url", server.url("/redirect?to=" + target)}});
    EXPECT_EQ(followed.head["status"], 200);
    // The head names the address finally reached, not the one asked for.
    EXPECT_EQ(followed.head["url"], target);
    EXPECT_EQ(followed.body, pattern_bytes(0, 5));

    // With no redirections allowed, the 302 is itself the result: its status, its Location and its
    // five-byte body are handed over, and no error is raised.
    Response kept = fetch(b, {{"url", server.url("/redirect?to=" + target)}, {"maxRedirections", 0}});
    EXPECT_EQ(kept.head["status"], 302);
    EXPECT_EQ(header(kept.head, "location"), target);
    EXPECT_EQ(kept.body, "moved");

    // The first address is plain http and passes the scope, so these must be stopped when the
    // redirect is followed. Only the start of the message is checked; the reason after it is left
    // open.
    for (const std::string to : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(to);
        Response refused = fetch(b, {{"url", server.url("/redirect?to=" + to)}});
        EXPECT_TRUE(refused.error.starts_with("error sending request: ")) << refused.error;
    }
}

// No HttpServer is created here: every bad config must be refused by fetch itself, before
// fetch_send could open a connection.
TEST(HttpPlugin, RefusesWhatTheScopeAndTheRulesDoNotAllow) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    struct Case {
        json config;
        std::string error;
    };
    const std::string bad = "invalid args `clientConfig` for command `fetch`: ";
    // Each config breaks one rule and pairs with the full expected message. The line break in X-A
    // would otherwise start a header of its own, and "GET /x" is reported as "GET /X" because the
    // method is put in upper case before it is checked.
    const std::vector<Case> cases = {
        {{{"url", "file:///etc/passwd"}}, "url not allowed on the configured scope: file:///etc/passwd"},
        {{{"url", "ftp://127.0.0.1/"}}, "url not allowed on the configured scope: ftp://127.0.0.1/"},
        {{{"url", "http://127.0.0.1/"}, {"headers", {{"X-A", "1\r\nInjected: yes"}}}},
         bad + "invalid header value for X-A"},
        {{{"url", "http://127.0.0.1/"}, {"headers", {{"Bad Name", "1"}}}},
         bad + "invalid header name: Bad Name"},
        {{{"url", "http://127.0.0.1/"}, {"method", "GET /x"}}, bad + "invalid HTTP method: GET /X"},
        {{{"url", "http://127.0.0.1/"}, {"data", "***"}}, bad + "data is not valid base64 text"},
        {{{"method", "GET"}}, bad + "missing field `url`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.dump());
        EXPECT_EQ(b.err("plugin:http|fetch", {{"clientConfig", c.config}}), c.error);
    }
    // No command in this test returned this id, so it must be reported as invalid.
    EXPECT_EQ(b.err("plugin:http|fetch_send", {{"rid", 4242}}), "the resource id 4242 is invalid");
    // The URL is one the scope accepts in other tests' form, so what gets this call refused is the
    // caller named by the last two arguments.
    EXPECT_EQ(b.err("plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1/"}}}}, "sniffer",
                    "https://example.test/"),
              "Command plugin:http|fetch not allowed by ACL");
}

TEST(HttpPlugin, CancellingStopsARunningBodyAndItsTransfer) {
    TempDir tmp;
    UserFolders user(tmp.path);
    HttpServer server;
    Bridge b(user);
    json rid = b.ok("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/drip")}}}});
    json head = b.ok("plugin:http|fetch_send", {{"rid", rid}});
    json first = b.ok("plugin:http|fetch_read_body", {{"rid", head["rid"]}});
    // /drip goes on for far longer than this test, so the first read returns while the transfer is
    // still running. That makes the cancel below act on a live body.
    EXPECT_FALSE(first["done"].get<bool>());
    b.ok("plugin:http|fetch_cancel_body", {{"rid", head["rid"]}});
    // Cancelling also gives up the id, so a later read is told that it is invalid instead of
    // getting an end of body.
    EXPECT_EQ(b.err("plugin:http|fetch_read_body", {{"rid", head["rid"]}}),
              "the resource id " + head["rid"].dump() + " is invalid");
    // The server notices the closed connection when a send fails, and it sends once every 50 ms,
    // so the count rises a little after the cancel. Waiting for it avoids a race that checking at
    // once would lose.
    tolva::test::wait_until([&] { return server.drip_closed != 0; }, tolva::test::scaled(std::chrono::seconds(2)));
    EXPECT_EQ(server.drip_closed, 1) << "the server saw the connection go";

    // A request cancelled before it is sent never goes out.
    const auto before = server.heads().size();
    json unsent = b.ok("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/bytes?n=1")}}}});
    b.ok("plugin:http|fetch_cancel", {{"rid", unsent}});
    EXPECT_EQ(b.err("plugin:http|fetch_send", {{"rid", unsent}}),
              "the resource id " + unsent.dump() + " is invalid");
    // The server records every complete request head, so an unchanged count shows that neither
    // fetch nor the cancelled id sent one.
    EXPECT_EQ(server.heads().size(), before);

    // A connection that fails reports why.
    Response refused = fetch(b, {{"url", "http://127.0.0.1:1/"}});
    EXPECT_TRUE(refused.error.starts_with("error sending request: Couldn't connect to server"))
        << refused.error;
}

// Bodies that never send a byte hold no thread: file, store and credential
// commands (which run on the blocking pool) answer while they wait, and each
// wait ends with an error once the stall limit has passed.
TEST(HttpPlugin, StalledBodiesHoldNoThreadAndEndAtTheStallLimit) {
    TempDir tmp;
    UserFolders user(tmp.path);
    HttpServer server;
    // The limit has to outlast the loop below and the commands after it, because the first
    // transfer falls silent in the first round and must still be waiting at the answered() check.
    Bridge b(user, {{"TOLVA_HTTP_STALL_MS", "2500"}});

    // At least as many stalled reads as the blocking pool has threads.
    const unsigned stalled = std::max(8u, std::thread::hardware_concurrency());
    std::vector<long> reads;
    for (unsigned i = 0; i < stalled; ++i) {
        json rid = b.ok("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/stall")}}}});
        json head = b.ok("plugin:http|fetch_send", {{"rid", rid}});
        // The head has arrived, so what stalls from here on is the body and not the request.
        ASSERT_EQ(head["status"], 200);
        // send returns the message id without waiting for the answer; call would block on the
        // first stalled read and the others would never be started.
        reads.push_back(b.send("plugin:http|fetch_read_body", {{"rid", head["rid"]}}));
    }

    const auto film = user.downloads / "film.txt";
    b.ok("plugin:fs|write_text_file", {{"path", film.string()}, {"contents", "abc"}});
    EXPECT_EQ(b.ok("plugin:fs|read_text_file", {{"path", film.string()}}), "abc");
    json store = b.ok("plugin:store|load", {{"path", "prefs.json"}});
    b.ok("plugin:store|set", {{"rid", store}, {"key", "k"}, {"value", 1}});
    b.ok("plugin:store|save", {{"rid", store}});
    b.ok("plugin:credentials|set", {{"name", "tmdb_key"}, {"value", "k-1"}});
    EXPECT_EQ(b.ok("plugin:credentials|get_many", {{"names", {"tmdb_key"}}}), json({{"tmdb_key", "k-1"}}));
    // Has to come before the waits below. If the reads had already ended, the commands above would
    // not have shown that they run beside waiting bodies.
    for (long id : reads) EXPECT_FALSE(b.answered(id)) << "the stalled reads are still waiting";

    for (long id : reads) {
        auto answer = b.wait(id, 20000);
        // The wait is far longer than the 2500 ms limit to leave room for a slow machine. It must
        // be checked before the answer is dereferenced, as it may be empty.
        ASSERT_TRUE(answer) << "a stalled read never ended";
        EXPECT_EQ(answer->value("err", ""), "error reading response body: no data from the server within 2500 ms");
    }

    // A server that never answers fails the request itself.
    json silent = b.ok("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/silent")}}}});
    // No head ever comes, so the limit strikes in fetch_send, and the message begins with "error
    // sending request" instead of naming the body.
    EXPECT_EQ(b.err("plugin:http|fetch_send", {{"rid", silent}}),
              "error sending request: no data from the server within 2500 ms");
}

// Time a transfer spends paused because its reader is behind is not a stall.
TEST(HttpPlugin, ABodyWaitingForItsReaderIsNotStalled) {
    TempDir tmp;
    UserFolders user(tmp.path);
    HttpServer server;
    Bridge b(user, {{"TOLVA_HTTP_STALL_MS", "500"}});
    // The body must be larger than what the host and the sockets can hold. A smaller one would
    // arrive in full during the sleep, and no transfer would be paused.
    json rid = b.ok("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/bytes?n=12000000")}}}});
    json head = b.ok("plugin:http|fetch_send", {{"rid", rid}});
    // Three times the stall limit passes without a read, so counting the pause as silence would
    // end the transfer with an error.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string body;
    for (int i = 0; i < 1000; ++i) {
        json chunk = b.call("plugin:http|fetch_read_body", {{"rid", head["rid"]}});
        // A stall would show here as an answer without "ok".
        ASSERT_TRUE(chunk.contains("ok")) << chunk.dump();
        body += unb64(chunk["ok"]["data"].get<std::string>());
        if (chunk["ok"]["done"].get<bool>()) break;
    }
    EXPECT_EQ(body.size(), 12000000u);
    EXPECT_TRUE(body == pattern_bytes(0, 12000000));
}

namespace {

// The bytes a gzip stream inflates to; nullopt when it is not one whole stream.
std::optional<std::string> gunzip(const std::string& in) {
    z_stream z{};
    // 15 is the largest window and the added 16 makes zlib accept a gzip wrapper only, so a plain
    // or zlib-wrapped body is turned down instead of passing as compressed.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
    // next_in is not const in zlib's usual declaration, but inflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        // Each pass offers a fresh 64 KiB buffer and keeps just the part that was filled. Input
        // cut short leaves inflate unable to go on, and Z_BUF_ERROR then ends the loop without
        // reaching Z_STREAM_END.
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    // inflate stops at the end of the first gzip member, so leftover input means a second member
    // or stray bytes, and the result is rejected.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? std::optional(out) : std::nullopt;
}

}  // namespace

// gzipInTransit: a successful plain body arrives compressed and whole, also when
// its reader lags far behind the transfer; a gzip body and an error's body pass as sent.
TEST(HttpPlugin, GzipInTransitCompressesOnlySuccessfulPlainBodies) {
    TempDir tmp;
    UserFolders user(tmp.path);
    HttpServer server;
    Bridge b(user);

    // Two bodies read to their end with small reads: one that compresses well, and
    // noise, which does not, so the queue fills and the transfer pauses while
    // nothing is read.
    struct Case {
        // smaller marks the body whose size is checked. Noise gets no such check, because gzip
        // makes incompressible data slightly larger.
        std::string path;
        std::string plain;
        bool smaller;
    };
    for (const Case& c : {Case{"/bytes?n=12000000", pattern_bytes(0, 12000000), true},
                          Case{"/noise?n=12000000", noise_bytes(12000000), false}}) {
        json rid = b.ok("plugin:http|fetch", {{"clientConfig", {{"url", server.url(c.path)}, {"gzipInTransit", true}}}});
        json head = b.ok("plugin:http|fetch_send", {{"rid", rid}});
        // header() returns an empty string for a missing header, which is what is expected here
        // although the server did send a length.
        EXPECT_EQ(header(head, "content-length"), "") << "the plain length does not describe the bytes handed over";
        // Gives the transfer time to run ahead of the reader before the first read.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string body;
        for (int i = 0; i < 100000; ++i) {
            // Small reads drain the queue in many steps. At 65536 bytes a time, 12000000 bytes of
            // noise need at least 184 of them, far below the bound of the loop.
            json chunk = b.call("plugin:http|fetch_read_body", {{"rid", head["rid"]}, {"maxBytes", 65536}});
            ASSERT_TRUE(chunk.contains("ok")) << chunk.dump();
            body += unb64(chunk["ok"]["data"].get<std::string>());
            if (chunk["ok"]["done"].get<bool>()) break;
        }
        if (c.smaller) {
            // For the pattern this means fewer than 3000000 bytes, which a body passed on
            // uncompressed cannot meet.
            EXPECT_LT(body.size(), c.plain.size() / 4) << c.path;
        }
        auto plain = gunzip(body);
        ASSERT_TRUE(plain.has_value()) << c.path << ": one whole gzip stream";
        EXPECT_EQ(plain->size(), c.plain.size()) << c.path;
        EXPECT_TRUE(*plain == c.plain) << c.path;
    }

    Response gz = fetch(b, {{"url", server.url("/gzip")}, {"gzipInTransit", true}});
    EXPECT_EQ(gz.body.size(), 25u) << "a gzip body is not compressed again";
    ASSERT_TRUE(gunzip(gz.body).has_value());

    Response moved = fetch(b, {{"url", server.url("/redirect?to=" + server.url("/bytes?n=5"))},
                               {"maxRedirections", 0},
                               {"gzipInTransit", true}});
    EXPECT_EQ(moved.head["status"], 302);
    EXPECT_EQ(moved.body, "moved") << "a body of another status passes as sent";

    Response missing = fetch(b, {{"url", server.url("/nothing-here")}, {"gzipInTransit", true}});
    EXPECT_EQ(missing.head["status"], 404);
    // An empty body that had been compressed would still hold the gzip header and trailer, so
    // emptiness shows that it was left alone.
    EXPECT_EQ(missing.body, "");

    // The option must be a boolean. A string is refused instead of being read as true, and the
    // message has to name the argument at fault.
    Response refused = fetch(b, {{"url", server.url("/bytes?n=1")}, {"gzipInTransit", "yes"}});
    EXPECT_NE(refused.error.find("clientConfig"), std::string::npos) << refused.error;
}

namespace {

// fetch + fetch_send of a GET, then fetch_save_body until done: the answers, last one last.
std::vector<json> save(Bridge& b, const json& config, const std::string& folder, const std::string& name) {
    // Holds at least one answer on return, since the loop stores each one before deciding to stop,
    // so callers can use back(). The last is either a refusal or an answer marked done, unless the
    // bound was reached.
    std::vector<json> answers;
    json rid = b.ok("plugin:http|fetch", {{"clientConfig", config}});
    json head = b.ok("plugin:http|fetch_send", {{"rid", rid}});
    for (int i = 0; i < 10000; ++i) {
        answers.push_back(b.call("plugin:http|fetch_save_body", {{"rid", head["rid"]}, {"folder", folder}, {"name", name}}));
        // "ok" is tested first because a refusal has no done field to read.
        if (!answers.back().contains("ok") || answers.back()["ok"]["done"].get<bool>()) break;
    }
    return answers;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, so
// the comparison fails instead of throwing.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// A body saved by the host: appended to the named file in its folder, no byte
// through the bridge, the count in each answer; names and folders that would
// reach elsewhere are refused before any request body is touched.
TEST(HttpPlugin, SavesABodyToAFileInsideItsFolder) {
    TempDir tmp;
    UserFolders user(tmp.path);
    HttpServer server;
    Bridge b(user, {{"TOLVA_HTTP_STALL_MS", "1500"}});
    const auto folder = user.downloads.string();
    fs::create_directories(user.downloads);
    {
        // The stream is a temporary, closed at the end of this statement, so these 1000 bytes are
        // in the file before the save starts to append.
        std::ofstream(user.downloads / "film.mp4", std::ios::binary) << pattern_bytes(0, 1000);
    }
    // Resumes a partly saved file: the range begins at byte 1000, right after the bytes already
    // there. The remaining 69999000 bytes exceed 64 MiB (67108864), so one call cannot finish
    // them.
    auto answers = save(b,
                        {{"url", server.url("/bytes?n=70000000")},
                         {"headers", json::array({json::array({"Range", "bytes=1000-"})})}},
                        folder, "film.mp4");
    ASSERT_TRUE(answers.back().contains("ok")) << answers.back().dump();
    EXPECT_TRUE(answers.back()["ok"]["done"].get<bool>());
    // A call ends after 64 MiB (or a quarter second): a body past that comes in stretches.
    EXPECT_GE(answers.size(), 2u) << "progress comes in stretches";
    std::uint64_t written = 0;
    for (auto& a : answers) written += a["ok"]["written"].get<std::uint64_t>();
    // written counts the bytes of one call, not the size of the file, so the sum is 70000000 -
    // 1000.
    EXPECT_EQ(written, 69999000u);
    // The pattern depends on the absolute offset, so a match over the whole file proves that the
    // new bytes were appended at the right place and the old ones kept.
    EXPECT_TRUE(file_text(user.downloads / "film.mp4") == pattern_bytes(0, 70000000));

    // A silent upstream ends at the stall limit with what was written kept.
    auto stalled = save(b, {{"url", server.url("/stall")}}, folder, "stall.mp4");
    ASSERT_TRUE(stalled.back().contains("ok")) << stalled.back().dump();
    // The failure sits inside "ok" beside the count, so the caller learns how much was written;
    // here that is nothing, because /stall sends no body.
    EXPECT_EQ(stalled.back()["ok"], json({{"written", 0}, {"done", true},
                                          {"error", "error reading response body: no data from the server within 1500 ms"}}));

    // Cancelling the body ends a waiting save.
    json rid = b.ok("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/drip")}}}});
    json head = b.ok("plugin:http|fetch_send", {{"rid", rid}});
    const json at = {{"rid", head["rid"]}, {"folder", folder}, {"name", "drip.mp4"}};
    // The first call returns with some bytes while the drip goes on, which shows that the id is
    // still in use for the next one.
    EXPECT_GE(b.ok("plugin:http|fetch_save_body", at)["written"].get<int>(), 1);
    // Sent without waiting, so that the save is still running when the cancel arrives.
    const long pending = b.send("plugin:http|fetch_save_body", at);
    b.ok("plugin:http|fetch_cancel_body", {{"rid", head["rid"]}});
    auto cancelled = b.wait(pending, 10000);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->contains("err")) << cancelled->dump();

    // Refused: a name that is not one plain file name, a folder outside the scope, a symlink.
    fs::create_symlink("/etc/hostname", user.downloads / "link.mp4");
    const std::string bad = "invalid args `name` for command `fetch_save_body`: not a plain file name";
    struct Case {
        std::string folder, name, error;
    };
    const std::vector<Case> cases = {
        {folder, "../escape.mp4", bad},
        {folder, "sub/film.mp4", bad},
        {folder, "..", bad},
        {folder, "", bad},
        {"/etc", "film.mp4", "forbidden path: /etc"},
        {folder, "link.mp4", "forbidden path: " + folder + "/link.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " / " + c.name);
        // save makes a full request for every case, and fetch and fetch_send are expected to
        // succeed, so the refusal comes from fetch_save_body.
        auto refused = save(b, {{"url", server.url("/bytes?n=10")}}, c.folder, c.name);
        ASSERT_TRUE(refused.back().contains("err")) << refused.back().dump();
        EXPECT_EQ(refused.back()["err"], c.error);
    }
    // This is where "../escape.mp4" would have landed.
    EXPECT_FALSE(fs::exists(user.downloads.parent_path() / "escape.mp4"));
    // The link must also survive with its target unchanged: the refused save may not replace it
    // with a regular file.
    EXPECT_EQ(fs::read_symlink(user.downloads / "link.mp4"), "/etc/hostname");
}
