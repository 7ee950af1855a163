// The rendering setting: the fixed state record, and compositing_set's
// validation and file, in process and through the real tolva-bridge.
#include "shell/compositing.hpp"
#include "bridge_process.hpp"

#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::test::TempDir;

namespace {

// Binary mode keeps the bytes as stored, so the comparisons below are byte-exact. A missing file
// gives an empty string, because a stream that failed to open yields no characters.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both the in-process call and the bridge's `ok` answers are compared with this one record.
// `detection` is a JSON null, not an absent key.
const json kState = {{"platformSupported", false}, {"detection", nullptr}, {"setting", "auto"},
                     {"active", "fast"},           {"envOverride", false}, {"trialActive", false}};

// One request line for the bridge: `dump()` without an indent stays on a single line and escapes
// any newline inside a string.
std::string request(int id, const std::string& cmd, const json& args) {
    return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// Sorted because `directory_iterator` promises no order, so the result can be compared with a
// fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Compositing, StateIsTheFixedRecordOfSixKeys) {
    EXPECT_EQ(tolva::shell::compositing_state(), kState);
    // Comparing `json` values ignores the order in which keys were written, so the serialized text
    // is pinned separately; the keys come out in alphabetical order.
    EXPECT_EQ(tolva::shell::compositing_state().dump(),
              R"({"active":"fast","detection":null,"envOverride":false,"platformSupported":false,)"
              R"("setting":"auto","trialActive":false})");
}

TEST(Compositing, ThroughTheBridgeRefusalsTouchNothingAndTheLastValueIsKeptByteExact) {
    TempDir home("compositing");
    const fs::path data = home.path / "data";  // does not exist yet
    const fs::path file = data / "com.tolvaiptv.app" / "compositing.json";

    struct Case {
        json args;
        // The id is left out because it depends on the position in the table; the checking loop
        // adds it.
        json expected;  // the answer line without its id
    };
    // Five strings outside the accepted set get an `OTHER:` error, while a wrong type and a
    // missing key fail earlier, as argument errors without a prefix. Case, a trailing space and an
    // underscore for the hyphen each count as a different value.
    const std::vector<Case> table = {
        {{{"setting", "Fast"}}, {{"err", "OTHER:invalid compositing setting 'Fast'"}}},
        {{{"setting", ""}}, {{"err", "OTHER:invalid compositing setting ''"}}},
        {{{"setting", "fast "}}, {{"err", "OTHER:invalid compositing setting 'fast '"}}},
        {{{"setting", "fast_trial"}}, {{"err", "OTHER:invalid compositing setting 'fast_trial'"}}},
        {{{"setting", "SAFE"}}, {{"err", "OTHER:invalid compositing setting 'SAFE'"}}},
        {{{"setting", 1}},
         {{"err",
           "invalid args `setting` for command `compositing_set`: invalid type: integer `1`, expected "
           "a string"}}},
        {json::object(),
         {{"err",
           "invalid args `setting` for command `compositing_set`: command compositing_set missing "
           "required key setting"}}},
    };
    std::vector<std::string> input;
    int id = 0;
    // Ids run from 1 to 7 in table order, so row `i` is answered under id `i + 1`.
    for (const auto& c : table) input.push_back(request(++id, "compositing_set", c.args));
    auto out = tolva::test::run_bridge(input, home.path, data);
    EXPECT_EQ(out.exit_code, 0);
    for (std::size_t i = 0; i < table.size(); ++i) {
        json expected = table[i].expected;
        expected["id"] = static_cast<int>(i + 1);
        EXPECT_EQ(out.answer(static_cast<int>(i + 1)), expected) << table[i].args.dump();
    }
    // The data folder did not exist before this run, so a file here could only come from a refused
    // request.
    EXPECT_FALSE(fs::exists(file));

    // Every valid value, each replacing the last; the state never changes.
    out = tolva::test::run_bridge({request(1, "compositing_state", json::object()),
                                   request(2, "compositing_set", {{"setting", "safe"}}),
                                   request(3, "compositing_set", {{"setting", "fast-trial"}}),
                                   request(4, "compositing_state", json::object())},
                                  home.path, data);
    EXPECT_EQ(out.answer(1), (json{{"id", 1}, {"ok", kState}}));
    EXPECT_EQ(out.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(out.answer(3), (json{{"id", 3}, {"ok", nullptr}}));
    // Asked after two successful sets, yet `setting` still reads "auto": the stored value does not
    // feed into the state record.
    EXPECT_EQ(out.answer(4), (json{{"id", 4}, {"ok", kState}}));
    EXPECT_EQ(read_all(file), R"({"setting":"fast-trial"})");
    // The temporary file was renamed into place: nothing else beside it but the logs.
    auto names = names_in(file.parent_path());
    // Erase-remove works whether or not the bridge made a `logs` folder.
    names.erase(std::remove(names.begin(), names.end(), "logs"), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"compositing.json"});

    // A refused value leaves the stored one exactly as it was.
    out = tolva::test::run_bridge({request(1, "compositing_set", {{"setting", "Auto"}})}, home.path, data);
    EXPECT_EQ(out.answer(1)["err"], "OTHER:invalid compositing setting 'Auto'");
    // This was a separate bridge run, so the value also survived from the previous process.
    EXPECT_EQ(read_all(file), R"({"setting":"fast-trial"})");

    // The first round replaces "fast-trial" with the shorter "auto", so a write that left the old
    // tail in place would show up in the byte comparison.
    for (const char* value : {"auto", "fast", "safe", "fast-trial"}) {
        out = tolva::test::run_bridge({request(1, "compositing_set", {{"setting", value}})}, home.path, data);
        EXPECT_EQ(out.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
        // For "auto" the three pieces join to {"setting":"auto"}, with no newline at the end.
        EXPECT_EQ(read_all(file), std::string(R"({"setting":")") + value + "\"}");
    }
}

// Calls `compositing_set` directly with a callback that supplies the folder or an error, so each
// failure can be staged without a bridge. Success compares equal to `nullptr`, failure to an
// `std::unexpected` string.
TEST(Compositing, FolderFailuresAreOtherWithTheSystemText) {
    TempDir dir("compositing-folders");
    using tolva::shell::compositing_set;
    using tolva::shell::FolderResult;

    // Missing folders, parents included, are created.
    const fs::path nested = dir.path / "a" / "b" / "com.tolvaiptv.app";
    EXPECT_EQ(compositing_set("safe", [&]() -> FolderResult { return nested; }), nullptr);
    EXPECT_EQ(read_all(nested / "compositing.json"), R"({"setting":"safe"})");

    // No folder to be had.
    EXPECT_EQ(compositing_set("safe", []() -> FolderResult { return std::unexpected("no data folder"); }),
              std::unexpected(std::string("OTHER:no data folder")));

    // A file stands where the folder should be.
    std::ofstream(dir.path / "plain") << "x";
    // `plain` is a regular file, so creating `plain/app` beneath it fails with the system's "Not a
    // directory". The stream above is a temporary, closed before this call.
    EXPECT_EQ(compositing_set("auto", [&]() -> FolderResult { return dir.path / "plain" / "app"; }),
              std::unexpected(std::string("OTHER:Not a directory")));

    // compositing.json is a folder: the rename fails, the temporary file goes.
    const fs::path blocked = dir.path / "blocked";
    // A folder at the target path lets the temporary file be written but makes the final rename
    // fail, which reaches the cleanup path.
    fs::create_directories(blocked / "compositing.json" / "inside");
    EXPECT_EQ(compositing_set("fast", [&]() -> FolderResult { return blocked; }),
              std::unexpected(std::string("OTHER:Is a directory")));
    // Only the blocking folder remains, so the temporary file was removed after the failed rename.
    EXPECT_EQ(names_in(blocked), std::vector<std::string>{"compositing.json"});
    EXPECT_TRUE(fs::is_directory(blocked / "compositing.json" / "inside"));

    // A refused value does not even resolve the folder.
    bool asked = false;
    // The callback would return a usable folder, so only the value can cause this error, and
    // `asked` shows that validation comes before the lookup.
    EXPECT_EQ(compositing_set("Fast",
                              [&]() -> FolderResult {
                                  asked = true;
                                  return nested;
                              }),
              std::unexpected(std::string("OTHER:invalid compositing setting 'Fast'")));
    EXPECT_FALSE(asked);
}
