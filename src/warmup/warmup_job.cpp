/*
 * Runs a warm-up job as one coroutine per kind, all sharing a JobRun. Control goes from
 * run_warmup_job to warm_kind, which walks the rounds and awaits download_candidate for one step
 * at a time; that function follows redirects and streams the body through a BufferedWriter into a
 * StagingFile. Results are stored in the WarmupJob first and then sent to the event sink.
 * Cancellation is polled through job.cancelled(), so a cancelled job stops at its next check. The
 * last coroutine to end calls finish_job.
 */
#include "warmup/warmup_job.hpp"

#include "net/url.hpp"
#include "net/utf8.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"
#include "shell/unique_fd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::warmup {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The system's message need not be valid UTF-8, and this text ends up in JSON payloads, so it is
// converted first.
std::string os_error(int err) {
    std::string text = std::error_code(err, std::generic_category()).message();
    return "OTHER:" + net::utf8_lossy(text);
}

std::string too_large(std::uint64_t cap) {
    return "OTHER:catalogue document larger than " + std::to_string(cap) + " bytes";
}

// Writes through an 8192-byte buffer; chunks at least that large go straight
// to the file.
class BufferedWriter {
public:
    // The descriptor is borrowed, and destruction does not flush: bytes still in the buffer are
    // lost unless the caller calls flush().
    explicit BufferedWriter(int fd) : fd_(fd) {}

    // 0 or the errno of the failed write.
    int write(std::string_view data) {
        // With 8000 bytes buffered, a chunk of 192 fills the buffer to exactly 8192 and stays in
        // memory; a chunk of 193 first flushes the 8000 and then starts the buffer anew.
        if (used_ + data.size() <= buffer_.size()) {
            std::copy(data.begin(), data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ += data.size();
            return 0;
        }
        if (int e = flush()) return e;
        // Going straight to the file is possible only because the flush above has already written
        // the older bytes; otherwise the output would be out of order.
        if (data.size() >= buffer_.size()) return write_all(data);
        std::copy(data.begin(), data.end(), buffer_.begin());
        used_ = data.size();
        return 0;
    }

    int flush() {
        if (used_ == 0) return 0;
        const int e = write_all(std::string_view(buffer_.data(), used_));
        // Reset even when the write failed, so a later flush does not write the same bytes twice.
        // The caller gives the file up on an error.
        used_ = 0;
        return e;
    }

private:
    int write_all(std::string_view data) {
        while (!data.empty()) {
            // write may take only part of the data, so the loop goes on with the rest; a call
            // interrupted by a signal is simply repeated.
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    }

    int fd_;
    std::array<char, kWriteBufferBytes> buffer_{};
    std::size_t used_ = 0;
};

// A staging file being written; deleted unless kept.
class StagingFile {
public:
    StagingFile(fs::path path, shell::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    ~StagingFile() {
        // The open descriptor doubles as the "not kept" mark: keep() empties it, and then the file
        // stays.
        if (fd_) ::unlink(path_.c_str());
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    int fd() const { return fd_.get(); }
    // Closes the file and keeps it on disk.
    void keep() { fd_.reset(); }

private:
    fs::path path_;
    shell::UniqueFd fd_;
};

// Returns 0 for an unknown length: header missing, not a number, too big for 64 bits, or followed
// by other characters, as in "12, 12". Callers cannot tell this from a declared length of 0.
std::uint64_t content_length(const net::HttpResponseHead& head) {
    auto v = head.first("content-length");
    if (!v) return 0;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || end != v->data() + v->size()) return 0;
    return n;
}

bool visible_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= 0x20 && c <= 0x7E) || c == '\t';
    });
}

// What one job shares between its kinds.
struct JobRun {
    std::shared_ptr<WarmupJob> job;
    WarmupJobSpec spec;
    WarmupEventSink events;
    std::shared_ptr<net::HttpClient> client;
    std::atomic<std::size_t> kinds_left{0};
};

// On success file is set and error stays empty; on failure file is empty and error holds the text.
struct CandidateOutcome {
    std::optional<WarmupStagedFile> file;
    std::string error;
};

// One step from one candidate: GET with manual redirects, then the body
// streamed to the step's staging file.
asio::awaitable<CandidateOutcome> download_candidate(const JobRun* run, std::size_t position,
                                                     const WarmupStepSpec* step, const WarmupRequestSpec* c) {
    // The raw pointers stay valid across every suspension because warm_kind holds the JobRun in
    // its own frame while it awaits this coroutine.
    WarmupJob& job = *run->job;
    const WarmupKind kind = run->spec.kinds[position].kind;
    CandidateOutcome out;
    std::string current = c->url;
    unsigned redirects = 0;
    std::unique_ptr<net::HttpTransfer> transfer;
    net::HttpResponseHead head;
    for (;;) {
        net::HttpRequest request;
        request.url = current;
        if (c->user_agent) request.headers.emplace_back("User-Agent", *c->user_agent);
        // Each hop is compared with the candidate's own URL, not with the previous hop. For a
        // chain from origin A to B and back to A, the credentials are sent, left out, and sent
        // again.
        if (c->authorization && net::same_origin(c->url, current))
            request.headers.emplace_back("Authorization", *c->authorization);
        transfer = run->client->get(std::move(request));
        auto answered = co_await transfer->head();
        if (!answered) {
            out.error = "OTHER:" + answered.error();
            co_return out;
        }
        head = std::move(*answered);
        // At most five redirects are followed, so six requests in all. A sixth redirect, or one
        // without a usable Location, leaves the loop with its 3xx status and fails the check
        // below.
        if (head.status >= 300 && head.status <= 399 && redirects < kMaxRedirects) {
            if (auto location = head.first("location")) {
                if (auto next = redirect_target(current, *location)) {
                    current = std::move(*next);
                    ++redirects;
                    transfer.reset();  // the redirect's body is not read
                    continue;
                }
            }
        }
        break;
    }
    if (head.status < 200 || head.status > 299) {
        out.error = "OTHER:upstream status " + std::to_string(head.status);
        co_return out;
    }

    const std::uint64_t cap = job.max_staged_bytes();
    const std::uint64_t total = content_length(head);
    // Turns away a declared oversize before a file is created. An unknown length counts as 0 and
    // passes, so the limit is enforced again on the bytes received.
    if (total > cap) {
        out.error = too_large(cap);
        co_return out;
    }
    const fs::path path = job.folder() / staged_file_name(kind, step->name);
    shell::UniqueFd opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!opened) {
        out.error = os_error(errno);
        co_return out;
    }
    const int fd = opened.get();
    // From here the StagingFile owns the descriptor, and every early co_return deletes the partial
    // file. The number was copied out first because the move empties opened.
    StagingFile file(path, std::move(opened));
    // The mode given to open applies only to a newly created file and is cut by the umask; this
    // sets 0600 on a file that already existed too.
    if (::fchmod(fd, 0600) != 0) {
        out.error = os_error(errno);
        co_return out;
    }
    BufferedWriter writer(fd);
    std::uint64_t bytes = 0;
    // Starting the clock here means the first progress event comes 150 ms into the body at the
    // earliest; a faster download sends none, though its byte counts are still stored in the job.
    auto last_report = Clock::now();
    for (;;) {
        auto chunks = co_await transfer->read();
        if (job.cancelled()) {
            out.error = "OTHER:cancelled";
            co_return out;
        }
        if (!chunks) {
            out.error = "OTHER:" + chunks.error();
            co_return out;
        }
        // An empty batch marks the end of the body.
        if (chunks->empty()) break;
        for (const std::string& chunk : *chunks) {
            if (job.cancelled()) {
                out.error = "OTHER:cancelled";
                co_return out;
            }
            // bytes never exceeds cap, so the subtraction cannot wrap, whereas adding the sizes
            // could. With a cap of 100 and 90 bytes received, a chunk of 10 is accepted and one of
            // 11 is refused.
            if (chunk.size() > cap - bytes) {
                out.error = too_large(cap);
                co_return out;
            }
            if (int e = writer.write(chunk)) {
                out.error = os_error(e);
                co_return out;
            }
            bytes += chunk.size();
            // Steps without emit_bytes still count towards the cap but publish nothing. The
            // counter is local to this download, so each emitting step starts again from its first
            // chunk.
            if (!step->emit_bytes) continue;
            job.set_kind_bytes(position, bytes, total);
            const auto now = Clock::now();
            if (now - last_report >= kProgressInterval) {
                run->events.progress(progress_payload(job.id(), job.playlist_id(), kind, bytes, total));
                last_report = now;
            }
        }
    }
    // The tail of the document may still be in the buffer, so it must be written before keep()
    // closes the descriptor.
    if (int e = writer.flush()) {
        out.error = os_error(e);
        co_return out;
    }
    // An empty body counts as a failure, which lets warm_kind move on to the next candidate.
    if (bytes == 0) {
        out.error = "OTHER:upstream sent no data";
        co_return out;
    }
    file.keep();
    out.file = WarmupStagedFile{step->name, path_text(path), path};
    co_return out;
}

// One kind: rounds over the candidates until every step of a round succeeds.
asio::awaitable<void> warm_kind(std::shared_ptr<JobRun> run, std::size_t position) {
    WarmupJob& job = *run->job;
    const WarmupKindSpec& spec = run->spec.kinds[position];
    job.set_kind_state(position, "downloading");
    std::size_t rounds = 0;
    // The longest candidate list sets the number of rounds. With lists of 3 and 2, the third round
    // may fetch the first step's file, finds no third candidate for the second step, deletes that
    // file and ends the kind with the last error. No steps or no candidates means no rounds.
    for (const auto& step : spec.steps) rounds = std::max(rounds, step.candidates.size());

    std::optional<std::string> last_error;
    std::optional<std::pair<std::uint32_t, std::vector<WarmupStagedFile>>> result;
    for (std::size_t i = 0; i < rounds; ++i) {
        if (job.cancelled()) co_return;
        std::vector<WarmupStagedFile> files;
        std::optional<std::uint32_t> round_mirror;
        bool missing = false;
        bool failed = false;
        for (const WarmupStepSpec& step : spec.steps) {
            if (step.candidates.size() <= i) {
                remove_staged_files(files);
                missing = true;
                break;
            }
            const WarmupRequestSpec& candidate = step.candidates[i];
            // The first step's candidate names the mirror reported for the whole round; the
            // indexes of later steps are not compared with it.
            if (!round_mirror) round_mirror = candidate.mirror_index;
            CandidateOutcome outcome = co_await download_candidate(run.get(), position, &step, &candidate);
            if (outcome.file) {
                files.push_back(std::move(*outcome.file));
                continue;
            }
            // One failed step discards the round's earlier files, so a finished kind never mixes
            // documents from different rounds. The failed step's own partial file is already gone
            // through StagingFile.
            remove_staged_files(files);
            if (job.cancelled()) co_return;
            last_error = std::move(outcome.error);
            failed = true;
            break;
        }
        if (missing) break;
        if (failed) continue;
        result.emplace(round_mirror.value_or(0), std::move(files));
        break;
    }

    // A cancel during the last download ends here without a report; files already kept go with the
    // job folder in finish_job.
    if (job.cancelled()) co_return;
    if (result) {
        // The payload is built first because set_kind_done takes the staged files by move. The
        // event comes last, so a status request it prompts finds the kind already updated.
        json payload = kind_done_payload(job.id(), job.playlist_id(), spec.kind, result->first, result->second);
        job.set_kind_done(position, result->first, std::move(result->second));
        run->events.kind_done(payload);
    } else {
        std::string text = last_error.value_or("OTHER:no candidates available");
        json payload = kind_error_payload(job.id(), job.playlist_id(), spec.kind, text);
        job.set_kind_error(position, std::move(text));
        run->events.kind_error(payload);
    }
}

void finish_job(JobRun& run) {
    WarmupJob& job = *run.job;
    // Read once, so that the stored state and the branch below agree even if a cancel arrives in
    // between.
    const bool cancelled = job.cancelled();
    job.set_job_state(cancelled ? "cancelled" : "done");
    if (cancelled) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the completion
        // handler.
        fs::remove_all(job.folder(), ec);
        return;
    }
    run.events.done(done_payload(job.id(), job.playlist_id()));
}

}  // namespace

net::HttpClientOptions warmup_client_options(std::uint64_t timeout_ms) {
    // A timeout of 0 becomes 1 ms, not "no limit". The upper bound also keeps huge 64-bit values
    // from overflowing the signed millisecond count.
    const auto limit = std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 1, kMaxTimeoutMs));
    net::HttpClientOptions o;
    // download_candidate follows redirects itself, since it has to decide at each hop whether the
    // Authorization header goes along and whether the target is acceptable.
    o.follow_redirects = false;
    o.max_redirects = 0;
    o.connect_timeout = limit;
    o.stall_timeout = limit;
    o.head_timeout = limit;
    return o;
}

std::shared_ptr<net::HttpClient> warmup_http_client(std::uint64_t timeout_ms) {
    return std::make_shared<net::HttpClient>(warmup_client_options(timeout_ms));
}

std::optional<std::string> redirect_target(std::string_view current, std::string_view location) {
    if (!visible_ascii(location)) return std::nullopt;
    // Resolving comes before the scheme check, because a relative Location has no scheme of its
    // own and takes the one of current.
    auto target = net::Url::parse(location, current);
    if (!target) return std::nullopt;
    // Only the web's own schemes: a Location must never read a local file.
    if (target->scheme() != "http" && target->scheme() != "https") return std::nullopt;
    return target->serialize();
}

void run_warmup_job(asio::io_context& io, std::shared_ptr<WarmupJob> job, WarmupJobSpec spec,
                    WarmupEventSink events) {
    auto run = std::make_shared<JobRun>();
    run->job = std::move(job);
    run->spec = std::move(spec);
    run->events = std::move(events);
    run->client = warmup_http_client(run->spec.timeout_ms);
    const std::size_t n = run->spec.kinds.size();
    // On one strand the kinds take turns at their co_await points and never run at the same
    // moment, even if several threads serve the io_context.
    auto strand = asio::make_strand(io);
    // Without kinds no completion handler would ever run, so finishing is posted explicitly, and
    // not called directly, to keep it out of the caller's stack.
    if (n == 0) {
        asio::post(strand, [run] { finish_job(*run); });
        return;
    }
    // Set before the first spawn, because a coroutine may end on another thread while the loop is
    // still starting the others.
    run->kinds_left = n;
    for (std::size_t i = 0; i < n; ++i) {
        asio::co_spawn(strand, warm_kind(run, i), [run](std::exception_ptr e) {
            if (e) shell::report_panic(e);
            // fetch_sub returns the value before the subtraction: three kinds see 3, 2 and 1, and
            // the one that sees 1 finishes the job. A kind that ended by an exception is counted
            // as well, so the job still ends.
            if (run->kinds_left.fetch_sub(1) == 1) finish_job(*run);
        });
    }
}

}  // namespace tolva::warmup
