/*
 * Checks how player argument lists are rewritten for a reused player, how mpv's line-by-line JSON
 * replies are read, and which folder holds the mpv socket. The argument and reply checks are
 * tables of inputs and expected results, run directly in the test process. The folder checks
 * instead prepare a directory tree, point the environment at it and make the choice in a child
 * process, whose exit code carries the verdict back to the test.
 */
#include "external_player/command_lines.hpp"
#include "external_player/mpv_ipc.hpp"
#include "external_player/player_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tolva::external_player {
namespace {

using L = std::vector<std::string>;

struct ArgsCase {
    const char* name;
    L in;
    L mpv;  // with pipe name "P"
    L vlc;
};

// New options go in front of the last element, whatever it is, and removals come first. For `A
// --idle --play-and-exit`, mpv loses `--idle` and `--play-and-exit` ends up last, while VLC loses
// `--play-and-exit` and `--idle` ends up last. Nothing is deduplicated: a
// `--force-window=immediate` already in the list stays beside the added one. For mpv,
// `--input-ipc-server-path=/y` is dropped as well, but the bare `--input-ipc-server` stays.
TEST(CommandLines, ReuseArgsTable) {
    const std::vector<ArgsCase> cases = {
        {"empty", {}, {"--input-ipc-server=P", "--idle=yes", "--force-window=immediate"},
         {"--one-instance", "--no-playlist-enqueue"}},
        {"one element stays last", {"U"},
         {"--input-ipc-server=P", "--idle=yes", "--force-window=immediate", "U"},
         {"--one-instance", "--no-playlist-enqueue", "U"}},
        {"page list", {"--force-window=immediate", "--no-terminal", "U"},
         {"--force-window=immediate", "--no-terminal", "--input-ipc-server=P", "--idle=yes",
          "--force-window=immediate", "U"},
         {"--force-window=immediate", "--no-terminal", "--one-instance", "--no-playlist-enqueue", "U"}},
        {"removals before the last is set aside", {"A", "--idle", "--play-and-exit"},
         {"A", "--input-ipc-server=P", "--idle=yes", "--force-window=immediate", "--play-and-exit"},
         {"A", "--one-instance", "--no-playlist-enqueue", "--idle"}},
        {"control options dropped, look-alikes stay",
         {"--idle=once", "--idlex", "--IDLE", "--input-ipc-server", "--input-ipc-server=/x",
          "--input-ipc-server-path=/y", "--play-and-exit", "--play-and-exit", "--play-and-exit=1", "U"},
         {"--idlex", "--IDLE", "--input-ipc-server", "--play-and-exit", "--play-and-exit", "--play-and-exit=1",
          "--input-ipc-server=P", "--idle=yes", "--force-window=immediate", "U"},
         {"--idle=once", "--idlex", "--IDLE", "--input-ipc-server", "--input-ipc-server=/x",
          "--input-ipc-server-path=/y", "--play-and-exit=1", "--one-instance", "--no-playlist-enqueue", "U"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mpv_reuse_args(c.in, "P"), c.mpv) << c.name;
        EXPECT_EQ(vlc_reuse_args(c.in), c.vlc) << c.name;
    }
}

TEST(CommandLines, PipeNamesDifferAndLiveInAPrivateFolder) {
    // The suffixes come from a count kept for the whole process, so the `-0` and `-1` checks hold
    // only if nothing in this process asked for a pipe name earlier.
    const std::string a = mpv_pipe_name(), b = mpv_pipe_name();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.ends_with("-0")) << a;
    EXPECT_TRUE(b.ends_with("-1")) << b;
    EXPECT_NE(a.find("/xt-mpv-" + std::to_string(::getpid()) + "-"), std::string::npos) << a;
    // A Linux Unix socket address has 108 bytes for the path, so a shorter name leaves room for
    // the closing zero byte.
    EXPECT_LT(a.size(), 108u);
}

// The first match wins even when its value is empty: `--user-agent=` followed by `--user-agent=B`
// gives an empty string, which is distinct from the nullopt for an absent option. The prefix
// includes the `=`, so a bare `--user-agent` does not match.
TEST(CommandLines, ArgValueAfter) {
    EXPECT_EQ(arg_value_after({"--user-agent=", "--user-agent=B"}, "--user-agent="), std::string());
    EXPECT_EQ(arg_value_after({"x", "--referrer=R"}, "--referrer="), std::string("R"));
    EXPECT_EQ(arg_value_after({"--user-agent"}, "--user-agent="), std::nullopt);
}

// The first line that is an object with a string `error` decides, and later ones are ignored.
// Events, broken JSON, arrays and a numeric `error` are passed over. Since nullopt stands for
// success as well as for no usable answer, it does not prove that mpv has replied.
TEST(MpvReplies, ErrorOfReply) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"{\"error\":\"success\"}\n", std::nullopt},
        {"{\"event\":\"idle\"}\n{\"error\":\"invalid parameter\"}\n", "invalid parameter"},
        {"  {\"error\":\"\"}\r\n", ""},
        {"garbage\n{\"error\":1}\n[1]\n{\"error\":\"success\"}", std::nullopt},
        {"{\"error\":\"a\"}\n{\"error\":\"b\"}\n", "a"},
        {"{\"error\":\"succ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, want] : cases) EXPECT_EQ(mpv_reply_error(reply), want) << reply;
}

// Events mpv sends before its answer are not the answer: reading goes on.
TEST(MpvReplies, PendingWhileOnlyEventsArrived) {
    // Blank lines, events and an unfinished last line keep the wait going; `{"request_id":0,"err`
    // has no newline yet, so it is not judged. A complete line that is not an event object ends
    // the wait, even if it is not JSON.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"{\"event\":\"idle\"}\n", true},
        {"{\"event\":\"idle\"}\n{\"request_id\":0,\"err", true},
        {"{\"event\":\"idle\"}\n\n{\"event\":\"file-loaded\"}\n", true},
        {"{\"event\":\"idle\"}\n{\"error\":\"invalid parameter\"}\n", false},
        {"{\"error\":\"success\"}\n", false},
        {"this is not json\n", false},
        {"[\"event\"]\n", false},
    };
    for (const auto& [received, pending] : cases) EXPECT_EQ(mpv_reply_pending(received), pending) << received;
}

}  // namespace
}  // namespace tolva::external_player

namespace tolva::external_player {
namespace {

// The socket folder under $XDG_RUNTIME_DIR is used only when it is a real
// folder of ours with mode 0700; anything else falls back to a private
// mkdtemp folder under $TMPDIR. Each case runs in a fresh process (the choice
// is kept for the run), re-executed by the death-test machinery.
struct FolderCase {
    const char* name;
    // Prepares "<runtime>/com.tolvaiptv.app"; false skips the case here.
    bool (*prepare)(const std::filesystem::path& runtime, const std::filesystem::path& elsewhere);
    bool used;  // whether the runtime folder may be used
};

namespace fs = std::filesystem;

// Runs only in the child and leaves through std::exit on every path, so its changes to the
// environment never reach the test process.
void check_folder_choice(const FolderCase& c, const fs::path& root) {
    const fs::path runtime = root / "run", tmp = root / "tmp", elsewhere = root / "elsewhere";
    fs::create_directories(runtime);
    fs::create_directories(tmp);
    fs::create_directories(elsewhere);
    // The symlink case points here. With mode 0700 the target would pass on its own, so the link
    // itself must be the ground for refusal.
    fs::permissions(elsewhere, fs::perms::owner_all);
    // A case that cannot be set up ends with the success code, so it counts as passed.
    if (!c.prepare(runtime, elsewhere)) std::exit(0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string chosen = mpv_socket_folder();
    const std::string own = (runtime / "com.tolvaiptv.app").string();
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a symlink and report the folder behind
    // it.
    if (::lstat(chosen.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700 ||
        st.st_uid != ::geteuid()) {
        std::fprintf(stderr, "not a private folder: %s\n", chosen.c_str());
        std::exit(1);
    }
    // mkdtemp fills in a random ending, so only the fixed start of the name can be compared.
    const bool fallback = chosen.starts_with((tmp / "tolva-mpv-").string());
    if (c.used ? chosen != own : !fallback) {
        std::fprintf(stderr, "chose %s\n", chosen.c_str());
        std::exit(1);
    }
    std::exit(0);
}

TEST(CommandLines, SocketFolderRefusesWhatIsNotOursAlone) {
    // In this style the child starts the program afresh and runs this test again up to its own
    // case. A plain fork would inherit any folder choice already made in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FolderCase cases[] = {
        {"fresh runtime folder", [](const fs::path&, const fs::path&) { return true; }, true},
        {"already ours, 0700",
         [](const fs::path& r, const fs::path&) {
             return ::mkdir((r / "com.tolvaiptv.app").c_str(), 0700) == 0;
         },
         true},
        {"group-writable",
         [](const fs::path& r, const fs::path&) {
             const fs::path d = r / "com.tolvaiptv.app";
             // The mode is set by chmod because the umask trims what mkdir asks for: 0770 under
             // umask 022 would become 0750, without the group write bit under test.
             return ::mkdir(d.c_str(), 0700) == 0 && ::chmod(d.c_str(), 0770) == 0;
         },
         false},
        {"readable by others",
         [](const fs::path& r, const fs::path&) {
             const fs::path d = r / "com.tolvaiptv.app";
             return ::mkdir(d.c_str(), 0700) == 0 && ::chmod(d.c_str(), 0705) == 0;
         },
         false},
        {"symlink to a private folder",
         [](const fs::path& r, const fs::path& e) { return ::symlink(e.c_str(), (r / "com.tolvaiptv.app").c_str()) == 0; },
         false},
        {"a file",
         [](const fs::path& r, const fs::path&) {
             std::FILE* f = std::fopen((r / "com.tolvaiptv.app").c_str(), "w");
             return f && std::fclose(f) == 0;
         },
         false},
        {"someone else's (needs root to set up)",
         [](const fs::path& r, const fs::path&) {
             const fs::path d = r / "com.tolvaiptv.app";
             // Without root the first condition is false and the case is skipped. With root, the
             // mode stays 0700, so the owner is the only thing wrong with the folder.
             return ::geteuid() == 0 && ::mkdir(d.c_str(), 0700) == 0 && ::chown(d.c_str(), 1000, 1000) == 0;
         },
         false},
    };
    for (const auto& c : cases) {
        // `c` refers to the array element itself, so `&c - cases` is its index and gives each case
        // its own folder.
        const fs::path root = fs::temp_directory_path() / ("xt-folder-" + std::to_string(::getpid()) + "-" +
                                                           std::to_string(&c - cases));
        fs::remove_all(root);
        fs::create_directories(root);
        // The empty pattern accepts any stderr output, so the exit code alone decides.
        EXPECT_EXIT(check_folder_choice(c, root), ::testing::ExitedWithCode(0), "") << c.name;
        fs::remove_all(root);
    }
}

}  // namespace
}  // namespace tolva::external_player
