// The strict readers of the warm-up records and the writers' forms.
#include "warmup/warmup_records.hpp"
#include "warmup/warmup_state.hpp"

#include "net/utf8.hpp"

#include <gtest/gtest.h>

using namespace tolva::warmup;
using json = nlohmann::json;

namespace {

// "" when the job spec reads, else the rejection text.
std::string read_spec_text(const json& v) {
    // Success becomes an empty string, so one string comparison covers both accepted and rejected
    // rows.
    auto r = read_job_spec(v);
    return r ? std::string() : r.error();
}

// A valid job around the given kinds; rows then change or erase a single member, so the rejection
// text can only come from that change.
json job(const json& kinds) {
    return json{{"playlistId", "p"}, {"force", false}, {"timeoutMs", 1000}, {"kinds", kinds}};
}
// Wraps the request as the sole candidate of a single live step, so a rejection comes from the
// request itself. Arrays are spelled json::array because nlohmann turns a braced list of
// string-keyed pairs into an object.
json one_request(const json& request) {
    return job(json::array({{{"kind", "live"},
                             {"steps", json::array({{{"name", "s"}, {"emitBytes", true},
                                                     {"candidates", json::array({request})}}})}}}));
}

}  // namespace

TEST(WarmupRecords, JobSpecAcceptAndRejectTable) {
    // Leaves out authorization and userAgent, which may be absent, unlike url and mirrorIndex.
    const json request = {{"url", "http://h/a"}, {"mirrorIndex", 0}};
    struct Case {
        const char* what;
        json spec;
        std::string expect;  // "" accepted, else the rejection text
    };
    // Numbers are checked by JSON type as well as range: mirrorIndex 4294967295 is accepted and
    // 4294967296 is not, while 1.0 and 1e3 are refused as floating point although their values are
    // whole. Records may also be arrays read by position, but then the length must match exactly:
    // a request of three elements and a job of five both fail. When several members are missing,
    // the first in the record's own order is named, so a job with only kinds reports playlistId.
    const Case cases[] = {
        {"empty kinds", job(json::array()), ""},
        {"unknown members anywhere are skipped",
         [&] {
             // A stray member goes in at each of four levels, request, job, kind and step, each
             // time with a different JSON type, so neither depth nor type may matter.
             json j = one_request(json{{"url", "u"}, {"mirrorIndex", 1}, {"extra", {1, 2}}});
             j["extra"] = "x";
             j["kinds"][0]["extra"] = nullptr;
             j["kinds"][0]["steps"][0]["extra"] = json::object();
             return j;
         }(),
         ""},
        {"positional forms", json::parse(R"(["p", true, 5, [["vod", [["s", false, [["u", null, null, 7]]]]]]])"), ""},
        {"kind as one-member object", job(json::parse(R"([{"kind":{"vod":null},"steps":[]}])")), ""},
        {"kind object with a value", job(json::parse(R"([{"kind":{"vod":1},"steps":[]}])")),
         "invalid type: integer `1`, expected unit variant"},
        {"kind object with two members", job(json::parse(R"([{"kind":{"vod":null,"live":null},"steps":[]}])")),
         "invalid value: map, expected map with a single key"},
        {"kind object with no member", job(json::parse(R"([{"kind":{},"steps":[]}])")),
         "invalid value: map, expected map with a single key"},
        {"unknown kind", job(json::parse(R"([{"kind":"movies","steps":[]}])")),
         "unknown variant `movies`, expected one of `live`, `vod`, `series`"},
        {"kind of another type", job(json::parse(R"([{"kind":1,"steps":[]}])")),
         "invalid type: integer `1`, expected string or map"},
        {"mirrorIndex at u32 max", one_request({{"url", "u"}, {"mirrorIndex", 4294967295u}}), ""},
        {"mirrorIndex past u32", one_request({{"url", "u"}, {"mirrorIndex", 4294967296u}}),
         "invalid value: integer `4294967296`, expected u32"},
        {"mirrorIndex negative", one_request({{"url", "u"}, {"mirrorIndex", -1}}),
         "invalid value: integer `-1`, expected u32"},
        {"mirrorIndex 1.0", one_request({{"url", "u"}, {"mirrorIndex", 1.0}}),
         "invalid type: floating point `1.0`, expected u32"},
        {"timeoutMs at u64 max", [] { json j = job(json::array()); j["timeoutMs"] = 18446744073709551615u; return j; }(), ""},
        {"timeoutMs with exponent", [] { json j = job(json::array()); j["timeoutMs"] = json::parse("1e3"); return j; }(),
         "invalid type: floating point `1000.0`, expected u64"},
        {"force as a string", [] { json j = job(json::array()); j["force"] = "true"; return j; }(),
         "invalid type: string \"true\", expected a boolean"},
        {"force as a number", [] { json j = job(json::array()); j["force"] = 1; return j; }(),
         "invalid type: integer `1`, expected a boolean"},
        {"force missing", [] { json j = job(json::array()); j.erase("force"); return j; }(), "missing field `force`"},
        {"first missing in table order", json{{"kinds", json::array()}}, "missing field `playlistId`"},
        {"request without authorization and userAgent", one_request(request), ""},
        {"request as three elements", one_request(json::array({"u", nullptr, 0})),
         "invalid length 3, expected struct WarmupRequestSpec with 4 elements"},
        {"authorization of another type", one_request({{"url", "u"}, {"mirrorIndex", 0}, {"authorization", 5}}),
         "invalid type: integer `5`, expected a string or null"},
        {"request missing url", one_request({{"mirrorIndex", 0}}), "missing field `url`"},
        {"job as five elements", json::array({"p", false, 1, json::array(), 0}),
         "invalid length 5, expected struct WarmupJobSpec with 4 elements"},
        {"job of another type", json("spec"), "invalid type: string \"spec\", expected struct WarmupJobSpec"},
        {"kinds not an array", [] { json j = job(json::array()); j["kinds"] = json::object(); return j; }(),
         "invalid type: map, expected a sequence"},
        {"step with no candidates", job(json::parse(R"([{"kind":"live","steps":[{"name":"","emitBytes":false,"candidates":[]}]}])")), ""},
        {"step missing emitBytes", job(json::parse(R"([{"kind":"live","steps":[{"name":"s","candidates":[]}]}])")),
         "missing field `emitBytes`"},
        {"same kind twice", job(json::parse(R"([{"kind":"live","steps":[]},{"kind":"live","steps":[]}])")), ""},
    };
    // EXPECT lets the remaining rows run after a failure; the label and the dumped spec tell which
    // row it was.
    for (const auto& c : cases) EXPECT_EQ(read_spec_text(c.spec), c.expect) << c.what << ": " << c.spec.dump();
}

TEST(WarmupRecords, ReadsMembersIntoTheRecord) {
    // The first candidate is written as an object and the second as an array; both must fill the
    // same record, and they must keep their order.
    auto spec = read_job_spec(json::parse(R"({"playlistId":"pl","force":true,"timeoutMs":20000,"kinds":[
        {"kind":"series","steps":[{"name":"streams","emitBytes":true,"candidates":[
            {"url":"http://a/","authorization":"Basic x","userAgent":null,"mirrorIndex":3},
            ["http://b/", null, "UA", 4]]}]}]})"));
    // The lines below dereference spec, so the test has to stop here if reading failed, showing
    // the rejection text.
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->playlist_id, "pl");
    EXPECT_TRUE(spec->force);
    EXPECT_EQ(spec->timeout_ms, 20000u);
    ASSERT_EQ(spec->kinds.size(), 1u);
    EXPECT_EQ(spec->kinds[0].kind, WarmupKind::series);
    const auto& c = spec->kinds[0].steps[0].candidates;
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].authorization, "Basic x");
    // An explicit null reads as no value, not as an empty string.
    EXPECT_EQ(c[0].user_agent, std::nullopt);
    EXPECT_EQ(c[0].mirror_index, 3u);
    EXPECT_EQ(c[1].url, "http://b/");
    // In the array form the order is url, authorization, userAgent, mirrorIndex, so "UA" at index
    // 2 must land in user_agent and not in authorization.
    EXPECT_EQ(c[1].user_agent, "UA");
}

TEST(WarmupRecords, KindReader) {
    // A kind is accepted as a bare string or as an object with one member whose value is null.
    EXPECT_EQ(*read_kind(json("vod")), WarmupKind::vod);
    EXPECT_EQ(*read_kind(json::parse(R"({"series":null})")), WarmupKind::series);
    // Names match case-sensitively, so "Vod" is not taken for "vod".
    EXPECT_EQ(read_kind(json("Vod")).error(), "unknown variant `Vod`, expected one of `live`, `vod`, `series`");
    // The key of the object form goes through the same name check and gives the same text as the
    // string form.
    EXPECT_EQ(read_kind(json::parse(R"({"film":null})")).error(),
              "unknown variant `film`, expected one of `live`, `vod`, `series`");
    EXPECT_EQ(read_kind(json::array()).error(), "invalid type: sequence, expected string or map");
}

TEST(WarmupRecords, WritersAlwaysWriteEveryMember) {
    WarmupKindStatus pending;
    pending.kind = WarmupKind::vod;
    // Both sides are compared as parsed JSON, so this checks members and values but not key order.
    // The unset mirror index and error must appear as null instead of being left out.
    EXPECT_EQ(to_json(pending), json::parse(R"({"kind":"vod","state":"pending","bytes":0,"totalBytes":0,
        "winningMirrorIndex":null,"stagedFiles":[],"error":null})"));
    WarmupKindStatus done = pending;
    done.state = "done";
    // The largest 32-bit value, which must come out unsigned and not as -1.
    done.winning_mirror_index = 4294967295u;
    // The record holds three strings, but only the step and one path may reach the JSON.
    done.staged_files = {{"streams", "/x/vod-streams.dat", "/x/vod-streams.dat"}};
    EXPECT_EQ(to_json(done)["stagedFiles"], json::parse(R"([{"step":"streams","path":"/x/vod-streams.dat"}])"));
    EXPECT_EQ(to_json(done)["winningMirrorIndex"], 4294967295u);

    // Event payloads come out in byte-wise key order.
    EXPECT_EQ(kind_done_payload("j", "p", WarmupKind::live, 2, done.staged_files).dump(),
              R"({"jobId":"j","kind":"live","playlistId":"p","stagedFiles":[{"path":"/x/vod-streams.dat","step":"streams"}],"winningMirrorIndex":2})");
    // From here on the dumped text itself is compared, so key order and spacing count. A total of
    // 0 is still written as a number.
    EXPECT_EQ(progress_payload("j", "p", WarmupKind::series, 5, 0).dump(),
              R"({"bytes":5,"jobId":"j","kind":"series","playlistId":"p","totalBytes":0})");
    EXPECT_EQ(kind_error_payload("j", "p", WarmupKind::vod, "OTHER:x").dump(),
              R"({"error":"OTHER:x","jobId":"j","kind":"vod","playlistId":"p"})");
    EXPECT_EQ(done_payload("j", "p").dump(), R"({"jobId":"j","playlistId":"p"})");
}

TEST(WarmupRecords, SlugAndStagedFileName) {
    struct Case {
        const char* in;
        const char* slug;
    };
    // ASCII letters are lowercased and every other character outside letters, digits and "-"
    // becomes one "-", with no merging or trimming: in "Live Streams!" the space and the "!" each
    // give one, hence the trailing dash. The four-byte row is a single character, so it gives a
    // single "-".
    const Case cases[] = {
        {"categories", "categories"},
        {"Live Streams!", "live-streams-"},
        {"A--b", "a--b"},
        {" x ", "-x-"},
        {"Zürich 9", "z-rich-9"},  // one "-" per non-ASCII character, not per byte
        {"\xF0\x9F\x8E\xAC", "-"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify_ascii(c.in), c.slug) << c.in;
    // The name is the kind, a dash, the slug and ".dat".
    EXPECT_EQ(staged_file_name(WarmupKind::live, "categories"), "live-categories.dat");
    // Different step names can share a file: ": " and "! " both become "--", and the "-" and "."
    // before z both end as "-". Within one kind, step names therefore need distinct slugs to get
    // separate files.
    EXPECT_EQ(staged_file_name(WarmupKind::vod, "Films: A-Z"), staged_file_name(WarmupKind::vod, "FILMS! a.z"));
    EXPECT_EQ(staged_file_name(WarmupKind::vod, "Films: A-Z"), "vod-films--a-z.dat");
}

TEST(WarmupRecords, Utf8CheckAndLossyPathText) {
    EXPECT_TRUE(tolva::net::valid_utf8("plain \xC3\xA9 \xF0\x9F\x8E\xAC"));
    // In order: a byte that never occurs in UTF-8, a sequence cut short, an overlong form, an
    // encoded surrogate, a code point above U+10FFFF, and an overlong slash after a valid
    // character.
    for (const char* bad : {"\xFF", "\xC3", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xC0\xAF"})
        EXPECT_FALSE(tolva::net::valid_utf8(bad)) << bad;
    // Invalid bytes become U+FFFD, written EF BF BD. The lone FF gives one, and the cut-off pair
    // E2 82 also gives one, not one per byte; the text around them is kept.
    EXPECT_EQ(path_text("/data/\xFF" "x/\xE2\x82" "y"), "/data/\xEF\xBF\xBDx/\xEF\xBF\xBDy");
}
