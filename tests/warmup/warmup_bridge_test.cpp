// The warm-up commands through the real tolva-bridge against a scriptable
// HTTP server on 127.0.0.1: the job table, the mirror rounds, redirects,
// streaming to staging files, progress, time limits, cancellation and the
// staging folders on disk.
#include "../support/test_time.hpp"
#include "bridge_client.hpp"
#include "doc_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using plugins_test::Bridge;
using plugins_test::TempDir;
using plugins_test::UserFolders;
using warmup_test::Conn;
using warmup_test::DocServer;
using warmup_test::Gate;
using warmup_test::Request;
using warmup_test::text_bytes;
using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva::test::scaled;
using tolva::test::wait_until;

namespace {

// The mirror number is a label that comes back as winningMirrorIndex. It need not match the
// candidate's position in the list, which is what decides the round it is tried in.
json candidate(const std::string& url, unsigned mirror, json authorization = nullptr, json user_agent = nullptr) {
    return {{"url", url}, {"authorization", authorization}, {"userAgent", user_agent}, {"mirrorIndex", mirror}};
}
// With emit_bytes false the step is still downloaded and staged, but its size stays out of the
// kind's byte count and progress reports.
json step(const std::string& name, bool emit_bytes, json candidates) {
    return {{"name", name}, {"emitBytes", emit_bytes}, {"candidates", std::move(candidates)}};
}
json kind(const std::string& k, json steps) {
    return {{"kind", k}, {"steps", std::move(steps)}};
}
// The time limit applies to the wait for the head and to each gap between chunks, not to the whole
// download, as ReadTimeLimitIsPerChunk shows.
json job_spec(const std::string& playlist, json kinds, bool force = false, std::uint64_t timeout_ms = 5000) {
    return {{"playlistId", playlist}, {"force", force}, {"timeoutMs", timeout_ms}, {"kinds", std::move(kinds)}};
}
// One kind with one step from one URL.
json single(const std::string& url, const std::string& k = "live", bool emit = true, std::uint64_t timeout_ms = 5000,
            const std::string& playlist = "p1") {
    // The step is named "playlist", so a test that reads the staged text back must ask for that
    // name.
    return job_spec(playlist, json::array({kind(k, json::array({step("playlist", emit, json::array({candidate(url, 0)}))}))}),
                    false, timeout_ms);
}

mode_t mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and keeps the permissions, so a folder compares equal to
    // 0700 rather than 040700.
    return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs each test with its own temporary folders, HTTP server and bridge. Member order matters,
// because destruction goes in reverse: the bridge goes first, then the server, which joins its
// handlers, then the gates those handlers may be waiting on, and the temporary folder last.
class WarmupBridge : public ::testing::Test {
protected:
    void SetUp() override { bridge = std::make_unique<Bridge>(user); }
    // Whatever a test left waiting is released, so the server's handlers end.
    void TearDown() override {
        // This must happen before the members are destroyed, or the server's destructor would sit
        // out the gate's full time limit for each waiting handler.
        for (auto& g : gates) g.open();
    }

    // A gate that outlives the server's handlers (a test may end while one waits).
    Gate& new_gate() { return gates.emplace_back(); }

    fs::path staging() const { return user.app_data / "warmup"; }

    json start(const json& spec) { return bridge->ok("warmup_start", {{"spec", spec}}); }
    json status() { return bridge->ok("warmup_status"); }

    // The next event with this name for this job; other events are kept in `seen`.
    json wait_event(const std::string& name, const std::string& job_id, int timeout_ms = 10000) {
        // The limit is scaled in the same way as the gates' limits, so that both stretch together
        // on a slow machine.
        const auto deadline =
            std::chrono::steady_clock::now() + scaled(std::chrono::milliseconds(timeout_ms));
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = bridge->next_event(100);
            if (!e) continue;
            // Every event is stored, the matching one included, so events_for can count them all
            // later. The search itself looks at new events only: one that an earlier wait passed
            // over is in `seen` and will not be found again, so wait for events in an order that
            // does not depend on which comes first.
            seen.push_back(*e);
            if ((*e)["event"] == name && (*e)["payload"]["jobId"] == job_id) return (*e)["payload"];
        }
        // This marks the test as failed without stopping it; the caller goes on with a null value.
        ADD_FAILURE() << "no " << name << " for job " << job_id;
        return nullptr;
    }
    // Polls the status until the job has ended.
    json wait_ended(const std::string& job_id) {
        json s;
        // The lambda writes to `s`, so the status returned is the very one that met the condition,
        // not a later reading.
        if (wait_until(
                [&] {
                    s = status();
                    // The status is null until a job has been started, hence the object check. A
                    // status that belongs to another job counts as not ended, so asking for a
                    // replaced job runs into the time limit.
                    return s.is_object() && s["jobId"] == job_id && s["state"] != "running";
                },
                scaled(10s)))
            return s;
        ADD_FAILURE() << "job " << job_id << " never ended";
        return nullptr;
    }
    // Every event line read so far (drains what is pending).
    std::vector<json> events_for(const std::string& job_id) {
        while (auto e = bridge->next_event(50)) seen.push_back(*e);
        // The drain above stops after 50 ms without an event, so counts are complete only when the
        // job has already ended. What earlier waits read is included.
        std::vector<json> out;
        for (const auto& e : seen)
            if (e["payload"].is_object() && e["payload"].value("jobId", "") == job_id) out.push_back(e);
        return out;
    }
    std::size_t count(const std::vector<json>& events, const std::string& name) {
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](const json& e) { return e["event"] == name; }));
    }

    TempDir tmp;
    // Built from tmp.path, so it has to be declared after tmp.
    UserFolders user{tmp.path};
    // A deque, because new_gate() hands out references: adding at the end leaves existing elements
    // in place, and a Gate holds a mutex, so it could not be moved anyway.
    std::deque<Gate> gates;
    DocServer server;
    std::unique_ptr<Bridge> bridge;
    std::vector<json> seen;
};

}  // namespace

// With no job, the status is null and a cancel that names no job, or a null one, succeeds without
// effect. Naming a job that does not exist is an error for every command that takes an id.
TEST_F(WarmupBridge, BeforeAnyStart) {
    EXPECT_EQ(status(), nullptr);
    EXPECT_EQ(bridge->ok("warmup_cancel"), nullptr);
    EXPECT_EQ(bridge->ok("warmup_cancel", {{"jobId", nullptr}}), nullptr);
    EXPECT_EQ(bridge->err("warmup_cancel", {{"jobId", "x"}}), "NOT_FOUND:job");
    EXPECT_EQ(bridge->err("warmup_ack", {{"jobId", "x"}, {"kind", "live"}}), "NOT_FOUND:job");
    EXPECT_EQ(bridge->err("warmup_read_staged", {{"jobId", "x"}, {"kind", "live"}, {"step", "s"}}), "NOT_FOUND:job");
    // A rejected spec starts nothing.
    EXPECT_EQ(bridge->err("warmup_start", {{"spec", {{"playlistId", "p"}, {"timeoutMs", 1}, {"kinds", json::array()}}}}),
              "invalid args `spec` for command `warmup_start`: missing field `force`");
    // Job "x" does not exist either, yet the answer is about the argument: malformed arguments are
    // reported before the job is looked up.
    EXPECT_EQ(bridge->err("warmup_ack", {{"jobId", "x"}, {"kind", {{"vod", 1}}}}),
              "invalid args `kind` for command `warmup_ack`: invalid type: integer `1`, expected unit variant");
    EXPECT_EQ(status(), nullptr);
    // The staging root appears only with an accepted start, so neither the failed commands nor the
    // rejected spec may have created it.
    EXPECT_FALSE(fs::exists(staging()));
}

// Follows one successful job from the start answer through events, files on disk, status, reading
// and acknowledging, and checks that each later command sees what the earlier ones left.
TEST_F(WarmupBridge, DownloadsReadsAndAcknowledgesTwoKinds) {
    const std::string live_cats = R"([{"category_id":"1","category_name":"News"}])";
    // With its brackets the document is 300002 bytes. The letters change along the way, so a lost
    // or swapped piece would show when the text is read back.
    const std::string live_streams = "[" + text_bytes(300000) + "]";
    const std::string vod_streams = R"([{"name":"Film \u00e9"}])";
    server.route("/live_cats", [&](const Request&, Conn& c) { c.respond(200, live_cats); });
    server.route("/live_streams", [&](const Request&, Conn& c) { c.respond(200, live_streams); });
    server.route("/vod_streams", [&](const Request&, Conn& c) { c.respond(200, vod_streams); });
    json spec = job_spec(
        "pl", json::array({kind("live", json::array({step("categories", false, json::array({candidate(server.url("/live_cats"), 2)})),
                                                     step("streams", true, json::array({candidate(server.url("/live_streams"), 2)}))})),
                           kind("vod", json::array({step("Films: A-Z", true, json::array({candidate(server.url("/vod_streams"), 0)}))}))}));
    json started = start(spec);
    const std::string id = started["jobId"];
    // The id is also the name of the job's folder under the staging root; it is 32 lower-case hex
    // digits.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(started["joined"]);
    EXPECT_EQ(started["status"]["state"], "running");
    EXPECT_EQ(started["status"]["kinds"].size(), 2u);

    // The kinds may finish in either order, so the two events are stored by kind before anything
    // is checked.
    std::map<std::string, json> done;
    for (int i = 0; i < 2; ++i) {
        json e = wait_event("xt:warmup-kind-done", id);
        done[e.value("kind", "")] = e;
    }
    json live = done["live"], vod = done["vod"];
    wait_event("xt:warmup-done", id);
    const fs::path folder = staging() / id;
    EXPECT_EQ(live["winningMirrorIndex"], 2);
    // The files are listed in the order of the steps, and each name is built from the kind and the
    // step, as in live-categories.dat.
    EXPECT_EQ(live["stagedFiles"], json::parse(json::array({{{"step", "categories"}, {"path", (folder / "live-categories.dat").string()}},
                                                            {{"step", "streams"}, {"path", (folder / "live-streams.dat").string()}}})
                                                   .dump()));
    // The step name is made fit for a file name: "Films: A-Z" is lower-cased, the colon and the
    // space each become a hyphen and the existing hyphen stays, giving "films--a-z".
    EXPECT_EQ(vod["stagedFiles"][0]["path"], (folder / "vod-films--a-z.dat").string());

    // Owner-only folders and files.
    EXPECT_EQ(mode_of(staging()), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "live-streams.dat"), 0600u);

    json s = status();
    EXPECT_EQ(s["state"], "done");
    EXPECT_EQ(s["kinds"][0]["state"], "done");
    // Only the streams step was started with emitBytes true, so the count is 300002 and leaves out
    // the categories document.
    EXPECT_EQ(s["kinds"][0]["bytes"], live_streams.size());
    EXPECT_EQ(s["kinds"][0]["totalBytes"], live_streams.size());
    EXPECT_EQ(s["kinds"][0]["error"], nullptr);

    EXPECT_EQ(bridge->ok("warmup_read_staged", {{"jobId", id}, {"kind", "live"}, {"step", "streams"}}), live_streams);
    // A kind may also be written as an object with a null value, which means the same as the plain
    // string.
    EXPECT_EQ(bridge->ok("warmup_read_staged", {{"jobId", id}, {"kind", {{"vod", nullptr}}}, {"step", "Films: A-Z"}}),
              vod_streams);
    // Errors in their order: job, kind, step.
    EXPECT_EQ(bridge->err("warmup_read_staged", {{"jobId", id + "0"}, {"kind", "series"}, {"step", "x"}}), "NOT_FOUND:job");
    // The kind and the step are both wrong here, and the kind is reported.
    EXPECT_EQ(bridge->err("warmup_read_staged", {{"jobId", id}, {"kind", "series"}, {"step", "x"}}), "NOT_FOUND:kind");
    // Steps are matched by their exact name. "Streams" fails although its lower-cased file name
    // would be the same as that of "streams".
    EXPECT_EQ(bridge->err("warmup_read_staged", {{"jobId", id}, {"kind", "live"}, {"step", "Streams"}}), "NOT_FOUND:step");
    EXPECT_EQ(bridge->err("warmup_ack", {{"jobId", id}, {"kind", "series"}}), "NOT_FOUND:kind");

    EXPECT_EQ(bridge->ok("warmup_ack", {{"jobId", id}, {"kind", "live"}}), nullptr);
    // Acknowledging removes the staged files of that kind only; the other kind's file stays until
    // it is acknowledged itself.
    EXPECT_FALSE(fs::exists(folder / "live-streams.dat"));
    EXPECT_TRUE(fs::exists(folder / "vod-films--a-z.dat"));
    EXPECT_EQ(bridge->ok("warmup_ack", {{"jobId", id}, {"kind", "live"}}), nullptr);  // again: nothing to delete
    // The step has left the list of staged files, so this is a lookup error and not a failure to
    // open a file.
    EXPECT_EQ(bridge->err("warmup_read_staged", {{"jobId", id}, {"kind", "live"}, {"step", "streams"}}), "NOT_FOUND:step");
    s = status();
    EXPECT_EQ(s["kinds"][0]["state"], "ingested");
    // The acknowledged kind keeps its winning mirror, although its list of files is now empty.
    EXPECT_EQ(s["kinds"][0]["winningMirrorIndex"], 2);
    EXPECT_EQ(s["kinds"][0]["stagedFiles"], json::array());
    // A done job: cancelling it succeeds and changes nothing.
    EXPECT_EQ(bridge->ok("warmup_cancel", {{"jobId", id}}), nullptr);
    EXPECT_EQ(status()["state"], "done");
    // The count covers the whole life of the job, so a second done event caused by the
    // acknowledgements or the late cancel would show.
    auto events = events_for(id);
    EXPECT_EQ(count(events, "xt:warmup-kind-done"), 2u);
    EXPECT_EQ(count(events, "xt:warmup-done"), 1u);
}

// A round takes the candidate at the same position from every step. The kind is done in the first
// round in which all steps succeed; files from different rounds are not mixed.
TEST_F(WarmupBridge, RoundsPickTheFirstMirrorThatServesEveryStep) {
    server.route("/m0/cats", [](const Request&, Conn& c) { c.respond(200, "cats0"); });
    server.route("/m0/streams", [](const Request&, Conn& c) { c.respond(503, "busy"); });
    server.route("/m1/cats", [](const Request&, Conn& c) { c.respond(200, "cats1"); });
    server.route("/m1/streams", [](const Request&, Conn& c) { c.respond(200, "streams1"); });
    // The mirror numbers differ from the positions, and from step to step, to show which one is
    // reported. Round 0 gets "cats0" and then a 503; round 1 succeeds with mirrors 7 and 9, and 7
    // is the answer.
    json spec = job_spec("p", json::array({kind("vod", json::array({step("categories", false, json::array({candidate(server.url("/m0/cats"), 5),
                                                                                                        candidate(server.url("/m1/cats"), 7)})),
                                                                   step("streams", true, json::array({candidate(server.url("/m0/streams"), 5),
                                                                                                      candidate(server.url("/m1/streams"), 9)}))}))}));
    const std::string id = start(spec)["jobId"];
    json done = wait_event("xt:warmup-kind-done", id);
    EXPECT_EQ(done["winningMirrorIndex"], 7);  // the first step's candidate of the winning round
    ASSERT_EQ(done["stagedFiles"].size(), 2u);
    EXPECT_EQ(done["stagedFiles"][0]["step"], "categories");
    EXPECT_EQ(done["stagedFiles"][1]["step"], "streams");
    // Both rounds stage this step under the same name, so "cats1" proves that the first round's
    // text was replaced.
    EXPECT_EQ(bridge->ok("warmup_read_staged", {{"jobId", id}, {"kind", "vod"}, {"step", "categories"}}), "cats1");
    std::vector<std::string> order;
    for (const auto& r : server.requests()) order.push_back(r.path);
    // The exact list shows that the steps of a round run one after another, that a failed round
    // ends before the next begins, and that no request is repeated.
    EXPECT_EQ(order, (std::vector<std::string>{"/m0/cats", "/m0/streams", "/m1/cats", "/m1/streams"}));
}

// Four kinds fail in different ways inside one job, which shows that one kind's failure does not
// stop the others.
TEST_F(WarmupBridge, KindErrors) {
    server.route("/ok", [](const Request&, Conn& c) { c.respond(200, "fine"); });
    server.route("/fail", [](const Request&, Conn& c) { c.respond(503, "busy"); });
    server.route("/empty", [](const Request&, Conn& c) { c.respond(200, ""); });
    json spec = job_spec(
        "p", json::array({
                 // Counts 2 and 1; round 0 fails in the first step, round 1 finds no second candidate.
                 kind("live", json::array({step("a", false, json::array({candidate(server.url("/fail"), 0), candidate(server.url("/ok"), 1)})),
                                           step("b", false, json::array({candidate(server.url("/ok"), 0)}))})),
                 kind("vod", json::array()),
                 kind("series", json::array({step("a", false, json::array()), step("b", false, json::array({candidate(server.url("/ok"), 0)}))})),
                 kind("vod", json::array({step("streams", true, json::array({candidate(server.url("/empty"), 0)}))})),
             }));
    const std::string id = start(spec)["jobId"];
    json s = wait_ended(id);
    // "done" means that all kinds have ended, not that any of them succeeded.
    EXPECT_EQ(s["state"], "done");
    EXPECT_EQ(s["kinds"][0]["state"], "error");
    // In round 0 step "a" gets the 503. In round 1 "a" succeeds, but "b" has only one candidate.
    // The error kept is the 503 from the upstream, not the missing candidate.
    EXPECT_EQ(s["kinds"][0]["error"], "OTHER:upstream status 503");
    EXPECT_EQ(s["kinds"][0]["winningMirrorIndex"], nullptr);
    // A kind without steps ends with the same error as a kind whose step has no candidates.
    EXPECT_EQ(s["kinds"][1]["error"], "OTHER:no candidates available");
    // Step "a" has no candidate, so the kind fails before step "b" is asked, although "b" has a
    // good URL.
    EXPECT_EQ(s["kinds"][2]["error"], "OTHER:no candidates available");
    // A 200 with an empty body counts as a failure.
    EXPECT_EQ(s["kinds"][3]["error"], "OTHER:upstream sent no data");
    // The first step's round-1 file and the empty document are gone.
    EXPECT_FALSE(fs::exists(staging() / id / "live-a.dat"));
    EXPECT_FALSE(fs::exists(staging() / id / "vod-streams.dat"));
    // /ok was asked once (live round 1); the kinds without candidates sent nothing.
    EXPECT_EQ(server.requests("/ok").size(), 1u);
    auto events = events_for(id);
    // Each failed kind sends its own event, including the two that made no request at all.
    EXPECT_EQ(count(events, "xt:warmup-kind-error"), 4u);
    EXPECT_EQ(count(events, "xt:warmup-done"), 1u);
    // A duplicated kind: ack and read address the first entry only.
    EXPECT_EQ(bridge->ok("warmup_ack", {{"jobId", id}, {"kind", "vod"}}), nullptr);
    s = status();
    // A kind that ended in an error can be acknowledged too, even with nothing staged.
    EXPECT_EQ(s["kinds"][1]["state"], "ingested");
    EXPECT_EQ(s["kinds"][3]["state"], "error");
}

// Runs each chain as its own job and compares either the staged text or the error, so one table
// covers both the chains that are followed and those that stop.
TEST_F(WarmupBridge, Redirects) {
    // Each chain ends at /final, which echoes the two headers it got.
    server.route("/final", [](const Request& r, Conn& c) {
        // A dash stands for a header that did not arrive, which keeps "dropped" apart from "sent
        // empty".
        c.respond(200, r.header("Authorization").value_or("-") + "|" + r.header("User-Agent").value_or("-"));
    });
    // A relative location: resolved against /x/same, "../final" becomes /final.
    server.route("/x/same", [](const Request&, Conn& c) { c.respond(302, "", "Location: ../final\r\n"); });
    server.route("/other", [&](const Request&, Conn& c) {
        // The same port is reached under another host name, so the origin changes while the same
        // server can still report which headers came.
        c.respond(302, "", "Location: " + server.other_origin_url("/final") + "\r\n");
    });
    server.route("/hop", [](const Request& r, Conn& c) {
        // n counts the hops still to come. From n=4 the requests are 4, 3, 2, 1, 0, which makes
        // five redirects before /final; n=5 makes six, and the sixth answer is taken as the final
        // one.
        const int n = std::stoi(r.target.substr(r.target.find('=') + 1));
        c.respond(302, "", n == 0 ? "Location: /final\r\n" : "Location: /hop?n=" + std::to_string(n - 1) + "\r\n");
    });
    server.route("/nolocation", [](const Request&, Conn& c) { c.respond(301, ""); });
    server.route("/badlocation", [](const Request&, Conn& c) { c.respond(301, "", "Location: /fin\xC3\xA9l\r\n"); });
    server.route("/file", [](const Request&, Conn& c) { c.respond(302, "", "Location: file:///etc/passwd\r\n"); });
    struct Case {
        const char* what;
        std::string url;
        std::string expect;  // the staged text, or the error
    };
    const Case cases[] = {
        {"same origin keeps Authorization", server.url("/x/same"), "Basic abc|agent"},
        {"another origin drops it", server.url("/other"), "-|agent"},
        {"five redirects are followed", server.url("/hop?n=4"), "Basic abc|agent"},
        {"a sixth is final", server.url("/hop?n=5"), "OTHER:upstream status 302"},
        {"301 without Location", server.url("/nolocation"), "OTHER:upstream status 301"},
        {"Location beyond visible ASCII", server.url("/badlocation"), "OTHER:upstream status 301"},
        {"Location to a local file", server.url("/file"), "OTHER:upstream status 302"},
        {"first URL not http", "file:///etc/hostname", "OTHER:Unsupported protocol"},
    };
    // Each case waits for its job to end and uses its own playlist name, so no start can join the
    // job of the case before.
    for (const auto& c : cases) {
        json spec = job_spec("p" + std::string(c.what), json::array({kind("live", json::array({step("s", false, json::array({candidate(c.url, 0, "Basic abc", "agent")}))}))}));
        const std::string id = start(spec)["jobId"];
        json s = wait_ended(id);
        // A case that ends the wrong way still fails, because a staged text is then compared with
        // an error text or the other way round.
        if (s["kinds"][0]["state"] == "done")
            EXPECT_EQ(bridge->ok("warmup_read_staged", {{"jobId", id}, {"kind", "live"}, {"step", "s"}}), c.expect) << c.what;
        else
            EXPECT_EQ(s["kinds"][0]["error"], c.expect) << c.what;
    }
    // The same-origin chain sent the header on both requests; the file was never read.
    for (const auto& r : server.requests("/x/same")) EXPECT_EQ(r.header("Authorization"), "Basic abc");
}

TEST_F(WarmupBridge, ProgressIsThrottledAndTotalsFollowTheHead) {
    // Bounds that hold however loaded the machine is: a kind's reports are at
    // least 150 ms apart and the first comes 150 ms after the head, so a kind
    // can send at most floor(span / 150 ms) of them, where the span runs from
    // the server writing the head to the test seeing the kind's end (both
    // outside the receiver's own head-to-last-chunk span).
    using Clock = std::chrono::steady_clock;
    // The handlers write these times on server threads while the test reads them, hence the mutex.
    struct Timing {
        std::mutex mutex;
        std::map<std::string, Clock::time_point> head;
    };
    // Shared ownership, because the handlers are kept by the server, which outlives this test's
    // local variables.
    auto timing = std::make_shared<Timing>();
    auto mark = [timing](const std::string& path) {
        std::lock_guard lock(timing->mutex);
        // try_emplace keeps the first time for a target, which gives the longest span and so the
        // loosest bound.
        timing->head.try_emplace(path, Clock::now());
    };
    Gate& first_chunk_seen = new_gate();
    // No Content-Length: 8 pieces; after the first the server waits until the
    // status shows it, then pauses 200 ms, so one report is certain.
    server.route("/trickle", [mark, &first_chunk_seen](const Request& r, Conn& c) {
        // Timed by target and not by path: the live and vod kinds share this route and differ only
        // in the query.
        mark(r.target);
        c.open_ended_head();
        c.send(text_bytes(1000));
        if (r.target == "/trickle?live") {
            first_chunk_seen.wait();
            std::this_thread::sleep_for(200ms);
        }
        for (int i = 1; i < 8; ++i) {
            std::this_thread::sleep_for(60ms);
            c.send(text_bytes(1000));
        }
    });
    // Head and whole body in one write: every chunk lands with the head, so
    // no report is due, and none may follow the last chunk.
    server.route("/burst", [mark](const Request& r, Conn& c) {
        mark(r.target);
        // One send() for head and body together; respond() would use two, and the body could
        // arrive later than the head.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\nConnection: close\r\n\r\n" + text_bytes(4096));
    });
    json spec = job_spec(
        "p", json::array({kind("live", json::array({step("a", true, json::array({candidate(server.url("/trickle?live"), 0)}))})),
                          kind("vod", json::array({step("a", false, json::array({candidate(server.url("/trickle?vod"), 0)}))})),
                          kind("series", json::array({step("a", true, json::array({candidate(server.url("/burst"), 0)}))}))}));
    const std::string id = start(spec)["jobId"];
    // The result is not checked because the gate must open either way. If the first piece was not
    // seen in time, the checks below decide.
    wait_until([&] { return status()["kinds"][0]["bytes"] == 1000; }, scaled(2500ms), 5ms);
    first_chunk_seen.open();

    std::map<std::string, Clock::time_point> ended;
    const auto deadline = Clock::now() + 10s;
    // The three ends can come in any order and each needs its own arrival time, so the events are
    // read here directly instead of with wait_event.
    while (ended.size() < 3 && Clock::now() < deadline) {
        auto e = bridge->next_event(100);
        if (!e) continue;
        // Progress events arrive during this loop as well and are kept for the count further down.
        seen.push_back(*e);
        if ((*e)["event"] == "xt:warmup-kind-done" && (*e)["payload"]["jobId"] == id)
            ended.try_emplace((*e)["payload"]["kind"].get<std::string>(), Clock::now());
    }
    // Stops the test here, since the bounds below need an end time for each kind.
    ASSERT_EQ(ended.size(), 3u);
    json s = wait_ended(id);
    EXPECT_EQ(s["kinds"][0]["bytes"], 8000);
    // Without a Content-Length the total stays 0 to the end; it is not filled in from the bytes
    // received.
    EXPECT_EQ(s["kinds"][0]["totalBytes"], 0);
    EXPECT_EQ(s["kinds"][1]["bytes"], 0);  // emitBytes false: never counted
    EXPECT_EQ(s["kinds"][2]["bytes"], 4096);
    EXPECT_EQ(s["kinds"][2]["totalBytes"], 4096);

    std::map<std::string, std::vector<json>> reports;
    for (const auto& e : events_for(id))
        if (e["event"] == "xt:warmup-progress") reports[e["payload"]["kind"].get<std::string>()].push_back(e["payload"]);
    auto allowed = [&](const std::string& kind_name, const std::string& target) {
        std::lock_guard lock(timing->mutex);
        // Dividing durations gives a whole number and drops the rest: a span of 740 ms allows 4
        // reports.
        return static_cast<std::size_t>((ended[kind_name] - timing->head.at(target)) / 150ms);
    };
    EXPECT_EQ(reports.count("vod"), 0u);
    EXPECT_LE(reports["series"].size(), allowed("series", "/burst"));  // none unless the machine stalled 150 ms
    const auto& live = reports["live"];
    // The live route sends its second piece at least 260 ms after the head, 200 ms of pause and 60
    // ms of gap, so at least one report falls due.
    EXPECT_GE(live.size(), 1u);
    EXPECT_LE(live.size(), allowed("live", "/trickle?live"));
    std::uint64_t last = 0;
    for (const auto& p : live) {
        EXPECT_EQ(p["totalBytes"], 0);
        // Strictly growing from 0, so a report with no bytes, or two with the same count, would
        // fail.
        EXPECT_GT(p["bytes"].get<std::uint64_t>(), last);
        EXPECT_LE(p["bytes"], 8000);
        last = p["bytes"];
    }
}

// Three kinds share one limit and meet it in different places: inside the body, between small
// pieces, and before the head.
TEST_F(WarmupBridge, ReadTimeLimitIsPerChunk) {
    // timeoutMs 400: a 1.5 s pause fails; 100 ms gaps over 1 s pass.
    server.route("/stall", [](const Request&, Conn& c) {
        // The Content-Length is added by hand: 4 bytes of "half" and 96 later make up the promised
        // 100. The document would be complete if the bridge waited, so the pause alone makes it
        // fail.
        c.open_ended_head(200, "Content-Length: 100\r\n");
        c.send("half");
        std::this_thread::sleep_for(1500ms);
        c.send(text_bytes(96));
    });
    // Ten pieces take about 1000 ms, far beyond the 400 ms limit, but each gap is only 100 ms.
    // This fails if the limit is applied to the whole body.
    server.route("/slow", [](const Request&, Conn& c) {
        c.open_ended_head();
        for (int i = 0; i < 10; ++i) {
            c.send("x");
            std::this_thread::sleep_for(100ms);
        }
    });
    server.route("/nohead", [](const Request&, Conn& c) {
        std::this_thread::sleep_for(1500ms);
        c.respond(200, "late");
    });
    json spec = job_spec("p", json::array({kind("live", json::array({step("a", true, json::array({candidate(server.url("/stall"), 0)}))})),
                                           kind("vod", json::array({step("a", true, json::array({candidate(server.url("/slow"), 0)}))})),
                                           kind("series", json::array({step("a", true, json::array({candidate(server.url("/nohead"), 0)}))}))}),
                         false, 400);
    const std::string id = start(spec)["jobId"];
    json s = wait_ended(id);
    EXPECT_EQ(s["kinds"][0]["state"], "error");
    EXPECT_EQ(s["kinds"][0]["error"], "OTHER:no data from upstream within the stall timeout");
    // The first four bytes had arrived, so the partly written file must have been removed.
    EXPECT_FALSE(fs::exists(staging() / id / "live-a.dat"));
    EXPECT_EQ(s["kinds"][1]["state"], "done");
    // Waiting for the head has its own error text, so a server that says nothing can be told from
    // one that stops halfway.
    EXPECT_EQ(s["kinds"][2]["error"], "OTHER:no response head within the time limit");
}

// Cancels while one kind is complete and the other is held halfway, then checks the folder, the
// states, the events and what later commands say about the old job.
TEST_F(WarmupBridge, CancelMidBodyRemovesTheFolderAndReportsNothing) {
    Gate& cancelled = new_gate();
    server.route("/doc", [&](const Request&, Conn& c) {
        // The promised 100000 bytes are sent in two halves with the gate between them, so the
        // download cannot finish before the cancel.
        c.open_ended_head(200, "Content-Length: 100000\r\n");
        c.send(text_bytes(50000));
        cancelled.wait();
        c.send(text_bytes(50000));
    });
    server.route("/ok", [](const Request&, Conn& c) { c.respond(200, "small"); });
    json spec = job_spec("p", json::array({kind("live", json::array({step("a", true, json::array({candidate(server.url("/doc"), 0)}))})),
                                           kind("vod", json::array({step("a", true, json::array({candidate(server.url("/ok"), 0)}))}))}));
    const std::string id = start(spec)["jobId"];
    // The vod kind finishes while live is still held, so the kinds of a job run side by side.
    wait_event("xt:warmup-kind-done", id);  // vod
    // Once the status shows 50000, the first half has been received and the cancel really lands in
    // the middle of the body.
    wait_until([&] { return status()["kinds"][0]["bytes"] == 50000; }, scaled(2000ms), 10ms);
    EXPECT_TRUE(fs::exists(staging() / id / "live-a.dat"));
    EXPECT_EQ(bridge->ok("warmup_cancel"), nullptr);
    // Cancelled but still ending: a start for the same playlist joins it.
    json joined = start(spec);
    EXPECT_TRUE(joined["joined"]);
    EXPECT_EQ(joined["jobId"], id);
    // Lets the handler go on and end, whether or not the client is still there to take the second
    // half.
    cancelled.open();
    json s = wait_ended(id);
    EXPECT_EQ(s["state"], "cancelled");
    // The interrupted kind keeps the state it had; cancelling changes the job's state and does not
    // turn the kind into an error.
    EXPECT_EQ(s["kinds"][0]["state"], "downloading");
    EXPECT_EQ(s["kinds"][1]["state"], "done");
    EXPECT_FALSE(fs::exists(staging() / id));
    // The done kind's file went with the folder: reading it fails, acking only warns.
    EXPECT_TRUE(bridge->err("warmup_read_staged", {{"jobId", id}, {"kind", "vod"}, {"step", "a"}}).starts_with("OTHER:"));
    EXPECT_EQ(bridge->ok("warmup_ack", {{"jobId", id}, {"kind", "vod"}}), nullptr);
    auto events = events_for(id);
    EXPECT_EQ(count(events, "xt:warmup-kind-error"), 0u);
    EXPECT_EQ(count(events, "xt:warmup-done"), 0u);
    // The one event is from vod, which finished before the cancel.
    EXPECT_EQ(count(events, "xt:warmup-kind-done"), 1u);
    // A cancelled job is never joined again.
    json next = start(spec);
    EXPECT_FALSE(next["joined"]);
    EXPECT_NE(next["jobId"], id);
    // The bridge answers for the latest job only. The same call succeeded a few lines up and fails
    // now that a new job has taken its place.
    EXPECT_EQ(bridge->err("warmup_ack", {{"jobId", id}, {"kind", "vod"}}), "NOT_FOUND:job");
}

// Goes through the ways a start can meet an earlier job, which are joining it, replacing it by
// force or following a finished one, and checks which folders each start removes.
TEST_F(WarmupBridge, JoinForceAndTheSweepAtEachStart) {
    Gate& release = new_gate();
    // All the jobs here download from this route. The gate stays open once opened, so the first
    // two wait and the third passes straight through.
    server.route("/held", [&](const Request&, Conn& c) {
        c.open_ended_head();
        c.send("x");
        release.wait();
        c.send("y");
    });
    EXPECT_EQ(status(), nullptr);  // set-up (and its sweep) has run
    // Created after the start-up sweep, so only the start below can be what removes it.
    fs::create_directories(staging() / "stale-job");
    std::ofstream(staging() / "stale-job" / "live-a.dat") << "old";
    std::ofstream(staging() / "plain-file") << "kept";
    const json spec = single(server.url("/held"));
    json first = start(spec);
    const std::string id = first["jobId"];
    EXPECT_FALSE(fs::exists(staging() / "stale-job"));
    // The sweep at a start removes folders and leaves plain files in the staging root alone.
    EXPECT_TRUE(fs::exists(staging() / "plain-file"));

    // Same playlist, no force, while running: joined, nothing created or swept.
    fs::create_directories(staging() / "stale-again");
    json joined = start(spec);
    EXPECT_TRUE(joined["joined"]);
    EXPECT_EQ(joined["jobId"], id);
    EXPECT_EQ(joined["status"]["jobId"], id);
    // The folder still being there shows that a joining start does no sweep.
    EXPECT_TRUE(fs::exists(staging() / "stale-again"));

    // Force: a new job; the running one is told to cancel. Its folder is left to
    // it (the cancelled job removes it itself as soon as it notices, so whether it
    // still exists right here is a race); other stale folders are swept.
    json forced = spec;
    forced["force"] = true;
    json second = start(forced);
    EXPECT_FALSE(second["joined"]);
    const std::string id2 = second["jobId"];
    EXPECT_NE(id2, id);
    EXPECT_FALSE(fs::exists(staging() / "stale-again"));
    // The replaced job can no longer be reached by its id, even while it is still winding down.
    EXPECT_EQ(bridge->err("warmup_cancel", {{"jobId", id}}), "NOT_FOUND:job");
    // Frees the handlers of both jobs at once: the second job completes with "xy", while the first
    // has been cancelled and must not.
    release.open();
    json s = wait_ended(id2);
    EXPECT_EQ(s["state"], "done");
    wait_until([&] { return !fs::exists(staging() / id); }, scaled(2000ms), 10ms);
    EXPECT_FALSE(fs::exists(staging() / id));  // the replaced job ended cancelled

    // After a done job, the same playlist starts a new one; the done job's folder survives that sweep.
    json third = start(spec);
    EXPECT_FALSE(third["joined"]);
    EXPECT_TRUE(fs::exists(staging() / id2));
    // Lets the third job finish before the test ends, so it is not cut off during tear-down.
    wait_ended(third["jobId"]);
}

TEST_F(WarmupBridge, StagedTextMustBeUtf8) {
    // In UTF-8 the byte E9 opens a three-byte sequence, and the newline after it cannot continue
    // one, so the text is invalid.
    server.route("/latin1", [](const Request&, Conn& c) { c.respond(200, "#EXTM3U\n#EXTINF:-1,Caf\xE9\n"); });
    const std::string id = start(single(server.url("/latin1")))["jobId"];
    wait_event("xt:warmup-kind-done", id);
    EXPECT_EQ(bridge->err("warmup_read_staged", {{"jobId", id}, {"kind", "live"}, {"step", "playlist"}}),
              "OTHER:stream did not contain valid UTF-8");
    // The text is checked only when it is read. The download stores the bytes as they come, and
    // the failed read does not turn the kind into an error.
    EXPECT_EQ(status()["kinds"][0]["state"], "done");  // unchanged
}

// Two kinds get a response that is not usable HTTP, and the third a good response that cannot be
// stored. Each must end with an error instead of hanging the job.
TEST_F(WarmupBridge, HostileServersEndTheKindWithAnError) {
    server.route("/hugehead", [](const Request&, Conn& c) {
        // A single header value of 1048576 bytes.
        c.open_ended_head(200, "X-Big: " + std::string(1 << 20, 'h') + "\r\n");
        c.send("body");
    });
    // The bytes end with a blank line, so the head looks complete, but there is no status line in
    // it.
    server.route("/garbage", [](const Request&, Conn& c) { c.send("\x01\x02 not http at all\r\n\r\n"); });
    Gate& ready = new_gate();
    server.route("/dir", [&](const Request&, Conn& c) {
        // Holds the answer back until the test has put a folder in the place of the staged file;
        // otherwise the file could be created first.
        ready.wait();
        c.respond(200, "text");
    });
    json spec = job_spec("p", json::array({kind("live", json::array({step("a", true, json::array({candidate(server.url("/hugehead"), 0)}))})),
                                           kind("vod", json::array({step("a", true, json::array({candidate(server.url("/garbage"), 0)}))})),
                                           kind("series", json::array({step("a", true, json::array({candidate(server.url("/dir"), 0)}))}))}));
    const std::string id = start(spec)["jobId"];
    // A folder where the staged file belongs: the open fails with the OS text.
    fs::create_directories(staging() / id / "series-a.dat");
    ready.open();
    json s = wait_ended(id);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s["kinds"][k]["state"], "error") << k;
        // The exact words are checked only for the folder case below; for the other two the error
        // class is enough.
        EXPECT_TRUE(s["kinds"][k]["error"].get<std::string>().starts_with("OTHER:")) << s["kinds"][k];
    }
    EXPECT_EQ(s["kinds"][2]["error"], "OTHER:Is a directory");
    EXPECT_FALSE(fs::exists(staging() / id / "live-a.dat"));
    EXPECT_FALSE(fs::exists(staging() / id / "vod-a.dat"));
}

// Plain TEST instead of the fixture, because this bridge has to be launched through a wrapper
// command.
TEST(WarmupBridgeDisk, FullDiskFailsTheKindAndLeavesNoFile) {
    // The bridge runs in its own mount namespace with a 256 KiB tmpfs as its data folder.
    TempDir tmp;
    UserFolders user(tmp.path);
    DocServer server;
    // 1 MiB is four times the 256 KiB the file system can hold, so writing must run out of space.
    server.route("/big", [](const Request&, Conn& c) { c.respond(200, text_bytes(1 << 20)); });
    // unshare -r maps the user to root in a new user namespace, which permits the mount, and -m
    // keeps that mount out of sight of other processes. In the script $0 is the data folder, and
    // exec replaces the shell with the program in $1.
    Bridge bridge(user, {},
                  {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=256k tmpfs \"$0\" && exec \"$1\"",
                   user.data_home.string()});
    json r = bridge.ok("warmup_start", {{"spec", single(server.url("/big"))}});
    const std::string id = r["jobId"];
    json s;
    // Polls by hand, since wait_ended belongs to the fixture.
    wait_until(
        [&] {
            s = bridge.ok("warmup_status");
            return s["state"] != "running";
        },
        scaled(10s));
    EXPECT_EQ(s["kinds"][0]["state"], "error");
    // The text of the system error for a full disk is passed on as it is.
    EXPECT_EQ(s["kinds"][0]["error"], "OTHER:No space left on device");
}

// Starts a bridge twice over the same folders, first without a staging root and then with
// leftovers in it.
TEST(WarmupBridgeSetup, SweepsTheStagingRootAtStartUp) {
    TempDir tmp;
    UserFolders user(tmp.path);
    const fs::path root = user.app_data / "warmup";
    {
        // No staging root: nothing to say.
        Bridge bridge(user);
        // An answer shows that the bridge is up; the first run must cope with a root that does not
        // exist.
        EXPECT_EQ(bridge.ok("warmup_status"), nullptr);
        EXPECT_EQ(bridge.finish(), 0);
    }
    // A nested folder and a file inside the job folder, so the removal has to go all the way down.
    fs::create_directories(root / "0123" / "deep");
    std::ofstream(root / "0123" / "live-a.dat") << "left over";
    {
        Bridge bridge(user);
        EXPECT_EQ(bridge.ok("warmup_status"), nullptr);
        // The staging root itself is gone too, not just the job folders in it.
        EXPECT_FALSE(fs::exists(root));
        EXPECT_EQ(bridge.finish(), 0);
    }
    std::string logs;
    // The log folder may not have been created; then the text stays empty and the check below
    // passes.
    if (fs::exists(user.log_dir))
        for (const auto& f : fs::directory_iterator(user.log_dir)) logs += slurp(f.path());
    // Neither a missing root nor a successful sweep may write a "[warmup]" line. The logs are
    // printed if one turns up.
    EXPECT_EQ(logs.find("[warmup]"), std::string::npos) << logs;
}
