// A small EBML writer for crafting Matroska test files byte by byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ebml {

using Buf = std::vector<std::uint8_t>;

// Writes the ID big-endian with its length marker already inside the value, so 0x1F43B675 becomes
// the four bytes 1F 43 B6 75. Stopping at n = 8 keeps the shift below 64 bits.
inline Buf id_bytes(std::uint64_t id) {
    Buf out;
    int n = 1;
    while (n < 8 && (id >> (8 * n)) != 0) ++n;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    return out;
}

// A size field of `len` bytes (0 = shortest that fits).
inline Buf size_bytes(std::uint64_t size, int len = 0) {
    if (len == 0) {
        // The all-ones value of each length is reserved for the unknown size, hence the - 1: 126
        // fits in one byte, but 127 takes two.
        len = 1;
        while (len < 8 && size >= (1ull << (7 * len)) - 1) ++len;
    }
    Buf out(static_cast<std::size_t>(len));
    std::uint64_t v = size;
    for (int i = len - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
    // The marker shares the first byte with the value, so an explicit len must leave 7 * len bits
    // that hold the size.
    out[0] |= static_cast<std::uint8_t>(0x80 >> (len - 1));
    return out;
}

// The unknown size of `len` bytes: all value bits set.
inline Buf unknown_size(int len = 1) {
    Buf out(static_cast<std::size_t>(len), 0xFF);
    // One byte gives 0x7F | 0x80 = 0xFF; two give 0x3F | 0x40 = 0x7F, followed by 0xFF.
    out[0] = static_cast<std::uint8_t>((0x100 >> len) - 1) | static_cast<std::uint8_t>(0x80 >> (len - 1));
    return out;
}

inline Buf cat(std::initializer_list<Buf> parts) {
    Buf out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Buf el(std::uint64_t id, const Buf& payload) { return cat({id_bytes(id), size_bytes(payload.size()), payload}); }
inline Buf el_unknown(std::uint64_t id, const Buf& payload) { return cat({id_bytes(id), unknown_size(), payload}); }

// Zero still takes one byte here; an empty payload has to be built by passing {} to el.
inline Buf uint_payload(std::uint64_t v, int len = 0) {
    if (len == 0) {
        len = 1;
        while (len < 8 && (v >> (8 * len)) != 0) ++len;
    }
    Buf out(static_cast<std::size_t>(len));
    for (int i = len - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
    return out;
}
inline Buf uint_el(std::uint64_t id, std::uint64_t v) { return el(id, uint_payload(v)); }
inline Buf str(std::string_view s) { return Buf(s.begin(), s.end()); }
inline Buf str_el(std::uint64_t id, std::string_view s) { return el(id, str(s)); }

// A Block / SimpleBlock payload: track number, 16-bit offset, flags, frame.
inline Buf block_payload(std::uint64_t track, std::int16_t offset, std::uint8_t flags, std::string_view frame) {
    // The track number uses the same variable-length coding as a size. The offset is written as
    // big-endian two's complement, so -200 becomes FF 38.
    return cat({size_bytes(track), {static_cast<std::uint8_t>(static_cast<std::uint16_t>(offset) >> 8),
                                    static_cast<std::uint8_t>(static_cast<std::uint16_t>(offset) & 0xFF), flags},
                str(frame)});
}

}  // namespace ebml
