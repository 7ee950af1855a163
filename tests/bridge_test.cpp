// The real tolva-bridge as a child process, driven with JSON lines: the host
// texts of the command path as a page (or an acceptance test) sees them.
#include "bridge_process.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The data folder outlives the run so that a test can read what the bridge wrote there; nothing
// removes it automatically, so each test deletes it at its end.
struct BridgeRun {
    std::vector<json> lines;  // every stdout line, parsed
    std::string raw;
    int exit_code = -1;
    fs::path data_home;
};

// Runs tolva-bridge with the input lines on stdin (stdin closed after them)
// and its data folders in a fresh temporary folder; every stdout line must be
// one JSON object.
BridgeRun run_bridge(const std::vector<std::string>& input) {
    static int serial = 0;
    BridgeRun run;
    run.data_home = fs::temp_directory_path() /
                    ("tolva-bridge-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    // Process ids are reused, so a folder of the same name may remain from an earlier run; it is
    // cleared so that old logs or settings cannot affect this one.
    fs::remove_all(run.data_home);
    fs::create_directories(run.data_home);
    // One folder serves as both HOME and XDG_DATA_HOME, which keeps the bridge away from the real
    // user's files whichever of the two it looks at.
    auto out = tolva::test::run_bridge(input, run.data_home, run.data_home);
    run.raw = std::move(out.raw);
    run.lines = std::move(out.lines);
    run.exit_code = out.exit_code;
    // The shared runner keeps unparsable lines as discarded values; here each one fails the test,
    // with the full output shown.
    for (const auto& l : run.lines) EXPECT_FALSE(l.is_discarded()) << "not one JSON object per line: " << run.raw;
    return run;
}

int exit_code(const BridgeRun& r) {
    return r.exit_code;
}

// The answer line with this id.
json answer(const BridgeRun& r, const json& id) {
    // contains() is false for anything but an object, so arrays and discarded lines are passed
    // over without a separate check.
    for (const auto& l : r.lines)
        if (l.contains("id") && l["id"] == id) return l;
    return json{{"missing", id}};
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    // Stream buffer iterators copy every byte, white space included; a file that cannot be opened
    // gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each request is paired with its complete answer, so an extra or missing key fails as surely as a
// changed text. The table covers unknown names, bad arguments, accepted calls and refusals by
// permission, all sent to one bridge process.
TEST(Bridge, HostTextsForUnknownCommandsAndBadArguments) {
    struct Case {
        std::string request;
        json expected;  // the whole answer line
    };
    const std::string bad_type =
        "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"true\", expected a "
        "boolean";
    // The order of the rows matters, since answers are matched by position. Names are compared
    // exactly: id 2 has a trailing space, which shows up as two spaces before "not found". Ids 13
    // and 14 repeat the bad argument of id 4 but expect the ACL text, which proves which check
    // comes first.
    const std::vector<Case> table = {
        {R"({"id":1,"cmd":"Warmup_status","args":{}})",
         {{"id", 1}, {"err", "Command Warmup_status not found"}}},
        {R"({"id":2,"cmd":"warmup_status ","args":{}})",
         {{"id", 2}, {"err", "Command warmup_status  not found"}}},
        // A permitted host command with no handler: the bridge registers no host plugins.
        {R"({"id":3,"cmd":"plugin:image|new","args":{"path":"/x"}})",
         {{"id", 3}, {"err", "Command plugin:image|new not found"}}},
        {R"({"id":4,"cmd":"set_close_to_tray","args":{"enabled":"true"}})", {{"id", 4}, {"err", bad_type}}},
        {R"({"id":5,"cmd":"set_close_to_tray","args":{}})",
         {{"id", 5},
          {"err",
           "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing "
           "required key "
           "enabled"}}},
        {R"({"id":6,"cmd":"set_close_to_tray","args":{"enabled":null}})",
         {{"id", 6},
          {"err",
           "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a "
           "boolean"}}},
        {R"({"id":7,"cmd":"set_close_to_tray","args":"raw bytes"})",
         {{"id", 7},
          {"err",
           "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray expected a "
           "value for "
           "key enabled but the IPC call used a bytes payload"}}},
        {R"({"id":8,"cmd":"set_close_to_tray","args":{"enabled":false}})", {{"id", 8}, {"ok", nullptr}}},
        {R"({"id":9,"cmd":"set_close_to_tray","args":{"enabled":true,"other":"x"}})",
         {{"id", 9}, {"ok", nullptr}}},
        {R"({"id":10,"cmd":"sandbox_runtime","args":{"ignored":[1,2],"also":null}})",
         {{"id", 10}, {"ok", nullptr}}},
        {R"({"id":11,"cmd":"sandbox_runtime"})", {{"id", 11}, {"ok", nullptr}}},
        {R"({"id":12,"cmd":"sandbox_runtime","args":"bytes are fine without keys"})",
         {{"id", 12}, {"ok", nullptr}}},
        // The permission check comes before the lookup and before argument decoding.
        {R"({"id":13,"cmd":"set_close_to_tray","args":{"enabled":"true"},"origin":"https://example.invalid/x"})",
         {{"id", 13}, {"err", "Command set_close_to_tray not allowed by ACL"}}},
        {R"({"id":14,"cmd":"set_close_to_tray","args":{"enabled":"true"},"window":"sniffer"})",
         {{"id", 14}, {"err", "Command set_close_to_tray not allowed by ACL"}}},
        {R"({"id":15,"cmd":"sandbox_runtime","window":"sniffer"})",
         {{"id", 15}, {"err", "Command sandbox_runtime not allowed by ACL"}}},
        {R"({"id":"text-id","cmd":"sandbox_runtime","window":"main","origin":"local"})",
         {{"id", "text-id"}, {"ok", nullptr}}},
    };
    std::vector<std::string> input;
    for (const auto& c : table) input.push_back(c.request);
    BridgeRun r = run_bridge(input);
    EXPECT_EQ(exit_code(r), 0);
    // This has to stop the test, because the loop below indexes r.lines by table position and
    // would run past the end if an answer were missing.
    ASSERT_EQ(r.lines.size(), table.size()) << r.raw;
    // Loop-path answers come back in request order.
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(r.lines[i], table[i].expected) << table[i].request;
    fs::remove_all(r.data_home);
}

// A bad line must cost only its own request: the valid one at the end is still answered and the
// exit code is still 0.
TEST(Bridge, MalformedLinesAreAnsweredAndTheBridgeGoesOn) {
    BridgeRun r = run_bridge({
        "not json",
        R"([1,2])",
        R"({"id":7})",
        R"({"id":8,"cmd":5})",
        R"({"id":9,"cmd":"sandbox_runtime","window":3})",
        "",
        R"({"id":10,"cmd":"sandbox_runtime"})",
    });
    EXPECT_EQ(exit_code(r), 0);
    // Seven lines go in and six answers come out, because the empty line gets none.
    ASSERT_EQ(r.lines.size(), 6u) << r.raw;
    // Text that is not JSON and JSON that is not an object offer no id to echo, so these two
    // answers carry null.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(r.lines[i]["id"].is_null()) << r.lines[i];
        EXPECT_TRUE(r.lines[i]["err"].get<std::string>().starts_with("malformed request: ")) << r.lines[i];
    }
    // Once the line is an object its id is returned even though the request is refused, so a
    // caller can match the error to its call. A missing cmd gets the same text as one of the wrong
    // type would name.
    EXPECT_EQ(r.lines[2]["id"], 7);
    EXPECT_EQ(r.lines[2]["err"], "malformed request: `cmd` must be a string");
    EXPECT_EQ(r.lines[3]["id"], 8);
    EXPECT_EQ(r.lines[4]["id"], 9);
    // Only the presence of an error is checked for a window that is not a string; its wording is
    // left open.
    EXPECT_TRUE(r.lines[4].contains("err"));
    EXPECT_EQ(answer(r, 10), (json{{"id", 10}, {"ok", nullptr}}));
    fs::remove_all(r.data_home);
}

// With no requests, stdin ends at once, so what remains is start-up and shutdown: nothing on
// stdout, exit code 0, and the log as the only trace.
TEST(Bridge, EmptyInputRunsSetupAndExitCleanly) {
    BridgeRun r = run_bridge({});
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_TRUE(r.raw.empty()) << r.raw;
    // Set-up wrote the session line and, with no tray in this build, the tray warning.
    fs::path logs = r.data_home / "com.tolvaiptv.app" / "logs";
    std::string log;
    // All files in the folder are joined, so the checks depend neither on the log's file name nor
    // on how many files there are.
    for (const auto& e : fs::directory_iterator(logs)) log += read_all(e.path());
    EXPECT_NE(log.find("[app_lib][INFO] [session] Tolva IPTV 1.0.2 start on linux"), std::string::npos)
        << log;
    // The logged folder must be the one under this run's data home, which shows that the bridge
    // followed the environment it was given.
    EXPECT_NE(log.find("logs at " + logs.string()), std::string::npos) << log;
    // The check ends at the colon, so the reason that follows may differ between machines.
    EXPECT_NE(log.find("[app_lib::tray][WARN] [tray] tray icon unavailable, close-to-tray disabled: "),
              std::string::npos)
        << log;
    fs::remove_all(r.data_home);
}
