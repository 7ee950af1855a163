// The log line format, the file sink (levels, rotation, redaction), the
// session line and panic reporting, through real files in a temporary folder.
#include "shell/logging.hpp"
#include "shell/identity.hpp"
#include "build_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace tolva::shell;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

LogClock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tolva-log-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Sets TZ for the scope and restores it afterwards.
struct ScopedTz {
    std::optional<std::string> old;
    explicit ScopedTz(const char* tz) {
        if (const char* v = getenv("TZ")) old = v;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (old)
            setenv("TZ", old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// Logging switched to a fresh folder for one test, off again afterwards.
struct LogFixture : ::testing::Test {
    TempDir dir;
    fs::path log_dir() const { return dir.path / "logs"; }
    LogSettings settings(std::uint64_t limit = kLogFileLimit) {
        LogSettings s;
        s.dir = log_dir();
        s.offset_seconds = 3600;
        s.file_stem = "app-2025-03-07";
        s.max_file_size = limit;
        s.now = [] { return at(2025, 3, 8, 21, 14, 3); };
        return s;
    }
    fs::path file() const { return log_dir() / "app-2025-03-07.log"; }
    void TearDown() override { shutdown_logging(); }
};

const std::regex kPrefix(
    R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\]\[[^\]]+\]\[(INFO|WARN|ERROR)\] .*)");

}  // namespace

TEST(FormatLogLine, FieldsOffsetsMillisecondsAndDateRollOver) {
    struct Case {
        LogClock::time_point utc;
        std::int32_t offset;
        std::string_view target;
        spdlog::level::level_enum level;
        std::string_view want;
    } cases[] = {
        {at(2025, 3, 7, 8, 33, 22, 517), 19800, "app_lib", spdlog::level::info,
         "[2025-03-07][14:03:22.517+05:30][app_lib][INFO] "},
        {at(2025, 3, 7, 14, 3, 22, 7), 0, "app_lib::tray", spdlog::level::warn,
         "[2025-03-07][14:03:22.007+00:00][app_lib::tray][WARN] "},
        {at(2025, 3, 7, 14, 3, 22, 0), -10800, "app_lib::warmup", spdlog::level::err,
         "[2025-03-07][11:03:22.000-03:00][app_lib::warmup][ERROR] "},
        // UTC and local dates differ in both directions.
        {at(2025, 3, 7, 22, 30, 0, 0), 19800, "app_lib", spdlog::level::info,
         "[2025-03-08][04:00:00.000+05:30][app_lib][INFO] "},
        {at(2025, 3, 8, 1, 0, 0, 999), -10800, "app_lib", spdlog::level::debug,
         "[2025-03-07][22:00:00.999-03:00][app_lib][DEBUG] "},
        // Year boundary, a half-hour offset west, the remaining level names.
        {at(2024, 12, 31, 23, 59, 59, 999), 3600, "webview", spdlog::level::trace,
         "[2025-01-01][00:59:59.999+01:00][webview][TRACE] "},
        {at(2025, 7, 1, 12, 0, 0, 50), -9000, "app_lib", spdlog::level::critical,
         "[2025-07-01][09:30:00.050-02:30][app_lib][ERROR] "},
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_line(c.utc, c.offset, c.target, c.level), c.want);
}

TEST(FormatLogLine, SubMillisecondsAreTruncatedNotRounded) {
    auto t = at(2025, 3, 7, 14, 3, 22, 0) + microseconds(7999);
    EXPECT_EQ(format_log_line(t, 0, "app_lib", spdlog::level::info),
              "[2025-03-07][14:03:22.007+00:00][app_lib][INFO] ");
}

TEST(LogSettings, OffsetAndFileDateComeFromTheLocalRulesAtThatInstant) {
    struct Case {
        const char* tz;
        LogClock::time_point now;
        std::int32_t offset;
        std::string_view stem;
    } cases[] = {
        {"IST-5:30", at(2025, 3, 7, 22, 30, 0), 19800, "app-2025-03-08"},
        {"<-03>3", at(2025, 3, 8, 1, 0, 0), -10800, "app-2025-03-07"},
        {"UTC0", at(2025, 3, 7, 23, 59, 59), 0, "app-2025-03-07"},
        // Daylight saving: the offset in force at the instant, not the standard one.
        {"CET-1CEST,M3.5.0,M10.5.0/3", at(2025, 7, 1, 12, 0, 0), 7200, "app-2025-07-01"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", at(2025, 1, 15, 23, 30, 0), 3600, "app-2025-01-16"},
    };
    for (const auto& c : cases) {
        ScopedTz tz(c.tz);
        LogSettings s = make_log_settings(fs::path("/x/logs"), c.now);
        EXPECT_EQ(s.offset_seconds, c.offset) << c.tz;
        EXPECT_EQ(s.file_stem, c.stem) << c.tz;
        EXPECT_EQ(s.dir, fs::path("/x/logs"));
        EXPECT_EQ(s.max_file_size, 50'000'000u);
    }
}

TEST_F(LogFixture, SessionLineIsTheFirstLineAndDebugIsDropped) {
    ASSERT_TRUE(init_logging(settings()));
    write_session_line(log_dir());
    logger("app_lib::tray")->debug("[tray] not written");
    logger("app_lib::tray")->trace("[tray] not written either");
    logger("app_lib::tray")->warn("[tray] no status notifier watcher");
    logger("app_lib")->error("[panic] x at y:1");

    auto lines = lines_of(read_file(file()));
    ASSERT_EQ(lines.size(), 3u);
    std::string session =
        "\\[app_lib\\]\\[INFO\\] \\[session\\] Tolva IPTV 1\\.0\\.2 start on linux x86_64 \\(" +
        std::string(kBuildKind) + " build\\), logs at " + log_dir().string();
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\.\d{3}\+01:00\])" + session)))
        << lines[0];
    EXPECT_NE(lines[1].find("[app_lib::tray][WARN] [tray] no status notifier watcher"), std::string::npos);
    EXPECT_NE(lines[2].find("[app_lib][ERROR] [panic] x at y:1"), std::string::npos);
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, kPrefix)) << l;
    EXPECT_EQ(read_file(file()).find("not written"), std::string::npos);
}

TEST(SessionLine, NamesUnavailableWithoutAFolder) {
    std::string text = session_line_text(std::nullopt);
    EXPECT_EQ(text, "[session] Tolva IPTV 1.0.2 start on linux x86_64 (" + std::string(kBuildKind) +
                        " build), logs at unavailable");
    EXPECT_FALSE(init_logging(make_log_settings(std::nullopt)));
}

TEST_F(LogFixture, RecordsBeforeInitAndAfterShutdownGoNowhere) {
    shutdown_logging();
    logger("app_lib")->info("[session] before init");
    ASSERT_TRUE(init_logging(settings()));
    logger("app_lib")->info("[session] during");
    shutdown_logging();
    logger("app_lib")->info("[session] after shutdown");
    auto text = read_file(file());
    EXPECT_EQ(lines_of(text).size(), 1u);
    EXPECT_NE(text.find("during"), std::string::npos);
}

TEST_F(LogFixture, AppendsToTheFileOfTheSameDate) {
    fs::create_directories(log_dir());
    std::ofstream(file()) << "earlier run\n";
    ASSERT_TRUE(init_logging(settings()));
    logger("app_lib")->info("[session] second run");
    auto lines = lines_of(read_file(file()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
}

TEST_F(LogFixture, LogFilesAreOwnerOnlyWhateverTheUmask) {
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    const mode_t old_mask = ::umask(0);
    // A new file, then one rotated in (same limit trick as below).
    ASSERT_TRUE(init_logging(settings(100)));
    for (int i = 0; i < 3; ++i) logger("app_lib")->info("{} {}", i, std::string(60, 'y'));
    shutdown_logging();
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(log_dir())) {
        EXPECT_EQ(mode(e.path()), 0600u) << e.path();
        ++files;
    }
    EXPECT_GE(files, 2u);
    // A file an older build left readable by others is narrowed when opened again.
    ::chmod(file().c_str(), 0644);
    ASSERT_TRUE(init_logging(settings()));
    EXPECT_EQ(mode(file()), 0600u);
    ::umask(old_mask);
}

TEST_F(LogFixture, MessagesAreRedactedBeforeTheyReachTheFile) {
    ASSERT_TRUE(init_logging(settings()));
    logger("app_lib::vod_proxy")
        ->info("[vod-proxy] upstream http://bob:s3cret@h.example:8080/movie/bob/s3cret/12.mkv?token=abc");
    auto text = read_file(file());
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc"), std::string::npos) << text;
    EXPECT_NE(text.find("http://***@h.example:8080/movie/***/***/12.mkv?token=***"), std::string::npos)
        << text;
}

TEST_F(LogFixture, RotationMovesFullFilesAsideAndKeepsEveryLine) {
    // Every line is 64 bytes; the limit holds two of them.
    const std::string body(64 - format_log_line({}, 3600, "app_lib", spdlog::level::info).size() - 1 - 4,
                           'x');
    ASSERT_TRUE(init_logging(settings(150)));
    for (int i = 0; i < 7; ++i) logger("app_lib")->info("{:03} {}", i, body);

    // Rotations after lines 2, 4 and 6, all in the same (fixed) second.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(log_dir())) names.insert(e.path().filename().string());
    std::set<std::string> want = {"app-2025-03-07.log", "app-2025-03-07_2025-03-08_21-14-03.log",
                                  "app-2025-03-07_2025-03-08_21-14-03.log.bak",
                                  "app-2025-03-07_2025-03-08_21-14-03.log.bak.1"};
    EXPECT_EQ(names, want);

    std::vector<std::string> all;
    for (const auto& n : names) {
        auto lines = lines_of(read_file(log_dir() / n));
        EXPECT_LE(read_file(log_dir() / n).size(), 150u) << n;
        all.insert(all.end(), lines.begin(), lines.end());
    }
    ASSERT_EQ(all.size(), 7u);
    std::set<std::string> numbers;
    for (const auto& l : all) {
        EXPECT_EQ(l.size(), 63u) << l;
        numbers.insert(l.substr(l.find("] ") + 2, 3));
    }
    EXPECT_EQ(numbers, (std::set<std::string>{"000", "001", "002", "003", "004", "005", "006"}));
    // The oldest lines sit in ".bak", the newest in the current file.
    EXPECT_NE(read_file(log_dir() / "app-2025-03-07_2025-03-08_21-14-03.log.bak").find("] 000 "),
              std::string::npos);
    EXPECT_NE(read_file(file()).find("] 006 "), std::string::npos);
}

TEST_F(LogFixture, RotationStampsFollowTheClockInUtc) {
    int second = 0;
    auto s = settings(100);
    s.offset_seconds = 19800;
    s.now = [&] { return at(2025, 12, 31, 23, 59, 58 + second++); };
    ASSERT_TRUE(init_logging(s));
    for (int i = 0; i < 3; ++i) logger("app_lib")->info("{} {}", i, std::string(60, 'y'));
    EXPECT_TRUE(fs::exists(log_dir() / "app-2025-03-07_2025-12-31_23-59-58.log"));
    EXPECT_TRUE(fs::exists(log_dir() / "app-2025-03-07_2025-12-31_23-59-59.log"));
    EXPECT_EQ(lines_of(read_file(file())).size(), 1u);
}

TEST_F(LogFixture, AFileAlreadyAtTheLimitIsRotatedAtOpen) {
    fs::create_directories(log_dir());
    std::ofstream(file()) << std::string(99, 'o') << "\n";
    ASSERT_TRUE(init_logging(settings(100)));
    auto rotated = log_dir() / "app-2025-03-07_2025-03-08_21-14-03.log";
    ASSERT_TRUE(fs::exists(rotated));
    EXPECT_EQ(fs::file_size(rotated), 100u);
    EXPECT_EQ(fs::file_size(file()), 0u);
}

TEST_F(LogFixture, ALineLongerThanTheLimitStillReachesAnEmptyFile) {
    ASSERT_TRUE(init_logging(settings(50)));
    logger("app_lib")->info("{}", std::string(200, 'z'));
    EXPECT_GT(fs::file_size(file()), 200u);
    logger("app_lib")->info("next");
    EXPECT_TRUE(fs::exists(log_dir() / "app-2025-03-07_2025-03-08_21-14-03.log"));
    EXPECT_EQ(lines_of(read_file(file())).size(), 1u);
}

TEST_F(LogFixture, ConcurrentWritersProduceWholeLines) {
    ASSERT_TRUE(init_logging(settings(4096)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            auto lg = logger("app_lib::t" + std::to_string(t));
            for (int i = 0; i < 200; ++i) lg->info("[test] thread {} line {}", t, i);
        });
    for (auto& th : threads) th.join();
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(log_dir()))
        for (const auto& l : lines_of(read_file(e.path()))) {
            EXPECT_TRUE(std::regex_match(l, kPrefix)) << l;
            ++count;
        }
    EXPECT_EQ(count, 800u);
}

TEST(InitLogging, AnUnusableFolderIsReported) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    LogSettings s = make_log_settings(dir.path / "file" / "logs");
    auto r = init_logging(s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("file"), std::string::npos);
}

// One table for both loggers: the page suite (web/tests/log.test.ts) reads the same file.
TEST(Redaction, TheSharedTableOfCredentialForms) {
    std::ifstream in(TOLVA_REDACTION_CASES);
    ASSERT_TRUE(in) << TOLVA_REDACTION_CASES;
    const auto table = nlohmann::json::parse(in);
    std::size_t count = 0;
    for (const auto& group : table.at("groups"))
        for (const auto& c : group.at("cases")) {
            const auto input = c.at("in").get<std::string>();
            EXPECT_EQ(redact_log_text(input), c.at("out").get<std::string>())
                << group.at("name").get<std::string>() << ": " << input;
            ++count;
        }
    EXPECT_GT(count, 50u);
}

TEST_F(LogFixture, GuardedReportsAndSwallowsEveryPayload) {
    ASSERT_TRUE(init_logging(settings()));
    int line_runtime = __LINE__ + 1;
    EXPECT_FALSE(guarded([] { throw std::runtime_error("boom 42"); }));
    int line_int = __LINE__ + 1;
    EXPECT_FALSE(guarded([] { throw 42; }));
    int line_string = __LINE__ + 1;
    EXPECT_FALSE(guarded([] { throw std::string("owned text"); }));
    int line_panic = __LINE__ + 1;
    EXPECT_FALSE(guarded([] { throw PanicError("formatted 7 of 9"); }));
    EXPECT_TRUE(guarded([] {}));
    report_panic("direct report");

    auto lines = lines_of(read_file(file()));
    ASSERT_EQ(lines.size(), 5u);
    auto tail = [](const std::string& l) { return l.substr(l.find("[ERROR] ") + 8); };
    for (const auto& l : lines) EXPECT_NE(l.find("][app_lib][ERROR] [panic] "), std::string::npos) << l;
    EXPECT_EQ(tail(lines[0]), "[panic] boom 42 at tests/logging_test.cpp:" + std::to_string(line_runtime));
    EXPECT_EQ(tail(lines[1]),
              "[panic] non-string panic payload at tests/logging_test.cpp:" + std::to_string(line_int));
    EXPECT_EQ(tail(lines[2]), "[panic] owned text at tests/logging_test.cpp:" + std::to_string(line_string));
    EXPECT_EQ(tail(lines[3]),
              "[panic] formatted 7 of 9 at tests/logging_test.cpp:" + std::to_string(line_panic));
    EXPECT_NE(tail(lines[4]).find("[panic] direct report at tests/logging_test.cpp:"), std::string::npos);
}

TEST(PanicMessage, PayloadKinds) {
    auto of = [](auto&& thrower) {
        try {
            thrower();
        } catch (...) {
            return panic_message(std::current_exception());
        }
        return std::string("none");
    };
    EXPECT_EQ(of([] { throw std::logic_error("bad state"); }), "bad state");
    EXPECT_EQ(of([] { throw "fixed text"; }), "fixed text");
    EXPECT_EQ(of([] { throw 3.5; }), "non-string panic payload");
    EXPECT_EQ(panic_message(nullptr), "non-string panic payload");
}

// The terminate hook runs in a forked child that dies; the parent then reads
// the line the child left in the log and checks the previous handler ran too.
TEST(PanicHook, TerminateLogsThenCallsThePreviousHandler) {
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        std::function<void()> raise;
        std::string want;
    } cases[] = {
        {[] { throw std::runtime_error("worker exploded"); }, "[panic] worker exploded at unknown:0"},
        {[] { throw 17; }, "[panic] non-string panic payload at unknown:0"},
        {[] { throw PanicError("state lost"); }, "[panic] state lost at tests/logging_test.cpp:"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto die = [&] {
            LogSettings s = make_log_settings(dir.path);
            s.file_stem = "app-test";
            if (!init_logging(s)) _exit(3);
            install_panic_hook();
            install_panic_hook();                    // a second install must not chain to itself
            std::thread([&] { c.raise(); }).join();  // escapes the thread: terminate
        };
        EXPECT_DEATH(die(), "terminate called after throwing");
        auto text = read_file(dir.path / "app-test.log");
        auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_NE(lines[0].find("[app_lib][ERROR] " + c.want), std::string::npos) << lines[0];
    }
}
