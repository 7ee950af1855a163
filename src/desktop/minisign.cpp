/*
 * Parses minisign public keys and signature files and checks data against them with libsodium.
 * Both parsers trim the text, unwrap it if it is base64 of a whole file, split it into lines and
 * decode fixed byte layouts into structs. verify_minisign then compares key ids, checks the
 * signature over the data or its hash, and last checks the second signature, which covers the
 * first one and the trusted comment. Until that has succeeded, the trusted comment in a parsed
 * struct is unverified text.
 */
#include "desktop/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tolva::desktop {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init returns 1 when the library was already set up, so only a negative value is a
// failure. The static runs it once, and its result holds for later calls.
bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::string trim(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Standard base64 with padding; nothing else accepted.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Room for three bytes per four characters plus a spare group: 56 characters give 45 bytes of
    // space for the 42 decoded ones.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium stops at the first foreign character and still reports
    // success, so `end` must be compared with the end of the text. No characters are ignored, so a
    // line break inside is refused too.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Empty lines in the middle stay, because the parsers pick lines by index; only those at the end
// are dropped. "a\r\nb\n\n" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// A text that is not itself a minisign file may be base64 of one.
std::optional<std::string> unwrap_base64_file(std::string_view text) {
    // An empty result is no error here: it tells the caller to use the text as it stands. A bare
    // key line takes this way, as it decodes to bytes that start with "Ed" and not with the
    // comment prefix.
    const std::string t = trim(text);
    if (t.starts_with(untrusted_prefix)) return std::nullopt;
    auto bytes = base64_decode(t);
    if (!bytes) return std::nullopt;
    const std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!decoded.starts_with(untrusted_prefix)) return std::nullopt;
    return std::string(decoded);
}

std::expected<MinisignPublicKey, std::string> key_from_line(std::string_view line) {
    auto bytes = base64_decode(trim(line));
    if (!bytes) return std::unexpected("public key: not base64");
    // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all.
    if (bytes->size() != 42) return std::unexpected("public key: wrong length " + std::to_string(bytes->size()));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected("public key: unknown algorithm");
    MinisignPublicKey k;
    std::copy_n(bytes->begin() + 2, 8, k.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, k.key.begin());
    return k;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) return std::unexpected("public key: empty");
    std::string file = t;
    if (auto inner = unwrap_base64_file(t)) file = *inner;
    // Without the comment line the whole text has to be the key line itself.
    if (!file.starts_with(untrusted_prefix)) return key_from_line(file);
    const auto lines = lines_of(file);
    if (lines.size() < 2) return std::unexpected("public key: missing key line");
    return key_from_line(lines[1]);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    std::string file = trim(text);
    if (file.empty()) return std::unexpected("signature: empty");
    if (auto inner = unwrap_base64_file(file)) file = *inner;
    const auto lines = lines_of(file);
    // Four lines are needed: comment, signature, trusted comment and its signature. Checking the
    // count first makes the indexing below valid.
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected("signature: not a minisign signature file");
    auto sig = base64_decode(trim(lines[1]));
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (!sig || sig->size() != 74) return std::unexpected("signature: malformed signature line");
    MinisignSignature s;
    // The case of the second letter alone decides whether verify_minisign checks the data itself
    // or its hash.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        s.prehashed = false;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        s.prehashed = true;
    else
        return std::unexpected("signature: unknown algorithm");
    std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, s.signature.begin());
    if (!lines[2].starts_with(trusted_prefix)) return std::unexpected("signature: missing trusted comment");
    // Taken without trimming, unlike the base64 lines: these exact bytes are signed, so a dropped
    // space would make the check fail.
    s.trusted_comment = lines[2].substr(trusted_prefix.size());
    auto global = base64_decode(trim(lines[3]));
    if (!global || global->size() != 64) return std::unexpected("signature: malformed trusted comment signature");
    std::copy_n(global->begin(), 64, s.global_signature.begin());
    return s;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                 std::span<const std::uint8_t> data) {
    // Needed here as well, since a caller can fill the structs without going through the parsers.
    if (!sodium_ready()) return std::unexpected("verify: libsodium failed to start");
    // The id only picks out a wrong key early with a clearer message; the proof is in the
    // signature checks below.
    if (key.key_id != sig.key_id) return std::unexpected("verify: the signature was made with another key");
    int bad;
    if (sig.prehashed) {
        // BLAKE2b-512 over the data in slices, as the tool hashes large files.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, digest.size());
        // Slicing does not change the digest: 2.5 MiB go in as 1, 1 and 0.5 MiB. Empty data skips
        // the loop and yields the hash of nothing.
        constexpr std::size_t slice = 1 << 20;
        for (std::size_t off = 0; off < data.size(); off += slice)
            crypto_generichash_update(&st, data.data() + off, std::min(slice, data.size() - off));
        crypto_generichash_final(&st, digest.data(), digest.size());
        bad = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        bad = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (bad != 0) return std::unexpected("verify: signature mismatch");
    // The signed message is the 64 signature bytes followed directly by the comment text, without
    // its prefix or a line break. This ties the comment to this one signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return std::unexpected("verify: trusted comment signature mismatch");
    return {};
}

// The key is parsed first, so its error wins when both texts are bad.
std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                 std::span<const std::uint8_t> data) {
    auto key = parse_minisign_public_key(public_key);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_minisign_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    return verify_minisign(*key, *sig, data);
}

}  // namespace tolva::desktop
