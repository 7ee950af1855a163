// The codec extension installer against a stand-in `powershell` script on
// PATH: outcomes by exit code and output, large output, a path that must reach
// the installer untouched, a hang under a short limit, no installer at all;
// the store-folder splitter and the classification on their own; and both
// commands through tolva-bridge.
#include "desktop/hevc_extension.hpp"
#include "net/unicode_space.hpp"

#include "../bridge_process.hpp"
#include "../external_player/bridge_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tolva::desktop {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that is missing gives an empty string, just like an empty one; the hang test relies on
// this to notice that the script never wrote its pid.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StoreFolder, WholeComponentsOnlyWithAsciiCaseFolded) {
    const std::vector<std::pair<std::string, bool>> table = {
        {R"(C:\Program Files\WindowsApps\Pkg_1.0_x64__abc\app.exe)", true},
        {R"(D:\WINDOWSAPPS\app.exe)", true},
        {R"(\\?\C:\Program Files\WindowsApps\p\app.exe)", true},
        {"/opt/windowsapps/app", true},
        {R"(C:\WindowsAppsTools\app.exe)", false},
        {R"(C:\MyWindowsApps\app.exe)", false},
        {R"(C:\WindowsApps2\app.exe)", false},
        {R"(\\windowsapps\share\app.exe)", false},  // server and share are the prefix
        {R"(\\server\share\WindowsApps\app.exe)", true},
        {"C:windowsapps", true},
        {"/usr/bin/tolva-iptv", false},
        {"", false},
        {"/x/W\xC4\xB0ndowsApps/app", false},  // only ASCII letters fold
    };
    for (const auto& [path, want] : table) EXPECT_EQ(path_in_store_folder(path), want) << path;
    EXPECT_FALSE(is_store_build());
}

// The second argument is a raw wait status: an exit code sits in the high byte, so `1 << 8` is
// exit code 1, while a bare `SIGKILL` means death by signal 9.
TEST(AppxFailure, DetailAndClassification) {
    EXPECT_EQ(appx_failure_detail("  \n ", 1 << 8), "exit exit code: 1");
    EXPECT_EQ(appx_failure_detail("", SIGKILL), "exit signal: 9 (SIGKILL)");
    // Each run of whitespace, line breaks included, becomes one space, and the ends are trimmed.
    EXPECT_EQ(appx_failure_detail(" err\r\n  0x1 \t out ", 2 << 8), "err 0x1 out");
    // 299 letters and a space make exactly 300 characters, so the cut falls right before the error
    // code.
    const std::string long_text = std::string(299, 'x') + " 0x80073CF3";
    EXPECT_EQ(appx_failure_detail(long_text, 1 << 8).size(), 300u);

    struct Case {
        std::string detail;
        json ok;
        // Empty means success is expected and `ok` is compared; otherwise `ok` is ignored.
        std::string err;
    };
    // Rows with two codes fix the precedence: the missing dependency and the already-installed
    // codes both win over 0x80070005. In the last row the code was cut off, so the result is a
    // plain `OTHER`.
    const std::vector<Case> table = {
        {"Deployment failed 0x80073CF3 and 0x80070005", nullptr, "MISSING_DEP:Deployment failed 0x80073CF3 and 0x80070005"},
        {"code 0x80073D06", {{"ok", true}, {"alreadyInstalled", true}}, ""},
        {"code 0x80073CFB then 0x80070005", {{"ok", true}, {"alreadyInstalled", true}}, ""},
        {"HRESULT 0x80070005 access", nullptr, "PERMISSION:HRESULT 0x80070005 access"},
        {"code 0x80073cf3", nullptr, "OTHER:code 0x80073cf3"},  // lower case never matches
        {net::first_code_points(long_text, 300), nullptr, "OTHER:" + std::string(299, 'x') + " "},
    };
    for (const auto& c : table) {
        const auto r = classify_appx_failure(c.detail);
        if (c.err.empty()) {
            ASSERT_TRUE(r) << c.detail;
            EXPECT_EQ(*r, c.ok);
        } else {
            ASSERT_FALSE(r) << c.detail;
            EXPECT_EQ(r.error(), c.err);
        }
    }
}

// A folder with a `powershell` script first on PATH; the script records its
// arguments and XT_APPX_PATH beside itself, then runs the given body.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        fs::create_directories(bin());
        ::setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
        std::ofstream(package()) << "package";
    }
    // PATH belongs to the whole process, so without this later tests would look for programs in a
    // folder that is gone.
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    fs::path bin() const { return dir.path / "bin"; }
    fs::path package() const { return dir.path / "pkg.appx"; }

    // Arguments are stored one per line and the path without a newline, so both can be compared
    // exactly. `$d` stays set for the body, which may write further files there.
    void installer(const std::string& body, fs::perms mode = fs::perms::owner_all) {
        std::ofstream(bin() / "powershell")
            << "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args\"\n"
               "printf '%s' \"$XT_APPX_PATH\" > \"$d/path\"\n"
            << body << "\n";
        // The temporary stream is closed by now, which matters because Linux refuses to execute a
        // file that is still open for writing.
        fs::permissions(bin() / "powershell", mode);
    }
    // The script writes `args` before anything else, so the file's existence shows that it ran.
    bool started() const { return fs::exists(bin() / "args"); }

    test::TempDir dir{"hevc"};
    std::string old_path_;
};

TEST_F(Installer, OutcomesByExitCodeAndOutput) {
    struct Case {
        std::string body;
        json ok;
        std::string err;
    };
    // Exit code 0 succeeds whatever the output says. For failures the detail is stderr followed by
    // stdout, whichever was written first, and a code is found in either. The byte 377 (octal) is
    // not valid UTF-8 and becomes U+FFFD, while 303 251 is a proper "é".
    const std::vector<Case> table = {
        {"echo 'error 0x80073CF3' >&2; exit 0", {{"ok", true}}, ""},
        {"echo 'Deployment failed with HRESULT: 0x80073CF3,' >&2; echo 'framework missing'; exit 1", nullptr,
         "MISSING_DEP:Deployment failed with HRESULT: 0x80073CF3, framework missing"},
        {"printf '  0x80073D06 newer\\n'; exit 1", {{"ok", true}, {"alreadyInstalled", true}}, ""},
        {"echo '0x80073CFB' >&2; exit 5", {{"ok", true}, {"alreadyInstalled", true}}, ""},
        {"echo 'Access 0x80070005' >&2; exit 1", nullptr, "PERMISSION:Access 0x80070005"},
        {"exit 1", nullptr, "OTHER:exit exit code: 1"},
        {"printf ' \\n\\t' >&2; exit 7", nullptr, "OTHER:exit exit code: 7"},
        {"printf 'caf\\303\\251 \\377!' >&2; exit 2", nullptr, "OTHER:caf\u00e9 \uFFFD!"},
        {"kill -9 $$", nullptr, "OTHER:exit signal: 9 (SIGKILL)"},
        {"echo 'line one' >&2; echo 'line two' >&2; echo out; exit 3", nullptr, "OTHER:line one line two out"},
    };
    for (const auto& c : table) {
        installer(c.body);
        const auto r = install_appx_package(package().string(), 20s);
        if (c.err.empty()) {
            ASSERT_TRUE(r) << c.body << ": " << r.error();
            EXPECT_EQ(*r, c.ok) << c.body;
        } else {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), c.err) << c.body;
        }
    }
    // Left by the last row, since each run overwrites it. The command names only the environment
    // variable, never the path.
    EXPECT_EQ(read_all(bin() / "args"),
              "-NoProfile\n-NonInteractive\n-Command\n"
              "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; Add-AppxPackage -Path $env:XT_APPX_PATH\n");
}

TEST_F(Installer, LargeOutputOnBothStreamsDoesNotStall) {
    // Far more than a pipe holds, on both streams, before the installer exits.
    installer("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; exit 4");
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = install_appx_package(package().string(), test::scaled(30s));
    // Below the 30 s limit, so a stall ended by the timeout would fail here as well.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, test::scaled(25s));
    ASSERT_FALSE(r);
    // Stderr comes first in the detail and alone fills the 300 characters, so no "o" appears.
    EXPECT_EQ(r.error(), "OTHER:" + std::string(300, 'e'));

    installer("head -c 200000 /dev/zero | tr '\\0' o; echo 0x80073CFB; exit 1");
    const auto tail = install_appx_package(package().string(), test::scaled(30s));
    // The code stands after the 300th character of the detail, so it is not seen.
    ASSERT_FALSE(tail);
    EXPECT_EQ(tail.error(), "OTHER:" + std::string(300, 'o'));
}

TEST_F(Installer, PathReachesTheInstallerUntouchedThroughTheEnvironment) {
    // Quotes, separators, a pipe and a redirection are all legal in a file name, and each would
    // change the command if the path were pasted into it.
    const fs::path odd = dir.path / "it's; echo pwned > x; 'pkg' & | caf\u00e9 (1).appx";
    std::ofstream(odd) << "package";
    installer("exit 0");
    const auto r = install_appx_package(odd.string(), 20s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_all(bin() / "path"), odd.string());
    EXPECT_FALSE(fs::exists(dir.path / "x"));
    EXPECT_EQ(read_all(bin() / "args").find(odd.string()), std::string::npos);

    // A folder passes the path check; the installer is the one to refuse it.
    installer("echo 'not a package' >&2; exit 1");
    EXPECT_EQ(install_appx_package(dir.path.string(), 20s).error(), "OTHER:not a package");
}

TEST_F(Installer, RefusedPathsNeverStartTheInstaller) {
    installer("exit 0");
    EXPECT_EQ(install_appx_package("", 20s).error(), "NOT_FOUND:appx path is empty");
    const std::string missing = (dir.path / "none here.appx").string();
    EXPECT_EQ(install_appx_package(missing, 20s).error(), "NOT_FOUND:no file at " + missing);
    // A single space is not treated as empty and is not trimmed, hence the two spaces at the end
    // of the message.
    EXPECT_EQ(install_appx_package(" ", 20s).error(), "NOT_FOUND:no file at  ");
    // The NUL entry is built by count because the literal "\0" would convert to an empty string.
    for (const std::string& bad : std::vector<std::string>{"$", "`", "\"", "\n", "\r", std::string(1, '\0')}) {
        const fs::path named = dir.path / ("a" + bad + "b.appx");
        // The files really exist, so these refusals cannot come from the missing-file check. No
        // file name can hold a NUL, so that one is skipped.
        if (bad != std::string(1, '\0')) std::ofstream(named) << "package";
        EXPECT_EQ(install_appx_package(named.string(), 20s).error(), "OTHER:appx path contains illegal characters");
    }
    EXPECT_FALSE(started());
}

TEST_F(Installer, AHangIsKilledWithItsGroupAtTheLimit) {
    // The installer leaves a helper behind that holds the pipes open too.
    installer("sleep 600 & echo $! > \"$d/helper\"; echo $$ > \"$d/self\"; sleep 600");
    const auto t0 = std::chrono::steady_clock::now();
    // Long enough for the installer to note its pids on a busy machine.
    const auto limit = test::scaled(700ms);
    const auto r = install_appx_package(package().string(), limit);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TIMEOUT:install exceeded " + std::to_string(limit.count()) + "ms");
    // With the upper bound below, this shows that the limit caused the return, neither an early
    // failure nor the 600 s sleep.
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + test::scaled(10s));
    const std::string self = read_all(bin() / "self"), helper = read_all(bin() / "helper");
    // If the script was killed before noting its pid, this stops the test before `stoi` throws on
    // an empty string.
    ASSERT_FALSE(self.empty());
    // Our own child is reaped by the reaper (its /proc entry goes); the helper is killed.
    const auto gone = [](const std::string& pid) {
        std::ifstream stat("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
        std::string s;
        std::getline(stat, s);
        return s.empty() || s.find(") Z ") != std::string::npos;
    };
    const fs::path own = "/proc/" + std::to_string(std::stoi(self));
    // Killing and reaping may finish shortly after the call returns, so both are polled for; the
    // checks below then report which one failed.
    test::wait_until([&] { return !fs::exists(own) && gone(helper); }, test::scaled(10s), 50ms);
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(gone(helper));
}

TEST_F(Installer, NoInstallerOrOneThatCannotRun) {
    ::setenv("PATH", (dir.path / "empty").c_str(), 1);
    // The `empty` folder was never created, so no `powershell` can be found on PATH.
    auto r = install_appx_package(package().string(), 20s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("NOT_FOUND:powershell: ")) << r.error();

    ::setenv("PATH", bin().c_str(), 1);
    // PATH now holds only this folder, so the script without its execute bit is the sole candidate
    // and the search cannot fall through to another.
    installer("exit 0", fs::perms::owner_read | fs::perms::owner_write);
    r = install_appx_package(package().string(), 20s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("PERMISSION:powershell: ")) << r.error();
}

TEST_F(Installer, BothCommandsThroughTheBridge) {
    // The package's content picks the behaviour, so one script serves both the quick and the hung
    // install. `exec` replaces the shell, leaving the sleep itself as the process to kill.
    installer("if [ \"$(cat \"$XT_APPX_PATH\")\" = hang ]; then exec sleep 600; fi; exit 0");
    const fs::path hang = dir.path / "hang.appx";
    std::ofstream(hang) << "hang";
    const std::string path = bin().string() + ":" + old_path_;
    // Long enough for a quick installer on a busy machine, short for the hung one.
    const auto limit = std::to_string(test::scaled(std::chrono::milliseconds(2000)).count());
    // The bridge is a separate process, so the fake installer reaches it through the PATH given
    // here, and the short limit through its option.
    test::BridgeSession b(
        {{"PATH", path}, {"HOME", dir.path.string()}, {"XDG_DATA_HOME", (dir.path / "d").string()}},
        {"--appx-limit-ms=" + limit});
    EXPECT_EQ(b.call("is_store_build", json::object())["ok"], false);
    EXPECT_EQ(b.call("install_appx_package", {{"path", package().string()}})["ok"], json({{"ok", true}}));
    EXPECT_EQ(b.answer(b.send("install_appx_package", {{"path", hang.string()}}), 20s)["err"],
              "TIMEOUT:install exceeded " + limit + "ms");
    // A non-string path and a missing one must both be answered with an error; the wording is left
    // open.
    EXPECT_TRUE(b.call("install_appx_package", {{"path", 7}}).contains("err"));
    EXPECT_TRUE(b.call("install_appx_package", json::object()).contains("err"));
}

}  // namespace
}  // namespace tolva::desktop
