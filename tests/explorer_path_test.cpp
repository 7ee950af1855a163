// Explorer paths: the canonical form on Linux, the store-package mapping as a
// portable routine, and resolve_explorer_path through the real tolva-bridge.
#include "shell/explorer_path.hpp"
#include "bridge_process.hpp"

#include <set>

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::shell::package_family_name;
using tolva::shell::resolve_explorer_path;
using tolva::shell::store_package_path;
using tolva::shell::StorePackageContext;
using tolva::test::TempDir;

TEST(ExplorerPath, CanonicalWhenItDiffersAndExistsElseTheInput) {
    TempDir dir("explorer");
    // The temp folder may itself be reached through a symlink, so the expected paths are built
    // from its canonical form; otherwise even the `already canonical` row could differ from its
    // input.
    const fs::path root = fs::canonical(dir.path);
    fs::create_directories(root / "logs" / "inner");
    fs::create_symlink(root / "logs", root / "link");
    struct Case {
        std::string input;
        std::string expected;
    };
    // The `missing/..` row tells a lookup on disk from a rewrite of the text: dropping `..` by
    // text would give the root, but `missing` does not exist, so the input comes back with its
    // `..`. By contrast `logs//inner/..` loses both the double slash and the `..`, because `inner`
    // was created above.
    const std::vector<Case> table = {
        {(root / "logs").string(), (root / "logs").string()},  // already canonical
        {(root / "logs").string() + "/", (root / "logs").string()},
        {(root / "logs").string() + "//inner/..", (root / "logs").string()},
        {(root / "link" / "inner").string(), (root / "logs" / "inner").string()},
        {(root / "missing").string(), (root / "missing").string()},
        {(root / "missing" / "..").string(), (root / "missing" / "..").string()},
        {"", ""},
        {"\\\\?\\C:\\Users", "\\\\?\\C:\\Users"},  // no such path here
    };
    for (const auto& c : table) EXPECT_EQ(resolve_explorer_path(c.input), c.expected) << c.input;
    // A relative path is taken from the working folder.
    EXPECT_EQ(resolve_explorer_path("."), fs::current_path().string());
}

// The last path has the shape of a Windows log folder and still gives nullopt here. Mapping such
// paths is checked through store_package_path, which takes its surroundings as an argument.
TEST(ExplorerPath, NoStorePackageOnLinux) {
    for (const char* p : {"", "/", "/home/u/.local/share/com.tolvaiptv.app/logs",
                          "C:\\Users\\u\\AppData\\Local\\com.tolvaiptv.app\\logs"})
        EXPECT_EQ(tolva::shell::msix_redirect_path(p), std::nullopt) << p;
}

TEST(ExplorerPath, PackageFamilyNameIsTheFirstAndLastPiece) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"Pub.App_1.0.2.0_x64__abc123", "Pub.App_abc123"},
        {"Name_pub", "Name_pub"},
        {"NoUnderscore", std::nullopt},
        {"_1.0_x64__pub", std::nullopt},
        {"Name_1.0_x64_", std::nullopt},
        {"_", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [folder, family] : table) EXPECT_EQ(package_family_name(folder), family) << folder;
}

// The program path, both profile folders and the existence check all arrive through the context,
// so Windows paths can be mapped without a Windows file system.
TEST(ExplorerPath, StorePackageMappingTable) {
    const std::string local = "C:\\Users\\u\\AppData\\Local";
    const std::string roaming = "C:\\Users\\u\\AppData\\Roaming";
    // Rows using this path map only if the `WindowsApps` component is matched without regard to
    // ASCII case.
    const std::string package_exe =
        "C:\\Program Files\\WINDOWSAPPS\\Pub.App_1.0.2.0_x64__abc123\\tolva-iptv.exe";
    const std::string cache = local + "\\Packages\\Pub.App_abc123\\LocalCache\\";
    // The lookup compares whole strings, so a mapped path counts as existing only when it is
    // spelled with backslashes and has no trailing separator, however the input was written.
    std::set<std::string> existing = {cache + "Local\\com.tolvaiptv.app\\logs",
                                      cache + "Roaming\\com.tolvaiptv.app"};
    // The existence callback keeps a reference to `existing`, so the set has to outlive every
    // context built here.
    auto context = [&](std::string exe, std::string l, std::string r) {
        return StorePackageContext{std::move(exe), std::move(l), std::move(r),
                                   [&](const std::string& p) { return existing.count(p) > 0; }};
    };
    struct Case {
        std::string what;
        StorePackageContext ctx;
        std::string path;
        std::optional<std::string> expected;
    };
    // The last two rows show that both profile folders must be known: with APPDATA empty, even the
    // logs path under LOCALAPPDATA, which maps in the first rows, gives nullopt. Where
    // `WindowsApps` is the last component, no folder follows it to take a package name from.
    const std::vector<Case> table = {
        {"log folder under LOCALAPPDATA given with a trailing separator",
         context(package_exe, local + "\\", roaming), local + "\\com.tolvaiptv.app\\logs",
         cache + "Local\\com.tolvaiptv.app\\logs"},
        {"trailing separators on the path", context(package_exe, local, roaming),
         local + "\\com.tolvaiptv.app\\logs\\/", cache + "Local\\com.tolvaiptv.app\\logs"},
        {"APPDATA maps below LOCALAPPDATA", context(package_exe, local, roaming),
         roaming + "/com.tolvaiptv.app", cache + "Roaming\\com.tolvaiptv.app"},
        {"mapped path that does not exist", context(package_exe, local, roaming),
         local + "\\com.tolvaiptv.app\\missing", std::nullopt},
        {"not under either folder", context(package_exe, local, roaming), "D:\\Videos", std::nullopt},
        {"not a package", context("C:\\Program Files\\Tolva\\tolva-iptv.exe", local, roaming),
         local + "\\com.tolvaiptv.app\\logs", std::nullopt},
        {"windowsapps is the last component", context("C:\\Program Files\\WindowsApps", local, roaming),
         local + "\\com.tolvaiptv.app\\logs", std::nullopt},
        {"a capital I that is not ASCII", context("C:\\WİNDOWSAPPS\\Pub_x_pub\\a.exe", local, roaming),
         local + "\\com.tolvaiptv.app\\logs", std::nullopt},
        {"package folder without _", context("C:\\WindowsApps\\PubApp\\a.exe", local, roaming),
         local + "\\com.tolvaiptv.app\\logs", std::nullopt},
        {"no LOCALAPPDATA", context(package_exe, "", roaming), local + "\\com.tolvaiptv.app\\logs",
         std::nullopt},
        {"no APPDATA", context(package_exe, local, ""), local + "\\com.tolvaiptv.app\\logs", std::nullopt},
    };
    for (const auto& c : table) EXPECT_EQ(store_package_path(c.path, c.ctx), c.expected) << c.what;
}

TEST(ExplorerPath, ThroughTheBridgeOnAWorker) {
    TempDir home("explorer-bridge");
    const fs::path root = fs::canonical(home.path);
    // The folder has to exist before the bridge runs: the first command passes it with a trailing
    // slash, and only an existing path comes back without one.
    fs::create_directories(root / "data" / "com.tolvaiptv.app" / "logs");
    const std::string logs = (root / "data" / "com.tolvaiptv.app" / "logs").string();
    auto out = tolva::test::run_bridge(
        {json{{"id", 1}, {"cmd", "resolve_explorer_path"}, {"args", {{"path", logs + "/"}}}}.dump(),
         json{{"id", 2}, {"cmd", "resolve_explorer_path"}, {"args", {{"path", logs + "/../nowhere"}}}}.dump(),
         json{{"id", 3}, {"cmd", "resolve_explorer_path"}, {"args", json::object()}}.dump(),
         json{{"id", 4}, {"cmd", "sandbox_runtime"}, {"args", json::object()}}.dump()},
        root, root / "data");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.answer(1), (json{{"id", 1}, {"ok", logs}}));
    // `nowhere` was never created, so the text comes back whole, with its `..` still in place.
    EXPECT_EQ(out.answer(2), (json{{"id", 2}, {"ok", logs + "/../nowhere"}}));
    // A missing `path` is reported as an answer under the command's own id; the exit code stays 0
    // and command 4, sent after it, is still answered.
    EXPECT_EQ(out.answer(3), (json{{"id", 3},
                                   {"err",
                                    "invalid args `path` for command `resolve_explorer_path`: command "
                                    "resolve_explorer_path missing required key path"}}));
    // nullptr becomes JSON null, so the answer must carry the `ok` key even though there is no
    // value to report.
    EXPECT_EQ(out.answer(4), (json{{"id", 4}, {"ok", nullptr}}));
}
