// Tool discovery and probing with tiny shell-script tools and Debian's ffmpeg:
// the live proxy's version probe and the film proxy's capability check.
#include "media_tool/tools.hpp"
#include "../support/test_time.hpp"
#include "media_tool/core.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tolva::media_tool {
namespace {

namespace fs = std::filesystem;
using media_test::lines_in;
using media_test::PathGuard;
using media_test::script_tool;
using media_test::TempDir;

// Each row resolves one custom path with the real ffmpeg as fallback. A path that can't be used
// still yields a tool, with source "system" and the reason in custom_error; a blank path counts as
// none given and leaves no error.
TEST(TranscodeTool, CustomPathOutcomes) {
    TempDir dir;
    // exec lets sleep take over the shell's process, so the tool is a single process with no child
    // of its own.
    const auto hang = script_tool(dir.path, "hang", "exec sleep 30");
    const auto silent = script_tool(dir.path, "silent", "echo only on stderr >&2");
    // Exit code 3 does not disqualify a tool: the first line of stdout is enough. Its outer spaces
    // and the \r are trimmed, which leaves "odd tool 1.0".
    const auto odd = script_tool(dir.path, "odd", "printf '  odd tool 1.0  \\r\\nsecond\\n'; exit 3");
    // Written as a plain file without execute permission, so it exists but can't be started:
    // PERMISSION, as opposed to NOT_FOUND for "missing".
    const auto not_exec = dir.path / "plain";
    std::ofstream(not_exec) << "echo x\n";
    struct Case {
        std::string custom;
        bool available;
        std::string source;
        std::string error_prefix;  // "" = no customError
        // "" = not compared
        std::string version;
    };
    // The NUL row passes its length, 17, because a bare literal would end at the NUL after 11
    // characters. It also holds a newline, so it pins the order of the checks: NUL is reported
    // first. A lone \r counts as a newline.
    const std::vector<Case> cases = {
        {"   ", true, "system", "", ""},
        {"/usr/bin/ff\rmpeg", true, "system", "OTHER:ffmpeg path contains newline", ""},
        {std::string("/usr/bin/ff\0mpeg\n", 17), true, "system", "OTHER:ffmpeg path contains NUL byte", ""},
        {(dir.path / "missing").string(), true, "system", "NOT_FOUND:", ""},
        {not_exec.string(), true, "system", "PERMISSION:", ""},
        // Asked twice (2 s, then the retry limit) before it counts as timed out.
        {"  " + hang.string() + " ", true, "system",
         "TIMEOUT:" + hang.string() + " did not exit within " + std::to_string(kToolRetryLimit.count()) +
             "ms",
         ""},
        {silent.string(), true, "system", "OTHER:ffmpeg -version produced no output", ""},
        {odd.string(), true, "custom", "", "odd tool 1.0"},
    };
    for (const auto& c : cases) {
        // A fresh cache for each row, so no answer can come from the row before.
        TranscodeToolCache cache;
        const auto r = resolve_transcode_tool(cache, c.custom, false);
        SCOPED_TRACE(c.custom);
        // ASSERT, because the lines below dereference r.tool; a failure ends the whole test, not
        // just this row.
        ASSERT_EQ(r.tool.has_value(), c.available);
        EXPECT_EQ(source_text(r.tool->source), c.source);
        if (c.error_prefix.empty()) {
            EXPECT_FALSE(r.custom_error);
        } else {
            ASSERT_TRUE(r.custom_error);
            EXPECT_TRUE(r.custom_error->starts_with(c.error_prefix)) << *r.custom_error;
        }
        if (!c.version.empty()) {
            EXPECT_EQ(r.tool->version, c.version);
        }
        // Shows that the fallback really ran ffmpeg and did not merely label the result.
        if (c.source == "system") {
            EXPECT_TRUE(r.tool->version.starts_with("ffmpeg version")) << r.tool->version;
        }
    }
}

// The film proxy's capability check asks a slow tool long enough too, and a
// custom tool that passes after a slow start is used, not ignored.
TEST(RemuxTool, SlowToolIsFoundAndKept) {
    TempDir dir;
    const auto count = dir.path / "runs";
    // The script answers by its second argument. The 3 s sleep outlasts the first 2 s attempt, so
    // only the retry can succeed. "run" is written after the sleep, so an attempt cut short leaves
    // no line and the file counts completed demuxer queries.
    const auto slow =
        script_tool(dir.path, "slow",
                    "case \"$2\" in\n-demuxers) sleep 3; echo run >> '" + count.string() +
                        "'; echo ' D  matroska,webm'; echo ' D  mov,mp4' ;;\n"
                        "-decoders) echo ' V....D h264  H.264'; echo ' V....D hevc  HEVC' ;;\nesac");
    RemuxToolCache cache;
    auto r = resolve_remux_tool(cache, slow.string());
    ASSERT_TRUE(r.tool);
    EXPECT_EQ(r.tool->path, slow.string());
    EXPECT_FALSE(r.custom_path_ignored);
    EXPECT_FALSE(r.timeout_error);
    r = resolve_remux_tool(cache, slow.string());
    ASSERT_TRUE(r.tool);
    EXPECT_EQ(r.tool->path, slow.string());
    EXPECT_EQ(lines_in(count), 1) << "the second call answers from the cache";
}

// A codec counts only when the second field of a line is exactly its name, ignoring case. Longer
// names such as h264_v4l2m2m, mentions in the description and a line with a single field don't
// match.
TEST(ListingReaders, DecoderLines) {
    struct Case {
        std::string listing;
        bool h264;
    };
    const std::vector<Case> cases = {
        {" V....D h264                 H.264 / AVC\n", true},
        {" V....D H264 x\r\n", true},
        {" V....D h264_v4l2m2m  V4L2 mem2mem H.264 decoder\n", false},
        {" V....D libopenh264 uses h264\n", false},
        {"h264\n", false},
        {" A....D aac  h264 mentioned third\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(listing_has_codec(c.listing, "h264"), c.h264) << c.listing;
    EXPECT_TRUE(demuxers_listed(" D  MATROSKA,webm  Matroska\n D  mov,mp4  QuickTime\n"));
    // Both matroska and mov are needed; one alone is not enough.
    EXPECT_FALSE(demuxers_listed(" D  matroska,webm\n"));
    EXPECT_TRUE(help_lists_readrate_burst("-readrate_initial_burst  set an initial read burst"));
    EXPECT_FALSE(help_lists_readrate_burst("-readrate speed     read input at specified rate"));
}

TEST(ListingReaders, VersionLines) {
    EXPECT_EQ(first_version_line("  v 1  \r\nnext"), "v 1");
    // Unicode blanks are trimmed too: a no-break space before the v, an em space after it.
    EXPECT_EQ(first_version_line("\xC2\xA0v\xE2\x80\x83\n"), "v");
    // Only the first line is looked at; when it is empty, later lines are not tried.
    EXPECT_EQ(first_version_line("\n\nlater"), std::nullopt);
    // 0xFF can't occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(first_version_line("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST(RemuxTool, CapabilityAndCustomPathIgnored) {
    TempDir dir;
    // Any query other than these two prints nothing, which is why the full tool below reports no
    // read burst.
    const auto listing = [](bool hevc) {
        return std::string("case \"$2\" in\n-demuxers) echo ' D  matroska,webm'; echo ' D  mov,mp4' ;;\n"
                           "-decoders) echo ' V....D h264  H.264'") +
               (hevc ? "; echo ' V....D hevc  HEVC'" : "") + " ;;\nesac";
    };
    const auto no_hevc = script_tool(dir.path, "nohevc", listing(false));
    const auto full = script_tool(dir.path, "full", listing(true));
    const auto hang = script_tool(dir.path, "hang", "exec sleep 30");

    // This script differs from the full one only by the hevc line, so the rejection shows that an
    // HEVC decoder is required.
    EXPECT_FALSE(tool_supports_remux(no_hevc.string()));
    auto ok = tool_supports_remux(full.string());
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->readrate_burst);
    // A tool that never answers is asked twice, then reported as not known yet.
    const auto t0 = Clock::now();
    std::string timeout;
    EXPECT_FALSE(tool_supports_remux(hang.string(), &timeout));
    const auto took = Clock::now() - t0;
    EXPECT_EQ(timeout, "TIMEOUT:" + hang.string() + " did not exit within " +
                           std::to_string(kToolRetryLimit.count()) + "ms");
    // The lower bound proves that both attempts ran their full time: 2000 ms, then
    // kToolRetryLimit.
    EXPECT_GE(took, kToolRetryLimit + std::chrono::milliseconds(2000));
    EXPECT_LT(took,
              kToolRetryLimit + std::chrono::milliseconds(2000) + test::scaled(std::chrono::seconds(5)));

    // Debian's ffmpeg passes; 5.1 has no initial read burst.
    auto system = tool_supports_remux("ffmpeg");
    ASSERT_TRUE(system);
    std::string version;
    media_test::run({"ffmpeg", "-version"}, &version);
    if (version.find("version 5.") != std::string::npos) {
        EXPECT_FALSE(system->readrate_burst);
    }

    struct Case {
        std::optional<std::string> custom;
        // ignored is true only when a path was given, failed, and another tool took its place.
        bool available, ignored;
        std::string path;  // "" = any
    };
    const std::vector<Case> cases = {
        {full.string(), true, false, full.string()},
        {" " + full.string() + " ", true, false, full.string()},
        {no_hevc.string(), true, true, ""},
        {(dir.path / "missing").string(), true, true, ""},
        {"bad\npath", true, true, ""},
        {"   ", true, false, ""},
    };
    for (const auto& c : cases) {
        RemuxToolCache cache;
        auto r = resolve_remux_tool(cache, c.custom);
        SCOPED_TRACE(c.custom.value_or("<none>"));
        EXPECT_EQ(r.tool.has_value(), c.available);
        EXPECT_EQ(r.custom_path_ignored, c.ignored);
        // The checks above are EXPECTs and let the row go on without a tool, hence the test of
        // r.tool here.
        if (!c.path.empty() && r.tool) {
            EXPECT_EQ(r.tool->path, c.path);
        }
    }

    // Must come before setenv, since it saves PATH when constructed. The table above needs the
    // real PATH to find ffmpeg, so the change waits until here.
    PathGuard guard;
    ::setenv("PATH", (dir.path.string() + ":" + dir.path.string() + ":/nonexistent").c_str(), 1);
    auto candidates = remux_tool_candidates();
    EXPECT_EQ(candidates.back(), "ffmpeg");
    // The bare name is offered once, as the last resort, even though PATH repeats a folder and
    // names one that doesn't exist.
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), "ffmpeg"), 1);
    RemuxToolCache cache;
    // The same missing path set the flag in the table above, where a system tool stepped in; here
    // there is no replacement.
    auto none = resolve_remux_tool(cache, (dir.path / "missing").string());
    EXPECT_FALSE(none.tool);
    EXPECT_FALSE(none.custom_path_ignored) << "nothing works at all: the flag stays false";
}

}  // namespace
}  // namespace tolva::media_tool
