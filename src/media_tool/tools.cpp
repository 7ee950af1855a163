/*
 * Finds a usable media tool by running candidates as child processes and reading what they print.
 * Both resolvers trim the custom path, look in their cache, probe the custom tool and then try the
 * fallbacks in order; one needs only a version line, the other needs demuxer and decoder listings.
 * Their probes go through run_probe, which repeats run_tool after a time-out. The cache locks
 * cover lookup and store but not the probes, so two callers may probe at once and the later store
 * wins.
 */
#include "media_tool/tools.hpp"

#include "media_tool/core.hpp"
#include "media_tool/tool_listing.hpp"
#include "net/utf8.hpp"
#include "shell/child_process.hpp"
#include "shell/chosen_programs.hpp"
#include "shell/helpers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tolva::media_tool {

namespace {

// 2 s for the first run; the test-only TOLVA_MEDIA_PROXY_TEST_LIMITS
// ("probe=ms") may change it.
std::chrono::milliseconds probe_limit() {
    // The static is set on the first call, so later changes to the environment have no effect.
    static const auto limit = [] {
        const char* text = std::getenv("TOLVA_MEDIA_PROXY_TEST_LIMITS");
        const std::string_view all = text ? text : "";
        const auto at = all.find("probe=");
        if (at == std::string_view::npos) return std::chrono::milliseconds(2000);
        // atoll stops at the first character that is no digit, so "probe=50,x=1" gives 50. Text
        // without a number gives 0, which falls back to 2000.
        const long long ms = std::atoll(std::string(all.substr(at + 6)).c_str());
        return std::chrono::milliseconds(ms > 0 ? ms : 2000);
    }();
    return limit;
}

// A run that outlasts the first limit is asked once more with this one before
// anything is decided: on a loaded machine a healthy ffmpeg can take a few
// seconds just to start, and a tool that cannot answer in 15 s is of no use to
// a session either.
std::chrono::milliseconds retry_limit() {
    // The maximum keeps the second limit from being shorter than the first: a probe limit of 20000
    // ms is retried with 20000 ms, not 15000.
    return std::max(kToolRetryLimit, probe_limit());
}

bool timed_out_text(const std::string& error) {
    return error.starts_with("TIMEOUT:");
}

// One probe run: the first limit, then the retry limit when the first ran out.
std::optional<ToolRun> run_probe(const std::vector<std::string>& argv, std::string* error, bool* timed_out) {
    std::string e;
    auto run = run_tool(argv, probe_limit(), &e);
    // Only a time-out earns a second run; other failures, such as a program that cannot be
    // started, are returned at once.
    if (!run && timed_out_text(e)) {
        e.clear();
        run = run_tool(argv, retry_limit(), &e);
    }
    // Written on success too, so a caller can reuse one flag over several runs without a stale
    // true.
    if (timed_out) *timed_out = !run && timed_out_text(e);
    if (error) *error = std::move(e);
    return run;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    net::append_utf8_lossy(bytes, out);
    return out;
}


}  // namespace

std::string_view source_text(ToolSource s) {
    switch (s) {
        case ToolSource::custom: return "custom";
        case ToolSource::bundled: return "bundled";
        case ToolSource::system: return "system";
    }
    return "system";
}

std::optional<std::string> trim_custom_path(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const auto t = trim_unicode(*path);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<ToolRun> run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                std::string* error) {
    shell::SpawnOptions o;
    o.stdin_mode = shell::StdioMode::Null;
    o.stdout_mode = shell::StdioMode::Pipe;
    o.stderr_mode = shell::StdioMode::Pipe;
    o.search_path = true;
    auto spawned = shell::spawn_process(argv, o);
    if (!spawned) {
        if (error) *error = shell::io_error_text(spawned.error());
        return std::nullopt;
    }
    shell::ChildProcess child = std::move(*spawned);
    auto exit_fd = exit_descriptor(child.pid);
    ::fcntl(child.stdout_pipe.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(child.stderr_pipe.get(), F_SETFL, O_NONBLOCK);
    ToolRun run;
    // Without an exit descriptor the exit cannot be polled; the loop then ends when both pipes
    // have closed.
    bool out_open = true, err_open = true, exited = !exit_fd;
    const auto deadline = Clock::now() + limit;
    char buf[8192];
    while (out_open || err_open || !exited) {
        // Rounding up keeps a last fraction of a millisecond from counting as a time-out: with 0.4
        // ms to go, left is 1 and the loop polls once more.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill_and_release(std::move(child));
            if (error)
                *error = "TIMEOUT:" + argv[0] + " did not exit within " + std::to_string(limit.count()) + "ms";
            return std::nullopt;
        }
        // poll ignores an entry whose descriptor is negative and reports no events for it, so a
        // finished source drops out while the indices used below stay the same.
        pollfd fds[3] = {{out_open ? child.stdout_pipe.get() : -1, POLLIN, 0},
                         {err_open ? child.stderr_pipe.get() : -1, POLLIN, 0},
                         {exited ? -1 : exit_fd.get(), POLLIN, 0}};
        // The cap of 25 ms also keeps a very long limit within the range of int.
        const int rc = ::poll(fds, 3, static_cast<int>(std::min<long long>(left, 25)));
        if (rc < 0 && errno != EINTR) {
            kill_and_release(std::move(child));
            if (error) *error = shell::io_error_text(std::error_code(errno, std::system_category()));
            return std::nullopt;
        }
        auto drain = [&](int idx, bool& open, std::string* sink) {
            // Any event counts, not just POLLIN: a pipe whose writer has closed may report POLLHUP
            // alone, and only the read that returns 0 marks it as ended.
            if (!open || !fds[idx].revents) return;
            // Reads until the pipe is empty. This relies on O_NONBLOCK set above; a blocking read
            // would wait here past the deadline.
            for (;;) {
                const ssize_t n = ::read(fds[idx].fd, buf, sizeof buf);
                if (n > 0) {
                    if (sink) sink->append(buf, static_cast<std::size_t>(n));
                    continue;
                }
                // Nothing more to read for now, or an interrupted read: the source stays open and
                // the next poll reports it again.
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
                open = false;
                return;
            }
        };
        drain(0, out_open, &run.stdout_text);
        // Standard error is read and thrown away. Left unread, a full pipe would block the tool
        // before it could exit.
        drain(1, err_open, nullptr);
        if (!exited && fds[2].revents) exited = true;
    }
    // The exit status does not enter the result, so a tool that prints its answer and then fails
    // still counts as a run.
    reap_tool(child);
    return run;
}

VersionProbe probe_tool_version(const std::string& path) {
    VersionProbe p;
    std::string error;
    auto run = run_probe({path, "-version"}, &error, &p.timed_out);
    if (!run) {
        p.error = std::move(error);
        return p;
    }
    p.version = first_version_line(run->stdout_text);
    // This error comes with timed_out false, so the resolver counts the tool as failed rather than
    // undecided.
    if (!p.version) p.error = "OTHER:ffmpeg -version produced no output";
    return p;
}

std::optional<std::string> bundled_tool_path() {
    std::error_code ec;
    // The link leads to the running executable, so the result does not depend on the working
    // folder. Whether the sidecar exists is not checked here; a missing one shows when it is
    // started.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return lossy((exe.parent_path() / kBundledToolName).string());
}

std::vector<std::pair<std::string, ToolSource>> transcode_tool_candidates() {
    std::vector<std::pair<std::string, ToolSource>> out;
    if (auto b = bundled_tool_path()) out.emplace_back(*b, ToolSource::bundled);
    // The name has no slash, so run_tool has it searched on PATH.
    out.emplace_back(std::string(kSystemToolName), ToolSource::system);
    return out;
}

std::optional<TranscodeResolution> reuse_cached_tool(TranscodeToolCache& cache, const std::optional<std::string>& custom,
                                                     bool force) {
    if (force) return std::nullopt;
    std::lock_guard lock(cache.m);
    // The key is the custom path that was asked for, not the path of the tool found. A fallback
    // cached for one custom path is therefore not reused for another, or for a call without one.
    if (!cache.entry || cache.entry->custom_path != custom) return std::nullopt;
    TranscodeResolution r;
    r.tool = cache.entry;
    r.tool->custom_path.reset();
    r.custom_error = cache.entry->custom_error;
    return r;
}

TranscodeResolution resolve_transcode_tool(TranscodeToolCache& cache, const std::optional<std::string>& raw_custom,
                                           bool force) {
    const auto custom = trim_custom_path(raw_custom);
    if (auto cached = reuse_cached_tool(cache, custom, force)) return std::move(*cached);
    TranscodeResolution r;
    bool custom_timed_out = false;
    if (custom) {
        if (auto bad = shell::reject_control_chars(*custom, "ffmpeg path")) {
            r.custom_error = *bad;
        } else {
            auto p = probe_tool_version(*custom);
            if (p.version) r.tool = ResolvedTranscodeTool{*custom, *p.version, ToolSource::custom, {}, {}};
            else r.custom_error = p.error;
            custom_timed_out = p.timed_out;
        }
    }
    // custom_error stays set when a fallback is found, so the caller can still tell why the custom
    // tool was passed over.
    if (!r.tool) {
        for (const auto& [path, source] : transcode_tool_candidates()) {
            auto p = probe_tool_version(path);
            if (p.version) {
                r.tool = ResolvedTranscodeTool{path, *p.version, source, {}, {}};
                break;
            }
            // Only the first time-out is kept; failures of other kinds leave no trace in the
            // answer.
            if (p.timed_out && !r.timeout_error) r.timeout_error = p.error;
        }
    }
    // A custom tool that did not answer in time is not known to be broken:
    // the answer is not kept, so the next call tries it again.
    if (r.tool) r.timeout_error.reset();
    if (r.tool && !custom_timed_out) {
        std::lock_guard lock(cache.m);
        cache.entry = *r.tool;
        // The custom error is stored beside its key, so a cache hit repeats why a fallback was
        // used.
        cache.entry->custom_path = custom;
        cache.entry->custom_error = r.custom_error;
    }
    return r;
}

AdmittedToolPath admit_custom_tool_path(const std::optional<std::string>& raw) {
    const auto custom = trim_custom_path(raw);
    // These go on unchanged because the resolvers deal with them: a blank path counts as none, and
    // one with control characters is not probed.
    if (!custom || shell::reject_control_chars(*custom, "ffmpeg path")) return {raw, std::nullopt};
    const auto files = shell::files_started_by(*custom, true);
    if (files.empty()) return {raw, std::nullopt};
    std::vector<std::string> offered = remux_tool_candidates();
    // Each file must be known by itself; a single unknown one refuses the whole path.
    for (const auto& f : files) {
        const bool known = shell::is_chosen_program(f) ||
                           std::any_of(offered.begin(), offered.end(), [&](const std::string& t) {
                               // Both sides pass through files_started_by, so files are compared
                               // rather than the spelling of the paths.
                               for (const auto& o : shell::files_started_by(t, true))
                                   if (shell::same_program(o, f)) return true;
                               return false;
                           });
        if (!known)
            return {std::nullopt,
                    "PERMISSION:ffmpeg path is neither the tool found on this machine nor one picked in "
                    "settings: " +
                        *custom};
    }
    return {raw, std::nullopt};
}

// ---------------------------------------------------------------------------

std::vector<std::string> remux_tool_candidates() {
    std::vector<std::string> out;
    auto add = [&](std::string p) {
        // Keeps the order of first appearance, so a folder named twice in PATH gives one
        // candidate.
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    };
    if (auto b = bundled_tool_path()) add(*b);
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        // The check for the last colon comes after the entry is handled, so the final entry counts
        // too, even an empty one. With regular files present, "/usr/bin::/opt/" gives
        // "/usr/bin/ffmpeg", "./ffmpeg" and "/opt/ffmpeg".
        for (;;) {
            const auto colon = rest.find(':');
            const auto folder = rest.substr(0, colon);
            std::string candidate = folder.empty() ? std::string(kSystemToolName)
                                                   : std::string(folder) + (folder.ends_with('/') ? "" : "/") +
                                                         std::string(kSystemToolName);
            struct stat st {};
            // An empty PATH entry names the working folder; its tool is then
            // run by its relative path, so it is written "./ffmpeg".
            if (folder.empty()) candidate = "./" + candidate;
            // stat follows symbolic links, so a link to a regular file is accepted. Execute
            // permission is not tested here.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) add(lossy(candidate));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Added even when PATH is unset, so the list is never empty.
    add(std::string(kSystemToolName));
    return out;
}

std::optional<ToolRun> run_tool_listing(const std::string& path, std::string_view option, std::string* error,
                                        bool* timed_out) {
    return run_probe({path, "-hide_banner", std::string(option)}, error, timed_out);
}

std::optional<RemuxTool> tool_supports_remux(const std::string& path, std::string* timeout_error) {
    std::string error;
    bool timed_out = false;
    // Writes the text only after a time-out. The resolver relies on this: no tool with an empty
    // text means unsuitable, no tool with a text means not known yet.
    auto undecided = [&] {
        if (timed_out && timeout_error) *timeout_error = error;
        return std::nullopt;
    };
    auto demuxers = run_tool_listing(path, "-demuxers", &error, &timed_out);
    if (!demuxers) return undecided();
    if (!demuxers_listed(lossy(demuxers->stdout_text))) return std::nullopt;
    auto decoders = run_tool_listing(path, "-decoders", &error, &timed_out);
    if (!decoders) return undecided();
    const auto text = lossy(decoders->stdout_text);
    if (!listing_has_codec(text, "h264") || !listing_has_codec(text, "hevc")) return std::nullopt;
    RemuxTool tool{path, false};
    // ffmpeg before 6.1 refuses -readrate_initial_burst; ask once per tool. A
    // tool that answered its listings but not this cannot be judged yet.
    auto help = run_probe({path, "-hide_banner", "-h", "long"}, &error, &timed_out);
    // Any failure other than a time-out still yields the tool, with readrate_burst left false.
    if (!help && timed_out) return undecided();
    if (help) tool.readrate_burst = help_lists_readrate_burst(help->stdout_text);
    return tool;
}

RemuxResolution resolve_remux_tool(RemuxToolCache& cache, const std::optional<std::string>& raw_custom) {
    const auto custom = trim_custom_path(raw_custom);
    {
        std::lock_guard lock(cache.m);
        // filled is needed because "no tool" is an answer that is stored too; an empty tool alone
        // would not tell it from an unused cache. Such an answer holds until a call with another
        // custom path replaces it.
        if (cache.filled && cache.custom_path == custom) return {cache.tool, cache.custom_path_ignored};
    }
    RemuxResolution r;
    bool ignored = false;
    bool custom_timed_out = false;
    if (custom) {
        if (!shell::reject_control_chars(*custom, "ffmpeg path")) {
            std::string timeout;
            r.tool = tool_supports_remux(*custom, &timeout);
            custom_timed_out = !timeout.empty();
        }
        // Covers a path with control characters, an unsuitable tool and a time-out alike.
        if (!r.tool) ignored = true;
    }
    if (!r.tool) {
        for (const auto& c : remux_tool_candidates()) {
            std::string timeout;
            if ((r.tool = tool_supports_remux(c, &timeout))) break;
            if (!timeout.empty() && !r.timeout_error) r.timeout_error = std::move(timeout);
        }
        // The flag says that another tool took the custom one's place, so it stays false when
        // nothing was found.
        r.custom_path_ignored = r.tool ? ignored : false;
    }
    // Cleared before the test below, so a fallback that timed out ahead of a working one does not
    // keep the answer out of the cache; a time-out of the custom tool does.
    if (r.tool) r.timeout_error.reset();
    // An answer that rests on a tool that did not answer in time is not kept.
    if (r.timeout_error || custom_timed_out) return r;
    {
        std::lock_guard lock(cache.m);
        cache.filled = true;
        cache.custom_path = custom;
        cache.tool = r.tool;
        cache.custom_path_ignored = r.custom_path_ignored;
    }
    return r;
}

}  // namespace tolva::media_tool
