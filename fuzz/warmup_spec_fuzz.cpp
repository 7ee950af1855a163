// The warm-up job spec and kind readers over arbitrary JSON text: never crash,
// and whatever they accept serialises again and reads back the same.
#include "warmup/warmup_records.hpp"

#include <cstdlib>

using namespace tolva::warmup;
using json = nlohmann::json;

namespace {

// Positional form: the element order in each array must be the one read_job_spec takes, or the
// round trip below aborts.
json to_spec_json(const WarmupJobSpec& s) {
    json kinds = json::array();
    for (const auto& k : s.kinds) {
        json steps = json::array();
        for (const auto& st : k.steps) {
            json cands = json::array();
            // An absent optional is written as null, not skipped, so mirror_index stays the fourth
            // element.
            for (const auto& c : st.candidates)
                cands.push_back({c.url, c.authorization ? json(*c.authorization) : json(),
                                 c.user_agent ? json(*c.user_agent) : json(), c.mirror_index});
            steps.push_back({st.name, st.emit_bytes, cands});
        }
        kinds.push_back({kind_value(k.kind), steps});
    }
    return json::array({s.playlist_id, s.force, s.timeout_ms, kinds});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // With exceptions off, malformed text gives a discarded value instead of a throw that would
    // end the run.
    const json v = json::parse(data, data + size, nullptr, false);
    if (v.is_discarded()) return 0;
    (void)read_kind(v);
    auto spec = read_job_spec(v);
    if (!spec) {
        // A refusal must carry a reason.
        if (spec.error().empty()) std::abort();
        return 0;
    }
    const json again = to_spec_json(*spec);
    // Going through dumped text also exercises string escaping and number formatting. A field
    // missing from to_spec_json would go uncompared.
    auto back = read_job_spec(json::parse(again.dump()));
    if (!back || to_spec_json(*back) != again) std::abort();
    return 0;
}
