/*
 * Converts parsed JSON values into typed records and back. A reader lays the record's members out
 * by position with members(), then turns each slot into its field through required() or
 * optional(); the first failure ends the reader and comes back as error text. Writers put an
 * absent optional out as null, which optional() reads back as absent. There is no shared state,
 * and limits on sizes or ranges are left to the callers.
 */
#include "receiver/receiver_records.hpp"

#include "receiver/strict_json.hpp"
#include "shell/json_reader.hpp"

#include <array>
#include <span>

namespace tolva::receiver {
namespace {

using shell::invalid_type;
using shell::missing_field;

// The members of one record, by position in declaration order; null where a
// member was absent. `min_array` is the fewest elements the array form takes.
Read<std::vector<const json*>> members(const json& v, std::span<const std::string_view> names, std::size_t min_array,
                                       std::string_view record) {
    // The slots point into `v` and copy nothing, so the result may be used only while `v` lives
    // and is not changed.
    std::vector<const json*> out(names.size(), nullptr);
    if (v.is_object()) {
        // Members may come in any order. A key that matches none of the names falls through
        // without an error.
        for (auto it = v.begin(); it != v.end(); ++it)
            for (std::size_t i = 0; i < names.size(); ++i)
                if (it.key() == names[i]) out[i] = &it.value();
        return out;
    }
    if (v.is_array()) {
        // With three names and a `min_array` of 2, as for PairRequest, arrays of 2 or 3 elements
        // pass and those of 1 or 4 give the length error. Where `min_array` equals the number of
        // names, the length must match exactly.
        if (v.size() < min_array || v.size() > names.size())
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct " +
                                   std::string(record) + " with " + std::to_string(names.size()) + " elements");
        // A shorter array leaves its last slots null, so they read exactly like members absent
        // from an object.
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
        return out;
    }
    return std::unexpected(invalid_type(v, "struct " + std::string(record)));
}

// Only an absent member gives the missing-field error. An explicit null is still handed to `read`,
// which decides about it as about any other value.
template <class T, class F>
Read<T> required(const json* v, std::string_view name, F read) {
    if (!v) return std::unexpected(missing_field(name));
    return read(*v);
}

// Absent and null both give an empty optional. A value that is present but of the wrong type is an
// error and is not taken for absent.
template <class T, class F>
Read<std::optional<T>> optional(const json* v, F read) {
    if (!v || v->is_null()) return std::optional<T>();
    auto r = read(*v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
}

// Returns from the enclosing function on failure, so it fits only functions that themselves return
// a Read. The do/while makes it one statement, which lets it stand under an if without braces, as
// in read_playback_report.
#define TRY_SET(target, expr)                              \
    do {                                                   \
        auto r_ = (expr);                                  \
        if (!r_) return std::unexpected(std::move(r_.error())); \
        target = std::move(*r_);                           \
    } while (0)

// These four give the shell readers the shape that required() and optional() expect of `read`: one
// JSON value in, a Read out.
Read<std::string> text(const json& v) { return shell::read_text(v); }
Read<double> number(const json& v) { return shell::read_f64(v); }
Read<bool> boolean(const json& v) { return shell::read_bool(v); }
Read<std::uint32_t> u32(const json& v) { return shell::read_u32(v); }

// A default-built json is null, so an empty optional still writes its member.
json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(); }
json opt_json(const std::optional<double>& v) { return v ? json(*v) : json(); }
json opt_json(const std::optional<bool>& v) { return v ? json(*v) : json(); }

// The object form may leave out either header; the array form needs both positions, with null for
// none.
Read<PlayHeaders> read_play_headers(const json& v) {
    static constexpr std::array<std::string_view, 2> names{"userAgent", "referer"};
    auto m = members(v, names, names.size(), "PlayHeaders");
    if (!m) return std::unexpected(m.error());
    PlayHeaders h;
    TRY_SET(h.user_agent, optional<std::string>((*m)[0], text));
    TRY_SET(h.referer, optional<std::string>((*m)[1], text));
    return h;
}

// The indexes below follow the order of `names`, which is also the order of the array form. Moving
// a name means moving its index too.
Read<AmbientPushEntry> read_ambient_entry(const json& v) {
    static constexpr std::array<std::string_view, 7> names{"kind",        "id",      "title", "posterUrl",
                                                           "backdropUrl", "logoUrl", "tier"};
    auto m = members(v, names, names.size(), "AmbientPushEntry");
    if (!m) return std::unexpected(m.error());
    AmbientPushEntry e;
    TRY_SET(e.kind, required<std::string>((*m)[0], "kind", text));
    TRY_SET(e.id, required<std::string>((*m)[1], "id", text));
    TRY_SET(e.title, required<std::string>((*m)[2], "title", text));
    TRY_SET(e.poster_url, optional<std::string>((*m)[3], text));
    TRY_SET(e.backdrop_url, optional<std::string>((*m)[4], text));
    TRY_SET(e.logo_url, optional<std::string>((*m)[5], text));
    TRY_SET(e.tier, required<std::string>((*m)[6], "tier", text));
    return e;
}

}  // namespace

// Keeps only the text of a parse failure. A caller that must tell a duplicate member from broken
// syntax calls parse_strict_json itself, as the /pair route does.
Read<json> parse_json_body(std::string_view body) {
    auto doc = parse_strict_json(body);
    if (!doc) return std::unexpected(doc.error().text);
    return std::move(*doc);
}

// Only the state is needed: the array ["playing"] gives that state, position 0 and empty
// optionals.
Read<PlaybackReport> read_playback_report(const json& v) {
    static constexpr std::array<std::string_view, 7> names{"state", "positionSeconds", "durationSeconds", "title",
                                                           "error", "volume",          "muted"};
    auto m = members(v, names, 1, "PlaybackReport");
    if (!m) return std::unexpected(m.error());
    PlaybackReport r;
    TRY_SET(r.state, required<std::string>((*m)[0], "state", text));
    // Absent keeps the default of 0. Unlike the optional fields around it, a null here goes to
    // number() and is not treated as absent.
    if ((*m)[1]) TRY_SET(r.position_seconds, number(*(*m)[1]));
    TRY_SET(r.duration_seconds, optional<double>((*m)[2], number));
    TRY_SET(r.title, optional<std::string>((*m)[3], text));
    TRY_SET(r.error, optional<std::string>((*m)[4], text));
    TRY_SET(r.volume, optional<double>((*m)[5], number));
    TRY_SET(r.muted, optional<bool>((*m)[6], boolean));
    return r;
}

// ordered_json keeps the order of insertion, while plain nlohmann::json sorts its keys, so the
// order of these assignments is the order in the text.
std::string write_playback_report(const PlaybackReport& r) {
    nlohmann::ordered_json o;
    o["state"] = r.state;
    o["positionSeconds"] = r.position_seconds;
    o["durationSeconds"] = opt_json(r.duration_seconds);
    o["title"] = opt_json(r.title);
    o["error"] = opt_json(r.error);
    o["volume"] = opt_json(r.volume);
    o["muted"] = opt_json(r.muted);
    // Invalid UTF-8 cannot reach a report (every reader refuses it); replace
    // rather than throw all the same.
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// As an array the request needs all twelve positions, null standing for what is absent. As an
// object it needs only v, src and isLive.
Read<PlayRequest> read_play_request(const json& v) {
    static constexpr std::array<std::string_view, 12> names{
        "v",       "src",           "mime",            "isLive",          "title",
        "logo",    "drm",           "headers",         "resumeSeconds",   "durationSeconds",
        "timelineOffsetSeconds", "preferNativeHls"};
    auto m = members(v, names, names.size(), "PlayRequest");
    if (!m) return std::unexpected(m.error());
    PlayRequest r;
    TRY_SET(r.v, required<std::uint32_t>((*m)[0], "v", u32));
    TRY_SET(r.src, required<std::string>((*m)[1], "src", text));
    TRY_SET(r.mime, optional<std::string>((*m)[2], text));
    TRY_SET(r.is_live, required<bool>((*m)[3], "isLive", boolean));
    TRY_SET(r.title, optional<std::string>((*m)[4], text));
    TRY_SET(r.logo, optional<std::string>((*m)[5], text));
    // Any JSON value but null is copied unchanged, with no check of its shape; handle_play limits
    // its size.
    if ((*m)[6] && !(*m)[6]->is_null()) r.drm = *(*m)[6];
    TRY_SET(r.headers, optional<PlayHeaders>((*m)[7], read_play_headers));
    TRY_SET(r.resume_seconds, optional<double>((*m)[8], number));
    TRY_SET(r.duration_seconds, optional<double>((*m)[9], number));
    TRY_SET(r.timeline_offset_seconds, optional<double>((*m)[10], number));
    TRY_SET(r.prefer_native_hls, optional<bool>((*m)[11], boolean));
    return r;
}

// An object without seconds reads well and is refused later by handle_seek as invalidSeconds,
// whereas an empty array fails here on its length.
Read<SeekRequest> read_seek_request(const json& v) {
    static constexpr std::array<std::string_view, 1> names{"seconds"};
    auto m = members(v, names, names.size(), "SeekRequest");
    if (!m) return std::unexpected(m.error());
    SeekRequest r;
    TRY_SET(r.seconds, optional<double>((*m)[0], number));
    return r;
}

// The two members differ: {"level":0.5} fails here because muted is required, while {"muted":true}
// passes and handle_volume then refuses the missing level.
Read<VolumeRequest> read_volume_request(const json& v) {
    static constexpr std::array<std::string_view, 2> names{"level", "muted"};
    auto m = members(v, names, names.size(), "VolumeRequest");
    if (!m) return std::unexpected(m.error());
    VolumeRequest r;
    TRY_SET(r.level, optional<double>((*m)[0], number));
    TRY_SET(r.muted, required<bool>((*m)[1], "muted", boolean));
    return r;
}

// One unreadable entry fails the whole push. The handler cuts the list to 50 only after this has
// read all of it, so a malformed 51st entry still counts.
Read<AmbientPushRequest> read_ambient_push_request(const json& v) {
    static constexpr std::array<std::string_view, 2> names{"v", "entries"};
    auto m = members(v, names, names.size(), "AmbientPushRequest");
    if (!m) return std::unexpected(m.error());
    AmbientPushRequest r;
    TRY_SET(r.v, required<std::uint32_t>((*m)[0], "v", u32));
    const json* entries = (*m)[1];
    if (!entries) return std::unexpected(missing_field("entries"));
    if (!entries->is_array()) return std::unexpected(invalid_type(*entries, "a sequence"));
    for (const auto& e : *entries) {
        auto entry = read_ambient_entry(e);
        if (!entry) return std::unexpected(entry.error());
        r.entries.push_back(std::move(*entry));
    }
    return r;
}

Read<PairRequest> read_pair_request(const json& v) {
    static constexpr std::array<std::string_view, 3> names{"v", "code", "deviceName"};
    // The array form may leave off the optional name.
    auto m = members(v, names, 2, "PairRequest");
    // The code and the name are kept as sent; handle_pair trims both before use.
    if (!m) return std::unexpected(m.error());
    PairRequest r;
    TRY_SET(r.v, required<std::uint32_t>((*m)[0], "v", u32));
    TRY_SET(r.code, required<std::string>((*m)[1], "code", text));
    TRY_SET(r.device_name, optional<std::string>((*m)[2], text));
    return r;
}

// Only v is required, so an answer of {"v":1} reads as a record with no app, name or id.
Read<SweepInfoResponse> read_sweep_info(const json& v) {
    static constexpr std::array<std::string_view, 4> names{"v", "app", "name", "id"};
    auto m = members(v, names, 1, "SweepInfoResponse");
    if (!m) return std::unexpected(m.error());
    SweepInfoResponse r;
    TRY_SET(r.v, required<std::uint32_t>((*m)[0], "v", u32));
    TRY_SET(r.app, optional<std::string>((*m)[1], text));
    TRY_SET(r.name, optional<std::string>((*m)[2], text));
    TRY_SET(r.id, optional<std::string>((*m)[3], text));
    return r;
}

json write_play_headers(const PlayHeaders& h) {
    return json{{"userAgent", opt_json(h.user_agent)}, {"referer", opt_json(h.referer)}};
}

// Writes every member under the names read_play_request knows, so the result can be read back by
// it in object form. Here the keys come out sorted, not in the order of assignment.
json write_play_request(const PlayRequest& r) {
    json o;
    o["v"] = r.v;
    o["src"] = r.src;
    o["mime"] = opt_json(r.mime);
    o["isLive"] = r.is_live;
    o["title"] = opt_json(r.title);
    o["logo"] = opt_json(r.logo);
    o["drm"] = r.drm ? *r.drm : json();
    o["headers"] = r.headers ? write_play_headers(*r.headers) : json();
    o["resumeSeconds"] = opt_json(r.resume_seconds);
    o["durationSeconds"] = opt_json(r.duration_seconds);
    o["timelineOffsetSeconds"] = opt_json(r.timeline_offset_seconds);
    o["preferNativeHls"] = opt_json(r.prefer_native_hls);
    return o;
}

json write_ambient_entry(const AmbientPushEntry& e) {
    return json{{"kind", e.kind},
                {"id", e.id},
                {"title", e.title},
                {"posterUrl", opt_json(e.poster_url)},
                {"backdropUrl", opt_json(e.backdrop_url)},
                {"logoUrl", opt_json(e.logo_url)},
                {"tier", e.tier}};
}

}  // namespace tolva::receiver
