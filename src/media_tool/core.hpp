// Pieces both media-tool proxies share: wake-up descriptors, the bounded
// channel that carries the tool's output to one playback client, the tail of
// the tool's standard error, and the tool process's exit.
#pragma once

#include "shell/child_process.hpp"
#include "shell/unique_fd.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::media_tool {

using Clock = std::chrono::steady_clock;

// An eventfd: a wake-up that is kept until someone takes it (a signal with
// nobody waiting is not lost), pollable beside other descriptors.
class Wakeup {
public:
    Wakeup();
    void signal() const noexcept;
    // Takes a stored wake-up; false when there was none.
    bool take() const noexcept;
    int fd() const { return fd_.get(); }

private:
    shell::UniqueFd fd_;
};

// A latch that stays set once raised (cancellation): pollable, never cleared.
class Latch {
public:
    Latch();
    void raise() noexcept;
    bool raised() const noexcept { return raised_.load(); }
    int fd() const { return fd_.get(); }
    // A descriptor of its own on the same latch (for a watch that owns what
    // it waits on); invalid when none is left.
    shell::UniqueFd duplicate_fd() const;

private:
    shell::UniqueFd fd_;
    std::atomic<bool> raised_{false};
};

// The handle of a detached task: aborting it raises the latch the task polls.
// The task holds its own reference to the latch, so a dropped handle never
// leaves it polling a closed descriptor.
class TaskHandle {
public:
    TaskHandle() : cancel_(std::make_shared<Latch>()) {}
    void abort() const noexcept { cancel_->raise(); }
    // What the task polls for its abort.
    std::shared_ptr<const Latch> cancel() const { return cancel_; }

private:
    std::shared_ptr<Latch> cancel_;
};

// A lock-guarded optional task handle (a session's watchdog).
class TaskSlot {
public:
    // Keeps `handle`; one kept before is dropped, its task left running.
    void store(TaskHandle handle);
    // Takes the handle out under the lock, then aborts its task; nothing when empty.
    void abort();

private:
    std::mutex m_;
    std::optional<TaskHandle> handle_;
};

// When a session's tool last produced output, under its own lock.
class OutputClock {
public:
    void touch();
    Clock::duration since() const;

private:
    mutable std::mutex m_;
    Clock::time_point last_ = Clock::now();
};

// Waits until `fd` is ready for `events` (POLLIN/POLLOUT) or one of the
// latches/wakeups in `others` becomes readable. Returns the index of the first
// ready descriptor (0 = fd), or -1 when `timeout` passed.
int wait_ready(int fd, short events, std::initializer_list<int> others, std::optional<std::chrono::milliseconds> timeout);

using Chunk = std::shared_ptr<const std::string>;

// A bounded channel of chunks to one playback response. Senders are counted
// handles: once the last is gone, the receiver gets what is queued and then
// the end. A receiver that goes away makes every later send fail.
class ChunkChannel {
public:
    explicit ChunkChannel(std::size_t capacity = 256) : capacity_(capacity) {}

    enum class SendResult { sent, closed, aborted, timed_out, full };
    // Waits while the channel is full. `abort` is checked at least every 50 ms.
    SendResult send(Chunk chunk, std::optional<Clock::time_point> deadline, const std::function<bool()>& abort);
    // Queues the chunk without waiting: `sent`, or `closed` once the receiver
    // is gone; `full` when there is no room, and then `on_space` is called
    // once (from the receiver's side) when a chunk is taken or the receiver goes.
    SendResult offer(const Chunk& chunk, std::function<void()> on_space);

    enum class ReceiveResult { chunk, ended, empty };
    // Takes a queued chunk without waiting: `empty` when none is queued yet,
    // `ended` once the senders are gone and the queue is drained.
    ReceiveResult try_receive(Chunk& out);
    // Called (under the channel's lock, so it must not block) after every
    // queued chunk and when the last sender goes, until the receiver closes:
    // wakes the receiver, which never blocks on the channel itself.
    void set_waker(std::function<void()> waker);
    void close_receiver();

    class Sender {
    public:
        explicit Sender(std::shared_ptr<ChunkChannel> ch);
        ~Sender();
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ChunkChannel& channel() const { return *ch_; }

    private:
        std::shared_ptr<ChunkChannel> ch_;
    };

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Chunk> queue_;
    std::size_t capacity_;
    int senders_ = 0;
    bool receiver_gone_ = false;
    std::function<void()> waker_;
    std::function<void()> space_waker_;
};
using SenderHandle = std::shared_ptr<ChunkChannel::Sender>;

// The last lines of the tool's standard error.
class StderrTail {
public:
    static constexpr std::size_t kLines = 10;
    // A line longer than this is kept cut to it, so a flood cannot grow memory.
    static constexpr std::size_t kMaxLine = 64 * 1024;
    void push(std::string line);
    // "" without lines, else " (" + lines oldest first joined by " | " + ")".
    std::string joined() const;
    // The reader reached the end of the tool's standard error (or stopped).
    void close();
    // joined() once the reader has ended, waiting at most `limit` for it: a
    // tool that just exited may still have its last lines in the pipe.
    std::string joined_after_end(std::chrono::milliseconds limit = kDrainWait) const;
    static constexpr std::chrono::milliseconds kDrainWait{300};

private:
    mutable std::mutex m_;
    mutable std::condition_variable closed_cv_;
    bool closed_ = false;
    std::deque<std::string> lines_;
};

// Reads the tool's standard error line by line into the tail until its end or
// `cancel`. A line that is not UTF-8 stops the collection; the rest is still
// drained so that the tool never blocks on a full pipe.
void collect_tool_stderr(int fd, StderrTail& tail, const Latch& cancel);

// The tool process under a lock: whoever takes it kills and reaps it.
struct ToolProcess {
    std::mutex m;
    std::optional<shell::ChildProcess> child;
};

// Takes the tool out of its slot (the watchdog does, once); none when the
// teardown took it first.
std::optional<shell::ChildProcess> take_tool(ToolProcess& process);

// The teardown's take: tries the lock without waiting and, when it is free
// and the tool still in, takes it out, kills it and leaves its reaping to the
// shell's reaper. A busy lock means the watchdog holds the tool and ends it.
void release_tool_if_free(ToolProcess& process) noexcept;

// Sends SIGKILL to the child's process group; a failure is ignored.
void kill_tool(const shell::ChildProcess& child) noexcept;

// How a finished tool ended.
struct ToolExit {
    bool wait_failed = false;
    std::string wait_error;
    bool signalled = false;
    int code = 0;  // exit code, or the signal number when signalled
};

// A pollable descriptor that becomes readable when the child exits.
shell::UniqueFd exit_descriptor(pid_t pid);
// Reaps the child (it must have exited or be about to) and releases it.
ToolExit reap_tool(shell::ChildProcess& child);
// "exit code: N", "exit code: 0x..." for codes with bit 31 set, or "signal: N".
std::string exit_status_text(const ToolExit& exit);
// Leaves a killed child's reaping to the shell's reaper; its outcome is ignored.
void reap_tool_child(shell::ChildProcess child) noexcept;
// Kills the child (its process group) and reaps it with reap_tool_child.
void kill_and_release(shell::ChildProcess child) noexcept;

// The failure text of a tool that ended: none for a clean exit (code 0),
// else "OTHER:ffmpeg exited with <status>" (or "OTHER:ffmpeg wait failed: …")
// and the standard-error tail once its reader has ended.
std::optional<std::string> tool_exit_failure(const ToolExit& exit, const StderrTail& tail);

// A started tool with the ends of its pipes, each non-blocking.
struct SpawnedTool {
    shell::ChildProcess child;
    shell::UniqueFd in;  // none without a standard input pipe
    shell::UniqueFd out;
    shell::UniqueFd err;
};
// Starts `path` with `args` through spawn_process (standard input a pipe when
// `with_stdin`, else /dev/null); a bare name is looked up on PATH. The error
// reads "OTHER:failed to spawn ffmpeg: <system text>".
std::expected<SpawnedTool, std::string> spawn_tool(const std::string& path, const std::vector<std::string>& args,
                                                   bool with_stdin);

// " (" + the session's kept standard-error lines, oldest first, joined by
// " | " + ")", or "" while it has none.
template <class Session> std::string join_stderr_tail(const Session& s) {
    return s.stderr_tail.joined();
}

// Ignores SIGPIPE for the whole program once, so a write into an exited tool
// or a closed socket fails with EPIPE instead of ending the program.
void ignore_sigpipe();

// Limits of the sessions' watchdogs and client rules.
struct Limits {
    std::chrono::milliseconds first_output{10'000};
    std::chrono::milliseconds idle{20'000};
    std::chrono::milliseconds check_period{1'000};
    std::chrono::milliseconds no_client{120'000};
    std::chrono::milliseconds stalled_client{2'700'000};
    std::chrono::milliseconds upstream_failure{15'000};

    // The values above, or those of TOLVA_MEDIA_PROXY_TEST_LIMITS
    // ("first=ms,idle=ms,period=ms,noclient=ms,stalled=ms,upstream=ms"), read
    // once; tests use it to shorten them in the real program.
    static Limits from_environment();
};

// How long a watchdog waits for its descriptors before it checks its clocks:
// the check period, cut to what is left of the first-output time until the
// tool's output has started.
std::chrono::milliseconds watchdog_wait(const Limits& limits, bool streaming, Clock::time_point started);

// The frame of both proxies' watchdogs over their tool: the waits on the
// tool's exit, the session's wake-up, the watchdog's abort and the first
// output, and the clock of the first-output phase. The proxies keep their own
// rules for each tick.
class ToolWatch {
public:
    ToolWatch(shell::ChildProcess child, const Limits& limits, const Wakeup& wake, std::shared_ptr<const Latch> abort,
              const Wakeup& first_output);
    ToolWatch(const ToolWatch&) = delete;
    ToolWatch& operator=(const ToolWatch&) = delete;

    // What ended a wait, checked in this order.
    enum class Event { aborted, exited, woken, tick };
    // Waits at most the check period (cut to what is left of the first-output
    // time); the tool's first output is taken here and starts the streaming
    // phase without ending the wait.
    Event next();
    bool streaming() const { return streaming_; }
    // No output yet and the first-output time has passed.
    bool first_output_overdue() const;
    // The failure text of both rules on the tool's output, none while they
    // hold: the first output overdue ("TIMEOUT:no output from ffmpeg within
    // <s>s"), or, once streaming and while the output is not held up by the
    // client, none for the idle limit ("TIMEOUT:no output from ffmpeg for
    // <s>s" + the tail).
    std::optional<std::string> first_output_failure() const;
    std::optional<std::string> idle_failure(const OutputClock& last_output, bool held_by_client,
                                            const StderrTail& tail) const;
    // After `exited`: reaps the tool; its failure text, none for a clean exit.
    std::optional<std::string> reap_exited(const StderrTail& tail);
    // Kills the tool and waits for it.
    void end();

private:
    shell::ChildProcess child_;
    shell::UniqueFd exit_fd_;
    const Limits& limits_;
    const Wakeup& wake_;
    std::shared_ptr<const Latch> abort_;
    const Wakeup& first_output_;
    Clock::time_point started_ = Clock::now();
    bool streaming_ = false;
};

// What both output pumps note of the tool's output as it comes: the first
// chunk signals `first_output`, every one touches `last_output`.
class OutputMarks {
public:
    OutputMarks(const Wakeup& first_output, OutputClock& last_output)
        : first_output_(first_output), last_output_(last_output) {}
    // The bytes of one read as a chunk, noted.
    Chunk note(std::string_view bytes);
    // An output that ended before its first chunk still starts the output
    // phase: signals `first_output` when no chunk came.
    void finish();

private:
    const Wakeup& first_output_;
    OutputClock& last_output_;
    bool first_ = true;
};

// The reading end of the tool's standard output as a pump on a thread of its
// own reads it: each read is a chunk, noted by the marks.
class ToolOutput {
public:
    ToolOutput(int fd, const Latch& cancel, const Wakeup& first_output, OutputClock& last_output)
        : fd_(fd), cancel_(cancel), marks_(first_output, last_output) {}
    // The next chunk; none at the output's end, on a read error or once `cancel` is raised.
    std::optional<Chunk> next();
    void finish() { marks_.finish(); }

private:
    int fd_;
    const Latch& cancel_;
    OutputMarks marks_;
    std::vector<char> buf_ = std::vector<char>(65536);
};

// "20" for 20 000 ms: limits appear in texts in whole seconds.
std::string seconds_text(std::chrono::milliseconds ms);

}  // namespace tolva::media_tool
