// The updater's endpoint rule and feed reader over arbitrary bytes: never
// crash; an accepted address is https on exactly the update host and passes
// the rule again unchanged; a feed that yields an update names a version newer
// than the running one and a package address.
#include "desktop/update_feed.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tolva::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto endpoint = check_update_endpoint(input, "updates.test");
    if (endpoint) {
        if (!endpoint->starts_with("https://updates.test/releases/")) std::abort();
        if (update_host_of(*endpoint) != "updates.test") std::abort();
        const auto again = check_update_endpoint(*endpoint, "updates.test");
        if (!again || *again != *endpoint) std::abort();
    } else if (!endpoint.error().starts_with("OTHER:")) {
        std::abort();
    }
    const auto feed = read_update_feed(input, "1.0.0");
    if (feed && *feed) {
        const auto v = parse_semver((*feed)->version);
        const auto current = parse_semver("1.0.0");
        if (!v || compare_semver(*v, *current) <= 0 || (*feed)->download_url.empty()) std::abort();
    }
    if (const auto v = parse_semver(input)) {
        if (compare_semver(*v, *v) != 0) std::abort();
    }
    return 0;
}
