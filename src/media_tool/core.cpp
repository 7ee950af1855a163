/*
 * Runs a media tool as a child process and carries its output and its end to the code that serves
 * playback. A started tool hands over non-blocking pipe ends: one loop reads standard output into
 * chunks, which a bounded channel can pass to a client, and another keeps the last standard-error
 * lines for failure texts. A watch polls the tool's exit, an abort latch, a wake-up and the first
 * output together, and reports one event at a time so that its owner can apply the time limits.
 * Eventfds make these signals pollable, and mutexes guard the state threads share. A child is
 * killed before it is reaped, and its pid is cleared once it is gone.
 */
#include "media_tool/core.hpp"

#include "net/utf8.hpp"
#include "shell/helpers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace tolva::media_tool {

// The counter starts at zero, so nothing is stored yet, and the non-blocking mode lets take()
// return false at once instead of waiting.
Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Wakeup::signal() const noexcept {
    const std::uint64_t one = 1;
    // The write adds to the counter. It can fail with a full counter, but the descriptor is
    // readable then anyway, so the wake-up still stands.
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

bool Wakeup::take() const noexcept {
    std::uint64_t v = 0;
    // The read returns the whole counter and resets it to zero, so three signals before one take()
    // count as a single wake-up.
    return ::read(fd_.get(), &v, sizeof v) == static_cast<ssize_t>(sizeof v) && v > 0;
}

Latch::Latch() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Latch::raise() noexcept {
    // Only the first caller gets past the exchange and writes. The class does not read the counter
    // back, so the descriptor stays readable for everyone who polls it.
    if (raised_.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

// The duplicate refers to the same eventfd, so a later raise() makes it readable too, even if this
// latch has closed its own descriptor by then.
shell::UniqueFd Latch::duplicate_fd() const { return shell::UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)); }

int wait_ready(int fd, short events, std::initializer_list<int> others, std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> fds;
    fds.push_back({fd, events, 0});
    for (int o : others) fds.push_back({o, POLLIN, 0});
    // The end is fixed once, so a poll interrupted by a signal resumes with the time left instead
    // of starting the timeout again.
    const auto end = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
    for (;;) {
        int wait_ms = -1;
        if (end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count();
            wait_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
        }
        // A wait of -1 blocks without limit, and 0 looks once and returns, so descriptors that are
        // already ready are reported even when the time is up.
        const int rc = ::poll(fds.data(), fds.size(), wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return 0;  // let the caller's read or write report the problem
        }
        if (rc == 0) return -1;
        // Any returned event counts, including a hang-up or error that was not asked for. The
        // lowest index wins, so `fd` is reported ahead of a latch that is ready at the same time.
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) return static_cast<int>(i);
    }
}

// ---------------------------------------------------------------------------

ChunkChannel::Sender::Sender(std::shared_ptr<ChunkChannel> ch) : ch_(std::move(ch)) {
    std::lock_guard lock(ch_->m_);
    ++ch_->senders_;
}

ChunkChannel::Sender::~Sender() {
    {
        std::lock_guard lock(ch_->m_);
        // The count drops and the waker runs under one lock, so a woken receiver that finds the
        // queue empty also sees that no sender is left and gets `ended`.
        if (--ch_->senders_ == 0 && ch_->waker_) ch_->waker_();
    }
    ch_->cv_.notify_all();
}

// The checks run in a fixed order: receiver gone, room, abort, deadline. A chunk that fits is
// therefore queued even when the deadline has already passed.
ChunkChannel::SendResult ChunkChannel::send(Chunk chunk, std::optional<Clock::time_point> deadline,
                                            const std::function<bool()>& abort) {
    std::unique_lock lock(m_);
    for (;;) {
        if (receiver_gone_) return SendResult::closed;
        if (queue_.size() < capacity_) {
            queue_.push_back(std::move(chunk));
            if (waker_) waker_();
            lock.unlock();
            cv_.notify_all();
            return SendResult::sent;
        }
        if (abort && abort()) return SendResult::aborted;
        const auto now = Clock::now();
        if (deadline && now >= *deadline) return SendResult::timed_out;
        // An abort condition cannot notify the condition variable, so the wait is cut into slices
        // of 50 ms. With a deadline 20 ms away the slice shrinks to 20 ms.
        auto until = now + std::chrono::milliseconds(50);
        if (deadline && *deadline < until) until = *deadline;
        cv_.wait_until(lock, until);
    }
}

ChunkChannel::SendResult ChunkChannel::offer(const Chunk& chunk, std::function<void()> on_space) {
    std::unique_lock lock(m_);
    if (receiver_gone_) return SendResult::closed;
    if (queue_.size() < capacity_) {
        // This copies the shared pointer, not the bytes, and the caller keeps its chunk to offer
        // again after `full`.
        queue_.push_back(chunk);
        if (waker_) waker_();
        lock.unlock();
        cv_.notify_all();
        return SendResult::sent;
    }
    // There is one slot for this callback, so a later offer on a full channel replaces the earlier
    // one. Storing it under the same lock as the capacity check means a chunk taken in between
    // cannot be missed.
    space_waker_ = std::move(on_space);
    return SendResult::full;
}

ChunkChannel::ReceiveResult ChunkChannel::try_receive(Chunk& out) {
    std::unique_lock lock(m_);
    // The end is reported only with an empty queue, so chunks queued before the last sender left
    // are still delivered.
    if (queue_.empty()) return senders_ == 0 ? ReceiveResult::ended : ReceiveResult::empty;
    out = std::move(queue_.front());
    queue_.pop_front();
    // Taking the callback out of its slot makes it fire once. It runs after the unlock because it
    // may call offer() again, which locks the same mutex.
    auto space = std::exchange(space_waker_, nullptr);
    lock.unlock();
    cv_.notify_all();
    if (space) space();
    return ReceiveResult::chunk;
}

void ChunkChannel::set_waker(std::function<void()> waker) {
    std::lock_guard lock(m_);
    // A waker set after the close is ignored, so the channel does not hold on to a receiver that
    // has gone.
    if (!receiver_gone_) waker_ = std::move(waker);
}

void ChunkChannel::close_receiver() {
    // Both callbacks are moved to locals that outlive the lock, so whatever they captured is
    // destroyed, and `space` is called, without the mutex held.
    std::function<void()> dropped;
    std::function<void()> space;
    {
        std::lock_guard lock(m_);
        receiver_gone_ = true;
        queue_.clear();
        dropped = std::move(waker_);
        waker_ = nullptr;
        space = std::exchange(space_waker_, nullptr);
    }
    cv_.notify_all();
    if (space) space();
}

// ---------------------------------------------------------------------------

void StderrTail::push(std::string line) {
    // The cut counts bytes, so it can split a multi-byte character at the end of the line.
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    std::lock_guard lock(m_);
    if (lines_.size() >= kLines) lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::string StderrTail::joined() const {
    std::lock_guard lock(m_);
    if (lines_.empty()) return "";
    std::string out = " (";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += " | ";
        out += lines_[i];
    }
    out += ")";
    return out;
}

void StderrTail::close() {
    {
        std::lock_guard lock(m_);
        closed_ = true;
    }
    closed_cv_.notify_all();
}

std::string StderrTail::joined_after_end(std::chrono::milliseconds limit) const {
    {
        std::unique_lock lock(m_);
        // The condition also covers a close() that came before this wait. The inner scope releases
        // the mutex first, since joined() locks it again.
        closed_cv_.wait_for(lock, limit, [this] { return closed_; });
    }
    return joined();
}

void collect_tool_stderr(int fd, StderrTail& tail, const Latch& cancel) {
    // Closes the tail on every way out of the function, so that a caller in joined_after_end()
    // does not wait out its whole limit.
    struct Closer {
        StderrTail& tail;
        ~Closer() { tail.close(); }
    } closer{tail};
    std::string pending;
    bool collecting = true;
    bool overlong = false;  // the current line passed the cap; the rest is skipped
    char buf[8192];
    for (;;) {
        if (wait_ready(fd, POLLIN, {cancel.fd()}, std::nullopt) != 0) return;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;  // end of input or a read error
        // After a line that is not UTF-8 the bytes are still read but thrown away, which keeps the
        // pipe from filling.
        if (!collecting) continue;
        std::string_view in(buf, static_cast<std::size_t>(n));
        while (!in.empty()) {
            const auto nl = in.find('\n');
            const auto piece = in.substr(0, nl);
            if (!overlong) {
                // Keeps up to one byte more than the cap, and that extra byte marks the line as
                // overlong. With 65,530 bytes pending and a piece of 100, 7 are added, giving
                // 65,537. While `overlong` is false, `pending` is at most the cap, so the
                // subtraction cannot wrap.
                pending.append(piece.substr(0, std::min(piece.size(), StderrTail::kMaxLine + 1 - pending.size())));
                if (pending.size() > StderrTail::kMaxLine) overlong = true;
            }
            // Without a newline the piece stays in `pending`, and the next read continues the same
            // line.
            if (nl == std::string_view::npos) break;
            in.remove_prefix(nl + 1);
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            // An overlong line is exempt from the check because its cut may fall inside a
            // character.
            if (!net::valid_utf8(pending) && !overlong) {
                collecting = false;
                break;
            }
            tail.push(std::move(pending));
            pending.clear();
            overlong = false;
        }
    }
}

// ---------------------------------------------------------------------------

void kill_tool(const shell::ChildProcess& child) noexcept {
    // A negative pid addresses the process group. The guard matters: a pid of 0 would signal the
    // caller's own group, and the -1 left after reaping would become process 1.
    if (child.pid > 0) ::kill(-child.pid, SIGKILL);
}

void TaskSlot::store(TaskHandle handle) {
    // Declared before the lock, so the replaced handle is destroyed after the mutex is released.
    std::optional<TaskHandle> dropped;
    std::lock_guard lock(m_);
    dropped = std::exchange(handle_, std::move(handle));
}

void TaskSlot::abort() {
    std::optional<TaskHandle> taken;
    {
        std::lock_guard lock(m_);
        taken = std::exchange(handle_, std::nullopt);
    }
    if (taken) taken->abort();
}

void OutputClock::touch() {
    std::lock_guard lock(m_);
    last_ = Clock::now();
}

Clock::duration OutputClock::since() const {
    std::lock_guard lock(m_);
    return Clock::now() - last_;
}

void release_tool_if_free(ToolProcess& process) noexcept {
    std::unique_lock lock(process.m, std::try_to_lock);
    if (!lock.owns_lock() || !process.child) return;
    auto child = std::move(*process.child);
    // A moved-from optional still counts as filled, so it is reset to make the slot read as empty
    // for take_tool().
    process.child.reset();
    lock.unlock();
    kill_and_release(std::move(child));
}

std::optional<shell::ChildProcess> take_tool(ToolProcess& process) {
    std::lock_guard lock(process.m);
    // The exchange empties the slot under the lock, so of two callers just one gets the child and
    // has to end it.
    auto taken = std::exchange(process.child, std::nullopt);
    return taken;
}

shell::UniqueFd exit_descriptor(pid_t pid) {
    // The descriptor reports the exit without reaping the child, so the exit status is still there
    // for reap_tool().
    return shell::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

ToolExit reap_tool(shell::ChildProcess& child) {
    ToolExit out;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(child.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        out.wait_failed = true;
        out.wait_error = shell::os_error_text(std::error_code(errno, std::system_category()));
    } else if (WIFSIGNALED(status)) {
        out.signalled = true;
        out.code = WTERMSIG(status);
    } else {
        out.code = WEXITSTATUS(status);
    }
    // Once the child is reaped, or the system knows no such child, its pid may be reused. Setting
    // -1 makes a later kill_tool() do nothing.
    if (r >= 0 || errno == ECHILD) child.pid = -1;
    return out;
}

std::string exit_status_text(const ToolExit& e) {
    if (e.signalled) return "signal: " + std::to_string(e.code);
    // Viewed as unsigned, a negative code has bit 31 set: -1 becomes "exit code: 0xffffffff".
    const auto code = static_cast<std::uint32_t>(e.code);
    if (code & 0x80000000u) {
        char hex[16];
        auto [p, ec] = std::to_chars(hex, hex + sizeof hex, code, 16);
        return "exit code: 0x" + std::string(hex, p);
    }
    return "exit code: " + std::to_string(e.code);
}

std::optional<std::string> tool_exit_failure(const ToolExit& exit, const StderrTail& tail) {
    // Checked before the code, which stays 0 after a failed wait and would pass for a clean exit.
    if (exit.wait_failed) return "OTHER:ffmpeg wait failed: " + exit.wait_error + tail.joined_after_end();
    if (!exit.signalled && exit.code == 0) return std::nullopt;
    return "OTHER:ffmpeg exited with " + exit_status_text(exit) + tail.joined_after_end();
}

std::expected<SpawnedTool, std::string> spawn_tool(const std::string& path, const std::vector<std::string>& args,
                                                   bool with_stdin) {
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    shell::SpawnOptions o;
    o.stdin_mode = with_stdin ? shell::StdioMode::Pipe : shell::StdioMode::Null;
    o.stdout_mode = o.stderr_mode = shell::StdioMode::Pipe;
    // A path with a slash is used as given.
    o.search_path = path.find('/') == std::string::npos;
    auto spawned = shell::spawn_process(argv, o);
    if (!spawned) return std::unexpected("OTHER:failed to spawn ffmpeg: " + shell::os_error_text(spawned.error()));
    SpawnedTool t;
    t.child = std::move(*spawned);
    // The pipe ends move out of the child record, so the child can be handed to a watch while
    // other threads keep the pipes.
    t.in = std::move(t.child.stdin_pipe);
    t.out = std::move(t.child.stdout_pipe);
    t.err = std::move(t.child.stderr_pipe);
    // The read loops poll first and expect EAGAIN. A blocking read after a false readiness could
    // not be ended by their cancel latch.
    for (const int fd : {t.in.get(), t.out.get(), t.err.get()})
        if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return t;
}

void reap_tool_child(shell::ChildProcess child) noexcept {
    // Dropped here, the shell's reaper waits for it on its own thread and the
    // outcome is not looked at.
    child = shell::ChildProcess();
}

void kill_and_release(shell::ChildProcess child) noexcept {
    // The kill comes first, while the pid is still in `child`; the next call gives that record
    // away.
    kill_tool(child);
    reap_tool_child(std::move(child));
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Limits Limits::from_environment() {
    Limits l;
    // Names that are not listed are skipped, and a limit that is not named keeps its default.
    for (const auto& [name, v] : shell::millisecond_settings("TOLVA_MEDIA_PROXY_TEST_LIMITS")) {
        if (name == "first") l.first_output = v;
        else if (name == "idle") l.idle = v;
        else if (name == "period") l.check_period = v;
        else if (name == "noclient") l.no_client = v;
        else if (name == "stalled") l.stalled_client = v;
        else if (name == "upstream") l.upstream_failure = v;
    }
    return l;
}

std::chrono::milliseconds watchdog_wait(const Limits& limits, bool streaming, Clock::time_point started) {
    if (streaming) return limits.check_period;
    const auto left =
        limits.first_output - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // With a first-output limit of 10,000 ms, a period of 1,000 ms and 9,400 ms gone, the wait is
    // 600 ms. Past the limit it is 0, since poll would take a negative value as no timeout.
    return std::max(std::chrono::milliseconds(0), std::min(limits.check_period, left));
}

// The exit descriptor is made from `child_`, so `child_` must stay declared before it. The limits
// and both wake-ups are held by reference and must outlive the watch, whose first-output clock
// starts here.
ToolWatch::ToolWatch(shell::ChildProcess child, const Limits& limits, const Wakeup& wake,
                     std::shared_ptr<const Latch> abort, const Wakeup& first_output)
    : child_(std::move(child)),
      exit_fd_(exit_descriptor(child_.pid)),
      limits_(limits),
      wake_(wake),
      abort_(std::move(abort)),
      first_output_(first_output) {}

ToolWatch::Event ToolWatch::next() {
    for (;;) {
        // Poll skips a negative descriptor, so the first output is no longer watched once
        // streaming has begun.
        pollfd fds[4] = {{abort_->fd(), POLLIN, 0},
                         {exit_fd_.get(), POLLIN, 0},
                         {wake_.fd(), POLLIN, 0},
                         {streaming_ ? -1 : first_output_.fd(), POLLIN, 0}};
        const int rc = ::poll(fds, 4, static_cast<int>(watchdog_wait(limits_, streaming_, started_).count()));
        if (rc < 0 && errno == EINTR) continue;
        if (fds[0].revents) return Event::aborted;
        if (fds[1].revents) return Event::exited;
        // The wake-up is not taken here, so next() reports it again at once until someone calls
        // take() on it.
        if (fds[2].revents) return Event::woken;
        if (fds[3].revents) {
            // The loop goes round instead of returning, so the next wait uses the full check
            // period.
            first_output_.take();
            streaming_ = true;
            continue;
        }
        return Event::tick;
    }
}

bool ToolWatch::first_output_overdue() const {
    return !streaming_ && Clock::now() - started_ >= limits_.first_output;
}

std::optional<std::string> ToolWatch::first_output_failure() const {
    if (!first_output_overdue()) return std::nullopt;
    return "TIMEOUT:no output from ffmpeg within " + seconds_text(limits_.first_output) + "s";
}

std::optional<std::string> ToolWatch::idle_failure(const OutputClock& last_output, bool held_by_client,
                                                   const StderrTail& tail) const {
    if (!streaming_ || held_by_client || last_output.since() < limits_.idle) return std::nullopt;
    // Uses joined() without waiting, because a silent tool may still be running and its standard
    // error need not end soon.
    return "TIMEOUT:no output from ffmpeg for " + seconds_text(limits_.idle) + "s" + tail.joined();
}

std::optional<std::string> ToolWatch::reap_exited(const StderrTail& tail) {
    return tool_exit_failure(reap_tool(child_), tail);
}

void ToolWatch::end() {
    // The kill comes first because reap_tool() blocks until the child has exited. Call this for a
    // tool not yet reaped: after reap_exited() the pid is normally -1, which waitpid reads as any
    // child.
    kill_tool(child_);
    reap_tool(child_);
}

Chunk OutputMarks::note(std::string_view bytes) {
    if (first_) {
        first_ = false;
        first_output_.signal();
    }
    last_output_.touch();
    // Copies the bytes, so the caller may reuse its read buffer while the chunk is still queued.
    return std::make_shared<const std::string>(bytes);
}

void OutputMarks::finish() {
    // Without this, a watch on a tool that closed its output without writing would stay in the
    // first-output phase and report a timeout there.
    if (first_) first_output_.signal();
}

std::optional<Chunk> ToolOutput::next() {
    for (;;) {
        // Any result but 0 means `cancel` was raised, since the wait has no timeout.
        if (wait_ready(fd_, POLLIN, {cancel_.fd()}, std::nullopt) != 0) return std::nullopt;
        const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        return marks_.note(std::string_view(buf_.data(), static_cast<std::size_t>(n)));
    }
}

// Whole seconds are printed without a fraction; otherwise to_chars gives the shortest decimal
// form, so 1,500 ms reads "1.5".
std::string seconds_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(ms.count()) / 1000.0);
    return std::string(buf, p);
}

}  // namespace tolva::media_tool
