/*
 * Keeps one current warm-up job in memory and answers the commands that start, poll, cancel,
 * acknowledge and read it. A start either joins the running job or cancels it, sweeps old folders,
 * makes a new private one, puts the new job in the table and then hands it to the start_task
 * callback. Progress goes in through the per-kind setters and comes out as copies, so no caller
 * holds a reference into locked data. The other commands first match the job id, then the kind,
 * and work on the position found. Failures travel as strings that begin with "OTHER:" or
 * "NOT_FOUND:".
 */
#include "warmup/warmup_state.hpp"

#include "net/utf8.hpp"
#include "shell/helpers.hpp"
#include "shell/logging.hpp"
#include "shell/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::warmup {
namespace {

auto log() {
    return shell::logger("app_lib::warmup");
}

std::string other(std::string_view text) {
    return "OTHER:" + std::string(text);
}

// The message of a system error may contain bytes that are not UTF-8, so it is converted before it
// reaches a log line or a command's answer.
std::string error_text(const std::error_code& ec) {
    return net::utf8_lossy(ec.message());
}

}  // namespace

std::string path_text(const fs::path& path) {
    return net::utf8_lossy(path.native());
}

// Works on bytes yet gives one character per scalar value: the lead byte of a multi-byte sequence
// falls through to "-" and its continuation bytes are skipped. "Été 1" becomes "-t--1".
std::string slugify_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: same scalar value
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + ('a' - 'A'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '-';
        }
    }
    return out;
}

// The slug holds only a-z, 0-9 and "-", so a step name cannot add a folder level: "../x" turns
// into "---x". Lookups compare the step name itself and never parse it back out of this file name.
std::string staged_file_name(WarmupKind kind, std::string_view step) {
    return std::string(kind_name(kind)) + "-" + slugify_ascii(step) + ".dat";
}

// Makes the folders one level at a time from the top, then checks what stands at the full path. It
// returns an empty error_code on success and otherwise stops at the first failure, leaving the
// folders made so far.
std::error_code create_private_dirs(const fs::path& dir) {
    std::error_code ec;
    if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
    fs::path partial;
    // For "/data/warmup/ab" the partial paths are "/", "/data", "/data/warmup" and the whole path.
    for (const auto& part : dir) {
        partial /= part;
        // EEXIST passes whatever kind of file is there. A plain file in the middle makes the next
        // mkdir fail, and one at the end is caught by the S_ISDIR test below.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return std::error_code(errno, std::generic_category());
    }
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    // The umask can clear bits of the mkdir mode and an existing folder keeps its old mode, so the
    // result is compared and corrected. The mask 07777 takes in the set-id and sticky bits too:
    // 02700 also counts as different.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return std::error_code(errno, std::generic_category());
    return ec;
}

// ---- the job ----------------------------------------------------------------

WarmupJob::WarmupJob(std::string id, std::string playlist_id, fs::path folder, bool force,
                     const std::vector<WarmupKindSpec>& kinds, std::uint64_t max_staged_bytes)
    : id_(std::move(id)),
      playlist_id_(std::move(playlist_id)),
      folder_(std::move(folder)),
      force_(force),
      max_staged_bytes_(max_staged_bytes) {
    kinds_.reserve(kinds.size());
    for (const auto& k : kinds) {
        // A Kind holds a mutex and so cannot be moved; the vector stores pointers instead. No
        // method changes the vector after construction, which is why its size and pointers are
        // read without a lock.
        auto kind = std::make_unique<Kind>();
        kind->status.kind = k.kind;
        kinds_.push_back(std::move(kind));
    }
}

// cancel() sets its own flag and leaves this text alone, so a cancelled job still counts as
// running until set_job_state is called.
bool WarmupJob::job_is_running() const {
    std::lock_guard lock(state_mutex_);
    return state_ == "running";
}

void WarmupJob::set_job_state(std::string state) {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
}

// Each lock covers only its own copy, so the result is not one single moment: a kind may move on
// after the job state was copied. The id, playlist and force flag never change after construction
// and need no lock.
WarmupJobStatus WarmupJob::job_snapshot() const {
    WarmupJobStatus out;
    {
        std::lock_guard lock(state_mutex_);
        out.state = state_;
    }
    out.kinds.reserve(kinds_.size());
    for (const auto& k : kinds_) {
        std::lock_guard lock(k->mutex);
        out.kinds.push_back(k->status);
    }
    out.job_id = id_;
    out.playlist_id = playlist_id_;
    out.force = force_;
    return out;
}

WarmupKind WarmupJob::kind_at(std::size_t position) const {
    // at() throws for a bad position before a lock is taken, so the second access can use the
    // unchecked operator.
    std::lock_guard lock(kinds_.at(position)->mutex);
    return kinds_[position]->status.kind;
}

void WarmupJob::set_kind_state(std::size_t position, std::string state) {
    auto& k = *kinds_.at(position);
    std::lock_guard lock(k.mutex);
    k.status.state = std::move(state);
}

// Both numbers change under one lock, so a snapshot cannot pair a new count with an old total.
void WarmupJob::set_kind_bytes(std::size_t position, std::uint64_t bytes, std::uint64_t total) {
    auto& k = *kinds_.at(position);
    std::lock_guard lock(k.mutex);
    k.status.bytes = bytes;
    k.status.total_bytes = total;
}

// State, mirror index and file list change together: whoever sees "done" also finds the files.
void WarmupJob::set_kind_done(std::size_t position, std::uint32_t mirror_index,
                              std::vector<WarmupStagedFile> files) {
    auto& k = *kinds_.at(position);
    std::lock_guard lock(k.mutex);
    k.status.state = "done";
    k.status.winning_mirror_index = mirror_index;
    k.status.staged_files = std::move(files);
}

// The byte counts and the file list stay as they were.
void WarmupJob::set_kind_error(std::size_t position, std::string error) {
    auto& k = *kinds_.at(position);
    std::lock_guard lock(k.mutex);
    k.status.state = "error";
    k.status.error = std::move(error);
}

std::optional<std::size_t> WarmupJob::find_kind(WarmupKind kind) const {
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
        std::lock_guard lock(kinds_[i]->mutex);
        if (kinds_[i]->status.kind == kind) return i;
    }
    return std::nullopt;
}

// Deletes while holding the kind lock, so staged_path cannot return a path from a half-removed
// list. A second call finds the list empty, deletes nothing and sets the same state again.
void WarmupJob::ingest(std::size_t position) {
    auto& k = *kinds_.at(position);
    std::lock_guard lock(k.mutex);
    remove_staged_files(k.status.staged_files);
    k.status.staged_files.clear();
    k.status.state = "ingested";
}

std::optional<fs::path> WarmupJob::staged_path(std::size_t position, std::string_view step) const {
    auto& k = *kinds_.at(position);
    std::lock_guard lock(k.mutex);
    for (const auto& f : k.status.staged_files)
        if (f.step == step) return f.file;
    return std::nullopt;
}

// ---- files ------------------------------------------------------------------

void remove_staged_files(const std::vector<WarmupStagedFile>& files) {
    for (const auto& f : files) {
        std::error_code ec;
        // remove() returns false without an error when the file is already gone; that case is
        // turned into an error so it is logged too.
        if (!fs::remove(f.file, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) log()->warn("[warmup] failed to remove staged file: {}", error_text(ec));
    }
}

void sweep_stale_job_dirs(const fs::path& staging_root, const std::vector<std::string>& keep) {
    std::error_code ec;
    fs::directory_iterator it(staging_root, ec);
    // A staging root that cannot be opened, such as one not yet created, leaves nothing to sweep.
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code sec;
        // Not following links: a link to a folder is not a job folder.
        if (!entry.is_directory(sec) || sec || entry.is_symlink(sec)) continue;
        const std::string name = entry.path().filename().native();
        if (!net::valid_utf8(name)) continue;
        bool kept = false;
        for (const auto& k : keep) kept = kept || k == name;
        if (kept) continue;
        std::error_code rec;
        fs::remove_all(entry.path(), rec);
        if (rec) log()->warn("[warmup] failed to sweep stale staging subdir: {}", error_text(rec));
    }
}

void sweep_warmup_staging(const std::expected<fs::path, std::string>& app_data) {
    // An unresolved data folder is passed over silently here; warmup_start reports it to its
    // caller.
    if (!app_data) return;
    std::error_code ec;
    fs::remove_all(*app_data / "warmup", ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        log()->warn("[warmup] failed to sweep stale staging dir: {}", error_text(ec));
}

// ---- commands ---------------------------------------------------------------

shell::CommandResult warmup_start(WarmupState& state, const std::expected<fs::path, std::string>& app_data,
                                  const WarmupJobSpec& spec, const StartJobTask& start_task) {
    if (!app_data) return std::unexpected(other(app_data.error()));
    const fs::path root = *app_data / "warmup";

    std::shared_ptr<WarmupJob> job;
    {
        // A unique_lock, because the joining branch gives the lock up early. The copied shared_ptr
        // then keeps the job alive even if another start replaces it during the snapshot.
        std::unique_lock lock(state.mutex);
        if (auto current = state.current; current && current->job_is_running() &&
                                          current->playlist_id() == spec.playlist_id && !spec.force) {
            lock.unlock();
            WarmupStartResult joined{current->id(), true, current->job_snapshot()};
            return to_json(joined);
        }
        // The replaced job's task may still be using its folder, so that folder survives this
        // sweep. With starts A, B and C, the start of B keeps A and B, and the start of C keeps B
        // and C and removes A.
        std::vector<std::string> keep;
        if (state.current) {
            keep.push_back(state.current->id());
            state.current->cancel();
        }
        std::string id = shell::random_token();
        keep.push_back(id);
        const fs::path folder = root / id;
        sweep_stale_job_dirs(root, keep);
        // On failure the function returns before the table changes, so an earlier job stays
        // current with its cancel flag set.
        if (auto ec = create_private_dirs(folder)) return std::unexpected(other(error_text(ec)));
        job = std::make_shared<WarmupJob>(std::move(id), spec.playlist_id, folder, spec.force, spec.kinds,
                                          state.max_staged_bytes);
        state.current = job;
    }
    // Called after the table lock is released, so the callback may itself use a command that takes
    // that lock. The job is already current by then.
    start_task(job, spec);
    WarmupStartResult started{job->id(), false, job->job_snapshot()};
    return to_json(started);
}

shell::CommandResult warmup_status(WarmupState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.current) return json();
    return to_json(state.current->job_snapshot());
}

// Without an id this cancels whatever is current, and succeeds when there is nothing. With an id
// it must match, so a late cancel for a replaced job cannot hit its successor. It only sets the
// flag and does not wait for the task.
shell::CommandResult warmup_cancel(WarmupState& state, const std::optional<std::string>& job_id) {
    std::lock_guard lock(state.mutex);
    if (!state.current) {
        if (job_id) return std::unexpected(std::string("NOT_FOUND:job"));
        return json();
    }
    if (job_id && *job_id != state.current->id()) return std::unexpected(std::string("NOT_FOUND:job"));
    state.current->cancel();
    return json();
}

// The table lock is held through the deletion, so no start can replace the job halfway.
shell::CommandResult warmup_ack(WarmupState& state, const std::string& job_id, WarmupKind kind) {
    std::lock_guard lock(state.mutex);
    if (!state.current || state.current->id() != job_id) return std::unexpected(std::string("NOT_FOUND:job"));
    auto position = state.current->find_kind(kind);
    if (!position) return std::unexpected(std::string("NOT_FOUND:kind"));
    state.current->ingest(*position);
    return json();
}

shell::CommandResult warmup_read_staged(WarmupState& state, const std::string& job_id, WarmupKind kind,
                                        const std::string& step) {
    fs::path file;
    std::uint64_t cap = kMaxStagedBytes;
    {
        std::lock_guard lock(state.mutex);
        if (!state.current || state.current->id() != job_id) return std::unexpected(std::string("NOT_FOUND:job"));
        auto position = state.current->find_kind(kind);
        if (!position) return std::unexpected(std::string("NOT_FOUND:kind"));
        auto path = state.current->staged_path(*position, step);
        if (!path) return std::unexpected(std::string("NOT_FOUND:step"));
        // Path and cap are copied out so the slow read below needs no lock. If an ack deletes the
        // file before the open, the open fails and that error is returned.
        file = std::move(*path);
        cap = state.current->max_staged_bytes();
    }
    const shell::UniqueFd file_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file_fd) return std::unexpected(other(error_text(std::error_code(errno, std::generic_category()))));
    const int fd = file_fd.get();
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(other(error_text(std::error_code(errno, std::generic_category()))));
    // Checked before the buffer is sized, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > cap)
        return std::unexpected(other("staged file is larger than " + std::to_string(cap) + " bytes"));
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        // The buffer needs free room on each pass, since a read of zero bytes would look like the
        // end. For a 10-byte file the first read fills it, the buffer grows by 65536, the next
        // read returns 0 and the text is cut back to 10.
        if (got == text.size()) text.resize(text.size() + 65536);  // the file grew; read on
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(other(error_text(std::error_code(errno, std::generic_category()))));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        // The file may have grown since fstat, so the cap is applied again to the bytes actually
        // read.
        if (got > cap) return std::unexpected(other("staged file is larger than " + std::to_string(cap) + " bytes"));
    }
    text.resize(got);
    // Invalid bytes fail the whole read; they are not replaced as they are in path_text.
    if (!net::valid_utf8(text)) return std::unexpected(other("stream did not contain valid UTF-8"));
    return json(std::move(text));
}

}  // namespace tolva::warmup
