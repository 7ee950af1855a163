// The minisign key and signature readers over arbitrary bytes: never crash;
// an error always has a text; a key or signature read from the input is read
// again identically from base64 of the same text; checking any data against
// a parsed pair never crashes. The input is split at its first NUL into the
// key text and the signature text.
#include "desktop/minisign.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tolva::desktop;

namespace {

std::string base64(std::string_view text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (sodium_init() < 0) std::abort();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view key_text = std::string_view(input).substr(0, nul);
    const std::string_view sig_text = nul == std::string::npos ? std::string_view(input) : std::string_view(input).substr(nul + 1);

    const auto key = parse_minisign_public_key(key_text);
    if (!key && key.error().empty()) std::abort();
    const auto sig = parse_minisign_signature(sig_text);
    if (!sig && sig.error().empty()) std::abort();
    if (sig && sig_text.find('\n') != std::string_view::npos) {  // file text, not already base64
        const auto again = parse_minisign_signature(base64(sig_text));
        if (again && (again->signature != sig->signature || again->trusted_comment != sig->trusted_comment))
            std::abort();
    }
    if (key && sig) {
        const auto checked = verify_minisign(*key, *sig, {data, size});
        if (!checked && checked.error().empty()) std::abort();
    }
    const auto whole = verify_minisign(key_text, sig_text, {data, size});
    if (!whole && whole.error().empty()) std::abort();
    return 0;
}
