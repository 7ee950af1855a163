// The live audio transcoding proxy: the media tool reads the provider's live
// stream on its standard input (fetched here, with the session's User-Agent
// and, on the registered origin only, its Authorization), copies the video,
// re-encodes the first audio stream to stereo AAC and writes MPEG-TS that a
// loopback server hands to the page's player at /live/{session_id}.
#pragma once

#include "media_tool/core.hpp"
#include "media_tool/session.hpp"
#include "media_tool/tools.hpp"
#include "shell/command.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tolva::audio_proxy {

// The live proxy runs on the media tool's frame: its server, session book,
// tool process, stderr tail, channels, watchdog clock and limits.
using namespace tolva::media_tool;

// The answer of register_audio_transcode.
struct AudioTranscodeRegistration {
    std::string session_id;
    std::string local_url;
    json to_json() const { return json{{"sessionId", session_id}, {"localUrl", local_url}}; }
};

// The answer of audio_transcode_available: the tool found (all three set) or
// none (all null), and why a custom path was not used.
struct AudioTranscodeAvailability {
    std::optional<std::string> version;
    std::optional<std::string> path;
    std::optional<std::string> source;
    std::optional<std::string> custom_error;
    // Not available because a tool did not answer in time ("timeoutError",
    // only present then): the answer is not final.
    std::optional<std::string> timeout_error;
    json to_json() const;
};

struct AudioSession {
    std::string id;
    Limits limits;

    std::mutex consumer_mutex;
    SenderHandle consumer;                         // the attached playback client
    std::optional<Clock::time_point> no_client_since;  // set while nobody is attached

    StderrTail stderr_tail;
    ToolProcess child;
    Wakeup stop;           // wakes the watchdog; kept when nobody waits
    Wakeup first_output;   // the output pump's first read, or its end
    Latch tasks_cancel;    // ends the two pumps and the stderr reader
    TaskSlot watchdog;     // aborted by stop_audio_session and the exit shutdown only
    OutputClock last_output;
    std::atomic<bool> stopped{false};
    std::atomic<bool> delivering{false};
    EventEmitter emit;
};

class AudioProxyState : public ProxyState<AudioSession> {
public:
    AudioProxyState(boost::asio::io_context& io, Limits limits = Limits::from_environment());
    ~AudioProxyState();

    TranscodeToolCache tool_cache;
};

// The 34 arguments of the live transcode.
std::vector<std::string> live_transcode_args();

// Commands (blocking: run them on the blocking pool).
shell::CommandResult register_audio_transcode(AudioProxyState& state, EventEmitter emit, const std::string& url,
                                              const std::optional<std::string>& user_agent,
                                              const std::optional<std::string>& authorization,
                                              const std::optional<std::string>& ffmpeg_path);
shell::CommandResult unregister_audio_transcode(AudioProxyState& state, const std::string& session_id);
shell::CommandResult audio_transcode_available(AudioProxyState& state, const std::optional<std::string>& custom_path,
                                               bool force);

void stop_audio_session(AudioSession& session);
// At exit: every session stopped without events, nothing awaited.
void shutdown_audio_proxy(AudioProxyState& state);

}  // namespace tolva::audio_proxy
