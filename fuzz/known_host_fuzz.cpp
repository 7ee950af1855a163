// Known-host texts and receiver names over arbitrary bytes: never crash; a
// text that parses gives back the same entry from its canonical form and from
// the form with blanks around it; an instance name is at most 63 bytes (and
// UTF-8 when the name was), a host label 1..63 ASCII letters, digits and
// hyphens, never starting or ending with one.
#include "receiver/receiver_discovery.hpp"

#include "net/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tolva::receiver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto host = parse_known_host(text)) {
        const std::uint32_t a = host->address;
        const std::string canonical = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                                      std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255) + ":" +
                                      std::to_string(host->port);
        if (parse_known_host(canonical) != host) std::abort();
        if (parse_known_host(" " + std::string(text) + "\t") != host) std::abort();
    }
    const std::string instance = service_instance_name(text);
    if (instance.empty() || instance.size() > 63) std::abort();
    if (tolva::net::valid_utf8(text) && !tolva::net::valid_utf8(instance)) std::abort();
    const std::string label = service_host_label(instance);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') std::abort();
    for (char c : label)
        if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) std::abort();
    (void)instance_name_from_fullname(text);
    return 0;
}
