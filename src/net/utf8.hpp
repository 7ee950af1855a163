// UTF-8 as the pages and the WHATWG Encoding standard read it: a decoder that
// names each maximal invalid subpart (so each becomes one U+FFFD), a validity
// check, and the lossy repair every module applies to outside text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva::net {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The code point at the front of `in` and the bytes it takes. An invalid
// sequence gives `valid` false and the length of its maximal subpart (at least
// one byte), which a lossy reader replaces by one U+FFFD.
struct Utf8Step {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
constexpr Utf8Step next_utf8(std::string_view in) noexcept {
    const auto byte = [&in](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= in.size()) return {0xFFFD, k, false};
        const unsigned char b = byte(k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return {0xFFFD, k, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

constexpr bool valid_utf8(std::string_view in) noexcept {
    while (!in.empty()) {
        const auto step = next_utf8(in);
        if (!step.valid) return false;
        in.remove_prefix(step.length);
    }
    return true;
}

// Appends `in` to `out` (any string type), each maximal invalid subpart
// replaced by U+FFFD.
template <typename Str>
void append_utf8_lossy(std::string_view in, Str& out) {
    while (!in.empty()) {
        const auto step = next_utf8(in);
        if (step.valid)
            out.append(in.substr(0, step.length));
        else
            out.append(kReplacementCharacter);
        in.remove_prefix(step.length);
    }
}

inline std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    append_utf8_lossy(in, out);
    return out;
}

}  // namespace tolva::net
