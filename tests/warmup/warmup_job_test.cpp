// The job run without the bridge: the staged-file cap against an endless
// body, the client limits, and where redirects lead.
#include "doc_server.hpp"
#include "warmup/warmup_job.hpp"

#include <gtest/gtest.h>
#include "../support/test_time.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <future>
#include <thread>

using namespace tolva::warmup;
using warmup_test::Conn;
using warmup_test::DocServer;
using warmup_test::Request;
using warmup_test::text_bytes;
using namespace std::chrono_literals;

namespace {

// Runs warm-up jobs against a local DocServer and checks the status they end with; two table tests
// call warmup_client_options and redirect_target directly, with no server. A job test builds a
// spec whose candidates point at server routes, passes it to run_job with a staged-size cap and
// reads the returned snapshot. run_job blocks until the done event or a failed wait, so the server
// and the folder are declared before the call and outlive it.
struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp overwrites the X's in place, so the template has to be a mutable string.
        std::string t = (fs::temp_directory_path() / "tolva-warmup-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~Folder() { fs::remove_all(path); }
};

// Runs one job to its end on a private io_context and returns its status.
WarmupJobStatus run_job(const WarmupJobSpec& spec, const fs::path& folder, std::uint64_t cap,
                        std::vector<std::string>* events = nullptr) {
    boost::asio::io_context io;
    // Without the guard, io.run() could find no work and return before the job is started below.
    auto guard = boost::asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });
    auto job = std::make_shared<WarmupJob>("job", spec.playlist_id, folder, spec.force, spec.kinds, cap);
    std::promise<void> ended;
    std::mutex m;
    auto note = [&](const char* name) {
        // name is copied because it is a parameter of note and is gone once note returns; the
        // other captures are locals of run_job.
        return [&, name](const json& payload) {
            std::lock_guard lock(m);
            if (events) events->push_back(std::string(name) + " " + payload.dump());
            // A promise takes one value, so a second done event would throw std::future_error
            // here.
            if (std::string_view(name) == "done") ended.set_value();
        };
    };
    run_warmup_job(io, job, spec, {note("progress"), note("kind_done"), note("kind_error"), note("done")});
    // EXPECT rather than ASSERT: the shutdown below must still run, since destroying a joinable
    // std::thread terminates the process.
    EXPECT_EQ(ended.get_future().wait_for(tolva::test::scaled(20s)), std::future_status::ready);
    // stop() makes run() return even with handlers still queued, and join() then keeps the worker
    // from touching the captured locals after they are destroyed.
    guard.reset();
    io.stop();
    worker.join();
    return job->job_snapshot();
}

}  // namespace

TEST(WarmupJob, StagedFileCapEndsAnEndlessBody) {
    DocServer server;
    server.route("/endless", [](const Request&, Conn& c) {
        c.open_ended_head();
        const std::string block = text_bytes(64 << 10);
        while (c.send(block)) {
        }
    });
    server.route("/announced", [](const Request&, Conn& c) { c.respond(200, text_bytes(300 << 10)); });
    Folder folder;
    // One kind gets a body without end, the other a finite one of 300 KiB, 307200 bytes against a
    // cap of 262144.
    WarmupJobSpec spec{"p", false, 5000,
                       {{WarmupKind::live, {{"a", true, {{server.url("/endless"), {}, {}, 0}}}}},
                        {WarmupKind::vod, {{"a", false, {{server.url("/announced"), {}, {}, 0}}}}}}};
    WarmupJobStatus s = run_job(spec, folder.path, 256 << 10);
    EXPECT_EQ(s.state, "done");
    ASSERT_EQ(s.kinds.size(), 2u);
    EXPECT_EQ(s.kinds[0].error, "OTHER:catalogue document larger than 262144 bytes");
    EXPECT_LE(s.kinds[0].bytes, 256u << 10);
    EXPECT_EQ(s.kinds[1].error, "OTHER:catalogue document larger than 262144 bytes");
    // Neither failed kind may leave a staged file behind, not even a partial one.
    EXPECT_TRUE(fs::is_empty(folder.path));
}

TEST(WarmupJob, ClientLimitsAreClamped) {
    struct Case {
        std::uint64_t timeout_ms;
        std::chrono::milliseconds expect;
    };
    const Case cases[] = {
        {0, 1ms},  // 0 is a tiny limit, never "no limit"
        {1, 1ms},
        {20000, 20000ms},
        {18446744073709551615u, std::chrono::milliseconds(kMaxTimeoutMs)},
    };
    for (const auto& c : cases) {
        auto o = warmup_client_options(c.timeout_ms);
        EXPECT_FALSE(o.follow_redirects);
        EXPECT_EQ(o.connect_timeout, c.expect) << c.timeout_ms;
        EXPECT_EQ(o.stall_timeout, c.expect) << c.timeout_ms;
        // head_timeout is optional, so it is asserted before being dereferenced.
        ASSERT_TRUE(o.head_timeout);
        EXPECT_EQ(*o.head_timeout, c.expect) << c.timeout_ms;
        // The limit converts to the clock's unit without overflow.
        EXPECT_GT(std::chrono::duration_cast<std::chrono::steady_clock::duration>(o.stall_timeout).count(), 0);
    }
}

TEST(WarmupJob, ZeroTimeoutFailsFastInsteadOfWaitingForever) {
    DocServer server;
    // A limit of 0 is clamped to 1 ms, so the one-second sleep lies far beyond it.
    server.route("/late", [](const Request&, Conn& c) {
        std::this_thread::sleep_for(1s);
        c.respond(200, "late");
    });
    Folder folder;
    WarmupJobSpec spec{"p", false, 0, {{WarmupKind::live, {{"a", true, {{server.url("/late"), {}, {}, 0}}}}}}};
    WarmupJobStatus s = run_job(spec, folder.path, kMaxStagedBytes);
    EXPECT_EQ(s.kinds[0].state, "error");
    ASSERT_TRUE(s.kinds[0].error);
    EXPECT_TRUE(s.kinds[0].error->starts_with("OTHER:"));
}

TEST(WarmupJob, RedirectTargets) {
    struct Case {
        const char* current;
        const char* location;
        const char* expect;  // "" for not followed
    };
    // Relative locations resolve against the folder of the current URL: "../c?x" on /a/b starts
    // from /a/, climbs to / and gives /c?x. Backslashes count as slashes and a space becomes %20,
    // while raw non-ASCII or 0x7F bytes and schemes other than http and https give no target.
    const Case cases[] = {
        {"http://h:8080/a/b?q=1", "c", "http://h:8080/a/c"},
        {"http://h:8080/a/b", "../c?x", "http://h:8080/c?x"},
        {"http://h/a/b", "/root", "http://h/root"},
        {"http://h/a/b", "?only", "http://h/a/b?only"},
        {"http://h/a/b", "//other:81/p", "http://other:81/p"},
        {"https://h/a", "http://x/y", "http://x/y"},
        {"http://h/a", "HTTPS://X.example/Y", "https://x.example/Y"},
        {"http://h/a", "\tpath\t", "http://h/path"},
        {"http://u:p@h/a/b", "c#f", "http://u:p@h/a/c#f"},
        {"http://h/a/b", "\\\\other\\p", "http://other/p"},
        {"http://h/a/b", "  /x y  ", "http://h/x%20y"},
        {"http://h/a/b?q", "", "http://h/a/b?q"},
        {"http://h/a", "mailto:x@y", ""},
        {"http://h/a", "file:///etc/passwd", ""},
        {"http://h/a", "ftp://x/y", ""},
        {"http://h/a", "javascript:alert(1)", ""},
        {"http://h/a", "/caf\xC3\xA9", ""},
        {"http://h/a", "/x\x7F", ""},
        {"http://h/a", "http://[::1", ""},
    };
    for (const auto& c : cases) {
        auto t = redirect_target(c.current, c.location);
        EXPECT_EQ(t.value_or(""), c.expect) << c.current << " + " << c.location;
    }
}
