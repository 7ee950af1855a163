#pragma once
// SipHash with 128-bit output (two 64-bit words), parameterised by the number of
// compression rounds per message word (C) and finalisation rounds (D).
// The asset table and the VOD proxy's cue keys use SipHash-1-3.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolva::shell {

struct SipHash128 {
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
    friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

namespace siphash_detail {

struct State {
    std::uint64_t v0, v1, v2, v3;

    constexpr void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

constexpr std::uint64_t load_le64(const unsigned char* p, std::size_t n) noexcept {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
    return m;
}

}  // namespace siphash_detail

namespace siphash_detail {

// Absorbs the message with C compression rounds per 8-byte word, the last word
// carrying the length's low byte.
template <int C>
constexpr void absorb(State& s, const unsigned char* data, std::size_t len) noexcept {
    auto compress = [&s](std::uint64_t m) {
        s.v3 ^= m;
        for (int i = 0; i < C; ++i) s.round();
        s.v0 ^= m;
    };
    const std::size_t whole = len & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) compress(load_le64(data + i, 8));
    compress(load_le64(data + whole, len - whole) | (std::uint64_t{len & 0xff} << 56));
}

constexpr State initial_state(std::uint64_t k0, std::uint64_t k1) noexcept {
    return State{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
                 0x7465646279746573ULL ^ k1};
}

}  // namespace siphash_detail

template <int C, int D>
constexpr SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, const unsigned char* data,
                                std::size_t len) noexcept {
    auto s = siphash_detail::initial_state(k0, k1);
    s.v1 ^= 0xee;  // 128-bit output variant
    siphash_detail::absorb<C>(s, data, len);
    s.v2 ^= 0xee;
    for (int i = 0; i < D; ++i) s.round();
    SipHash128 out;
    out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    for (int i = 0; i < D; ++i) s.round();
    out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return out;
}

template <int C, int D>
constexpr std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, const unsigned char* data,
                                  std::size_t len) noexcept {
    auto s = siphash_detail::initial_state(k0, k1);
    siphash_detail::absorb<C>(s, data, len);
    s.v2 ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// SipHash-1-3, 64-bit output, over exactly the bytes of `key`.
inline std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view key) noexcept {
    return siphash64<1, 3>(k0, k1, reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

// SipHash-1-3, 128-bit output, over exactly the bytes of `key`.
inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view key) noexcept {
    return siphash128<1, 3>(k0, k1, reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

}  // namespace tolva::shell
