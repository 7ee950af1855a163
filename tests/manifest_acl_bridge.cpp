// The permission table as the program applies it: every call goes through the
// real tolva-bridge (same check and dispatcher as the desktop program).
#include "build_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using json = nlohmann::json;

extern char** environ;

namespace {

// One request to the bridge. The defaults describe a local page in the main window, so
// {"plugin:fs|rename"} alone is sent with empty arguments, window "main" and origin "local". The
// tests fill the fields by position, so their order must stay as it is.
struct Call {
    std::string cmd;
    // A default-built json is null and would be written as null; object() makes a call without
    // arguments send {}.
    json args = json::object();
    std::string window = "main";
    std::string origin = "local";
};

// Runs the bridge once over all calls; answers by id.
std::map<int, json> run_bridge(const std::vector<Call>& calls) {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tolva-acl-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    fs::path dir = tmpl;
    fs::create_directories(dir / "home");
    {
        // The enclosing block closes the stream, which flushes all lines to disk before the child
        // opens the file.
        std::ofstream in(dir / "in.jsonl");
        // Ids start at 1 and follow the order of the calls, so the call at index i is answered
        // under id i + 1. The tests look up their answers that way.
        int id = 1;
        for (const auto& c : calls)
            in << json{{"id", id++},
                       {"cmd", c.cmd},
                       {"args", c.args},
                       {"window", c.window},
                       {"origin", c.origin}}
                      .dump()
               << "\n";
    }
    // The bridge runs with HOME and XDG inside the temporary folder.
    std::vector<std::string> env_store{
        "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "home/.local/share").string(),
        "XDG_CONFIG_HOME=" + (dir / "home/.config").string(),
        "XDG_CACHE_HOME=" + (dir / "home/.cache").string(), "PATH=/usr/bin:/bin"};
    // These pointers lead into the strings of env_store, so that vector must stay alive and
    // unchanged until the spawn has returned.
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    // The environment array has no length; the null entry marks its end.
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input is a plain file, so the bridge reaches end of input after the last call.
    posix_spawn_file_actions_addopen(&fa, 0, (dir / "in.jsonl").c_str(), O_RDONLY, 0);
    // Output goes to files and not to pipes, so the parent can simply wait. With a pipe that
    // nobody drains, a long answer could fill the buffer and block both sides.
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = TOLVA_BRIDGE_EXE;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, and on failure there is no child to wait for.
    // Passing envp gives the child just the five variables above, not the environment of the test
    // run.
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("spawn tolva-bridge failed");
    int status = 0;
    // Only after the child has ended is out.jsonl complete, so the wait must come before the
    // reading.
    waitpid(pid, &status, 0);

    std::map<int, json> out;
    std::ifstream lines(dir / "out.jsonl");
    for (std::string line; std::getline(lines, line);) {
        // With exceptions turned off, a line that is not JSON gives a discarded value. It fails
        // is_object() below and is skipped, so stray text in the output does not end the run.
        auto j = json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("id")) out[j["id"].get<int>()] = j;
    }
    // The answers are held in memory by now, so the folder can go, together with the captured
    // error output.
    fs::remove_all(dir);
    return out;
}

// The tests compare the whole string, so this must match the bridge's wording to the letter.
std::string acl(const std::string& cmd) {
    return "Command " + cmd + " not allowed by ACL";
}

}  // namespace

TEST(AclThroughBridge, EdgeCases) {
    struct Case {
        Call call;
        // Exact refusal expected, or empty: the call must get past the check.
        std::string refusal;
    };
    // Port, path, query and fragment are all present, to show that the sniffer's grant covers more
    // than a bare host.
    const std::string sniffer_url = "https://example.com:8443/watch/page?x=1#top";
    // The position of a case decides its id: the first entry is answered as id 1. The same command
    // appears with different callers on purpose: sniff_report is refused to a local page of main,
    // passes from the sniffer window on http or https, and is refused there for file:, data: and
    // local origins.
    const std::vector<Case> cases = {
        {{"sniff_report_drm", {{"generation", -1}}}, acl("sniff_report_drm")},
        {{"sniff_report", json::object()}, acl("sniff_report")},
        {{"sniff_report_drm", {{"generation", 1.5}}, "sniffer", sniffer_url}, ""},
        {{"sniff_report", json::object(), "sniffer", sniffer_url}, ""},
        {{"sniff_report", json::object(), "sniffer", "http://example.com/"}, ""},
        {{"sniff_report", json::object(), "sniffer", "file:///etc/passwd"}, acl("sniff_report")},
        {{"sniff_report", json::object(), "sniffer", "data:text/html,x"}, acl("sniff_report")},
        {{"sniff_report", json::object(), "sniffer", "local"}, acl("sniff_report")},
        {{"sniff_page", json::object(), "sniffer", sniffer_url}, acl("sniff_page")},
        {{"probe_manifest", json::object(), "sniffer", sniffer_url}, acl("probe_manifest")},
        {{"plugin:window|close", json::object(), "sniffer", sniffer_url}, acl("plugin:window|close")},
        {{"warmup_start", json::object(), "sniffer", sniffer_url}, acl("warmup_start")},
        {{"plugin:window|maximize"}, acl("plugin:window|maximize")},
        {{"plugin:window|unmaximize"}, acl("plugin:window|unmaximize")},
        {{"plugin:clipboard-manager|read_text"}, acl("plugin:clipboard-manager|read_text")},
        {{"plugin:fs|rename"}, acl("plugin:fs|rename")},
        {{"plugin:fs|copy_file"}, acl("plugin:fs|copy_file")},
        {{"plugin:window|toggle_maximize"}, ""},
        {{"plugin:clipboard-manager|write_text", {{"text", "x"}}}, ""},
        {{"plugin:fs|write_file"}, ""},
        {{"warmup_status", json::object(), "main", "https://example.com/"}, acl("warmup_status")},
        {{"plugin:app|version", json::object(), "main", "https://example.com/"}, acl("plugin:app|version")},
        {{"warmup_status", json::object(), "settings"}, acl("warmup_status")},
        {{"set_close_to_tray", {{"enabled", true}}}, ""},
    };
    std::vector<Call> calls;
    for (const auto& c : cases) calls.push_back(c.call);
    auto answers = run_bridge(calls);
    // This has to stop the test: operator[] below would insert a null for a missing id, a null
    // contains no "err", and a call expected to pass would then seem to have passed.
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& a = answers[static_cast<int>(i + 1)];
        const auto& c = cases[i];
        std::string what = c.call.cmd + " from " + c.call.window + " " + c.call.origin;
        if (!c.refusal.empty()) {
            // A missing "err" ends the test here, because reading an absent key through a const
            // json is not allowed.
            ASSERT_TRUE(a.contains("err")) << what << ": " << a.dump();
            EXPECT_EQ(a["err"], c.refusal) << what;
        } else if (a.contains("err")) {
            // Passing the check does not mean success. A call with empty or odd arguments may
            // still fail in the command itself, so any error text is accepted except the refusal.
            EXPECT_EQ(a["err"].get<std::string>().find("not allowed by ACL"), std::string::npos) << what;
        }
    }
}

// Case and trailing spaces count in a command name. An unknown bare name is answered as not found,
// while an unknown name with the "plugin:" prefix is refused by the permission check.
TEST(AclThroughBridge, UnknownNamesAreNotFound) {
    auto answers = run_bridge({{"Warmup_status"}, {"warmup_status "}, {"plugin:nope|x"}});
    EXPECT_EQ(answers[1]["err"], "Command Warmup_status not found");
    // The name was sent with a trailing space and is repeated as sent, hence the two spaces before
    // "not".
    EXPECT_EQ(answers[2]["err"], "Command warmup_status  not found");
    EXPECT_EQ(answers[3]["err"], acl("plugin:nope|x"));
}

TEST(AclThroughBridge, EveryOwnCommandOfMainPassesTheCheck) {
    const char* cmds[] = {
        "compositing_state",         "discord_clear",      "sandbox_runtime", "is_store_build",
        "device_hostname",           "receiver_status",    "probe_manifest",  "warmup_status",
        "vod_audio_remux_available", "updater_check_from",
    };
    std::vector<Call> calls;
    // Only the name is given, so each call goes out as a local page of main with empty arguments.
    for (auto c : cmds) calls.push_back({c});
    auto answers = run_bridge(calls);
    for (std::size_t i = 0; i < std::size(cmds); ++i) {
        const auto& a = answers[static_cast<int>(i + 1)];
        if (a.contains("err")) {
            EXPECT_EQ(a["err"].get<std::string>().find("not allowed by ACL"), std::string::npos) << cmds[i];
        }
    }
}
