// The live proxy's tool commands with tiny shell-script tools and Debian's
// ffmpeg: the remembered answer, no tool at all, a slow tool and a tool that
// never answers.
#include "audio_proxy/audio_proxy.hpp"
#include "shell/runtime.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolva::audio_proxy {
namespace {

namespace fs = std::filesystem;
using media_test::lines_in;
using media_test::PathGuard;
using media_test::script_tool;
using media_test::TempDir;

TEST(TranscodeTool, CacheAnswersWithoutRunningAndFollowsTheCustomPath) {
    TempDir dir;
    const auto count = dir.path / "runs";
    const auto tool = script_tool(dir.path, "counting", "echo run >> '" + count.string() + "'; echo counting 2");
    shell::Runtime rt(1, 1);
    AudioProxyState state(rt.io());
    auto a = audio_transcode_available(state, tool.string(), false);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["source"], "custom");
    EXPECT_EQ((*a)["version"], "counting 2");
    EXPECT_EQ((*a)["path"], tool.string());
    // The same trimmed path answers from the cache: no process runs.
    a = audio_transcode_available(state, "  " + tool.string() + "\t", false);
    EXPECT_EQ(lines_in(count), 1);
    EXPECT_EQ((*a)["source"], "custom");
    // Another path (or none) probes again and replaces the entry.
    a = audio_transcode_available(state, std::nullopt, false);
    EXPECT_EQ((*a)["source"], "system");
    a = audio_transcode_available(state, tool.string(), false);
    EXPECT_EQ(lines_in(count), 2);
    a = audio_transcode_available(state, tool.string(), true);
    EXPECT_EQ(lines_in(count), 3);

    // A forced call that finds nothing leaves the entry; the next unforced call returns it.
    PathGuard guard;
    ::setenv("PATH", dir.path.c_str(), 1);
    fs::remove(tool);
    a = audio_transcode_available(state, tool.string(), true);
    EXPECT_EQ((*a)["available"], false);
    EXPECT_TRUE((*a)["customError"].get<std::string>().starts_with("NOT_FOUND:"));
    EXPECT_TRUE((*a)["version"].is_null());
    a = audio_transcode_available(state, tool.string(), false);
    EXPECT_EQ((*a)["available"], true);
    EXPECT_EQ((*a)["version"], "counting 2");
}

TEST(TranscodeTool, NothingAnywhere) {
    TempDir dir;
    PathGuard guard;
    ::setenv("PATH", dir.path.c_str(), 1);
    shell::Runtime rt(1, 1);
    AudioProxyState state(rt.io());
    const auto a = audio_transcode_available(state, std::nullopt, false);
    EXPECT_EQ(*a, (json{{"available", false}, {"version", nullptr}, {"path", nullptr}, {"source", nullptr},
                        {"customError", nullptr}}));
    const auto r = register_audio_transcode(state, nullptr, "http://127.0.0.1:1/x", {}, {}, {});
    EXPECT_EQ(r.error(), "NOT_FOUND:ffmpeg binary not found");
    EXPECT_EQ(state.port(), 0) << "a registration without a tool starts no server";
}

// A busy machine is not a missing tool: a tool that needs longer than the
// first 2 s to answer is still found, and its answer is kept.
TEST(TranscodeTool, SlowToolIsFoundAndKept) {
    TempDir dir;
    const auto count = dir.path / "runs";
    const auto slow = script_tool(
        dir.path, "slow", "sleep 3; echo run >> '" + count.string() + "'; echo 'ffmpeg version slow 1'");
    shell::Runtime rt(1, 1);
    AudioProxyState state(rt.io());
    auto a = audio_transcode_available(state, slow.string(), false);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["source"], "custom") << a->dump();
    EXPECT_EQ((*a)["version"], "ffmpeg version slow 1");
    EXPECT_TRUE((*a)["customError"].is_null()) << a->dump();
    EXPECT_FALSE(a->contains("timeoutError"));
    a = audio_transcode_available(state, slow.string(), false);
    EXPECT_EQ((*a)["source"], "custom");
    EXPECT_EQ(lines_in(count), 1) << "the second call answers from the cache";
}

// A tool that does not answer within either limit: the command hears a
// time-out, never "not found", and nothing is kept, so a later call that
// finds a working tool uses it.
TEST(TranscodeTool, AToolThatNeverAnswersIsATimeOutNotAMissingTool) {
    TempDir dir;
    PathGuard guard;
    ::setenv("PATH", dir.path.c_str(), 1);
    const auto hang = script_tool(dir.path, "ffmpeg", "exec /bin/sleep 60");
    shell::Runtime rt(1, 1);
    AudioProxyState state(rt.io());
    const auto r = register_audio_transcode(state, nullptr, "http://127.0.0.1:1/x", {}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "TIMEOUT:ffmpeg did not exit within " + std::to_string(kToolRetryLimit.count()) + "ms");
    EXPECT_EQ(state.port(), 0);

    fs::remove(hang);
    script_tool(dir.path, "ffmpeg", "echo 'ffmpeg version answering 2'");
    const auto a = audio_transcode_available(state, std::nullopt, false);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["available"], true) << a->dump();
    EXPECT_EQ((*a)["version"], "ffmpeg version answering 2");
}

}  // namespace
}  // namespace tolva::audio_proxy
