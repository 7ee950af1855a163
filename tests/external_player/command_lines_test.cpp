#include "external_player/command_lines.hpp"
#include "external_player/mpv_ipc.hpp"
#include "external_player/player_commands.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tolva::external_player {
namespace {

using L = std::vector<std::string>;

struct ArgsCase {
    const char* name;
    L in;
    L mpv;  // with pipe name "P"
    L vlc;
};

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
    const std::string a = mpv_pipe_name(), b = mpv_pipe_name();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.ends_with("-0")) << a;
    EXPECT_TRUE(b.ends_with("-1")) << b;
    EXPECT_NE(a.find("/xt-mpv-" + std::to_string(::getpid()) + "-"), std::string::npos) << a;
    EXPECT_LT(a.size(), 108u);
}

TEST(CommandLines, ArgValueAfter) {
    EXPECT_EQ(arg_value_after({"--user-agent=", "--user-agent=B"}, "--user-agent="), std::string());
    EXPECT_EQ(arg_value_after({"x", "--referrer=R"}, "--referrer="), std::string("R"));
    EXPECT_EQ(arg_value_after({"--user-agent"}, "--user-agent="), std::nullopt);
}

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

}  // namespace
}  // namespace tolva::external_player
