#pragma once
// The embedded web files: a read-only perfect-hash table (hash and displace,
// SipHash-1-3 keyed) of Brotli streams, the script policy hashes, and the
// per-page hash map. Everything here is plain data with static storage in the
// executable; lookups never allocate, and every `get` decompresses afresh.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::manifest {

// One displacement pair of the hash-and-displace table.
struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// A table keyed by path: entries stand at the index the lookup computes for them.
template <typename Entry>
struct PerfectHashTable {
    std::uint64_t hash_key = 0;
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;
};

// One web file: its asset path and the Brotli stream of its exact bytes.
struct AssetEntry {
    std::string_view path;
    std::string_view stream;
};

enum class PolicyHashKind : std::uint8_t { script = 0, style = 1 };

// A content-security-policy source expression: "'sha256-<base64>'".
struct PolicyHash {
    PolicyHashKind kind = PolicyHashKind::script;
    std::string_view text;
};

using PolicyHashList = std::span<const PolicyHash>;

// The policy hashes of one page.
struct PageHashEntry {
    std::string_view path;
    std::span<const PolicyHash> hashes;
};

using AssetTable = PerfectHashTable<AssetEntry>;
using PageHashMap = PerfectHashTable<PageHashEntry>;

struct AssetBundle {
    AssetTable assets;
    PolicyHashList policy_hashes;
    PageHashMap page_hashes;
};

// Index that `key` lands on in a table of `entry_count` entries with these
// displacement pairs (both counts non-zero).
std::uint32_t perfect_hash_index(std::uint64_t hash_key, std::span<const Displacement> displacements,
                                 std::size_t entry_count, std::string_view key) noexcept;

// Finds the entry whose path equals `key` byte for byte. A table without
// displacement pairs holds nothing and is answered without hashing.
template <typename Entry>
const Entry* asset_lookup(const PerfectHashTable<Entry>& table, std::string_view key) noexcept {
    if (table.displacements.empty() || table.entries.empty()) return nullptr;
    const Entry& e =
        table.entries[perfect_hash_index(table.hash_key, table.displacements, table.entries.size(), key)];
    return e.path == key ? &e : nullptr;
}

// "livetv\\index.html", "/livetv//./index.html" → "/livetv/index.html"; ".." stays.
std::string asset_key_from_path(std::string_view path);

// Decodes one Brotli stream; nothing when the stream is corrupt, truncated or
// followed by stray bytes.
std::optional<std::string> decompress_asset_stream(std::string_view stream);

// The host's view of the bundle.
class AssetProvider {
public:
    explicit AssetProvider(const AssetBundle& bundle) noexcept : bundle_(bundle) {}

    void setup() noexcept {}
    // Freshly decompressed bytes of the entry named `key`, or nothing on a miss
    // or a stream that does not decode.
    std::optional<std::string> get(std::string_view key) const;
    // The entries in table order.
    std::span<const AssetEntry> iterate() const noexcept { return bundle_.assets.entries; }
    // The bundle-wide policy hashes followed by the page's own, if it has any.
    std::vector<PolicyHash> hashes_for_page(std::string_view key) const;

private:
    AssetBundle bundle_;
};

// Content type of a served file, from its bytes and the request path.
std::string_view asset_mime_type(std::string_view bytes, std::string_view path) noexcept;

// Bytes of `bytes` with invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);

struct AssetResponse {
    std::string key;
    std::string body;
    std::string mime_type;
};

// The bundle compiled into this executable.
const AssetBundle& embedded_asset_bundle();

// Serves one request path of the application origin (e.g. "/livetv/").
std::optional<AssetResponse> resolve_asset_request(const AssetBundle& bundle, std::string_view request_path);

}  // namespace tolva::manifest
