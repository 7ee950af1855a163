#pragma once
// Build-time side of the embedded asset table: walks the web build output,
// compresses every file, computes the script policy hashes, searches the
// hash key and displacement pairs, and writes the generated sources.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/assets.hpp"

namespace tolva::manifest {

struct PackedEntry {
    std::string path;
    std::size_t stream = 0;  // index into PackedAssets::streams
};

struct PackedAssets {
    std::uint64_t hash_key = 0;
    std::vector<Displacement> displacements;
    std::vector<PackedEntry> entries;        // in table order
    std::vector<std::string> streams;        // distinct Brotli streams; equal files share one
    std::vector<std::string> script_hashes;  // "'sha256-…'" of every ".js" file, in policy order
    std::uint64_t uncompressed_bytes = 0;
};

struct PerfectHashLayout {
    std::uint64_t hash_key = 0;
    std::vector<Displacement> displacements;  // one pair per five keys, rounded up
    std::vector<std::uint32_t> index_of_key;  // table index of keys[i]
};

// Chooses a hash key and displacement pairs under which every key lands on its
// own index. Keys must be distinct.
std::expected<PerfectHashLayout, std::string> find_perfect_hash_layout(std::span<const std::string> keys);

// One Brotli stream with a 22-bit window at the highest quality.
std::string brotli_compress(std::string_view bytes);

// "'sha256-<base64 of the SHA-256 digest>'".
std::string script_policy_hash(std::string_view bytes);

// True when `a` sorts before `b` with ASCII letters folded to upper case.
bool policy_path_less(std::string_view a, std::string_view b) noexcept;

// Packs every regular file under `root` as "/" + its relative path.
std::expected<PackedAssets, std::string> pack_asset_folder(const std::filesystem::path& root);

// Writes the stream blob and a C++ source that embeds it (assembler .incbin)
// and defines `embedded_asset_bundle()`.
std::expected<void, std::string> write_embedded_asset_sources(const PackedAssets& packed,
                                                              const std::filesystem::path& cpp_file,
                                                              const std::filesystem::path& blob_file);

// An in-memory bundle over packed data, for tests and tools. `packed` must
// outlive it; re-create it after changing `packed`.
class PackedAssetBundle {
public:
    explicit PackedAssetBundle(const PackedAssets& packed);
    PackedAssetBundle(const PackedAssetBundle&) = delete;
    PackedAssetBundle& operator=(const PackedAssetBundle&) = delete;

    const AssetBundle& bundle() const noexcept { return bundle_; }

private:
    std::vector<AssetEntry> entries_;
    std::vector<PolicyHash> hashes_;
    AssetBundle bundle_;
};

}  // namespace tolva::manifest
