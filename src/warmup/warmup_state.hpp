// The warm-up job table: at most one current job, the five command bodies
// that work on it, and the staging folders on disk.
//
// Locks, always in this order: the table lock, then a job's state lock, then
// one kind lock. The state lock is released before a kind lock is taken and
// never two kind locks are held at once. The job task takes only a job's
// state lock or one kind lock, each briefly, and never the table lock.
//
// Staging layout: <app data>/warmup/<job id>/<kind>-<slug of step>.dat, the
// folders owner-only (0700) and the files 0600: M3U documents carry
// credentials.
#pragma once

#include "shell/command.hpp"
#include "warmup/warmup_records.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::warmup {

namespace fs = std::filesystem;

// A staged document larger than this fails its kind and is removed, so an
// endless body cannot fill the disk.
inline constexpr std::uint64_t kMaxStagedBytes = std::uint64_t{2} << 30;

class WarmupJob {
public:
    WarmupJob(std::string id, std::string playlist_id, fs::path folder, bool force,
              const std::vector<WarmupKindSpec>& kinds, std::uint64_t max_staged_bytes);

    const std::string& id() const { return id_; }
    const std::string& playlist_id() const { return playlist_id_; }
    const fs::path& folder() const { return folder_; }
    bool force() const { return force_; }
    std::size_t kind_count() const { return kinds_.size(); }
    std::uint64_t max_staged_bytes() const { return max_staged_bytes_; }

    // The cancel flag: set by warmup_cancel and by a start that replaces the job.
    bool cancelled() const { return cancel_->load(); }
    void cancel() { cancel_->exchange(true); }

    bool job_is_running() const;
    // "done" or "cancelled", set once by the job task.
    void set_job_state(std::string state);
    WarmupJobStatus job_snapshot() const;

    // Operations on one kind, each under that kind's lock only.
    WarmupKind kind_at(std::size_t position) const;
    void set_kind_state(std::size_t position, std::string state);
    void set_kind_bytes(std::size_t position, std::uint64_t bytes, std::uint64_t total);
    void set_kind_done(std::size_t position, std::uint32_t mirror_index, std::vector<WarmupStagedFile> files);
    void set_kind_error(std::size_t position, std::string error);

    // The position of the first kind equal to `kind`, if any.
    std::optional<std::size_t> find_kind(WarmupKind kind) const;
    // Deletes the kind's staged files, empties the list, state "ingested".
    void ingest(std::size_t position);
    // The disk path of the kind's staged file for exactly this step name.
    std::optional<fs::path> staged_path(std::size_t position, std::string_view step) const;

private:
    struct Kind {
        mutable std::mutex mutex;
        WarmupKindStatus status;
    };

    std::string id_;
    std::string playlist_id_;
    fs::path folder_;
    bool force_;
    std::uint64_t max_staged_bytes_;
    std::vector<std::unique_ptr<Kind>> kinds_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex state_mutex_;
    std::string state_ = "running";
};

// The managed state: the current job, none until the first start. A finished
// or cancelled job stays current until a later start replaces it.
struct WarmupState {
    std::mutex mutex;
    std::shared_ptr<WarmupJob> current;
    // The staged-file cap new jobs get.
    std::uint64_t max_staged_bytes = kMaxStagedBytes;
};

// Starts the job task of a new job (run_warmup_job on the async runtime).
using StartJobTask = std::function<void(std::shared_ptr<WarmupJob> job, const WarmupJobSpec& spec)>;

// The command bodies. `app_data` is the application data folder or why it
// cannot be resolved.
shell::CommandResult warmup_start(WarmupState& state, const std::expected<fs::path, std::string>& app_data,
                                  const WarmupJobSpec& spec, const StartJobTask& start_task);
shell::CommandResult warmup_status(WarmupState& state);
shell::CommandResult warmup_cancel(WarmupState& state, const std::optional<std::string>& job_id);
shell::CommandResult warmup_ack(WarmupState& state, const std::string& job_id, WarmupKind kind);
// Runs on the blocking pool: reads the whole file after every lock is released.
shell::CommandResult warmup_read_staged(WarmupState& state, const std::string& job_id, WarmupKind kind,
                                        const std::string& step);

// The step-name slug: per Unicode scalar value, A-Z lower-cased, a-z and 0-9
// kept, anything else one "-"; as many characters as the input.
std::string slugify_ascii(std::string_view text);
// "<kind>-<slug of step>.dat".
std::string staged_file_name(WarmupKind kind, std::string_view step);
// Deletes each file; a failure logs a warning and the rest go on.
void remove_staged_files(const std::vector<WarmupStagedFile>& files);
// Removes every folder in the staging root whose name is valid UTF-8 and not
// one of `keep`; plain files and links are left alone.
void sweep_stale_job_dirs(const fs::path& staging_root, const std::vector<std::string>& keep);
// Start-up: removes the staging root of the application data folder with
// everything in it.
void sweep_warmup_staging(const std::expected<fs::path, std::string>& app_data);

// Creates `dir` and its missing parents owner-only (0700); `dir` itself is
// made 0700 even when it existed.
std::error_code create_private_dirs(const fs::path& dir);

// The text of a path for pages: its bytes with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

}  // namespace tolva::warmup
