// The records senders and the receiver page exchange with the receiver, and
// the exact rules by which they are read from JSON (object or array form,
// names byte for byte, unknown members skipped, typed members strict) and
// written back.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::receiver {

using json = nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

// What the receiver page's player is doing.
struct PlaybackReport {
    std::string state = "idle";
    double position_seconds = 0;
    std::optional<double> duration_seconds;
    std::optional<std::string> title;
    std::optional<std::string> error;
    std::optional<double> volume;
    std::optional<bool> muted;
};

Read<PlaybackReport> read_playback_report(const json& value);
// The one compact JSON form: all seven members in order, absent as null.
std::string write_playback_report(const PlaybackReport& report);

struct PlayHeaders {
    std::optional<std::string> user_agent;
    std::optional<std::string> referer;
};

struct PlayRequest {
    std::uint32_t v = 0;
    std::string src;
    std::optional<std::string> mime;
    bool is_live = false;
    std::optional<std::string> title;
    std::optional<std::string> logo;
    std::optional<json> drm;
    std::optional<PlayHeaders> headers;
    std::optional<double> resume_seconds;
    std::optional<double> duration_seconds;
    std::optional<double> timeline_offset_seconds;
    std::optional<bool> prefer_native_hls;
};

struct SeekRequest {
    std::optional<double> seconds;
};

struct VolumeRequest {
    std::optional<double> level;
    bool muted = false;
};

struct AmbientPushEntry {
    std::string kind;
    std::string id;
    std::string title;
    std::optional<std::string> poster_url;
    std::optional<std::string> backdrop_url;
    std::optional<std::string> logo_url;
    std::string tier;
};

struct AmbientPushRequest {
    std::uint32_t v = 0;
    std::vector<AmbientPushEntry> entries;
};

struct PairRequest {
    std::uint32_t v = 0;
    std::string code;
    std::optional<std::string> device_name;
};

struct SweepInfoResponse {
    std::uint32_t v = 0;
    std::optional<std::string> app;
    std::optional<std::string> name;
    std::optional<std::string> id;
};

Read<json> parse_json_body(std::string_view body);

Read<PlayRequest> read_play_request(const json& value);
Read<SeekRequest> read_seek_request(const json& value);
Read<VolumeRequest> read_volume_request(const json& value);
Read<AmbientPushRequest> read_ambient_push_request(const json& value);
Read<PairRequest> read_pair_request(const json& value);
Read<SweepInfoResponse> read_sweep_info(const json& value);

// A whole body as one strict JSON text (see strict_json.hpp), then the record.
template <class T>
Read<T> read_body(std::string_view body, Read<T> (*reader)(const json&)) {
    auto doc = parse_json_body(body);
    if (!doc) return std::unexpected(doc.error());
    return reader(*doc);
}

json write_play_headers(const PlayHeaders& h);
json write_play_request(const PlayRequest& r);
json write_ambient_entry(const AmbientPushEntry& e);

}  // namespace tolva::receiver
