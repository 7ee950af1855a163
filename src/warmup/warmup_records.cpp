/*
 * Converts between JSON and the warm-up records. Reading is driven by tables: read_record walks a
 * table of Field entries, and the tables nest, from job to kinds to steps to requests, through
 * into_list and the public read functions. The first rejection stops the reading and travels up
 * unchanged as text. A table's order is also the position order of the array form, so moving an
 * entry changes what arrays mean. Writing goes the other way, with the larger to_json functions
 * built from the smaller ones.
 */
#include "warmup/warmup_records.hpp"

#include <array>
#include <initializer_list>

namespace tolva::warmup {
namespace {

using shell::JsonRead;

// The order must match the WarmupKind enumerators: kind_name indexes this array by enum value and
// kind_of casts the index back, so "vod" is 1 in both directions. A new kind also has to be added
// to the name lists in read_kind's messages.
constexpr std::array<std::string_view, 3> kind_names = {"live", "vod", "series"};

// A record member: its name, whether it must be present, and how its value
// is read into the record. A reader returns the rejection text, or nothing.
template <class R>
struct Field {
    std::string_view name;
    // Counts only for objects. An array must fill every position, so an optional text is left out
    // there by writing null.
    bool required;
    // A plain function pointer, so the lambdas in the tables cannot capture anything.
    std::optional<std::string> (*read)(const json& value, R& out);
};

std::string invalid_length(std::size_t got, std::string_view record, std::size_t want) {
    return "invalid length " + std::to_string(got) + ", expected struct " + std::string(record) + " with " +
           std::to_string(want) + " elements";
}

// Objects by member name in any order (other members are not looked at),
// arrays by position with exactly the record's members.
template <class R, std::size_t N>
JsonRead<R> read_record(const json& v, std::string_view record, const std::array<Field<R>, N>& fields) {
    // Members that are absent and not required keep the record's default values. On a rejection
    // the half-filled record is dropped.
    R out{};
    if (v.is_object()) {
        std::array<bool, N> seen{};
        // Values are read before missing members are looked for. A kind given as {"steps": 5} is
        // therefore rejected for the type of "steps", not for the missing "kind".
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].name != it.key()) continue;
                if (auto e = fields[i].read(it.value(), out)) return std::unexpected(std::move(*e));
                seen[i] = true;
                break;
            }
        }
        // Of several missing members, the first in table order is the one reported.
        for (std::size_t i = 0; i < N; ++i)
            if (fields[i].required && !seen[i]) return std::unexpected(shell::missing_field(fields[i].name));
        return out;
    }
    if (v.is_array()) {
        // A request needs four elements, such as ["u", null, null, 0]. Three give "invalid length
        // 3, expected struct WarmupRequestSpec with 4 elements".
        if (v.size() != N) return std::unexpected(invalid_length(v.size(), record, N));
        for (std::size_t i = 0; i < N; ++i)
            if (auto e = fields[i].read(v[i], out)) return std::unexpected(std::move(*e));
        return out;
    }
    return std::unexpected(shell::invalid_type(v, "struct " + std::string(record)));
}

// Turns a reader's result into the convention of Field::read: the value goes to out and nothing is
// returned, or the error text is returned and out stays as it was.
template <class T>
std::optional<std::string> into(JsonRead<T> r, T& out) {
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
}

// An explicit null has the same result as an absent member: no value.
std::optional<std::string> into_optional_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    if (!v.is_string()) return shell::invalid_type(v, "a string or null");
    out = v.get<std::string>();
    return std::nullopt;
}

// Stops at the first bad element and passes on its text without the position in the list. Elements
// read before it stay in out, which does not matter because read_record then drops the whole
// record.
template <class T>
std::optional<std::string> into_list(const json& v, std::vector<T>& out, JsonRead<T> (*read)(const json&)) {
    if (!v.is_array()) return shell::invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = read(e);
        if (!r) return std::move(r.error());
        out.push_back(std::move(*r));
    }
    return std::nullopt;
}

const std::array<Field<WarmupRequestSpec>, 4> request_fields = {{
    {"url", true, [](const json& v, WarmupRequestSpec& r) { return into(shell::read_text(v), r.url); }},
    {"authorization", false,
     [](const json& v, WarmupRequestSpec& r) { return into_optional_text(v, r.authorization); }},
    {"userAgent", false, [](const json& v, WarmupRequestSpec& r) { return into_optional_text(v, r.user_agent); }},
    {"mirrorIndex", true,
     [](const json& v, WarmupRequestSpec& r) { return into(shell::read_u32(v), r.mirror_index); }},
}};

const std::array<Field<WarmupStepSpec>, 3> step_fields = {{
    {"name", true, [](const json& v, WarmupStepSpec& s) { return into(shell::read_text(v), s.name); }},
    {"emitBytes", true, [](const json& v, WarmupStepSpec& s) { return into(shell::read_bool(v), s.emit_bytes); }},
    {"candidates", true,
     [](const json& v, WarmupStepSpec& s) { return into_list(v, s.candidates, &read_request_spec); }},
}};

const std::array<Field<WarmupKindSpec>, 2> kind_fields = {{
    {"kind", true, [](const json& v, WarmupKindSpec& k) { return into(read_kind(v), k.kind); }},
    {"steps", true, [](const json& v, WarmupKindSpec& k) { return into_list(v, k.steps, &read_step_spec); }},
}};

// timeoutMs is accepted over the full 64-bit range; bringing it into a usable range is left to
// warmup_client_options.
const std::array<Field<WarmupJobSpec>, 4> job_fields = {{
    {"playlistId", true, [](const json& v, WarmupJobSpec& j) { return into(shell::read_text(v), j.playlist_id); }},
    {"force", true, [](const json& v, WarmupJobSpec& j) { return into(shell::read_bool(v), j.force); }},
    {"timeoutMs", true, [](const json& v, WarmupJobSpec& j) { return into(shell::read_u64(v), j.timeout_ms); }},
    {"kinds", true, [](const json& v, WarmupJobSpec& j) { return into_list(v, j.kinds, &read_kind_spec); }},
}};

// The comparison is exact, so "Live" gives no kind.
std::optional<WarmupKind> kind_of(std::string_view name) {
    for (std::size_t i = 0; i < kind_names.size(); ++i)
        if (kind_names[i] == name) return static_cast<WarmupKind>(i);
    return std::nullopt;
}

// A default-constructed json is null, which keeps the member present in the output when there is
// no value.
json optional_json(const std::optional<std::uint32_t>& v) {
    return v ? json(*v) : json();
}
json optional_json(const std::optional<std::string>& v) {
    return v ? json(*v) : json();
}

json staged_list(const std::vector<WarmupStagedFile>& files) {
    // Made an array explicitly, since an untouched json would be written as null, not [], when
    // there are no files.
    json out = json::array();
    for (const auto& f : files) out.push_back(to_json(f));
    return out;
}

}  // namespace

std::string_view kind_name(WarmupKind kind) {
    // No range check: the value must be one of the three enumerators, which read_kind guarantees
    // for kinds that come from JSON.
    return kind_names[static_cast<std::size_t>(kind)];
}

json kind_value(WarmupKind kind) {
    return json(std::string(kind_name(kind)));
}

JsonRead<WarmupRequestSpec> read_request_spec(const json& v) {
    return read_record(v, "WarmupRequestSpec", request_fields);
}
JsonRead<WarmupStepSpec> read_step_spec(const json& v) {
    return read_record(v, "WarmupStepSpec", step_fields);
}
JsonRead<WarmupKindSpec> read_kind_spec(const json& v) {
    return read_record(v, "WarmupKindSpec", kind_fields);
}
JsonRead<WarmupJobSpec> read_job_spec(const json& v) {
    return read_record(v, "WarmupJobSpec", job_fields);
}

// Accepts "vod" as well as {"vod": null}. In the object form the number of keys is checked first,
// then the name, then the value: {"x": 1} is rejected as an unknown variant, {"vod": 1} for the
// type of its value.
JsonRead<WarmupKind> read_kind(const json& v) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (auto k = kind_of(s)) return *k;
        return std::unexpected(shell::unknown_variant(s, {"live", "vod", "series"}));
    }
    if (v.is_object()) {
        if (v.size() != 1) return std::unexpected(shell::invalid_value(v, "map with a single key"));
        auto it = v.begin();
        auto k = kind_of(it.key());
        if (!k) return std::unexpected(shell::unknown_variant(it.key(), {"live", "vod", "series"}));
        if (!it.value().is_null()) return std::unexpected(shell::invalid_type(it.value(), "unit variant"));
        return *k;
    }
    return std::unexpected(shell::invalid_type(v, "string or map"));
}

json to_json(const WarmupStagedFile& f) {
    // Only the step and the displayable path are written; the on-disk path in file stays inside
    // the program.
    return json{{"step", f.step}, {"path", f.path}};
}

json to_json(const WarmupKindStatus& s) {
    json out = json::object();
    out["kind"] = kind_value(s.kind);
    out["state"] = s.state;
    out["bytes"] = s.bytes;
    out["totalBytes"] = s.total_bytes;
    out["winningMirrorIndex"] = optional_json(s.winning_mirror_index);
    out["stagedFiles"] = staged_list(s.staged_files);
    out["error"] = optional_json(s.error);
    return out;
}

json to_json(const WarmupJobStatus& s) {
    // As in staged_list, the explicit array makes a job without kinds show [] and not null.
    json kinds = json::array();
    for (const auto& k : s.kinds) kinds.push_back(to_json(k));
    json out = json::object();
    out["jobId"] = s.job_id;
    out["playlistId"] = s.playlist_id;
    out["force"] = s.force;
    out["state"] = s.state;
    out["kinds"] = std::move(kinds);
    return out;
}

json to_json(const WarmupStartResult& r) {
    json out = json::object();
    out["jobId"] = r.job_id;
    out["joined"] = r.joined;
    out["status"] = to_json(r.status);
    return out;
}

json progress_payload(std::string_view job_id, std::string_view playlist_id, WarmupKind kind, std::uint64_t bytes,
                      std::uint64_t total_bytes) {
    // A braced list whose entries are all pairs starting with a string becomes a JSON object. An
    // entry of another shape would turn the whole list into an array.
    return json{{"jobId", job_id},
                {"playlistId", playlist_id},
                {"kind", kind_value(kind)},
                {"bytes", bytes},
                {"totalBytes", total_bytes}};
}

json kind_done_payload(std::string_view job_id, std::string_view playlist_id, WarmupKind kind,
                       std::uint32_t mirror_index, const std::vector<WarmupStagedFile>& staged_files) {
    return json{{"jobId", job_id},
                {"playlistId", playlist_id},
                {"kind", kind_value(kind)},
                {"winningMirrorIndex", mirror_index},
                {"stagedFiles", staged_list(staged_files)}};
}

json kind_error_payload(std::string_view job_id, std::string_view playlist_id, WarmupKind kind,
                        std::string_view error) {
    return json{{"jobId", job_id}, {"playlistId", playlist_id}, {"kind", kind_value(kind)}, {"error", error}};
}

json done_payload(std::string_view job_id, std::string_view playlist_id) {
    return json{{"jobId", job_id}, {"playlistId", playlist_id}};
}

}  // namespace tolva::warmup
