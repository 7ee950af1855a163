// The records of the warm-up downloader as they cross the command bridge:
// the job description a page hands over (WarmupJobSpec and its parts), the
// status snapshots and the start result the commands answer with, and the
// payloads of the four warm-up events.
//
// The readers are strict: objects by member name (unknown members skipped),
// arrays positionally with exactly the record's members, integers only as
// JSON integers within their width. Their messages read like every other
// argument rejection (shell/json_reader).
#pragma once

#include "shell/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::warmup {

using json = nlohmann::json;

// Catalogue kinds, in index order.
enum class WarmupKind : std::uint8_t { live, vod, series };

// "live", "vod" or "series".
std::string_view kind_name(WarmupKind kind);
json kind_value(WarmupKind kind);

// One mirror candidate of a step.
struct WarmupRequestSpec {
    std::string url;
    std::optional<std::string> authorization;
    std::optional<std::string> user_agent;
    std::uint32_t mirror_index = 0;
};

// One document of a kind.
struct WarmupStepSpec {
    std::string name;
    bool emit_bytes = false;
    std::vector<WarmupRequestSpec> candidates;
};

struct WarmupKindSpec {
    WarmupKind kind = WarmupKind::live;
    std::vector<WarmupStepSpec> steps;
};

struct WarmupJobSpec {
    std::string playlist_id;
    bool force = false;
    std::uint64_t timeout_ms = 0;
    std::vector<WarmupKindSpec> kinds;
};

// A downloaded document waiting to be read. `path` is the text pages see
// (lossy UTF-8); `file` is the path on disk that reads and deletions use.
struct WarmupStagedFile {
    std::string step;
    std::string path;
    std::filesystem::path file;
};

struct WarmupKindStatus {
    WarmupKind kind = WarmupKind::live;
    std::string state = "pending";
    std::uint64_t bytes = 0;
    std::uint64_t total_bytes = 0;
    std::optional<std::uint32_t> winning_mirror_index;
    std::vector<WarmupStagedFile> staged_files;
    std::optional<std::string> error;
};

struct WarmupJobStatus {
    std::string job_id;
    std::string playlist_id;
    bool force = false;
    std::string state;
    std::vector<WarmupKindStatus> kinds;
};

struct WarmupStartResult {
    std::string job_id;
    bool joined = false;
    WarmupJobStatus status;
};

// Readers. A rejection is the reason text of the argument error.
shell::JsonRead<WarmupJobSpec> read_job_spec(const json& value);
shell::JsonRead<WarmupKindSpec> read_kind_spec(const json& value);
shell::JsonRead<WarmupStepSpec> read_step_spec(const json& value);
shell::JsonRead<WarmupRequestSpec> read_request_spec(const json& value);
// A string "live" / "vod" / "series", or an object with exactly one of those
// keys whose value is null.
shell::JsonRead<WarmupKind> read_kind(const json& value);

// Writers: every member always present, absent values as null.
json to_json(const WarmupStagedFile& file);
json to_json(const WarmupKindStatus& status);
json to_json(const WarmupJobStatus& status);
json to_json(const WarmupStartResult& result);

// Event payloads.
json progress_payload(std::string_view job_id, std::string_view playlist_id, WarmupKind kind,
                      std::uint64_t bytes, std::uint64_t total_bytes);
json kind_done_payload(std::string_view job_id, std::string_view playlist_id, WarmupKind kind,
                       std::uint32_t mirror_index, const std::vector<WarmupStagedFile>& staged_files);
json kind_error_payload(std::string_view job_id, std::string_view playlist_id, WarmupKind kind,
                        std::string_view error);
json done_payload(std::string_view job_id, std::string_view playlist_id);

}  // namespace tolva::warmup
