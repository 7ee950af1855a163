#include "asset_packer.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <system_error>
#include <thread>

#include "shell/siphash.hpp"

namespace tolva::manifest {

using shell::SipHash128;
using shell::siphash13_128;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kEntriesPerPair = 5;
constexpr int kBrotliWindowBits = 22;

// splitmix64: a fixed sequence of candidate hash keys keeps builds reproducible.
std::uint64_t next_candidate_key(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct KeyHashes {
    std::uint32_t g, f1, f2;
};

// Tries one hash key; fills `layout` when every key finds its own index.
bool try_hash_key(std::uint64_t hash_key, std::span<const std::string> keys, PerfectHashLayout& layout) {
    const std::size_t n = keys.size();
    const std::size_t pair_count = (n + kEntriesPerPair - 1) / kEntriesPerPair;
    std::vector<KeyHashes> hashes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const SipHash128 h = siphash13_128(0, hash_key, keys[i]);
        hashes[i] = {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                     static_cast<std::uint32_t>(h.h2)};
    }
    std::vector<std::vector<std::uint32_t>> buckets(pair_count);
    for (std::size_t i = 0; i < n; ++i)
        buckets[hashes[i].g % pair_count].push_back(static_cast<std::uint32_t>(i));
    std::vector<std::size_t> order(pair_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    std::vector<bool> taken(n, false);
    // Marks indexes claimed by the bucket being placed; a generation number avoids clearing.
    std::vector<std::uint64_t> claimed(n, 0);
    std::uint64_t generation = 0;
    std::vector<std::uint32_t> slots;
    layout.displacements.assign(pair_count, {});
    layout.index_of_key.assign(n, 0);
    const auto count = static_cast<std::uint32_t>(n);

    for (std::size_t bucket : order) {
        const auto& members = buckets[bucket];
        if (members.empty()) continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < count && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < count && !placed; ++d2) {
                ++generation;
                slots.clear();
                bool ok = true;
                for (std::uint32_t key : members) {
                    const KeyHashes& h = hashes[key];
                    const std::uint32_t index = (d1 * h.f1 + d2 + h.f2) % count;
                    if (taken[index] || claimed[index] == generation) {
                        ok = false;
                        break;
                    }
                    claimed[index] = generation;
                    slots.push_back(index);
                }
                if (!ok) continue;
                for (std::size_t k = 0; k < members.size(); ++k) {
                    taken[slots[k]] = true;
                    layout.index_of_key[members[k]] = slots[k];
                }
                layout.displacements[bucket] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return false;
    }
    layout.hash_key = hash_key;
    return true;
}

std::expected<std::string, std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read " + file.string());
    return std::move(bytes).str();
}

// Writes `bytes` to a temporary file beside `target` and renames it over `target`.
std::expected<void, std::string> write_file_atomically(const fs::path& target, std::string_view bytes) {
    fs::path temp = target;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("cannot create " + temp.string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return std::unexpected("cannot write " + temp.string());
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected("cannot rename " + temp.string() + ": " + ec.message());
    }
    return {};
}

// A C++ string literal holding exactly `bytes`.
std::string cpp_string_literal(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(c);
        } else {
            std::array<char, 6> escape{};
            std::snprintf(escape.data(), escape.size(), "\\%03o", u);
            out.append(escape.data());
        }
    }
    out.push_back('"');
    return out;
}

// An assembler string holding `text` (the blob's file name).
std::string assembler_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

constexpr std::string_view kBlobSymbol = "tolva_embedded_asset_blob";

}  // namespace

std::expected<PerfectHashLayout, std::string> find_perfect_hash_layout(std::span<const std::string> keys) {
    std::vector<std::string_view> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        return std::unexpected("duplicate key " +
                               std::string(*std::adjacent_find(sorted.begin(), sorted.end())));
    }
    PerfectHashLayout layout;
    if (keys.empty()) return layout;
    if (keys.size() > 0xffffffffULL) return std::unexpected("too many keys");
    std::uint64_t state = 0x746f6c7661617373ULL;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (try_hash_key(next_candidate_key(state), keys, layout)) return layout;
    }
    return std::unexpected("no hash key found for " + std::to_string(keys.size()) + " keys");
}

std::string brotli_compress(std::string_view bytes) {
    std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64), '\0');
    std::size_t size = out.size();
    const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, kBrotliWindowBits, BROTLI_MODE_GENERIC,
                                          bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (!ok) throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string script_policy_hash(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        text{};
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(text.data()) + "'";
}

bool policy_path_less(std::string_view a, std::string_view b) noexcept {
    const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    const auto folded = [&](char x, char y) {
        return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
    };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
    return a < b;  // equal when folded: keep a fixed order
}

std::expected<PackedAssets, std::string> pack_asset_folder(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return std::unexpected("not a folder: " + root.string());

    struct File {
        std::string path;
        std::string bytes;
    };
    std::vector<File> files;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string path = "/" + it->path().lexically_relative(root).generic_string();
        // A file whose name would not survive key normalisation could never be served.
        if (asset_key_from_path(path) != path) return std::unexpected("unservable file name: " + path);
        auto bytes = read_file(it->path());
        if (!bytes) return std::unexpected(bytes.error());
        files.push_back({std::move(path), std::move(*bytes)});
    }
    if (ec) return std::unexpected("cannot walk " + root.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

    if (sodium_init() < 0) return std::unexpected("libsodium failed to initialise");

    PackedAssets packed;
    // Equal contents share one stream; the digest identifies the content.
    std::map<std::array<unsigned char, crypto_hash_sha256_BYTES>, std::size_t> stream_of_digest;
    std::vector<std::size_t> stream_of_file(files.size());
    std::vector<std::size_t> source_of_stream;  // a file index per distinct stream
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(files[i].bytes.data()),
                           files[i].bytes.size());
        auto [pos, inserted] = stream_of_digest.try_emplace(digest, source_of_stream.size());
        if (inserted) source_of_stream.push_back(i);
        stream_of_file[i] = pos->second;
        packed.uncompressed_bytes += files[i].bytes.size();
    }

    // Quality 11 is slow; compress the distinct files on all cores.
    packed.streams.resize(source_of_stream.size());
    {
        std::atomic<std::size_t> next{0};
        const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
        std::vector<std::jthread> pool;
        for (unsigned w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                for (std::size_t s = next++; s < source_of_stream.size(); s = next++) {
                    packed.streams[s] = brotli_compress(files[source_of_stream[s]].bytes);
                }
            });
        }
    }

    std::vector<std::size_t> scripts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].path.ends_with(".js")) scripts.push_back(i);
    }
    std::sort(scripts.begin(), scripts.end(),
              [&](std::size_t a, std::size_t b) { return policy_path_less(files[a].path, files[b].path); });
    for (std::size_t i : scripts) packed.script_hashes.push_back(script_policy_hash(files[i].bytes));

    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const File& f : files) paths.push_back(f.path);
    auto layout = find_perfect_hash_layout(paths);
    if (!layout) return std::unexpected(layout.error());
    packed.hash_key = layout->hash_key;
    packed.displacements = std::move(layout->displacements);
    packed.entries.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        packed.entries[layout->index_of_key[i]] = {std::move(files[i].path), stream_of_file[i]};
    }
    return packed;
}

std::expected<void, std::string> write_embedded_asset_sources(const PackedAssets& packed,
                                                              const fs::path& cpp_file,
                                                              const fs::path& blob_file) {
    std::string blob;
    std::vector<std::size_t> offsets;
    for (const std::string& stream : packed.streams) {
        offsets.push_back(blob.size());
        blob += stream;
    }
    if (auto written = write_file_atomically(blob_file, blob); !written) return written;

    const std::string symbol(kBlobSymbol);
    const fs::path blob_absolute = fs::absolute(blob_file);
    std::ostringstream asm_text;
    asm_text << ".pushsection .rodata." << symbol << ",\"a\",@progbits\n"
             << ".balign 16\n"
             << ".globl " << symbol << "\n"
             << ".hidden " << symbol << "\n"
             << ".type " << symbol << ", @object\n"
             << symbol << ":\n"
             // Split so that ccache, which will not cache a source naming that directive, caches this one.
             << ".inc" "bin " << assembler_string(blob_absolute.string()) << "\n"
             << ".byte 0\n"  // keeps the array non-empty when there are no files
             << ".size " << symbol << ", . - " << symbol << "\n"
             << ".popsection\n";

    std::ostringstream cpp;
    cpp << "// Generated by pack_assets at build time; do not edit.\n"
        << "// " << packed.entries.size() << " files, " << packed.uncompressed_bytes << " bytes, "
        << blob.size() << " bytes of Brotli streams.\n"
        << "#include \"manifest/assets.hpp\"\n\n"
        << "__asm__(" << cpp_string_literal(asm_text.str()) << ");\n\n"
        << "extern \"C\" const char " << symbol << "[" << blob.size() + 1 << "];\n\n"
        << "namespace tolva::manifest {\n"
        << "namespace {\n\n";

    const std::string key = std::to_string(packed.hash_key) + "ULL";
    std::string displacements = "{}";
    if (!packed.displacements.empty()) {
        cpp << "constexpr Displacement kDisplacements[] = {\n";
        for (const Displacement& d : packed.displacements) cpp << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
        cpp << "};\n\n";
        displacements = "kDisplacements";
    }
    std::string entries = "{}";
    if (!packed.entries.empty()) {
        cpp << "constinit const AssetEntry kEntries[] = {\n";
        for (const PackedEntry& e : packed.entries) {
            cpp << "    {std::string_view{" << cpp_string_literal(e.path) << ", " << e.path.size()
                << "}, std::string_view{" << symbol << " + " << offsets[e.stream] << ", "
                << packed.streams[e.stream].size() << "}},\n";
        }
        cpp << "};\n\n";
        entries = "kEntries";
    }
    std::string hashes = "{}";
    if (!packed.script_hashes.empty()) {
        cpp << "constexpr PolicyHash kPolicyHashes[] = {\n";
        for (const std::string& text : packed.script_hashes) {
            cpp << "    {PolicyHashKind::script, " << cpp_string_literal(text) << "},\n";
        }
        cpp << "};\n\n";
        hashes = "kPolicyHashes";
    }
    cpp << "constinit const AssetBundle kBundle{\n"
        << "    AssetTable{" << key << ", " << displacements << ", " << entries << "},\n"
        << "    PolicyHashList{" << hashes << "},\n"
        << "    PageHashMap{" << key << ", {}, {}},\n"
        << "};\n\n"
        << "}  // namespace\n\n"
        << "const AssetBundle& embedded_asset_bundle() { return kBundle; }\n\n"
        << "}  // namespace tolva::manifest\n";
    return write_file_atomically(cpp_file, cpp.str());
}

PackedAssetBundle::PackedAssetBundle(const PackedAssets& packed) {
    entries_.reserve(packed.entries.size());
    for (const PackedEntry& e : packed.entries) entries_.push_back({e.path, packed.streams[e.stream]});
    hashes_.reserve(packed.script_hashes.size());
    for (const std::string& text : packed.script_hashes) hashes_.push_back({PolicyHashKind::script, text});
    bundle_.assets = AssetTable{packed.hash_key, packed.displacements, entries_};
    bundle_.policy_hashes = hashes_;
    bundle_.page_hashes = PageHashMap{packed.hash_key, {}, {}};
}

}  // namespace tolva::manifest
