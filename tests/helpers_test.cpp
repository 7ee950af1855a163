// Tokens, hex, spawning and the background reaper, against real child
// processes.
#include "shell/helpers.hpp"
#include "shell/child_process.hpp"

#include <gtest/gtest.h>
#include "support/test_time.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace tolva::shell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits (up to a generous deadline, not a speed goal) until pred holds.
template <class P>
bool eventually(P pred) {
    return tolva::test::wait_until(pred, tolva::test::scaled(20s), 5ms);
}

// An exited child keeps its /proc entry as a zombie until its parent waits for it, so this turns
// true only after the child has been reaped, not merely ended.
bool process_gone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}
// EBADF means the number is not open in this process. The check goes by number alone: if another
// open has since reused it, the answer is false.
bool fd_closed(int fd) {
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Blocks until end of input, which comes once every copy of the pipe's write end is closed,
// normally when the child exits. A read error also ends the loop, and what was gathered so far is
// returned.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// The match is a plain prefix and the rest of the line comes back untrimmed, so callers pass the
// colon and tab too, as in "SigIgn:\t". A vanished process or an unknown field gives an empty
// string.
std::string proc_status_field(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return line.substr(field.size());
    return {};
}

}  // namespace

TEST(RandomToken, ThirtyTwoLowerHexDigitsAndNoRepeats) {
    const std::regex form("^[0-9a-f]{32}$");
    std::set<std::string> seen;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                std::string tok = random_token();
                // Taken after the token is made, so the four threads call random_token
                // concurrently and only the set is guarded.
                std::lock_guard lock(m);
                seen.insert(tok);
            }
        });
    for (auto& th : threads) th.join();
    // The set drops duplicates, so 4 threads times 500 tokens reach 2000 only if none repeats.
    EXPECT_EQ(seen.size(), 2000u);
    std::set<char> digits;
    for (const auto& tok : seen) {
        ASSERT_TRUE(std::regex_match(tok, form)) << tok;
        digits.insert(tok.begin(), tok.end());
    }
    EXPECT_EQ(digits.size(), 16u);  // every digit shows up across 64,000 of them
}

TEST(HexEncode, AppendsTwoLowerDigitsPerByte) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string start, want;
    } cases[] = {
        {{}, "", ""},
        {{}, "keep", "keep"},
        {{0x00, 0xab}, "", "00ab"},
        {{0xff, 0x10, 0x01, 0x7f}, "id-", "id-ff10017f"},
    };
    for (auto& c : cases) {
        std::string out = c.start;
        hex_encode(c.bytes, out);
        EXPECT_EQ(out, c.want);
    }
}

TEST(SpawnProcess, ArgumentsEnvironmentAndWorkingFolder) {
    SpawnOptions o;
    o.stdout_mode = StdioMode::Pipe;
    o.env = std::vector<std::string>{"FOO=b a r", "PATH=/usr/bin:/bin"};
    o.cwd = "/tmp";
    // The arguments reach the child as they are: no shell re-splits them.
    auto child = spawn_process(
        {"/bin/sh", "-c", "printf '%s|%s|%s|' \"$FOO\" \"$1\" \"$(pwd)\"", "sh", "x; rm -rf y"}, o);
    ASSERT_TRUE(child) << child.error().message();
    // The word after the script becomes $0, so the last argument is $1 and comes back whole,
    // semicolon included.
    EXPECT_EQ(read_all(child->stdout_pipe.get()), "b a r|x; rm -rf y|/tmp|");
}

TEST(SpawnProcess, MissingProgramAndPathSearch) {
    auto missing = spawn_process({"/nonexistent/tolva-no-such-tool"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(spawn_process({}));
    EXPECT_FALSE(spawn_process({"sh", "-c", "exit 0"}));  // no PATH search unless asked
    SpawnOptions o;
    o.search_path = true;
    o.stdout_mode = StdioMode::Pipe;
    auto found = spawn_process({"sh", "-c", "echo found"}, o);
    ASSERT_TRUE(found);
    EXPECT_EQ(read_all(found->stdout_pipe.get()), "found\n");
}

TEST(SpawnProcess, OnlyStandardDescriptorsOwnGroupDefaultSignals) {
    int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, so SIGPIPE is ignored here to give the child
    // something to inherit. The old action returns right after the spawn.
    sigaction(SIGPIPE, &ignore, &old);

    SpawnOptions o;
    // With its input held open, the shell blocks in read and stays alive while its group and
    // signal state are inspected.
    o.stdin_mode = StdioMode::Pipe;
    o.stdout_mode = StdioMode::Pipe;
    // $$ is the shell's own pid, so ls lists the shell's descriptors and not its own, which would
    // include the folder it is reading.
    auto child = spawn_process({"/bin/sh", "-c", "ls /proc/$$/fd; read line"}, o);
    sigaction(SIGPIPE, &old, nullptr);
    ::close(leaked);
    ASSERT_TRUE(child);

    EXPECT_EQ(::getpgid(child->pid), child->pid);
    // Nothing the parent ignored stays ignored (signals 32 and 33 are glibc's own).
    auto ignored = std::stoull(proc_status_field(child->pid, "SigIgn:\t"), nullptr, 16);
    // Signal n is bit n-1 of the mask: 32 and 33 are 0x80000000 and 0x100000000, together
    // 0x180000000. An inherited SIGPIPE, 13, would show as 0x1000.
    EXPECT_EQ(ignored & ~0x180000000ull, 0u) << std::hex << ignored;
    child->stdin_pipe.reset();  // read gets end of input; the shell exits
    std::istringstream fds(read_all(child->stdout_pipe.get()));
    std::set<std::string> open_fds{std::istream_iterator<std::string>(fds), {}};
    EXPECT_EQ(open_fds, (std::set<std::string>{"0", "1", "2"}));
}

TEST(Reaper, ReapsAnExitedChildWithoutBlockingTheCaller) {
    auto child = spawn_process({"/bin/sh", "-c", "sleep 0.2; exit 3"});
    ASSERT_TRUE(child);
    pid_t pid = child->pid;
    wait_child_and_close(std::move(*child));
    EXPECT_FALSE(process_gone(pid));  // still running: the caller did not wait
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST(Reaper, ClosesStdinFirstAndOnlyThePipesItStillHolds) {
    SpawnOptions o;
    o.stdin_mode = StdioMode::Pipe;
    o.stdout_mode = StdioMode::Pipe;
    o.stderr_mode = StdioMode::Pipe;
    auto child = spawn_process({"/bin/cat"}, o);
    ASSERT_TRUE(child);
    pid_t pid = child->pid;
    ASSERT_EQ(::write(child->stdin_pipe.get(), "hello", 5), 5);
    UniqueFd taken = std::move(child->stdout_pipe);  // the caller keeps the output
    // Only the number is noted, since the record is moved away below; the descriptor still belongs
    // to it.
    int held_err = child->stderr_pipe.get();

    wait_child_and_close(std::move(*child));
    // cat only ends once the reaper closed its input.
    EXPECT_EQ(read_all(taken.get()), "hello");
    EXPECT_TRUE(eventually([&] { return process_gone(pid) && fd_closed(held_err); }));
    // Checked after the reaper has finished, so a wrongly closed output would show here.
    EXPECT_FALSE(fd_closed(taken.get()));
}

TEST(Reaper, ADroppedRecordIsReapedToo) {
    // Declared outside the block because the record is destroyed at its closing brace, and that
    // destruction is what must get the child reaped.
    pid_t pid;
    {
        auto child = spawn_process({"/bin/sh", "-c", "exit 0"});
        ASSERT_TRUE(child);
        pid = child->pid;
    }
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    // A record without a pid is a no-op.
    wait_child_and_close(ChildProcess{});
}
