// The film audio remux proxy: the media tool reads a film through this
// proxy's forward route (which adds the session's User-Agent and
// Authorization, so neither reaches the tool's command line), copies the video,
// copies or re-encodes one chosen audio stream and writes MPEG-TS that the
// playback route /live/{session_id} hands to one client at a time.
#pragma once

#include "media_tool/core.hpp"
#include "media_tool/session.hpp"
#include "media_tool/tools.hpp"
#include "shell/command.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tolva::net {
class HttpClient;
}

namespace tolva::vod_audio_proxy {

// The film proxy runs on the media tool's frame: its server, session book,
// tool process, stderr tail, channels, watchdog clock and limits.
using namespace tolva::media_tool;

// The answer of register_vod_audio_remux.
struct VodAudioRemuxRegistration {
    std::string session_id;
    std::string playback_url;
    json to_json() const { return json{{"sessionId", session_id}, {"playbackUrl", playback_url}}; }
};

// The answer of vod_audio_remux_available (the tool path itself is not told).
struct VodAudioRemuxAvailability {
    bool available = false;
    bool custom_path_ignored = false;
    // Not available because a tool did not answer in time ("timeoutError",
    // only present then): the answer is not final.
    std::optional<std::string> timeout_error;
    json to_json() const {
        json out{{"available", available}, {"customPathIgnored", custom_path_ignored}};
        if (timeout_error) out["timeoutError"] = *timeout_error;
        return out;
    }
};

// Whether the tool may read a film address: the refusal text, or the
// addresses its host name was found at, each of them judged (none for an
// address literal or the program's own proxy). The forward route reaches the
// name only at those, so a second lookup cannot lead it elsewhere. It may
// block (a name lookup); it is never called on an event-loop thread.
using CheckedAddresses = std::vector<std::string>;
using InputCheck = std::function<std::expected<CheckedAddresses, std::string>(const std::string& url)>;

struct VodAudioSession {
    std::string id;
    std::string url;
    std::optional<std::string> user_agent;
    std::optional<std::string> authorization;
    // Judges each address a redirect of the film leads to, as the film's own
    // address was judged (none: every address is followed).
    InputCheck check;
    // Where the film's host name was found when its address was judged.
    CheckedAddresses checked_addresses;
    Limits limits;
    EventEmitter emit;

    std::mutex client_mutex;
    SenderHandle client;
    // "client_changed": a generation that moves whenever the client may have
    // changed or the session ended.
    std::mutex changed_mutex;
    std::condition_variable changed_cv;
    std::uint64_t changed_generation = 0;

    StderrTail stderr_tail;
    ToolProcess process;
    Wakeup watchdog_wake;
    Wakeup first_output;
    Latch tasks_cancel;
    TaskSlot watchdog_task;  // aborted by stop_vod_audio_session and the exit shutdown only
    OutputClock last_output;
    std::mutex upstream_failure_mutex;
    std::optional<std::pair<std::string, Clock::time_point>> upstream_failure;
    std::atomic<bool> ended{false}, idle_ended{false}, awaiting_client{false}, client_stalled{false};

    void notify_client_changed();
    std::uint64_t client_generation();
};

class VodAudioProxyState : public ProxyState<VodAudioSession> {
public:
    VodAudioProxyState(boost::asio::io_context& io, Limits limits = Limits::from_environment());
    ~VodAudioProxyState();

    RemuxToolCache tool_cache;
};

bool is_loopback_http_url(std::string_view url);
// The tool's arguments (without the program); `readrate_burst` adds the
// initial read burst only for tools that know the option.
std::vector<std::string> vod_remux_args(const std::string& input, std::uint32_t audio_stream_index,
                                        double start_seconds, bool transcode_audio, bool readrate_burst);
// A start position as the shortest decimal that reads back the same, no exponent.
std::string seconds_argument(double seconds);
// Content-Length as an unsigned 64-bit number, when it is one.
std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value);

// `check_input`, when given, judges the film address after its syntax check
// and before anything starts, and each address a redirect leads to before
// the forward route follows it.
shell::CommandResult register_vod_audio_remux(
    VodAudioProxyState& state, EventEmitter emit, const std::string& url,
    const std::optional<std::string>& user_agent, const std::optional<std::string>& authorization,
    std::uint32_t audio_stream_index, double start_seconds, bool transcode_audio,
    const std::optional<std::string>& ffmpeg_path, const InputCheck& check_input = {});
shell::CommandResult unregister_vod_audio_remux(VodAudioProxyState& state, const std::string& session_id);
shell::CommandResult vod_audio_remux_available(VodAudioProxyState& state, const std::optional<std::string>& ffmpeg_path);

void stop_vod_audio_session(VodAudioSession& session);
void shutdown_vod_audio_proxy(VodAudioProxyState& state);

}  // namespace tolva::vod_audio_proxy
