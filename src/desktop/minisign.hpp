// Minisign signatures checked with libsodium: public keys and signature files
// as the minisign tool writes them, or as base64 of the whole file, both the
// plain ("Ed") and the prehashed ("ED", BLAKE2b-512) algorithm, and the
// trusted comment's own signature. Error texts name the step that failed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tolva::desktop {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key as its base64 line, as the key file's text, or as base64 of that text.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// The signature file's text, or base64 of it.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks `data` against the signature and its trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                 std::span<const std::uint8_t> data);

// Parses both texts and verifies; the first failure's text.
std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                 std::span<const std::uint8_t> data);

}  // namespace tolva::desktop
