// Finding and trying the media tool: the live proxy's version probe and its
// remembered answer, and the film proxy's listing probe (demuxers, decoders,
// and whether the tool knows the read-rate burst option).
#pragma once

#include "media_tool/tool_listing.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::media_tool {

// The sidecar beside the executable and the system's tool name.
inline constexpr std::string_view kBundledToolName = "tolva-iptv-ffmpeg";
inline constexpr std::string_view kSystemToolName = "ffmpeg";

enum class ToolSource { custom, bundled, system };
std::string_view source_text(ToolSource s);

// Trims white space at both ends; an empty result is none.
std::optional<std::string> trim_custom_path(const std::optional<std::string>& path);

// What a run of the tool printed, or why it failed ("NOT_FOUND:…",
// "PERMISSION:…", "OTHER:…", "TIMEOUT:…").
struct ToolRun {
    std::string stdout_text;  // raw bytes
};
// Starts `argv` (argv[0] searched on PATH when it has no '/'), stdin from the
// null device, and collects its standard output until it exits and both pipes
// end, at most `limit`; a tool still running then is killed.
std::optional<ToolRun> run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                std::string* error);

// The limit of the second run of a probe whose first run (2 s) ran out.
inline constexpr std::chrono::milliseconds kToolRetryLimit{15'000};

// Runs `path -version` (2 s, and once more with the retry limit when that ran
// out): the version line or an error text. `timed_out` is set when the tool
// did not answer within either limit: nothing is known about it yet.
struct VersionProbe {
    std::optional<std::string> version;
    std::string error;
    bool timed_out = false;
};
VersionProbe probe_tool_version(const std::string& path);

// The folder of the running executable joined with the sidecar's name.
std::optional<std::string> bundled_tool_path();

// The live proxy's fallbacks: the sidecar ("bundled"), then "ffmpeg" ("system").
std::vector<std::pair<std::string, ToolSource>> transcode_tool_candidates();

struct ResolvedTranscodeTool {
    std::string path;
    std::string version;
    ToolSource source = ToolSource::system;
    std::optional<std::string> custom_path;
    std::optional<std::string> custom_error;
};

struct TranscodeToolCache {
    std::mutex m;
    std::optional<ResolvedTranscodeTool> entry;
};

struct TranscodeResolution {
    std::optional<ResolvedTranscodeTool> tool;  // custom_path unset in the answer
    std::optional<std::string> custom_error;
    // No tool found and a fallback did not answer in time: its TIMEOUT text.
    std::optional<std::string> timeout_error;
};
// The cached resolution, when the lookup is not forced and it was made for
// this (trimmed) custom path.
std::optional<TranscodeResolution> reuse_cached_tool(TranscodeToolCache& cache, const std::optional<std::string>& custom,
                                                     bool force);
// Blocking (probes run one after another on the calling thread). A found tool
// is cached unless the custom path's probe timed out; nothing else is cached.
TranscodeResolution resolve_transcode_tool(TranscodeToolCache& cache, const std::optional<std::string>& custom_path,
                                           bool force);

// A custom tool path as a page names it is used only when it is a tool this
// machine offers itself (the sidecar, an "ffmpeg" on PATH) or one the user
// picked in the open dialog; no other program is probed or started. A path
// that names no existing file goes on as given (its probe fails "not found").
struct AdmittedToolPath {
    std::optional<std::string> path;     // the path to hand on (none: no custom path)
    std::optional<std::string> refusal;  // "PERMISSION:…" when a given path was refused
};
AdmittedToolPath admit_custom_tool_path(const std::optional<std::string>& raw);

// ---------------------------------------------------------------------------
// The film proxy's probe.


// Sidecar, each PATH folder's "ffmpeg" that is a regular file, then "ffmpeg".
std::vector<std::string> remux_tool_candidates();

// What the tool prints on its standard output for one listing option
// ("-demuxers", "-decoders"), within the probe limits (retried once like the
// version probe); on failure the error text and whether it was a time-out.
std::optional<ToolRun> run_tool_listing(const std::string& path, std::string_view option,
                                        std::string* error = nullptr, bool* timed_out = nullptr);

struct RemuxTool {
    std::string path;
    bool readrate_burst = false;
};
// The tool when its listings name both demuxers and both decoders. When a run
// did not answer within the probe limits, `timeout_error` receives its
// TIMEOUT text: the tool's support is not known yet.
std::optional<RemuxTool> tool_supports_remux(const std::string& path, std::string* timeout_error = nullptr);

struct RemuxToolCache {
    std::mutex m;
    bool filled = false;
    std::optional<std::string> custom_path;
    std::optional<RemuxTool> tool;
    bool custom_path_ignored = false;
};

struct RemuxResolution {
    std::optional<RemuxTool> tool;
    bool custom_path_ignored = false;
    // No tool found and a candidate did not answer in time: its TIMEOUT text.
    std::optional<std::string> timeout_error;
};
// Cached unless a probe it rests on timed out.
RemuxResolution resolve_remux_tool(RemuxToolCache& cache, const std::optional<std::string>& custom_path);

}  // namespace tolva::media_tool
