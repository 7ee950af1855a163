// The sniff session in process: the candidate reader, and sniff_page,
// cancel_sniff, the timer and the reports through the real command path with
// a host that records the hidden views it is asked to open and close.
#include "commands.hpp"
#include "shell/invoke_router.hpp"
#include "sniffer/sniffer.hpp"

#include <gtest/gtest.h>
#include "../support/test_time.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace tolva;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// ---- the candidate reader ---------------------------------------------------

TEST(SniffedCandidateReader, ReadsBothFormsAndRefusesWhatIsNotAList) {
    // An entry is either an object with named fields or an array in the order url, userAgent,
    // referer, which may stop early. Unknown keys are skipped, even with nested values.
    auto ok = sniffer::read_sniffed_candidates(
        R"( [{"url":"a.m3u8","userAgent":"UA","referer":null,"extra":{"x":[1,{"y":2}]}},
             ["b.mpd"], ["c.m3u8", null, "R"], {"referer":"r","url":""}] )",
        100);
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 4u);
    EXPECT_EQ((*ok)[0].url, "a.m3u8");
    EXPECT_EQ((*ok)[0].user_agent, "UA");
    // An explicit null reads the same as a field that was left out.
    EXPECT_FALSE((*ok)[0].referer);
    EXPECT_EQ((*ok)[1].url, "b.mpd");
    EXPECT_FALSE((*ok)[1].user_agent);
    EXPECT_EQ((*ok)[2].referer, "R");
    // The reader accepts an empty URL; dropping such entries is left to the report command.
    EXPECT_EQ((*ok)[3].url, "");
    EXPECT_EQ((*ok)[3].referer, "r");

    // Messages are matched by their start.
    const std::pair<std::string, std::string> refused[] = {
        {R"([{"url":"a","url":"b"}])", "duplicate field `url`"},
        {R"([{"url":"a","referer":null,"referer":"x"}])", "duplicate field `referer`"},
        {R"([{"userAgent":"u"}])", "missing field `url`"},
        {R"([{"url":5}])", "invalid type: integer `5`, expected a string"},
        {R"([{"url":"a","userAgent":true}])", "invalid type: boolean `true`, expected a string or null"},
        {R"([{"url":["a"]}])", "invalid type: sequence, expected a string"},
        {R"([[]])", "invalid length 0, expected struct SniffedCandidate with 3 elements"},
        {R"([["a","b","c","d"]])", "invalid length 4"},
        {R"([null])", "invalid type: null, expected struct SniffedCandidate"},
        {R"([7])", "invalid type: integer `7`, expected struct SniffedCandidate"},
        {R"({})", "invalid type: map, expected a sequence"},
        {R"("x")", "invalid type: string \"x\", expected a sequence"},
        {R"([{"url":"a"})", "syntax error"},
        {R"([{"url":"a"}] x)", "syntax error"},
        {R"([)", "syntax error"},
        {"", "syntax error"},
    };
    // A field given as null still counts as given, so a later value for it is a duplicate. The
    // limit of 100 plays no part here, as each list has at most one entry.
    for (const auto& [text, start] : refused) {
        auto r = sniffer::read_sniffed_candidates(text, 100);
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().starts_with(start))
            << text << " -> " << r.error();
    }
    // Syntax errors name their place.
    auto eof = sniffer::read_sniffed_candidates("[\n{\"url\":", 100);
    ASSERT_FALSE(eof);
    EXPECT_NE(eof.error().find("line 2"), std::string::npos) << eof.error();
}

TEST(SniffedCandidateReader, KeepsTheFirstEntriesButReadsThemAll) {
    // The closing bracket is left off so that the same text can be closed as it stands or extended
    // with one more entry.
    std::string list = "[";
    for (int i = 0; i < 150; ++i) list += (i ? "," : "") + json{{"url", "u" + std::to_string(i)}}.dump();
    auto kept = sniffer::read_sniffed_candidates(list + "]", 100);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 100u);
    EXPECT_EQ(kept->back().url, "u99");
    // An unreadable entry far past the kept ones still fails the list.
    auto bad = sniffer::read_sniffed_candidates(list + R"(,{"url":1}])", 100);
    EXPECT_FALSE(bad);
}

// ---- the session -----------------------------------------------------------

struct Opened {
    shell::HiddenViewSpec spec;
    std::chrono::steady_clock::time_point at;
};

// Runs main-thread work inline and records the hidden views.
class RecordingHost : public shell::HostControl {
public:
    // The work is finished when this returns, so there is no main loop to run and nothing waits in
    // a queue.
    void run_on_main(std::function<void()> f) override { f(); }
    void exit(int) override {}
    void restart() override {}
    shell::HiddenViewResult open_hidden_view(const shell::HiddenViewSpec& spec) override {
        std::lock_guard lock(mutex_);
        // A refused open leaves no trace in either list, whereas a close is logged whether or not
        // a view is open.
        if (refuse) return std::unexpected(std::string("no display"));
        // The spec arrives by reference and is copied, since the tests read it after the call has
        // ended.
        opened.push_back({spec, std::chrono::steady_clock::now()});
        log.push_back("open " + spec.label);
        return {};
    }
    void close_hidden_view(std::string_view label) override {
        std::lock_guard lock(mutex_);
        log.push_back("close " + std::string(label));
    }
    std::vector<Opened> opened_views() {
        // The copy is made under the lock, so a test can inspect it while a timer may still be
        // closing a view.
        std::lock_guard lock(mutex_);
        return opened;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return log;
    }
    // Set by a test to make later opens fail with "no display".
    bool refuse = false;

private:
    std::mutex mutex_;
    std::vector<Opened> opened;
    // Opens and closes share one list so that their order relative to each other can be checked.
    std::vector<std::string> log;
};

struct Event {
    std::string name;
    json payload;
    // Taken on delivery, so a test can measure when an event came and not when it looked.
    std::chrono::steady_clock::time_point at;
};

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        // The app keeps working with this host, which is therefore declared before it and
        // destroyed after it.
        app_ = shell::create_app(&host_, app_assembly());
        // The callback captures the fixture and may run on another thread than the test, hence the
        // lock and the notification for wait_events().
        app_->events().set_deliver([this](const std::string& name, const std::string& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({name, json::parse(payload), std::chrono::steady_clock::now()});
            cv_.notify_all();
        });
    }
    // The event list, its mutex and the condition variable are declared after the app and so
    // destroyed before it; the runtime is stopped here while they still exist.
    void TearDown() override { app_->runtime().stop(); }

    shell::CommandResult call(const std::string& cmd, const json& args, const std::string& window = "main",
                              const std::string& origin = "local") {
        // Shared with the resolve callback, because an answer may come after the wait below has
        // given up and the promise must still be there to take it.
        auto answer = std::make_shared<std::promise<shell::CommandResult>>();
        shell::Invoke inv;
        inv.name = cmd;
        inv.payload = args;
        inv.window = window;
        inv.webview = window;
        // The word "local" is a marker and not a URL; any other origin is passed on as the address
        // of a remote page.
        inv.local = origin == "local";
        inv.url = inv.local ? "tolva://localhost/login/" : origin;
        inv.resolve = [answer](shell::CommandResult r) { answer->set_value(std::move(r)); };
        auto f = answer->get_future();
        shell::route_invoke(*app_, std::move(inv));
        // A command that is not answered shows up as an ordinary error value, so the test fails
        // instead of hanging.
        if (f.wait_for(tolva::test::scaled(10s)) != std::future_status::ready)
            return std::unexpected(std::string("<no answer>"));
        return f.get();
    }
    // Takes the generation first and without a default, since most tests here depend on whether it
    // is current or stale.
    shell::CommandResult report(std::uint64_t generation, const json& candidates, json favicon = nullptr) {
        json args{{"candidatesJson", candidates.is_string() ? candidates.get<std::string>() : candidates.dump()},
                  {"generation", generation}};
        if (!favicon.is_null()) args["favicon"] = favicon;
        return call("sniff_report", args, "sniffer", "https://videos.example/watch");
    }
    std::vector<Event> events(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Here n is the total since the start of the test, not the number of new events, so a caller
    // that has seen some must add them: the timer test waits for before + 1.
    bool wait_events(const std::string& name, std::size_t n, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, tolva::test::scaled(within), [&] {
            std::size_t k = 0;
            for (const auto& e : events_) k += e.name == name;
            return k >= n;
        });
    }
    // Read straight from the app's state, so asking for it sends no command and changes nothing.
    std::uint64_t generation() { return app_->managed_as<sniffer::SnifferState>(shell::StateId::sniffer)->generation(); }

    RecordingHost host_;
    std::unique_ptr<shell::App> app_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

TEST_F(Session, RefusesBadUrlsWithoutChangingAnything) {
    const std::pair<std::string, std::string> refused[] = {
        {"example.com/page", "OTHER:relative URL without a base"},
        {"ftp://example.com/x", "OTHER:url must be http or https"},
        {"file:///etc/passwd", "OTHER:url must be http or https"},
        {"data:text/html,hi", "OTHER:url must be http or https"},
        {"javascript:alert(1)", "OTHER:url must be http or https"},
    };
    for (const auto& [url, error] : refused) {
        auto r = call("sniff_page", {{"url", url}, {"timeoutMs", 0}});
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), error) << url;
    }
    // The URL is checked before anything else happens: the counter does not move and the host is
    // not even asked to close an old view.
    EXPECT_EQ(generation(), 0u);
    EXPECT_TRUE(host_.calls().empty());
}

TEST_F(Session, OpensTheHiddenViewWithTheScriptOfItsGeneration) {
    ASSERT_TRUE(call("sniff_page", {{"url", "HTTPS://Videos.Example/watch?v=1"}, {"timeoutMs", 60000}}));
    auto views = host_.opened_views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].spec.label, "sniffer");
    // Scheme and host come out in lower case; path and query are kept.
    EXPECT_EQ(views[0].spec.url, "https://videos.example/watch?v=1");
    EXPECT_EQ(views[0].spec.width, 1);
    EXPECT_EQ(views[0].spec.height, 1);
    EXPECT_EQ(views[0].spec.init_script.find("%%GENERATION%%"), std::string::npos);
    EXPECT_NE(views[0].spec.init_script.find("var sniffGeneration = 1;"), std::string::npos);
    // Equal first and last positions mean that the script holds the placeholder no more than once,
    // so a single replacement is enough.
    EXPECT_EQ(std::string(sniffer::SNIFFER_INIT_SCRIPT).find("%%GENERATION%%"),
              std::string(sniffer::SNIFFER_INIT_SCRIPT).rfind("%%GENERATION%%"));
    // The previous view is asked to close before the new one is made.
    EXPECT_EQ(host_.calls(), (std::vector<std::string>{"close sniffer", "open sniffer"}));
    EXPECT_EQ(generation(), 1u);
}

TEST_F(Session, TheTimerEndsASniffNoSoonerThanASecond) {
    struct Case {
        std::uint64_t timeout;
        std::chrono::milliseconds least;
    };
    // Timeouts below 1000 ms are raised to it, so 0 and 999 both take a second, while 1001 and
    // 1600 are used as given.
    for (const Case c : {Case{0, 1000ms}, Case{999, 1000ms}, Case{1001, 1001ms}, Case{1600, 1600ms}}) {
        const std::size_t before = events("xt:sniff-done").size();
        // Taken before the command is sent, so the measured time can only be longer than the timer
        // and the lower bound holds on a slow machine too.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(call("sniff_page", {{"url", "http://videos.example/"}, {"timeoutMs", c.timeout}}));
        // Reported with the generation just started, or the icon would be ignored; the spaces and
        // the newline around it are trimmed.
        ASSERT_TRUE(report(generation(), json::array(), "  https://videos.example/icon.png \n"));
        ASSERT_TRUE(wait_events("xt:sniff-done", before + 1, 10s)) << c.timeout;
        const auto done = events("xt:sniff-done").back();
        EXPECT_GE(done.at - start, c.least) << c.timeout;
        EXPECT_EQ(done.payload, (json{{"favicon", "https://videos.example/icon.png"}}));
        // The view of the sniff is closed, and the generation stays.
        EXPECT_EQ(host_.calls().back(), "close sniffer");
    }
    // Four sniffs give four steps: the end of a timer does not advance the counter, unlike a
    // cancel.
    EXPECT_EQ(generation(), 4u);
    // A report of the ended sniff still counts until the next one starts.
    ASSERT_TRUE(report(4, json::array({{{"url", "late.m3u8"}}})));
    EXPECT_EQ(events("xt:sniff-candidate").size(), 1u);
}

TEST_F(Session, ASecondSniffSupersedesTheFirstAndOneDoneFollows) {
    ASSERT_TRUE(call("sniff_page", {{"url", "http://a.example/"}, {"timeoutMs", 1000}}));
    ASSERT_TRUE(call("sniff_page", {{"url", "http://b.example/"}, {"timeoutMs", 1500}}));
    EXPECT_EQ(generation(), 2u);
    // Reports of the first view no longer count.
    ASSERT_TRUE(report(1, json::array({{{"url", "old.m3u8"}}}), "http://a.example/i.png"));
    EXPECT_TRUE(events("xt:sniff-candidate").empty());
    ASSERT_TRUE(wait_events("xt:sniff-done", 1, 10s));
    // The first sniff's timer was due at about 1000 ms and the second's at 1500 ms; the extra wait
    // gives a wrong second done time to appear.
    std::this_thread::sleep_for(1200ms);
    const auto done = events("xt:sniff-done");
    ASSERT_EQ(done.size(), 1u);
    // Null, because the icon came only with the report for generation 1.
    EXPECT_EQ(done[0].payload, (json{{"favicon", nullptr}}));
}

TEST_F(Session, CancelAdvancesTheGenerationAndKeepsTheIcon) {
    // With nothing running, cancel still advances and answers done.
    ASSERT_TRUE(call("cancel_sniff", json::object()));
    EXPECT_EQ(generation(), 1u);
    ASSERT_TRUE(wait_events("xt:sniff-done", 1, 5s));
    EXPECT_EQ(events("xt:sniff-done")[0].payload, (json{{"favicon", nullptr}}));

    // The cancel above took the counter to 1, so this sniff is generation 2 and the next cancel
    // makes it 3.
    ASSERT_TRUE(call("sniff_page", {{"url", "http://a.example/"}, {"timeoutMs", 1000}}));
    ASSERT_TRUE(report(2, "[]", "http://a.example/favicon.ico"));
    ASSERT_TRUE(call("cancel_sniff", json::object()));
    EXPECT_EQ(generation(), 3u);
    ASSERT_TRUE(wait_events("xt:sniff-done", 2, 5s));
    EXPECT_EQ(events("xt:sniff-done")[1].payload, (json{{"favicon", "http://a.example/favicon.ico"}}));
    // The cancelled sniff's timer ends without a second done; so does a stale report.
    ASSERT_TRUE(report(2, json::array({{{"url", "x.m3u8"}}})));
    ASSERT_TRUE(call("sniff_report_drm", {{"generation", 2}}, "sniffer", "https://a.example/"));
    // Longer than the 1000 ms timer of the cancelled sniff, so a second done from it would have
    // arrived by now.
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(events("xt:sniff-done").size(), 2u);
    EXPECT_TRUE(events("xt:sniff-candidate").empty());
    EXPECT_TRUE(events("xt:sniff-drm").empty());
    // A later cancel reports the last sniff's icon again.
    ASSERT_TRUE(call("cancel_sniff", json::object()));
    ASSERT_TRUE(wait_events("xt:sniff-done", 3, 5s));
    EXPECT_EQ(events("xt:sniff-done")[2].payload, (json{{"favicon", "http://a.example/favicon.ico"}}));
}

TEST_F(Session, AFailedWindowLeavesTheGenerationAdvancedAndNoTimer) {
    // Generation 0 is current before any sniff has started, so this icon is stored and there is
    // something to clear.
    ASSERT_TRUE(report(0, "[]", "http://old.example/i.png"));
    host_.refuse = true;
    auto r = call("sniff_page", {{"url", "http://a.example/"}, {"timeoutMs", 0}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "OTHER:no display");
    EXPECT_EQ(generation(), 1u);
    // The old icon is dropped when a sniff starts, even though its view could not be opened.
    EXPECT_FALSE(app_->managed_as<sniffer::SnifferState>(shell::StateId::sniffer)->current_favicon());
    // A timer with timeout 0 would fire after 1000 ms, so 1300 ms is enough to show that none was
    // started.
    std::this_thread::sleep_for(1300ms);
    EXPECT_TRUE(events("xt:sniff-done").empty());
}

TEST_F(Session, AFloodingPageIsCappedPerSniff) {
    ASSERT_TRUE(call("sniff_page", {{"url", "http://a.example/"}, {"timeoutMs", 60000}}));
    json list = json::array();
    for (int i = 0; i < 100; ++i) list.push_back({{"url", "s" + std::to_string(i) + ".m3u8"}});
    // Twelve reports of 100 entries offer 1200 candidates, more than the cap lets through; reports
    // past the cap still succeed and only their events are held back.
    for (int k = 0; k < 12; ++k) ASSERT_TRUE(report(1, list));
    for (int k = 0; k < 150; ++k) ASSERT_TRUE(call("sniff_report_drm", {{"generation", 1}}, "sniffer", "http://a.example/"));
    // The counts are read without waiting, which relies on the events being delivered before the
    // command that caused them is answered.
    EXPECT_EQ(events("xt:sniff-candidate").size(), sniffer::kCandidateEventsPerSniff);
    EXPECT_EQ(events("xt:sniff-drm").size(), sniffer::kDrmEventsPerSniff);
    // The next sniff has a budget of its own.
    ASSERT_TRUE(call("sniff_page", {{"url", "http://a.example/"}, {"timeoutMs", 60000}}));
    ASSERT_TRUE(report(2, list));
    // All 100 entries of the new sniff get through on top of the full budget of the first, so the
    // count starts again with each generation.
    EXPECT_EQ(events("xt:sniff-candidate").size(), sniffer::kCandidateEventsPerSniff + 100);
}

}  // namespace
