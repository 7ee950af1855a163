/*
 * Turns a request path of the application origin into a response taken from the Brotli-compressed
 * files of an asset bundle. The path is percent-decoded, repaired to valid UTF-8 and tried under
 * several names; each name is normalised to a key, hashed to one table slot and compared with the
 * path stored there. On a hit the stream is decompressed in full, and the content type is chosen
 * from its leading bytes or else from the extension. Requests share no mutable state, so the only
 * order that matters is the one within a request.
 */
#include "manifest/assets.hpp"

#include "net/percent_encoding.hpp"
#include "net/utf8.hpp"
#include "shell/siphash.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>

namespace tolva::manifest {

using shell::SipHash128;
using shell::siphash13_128;

using namespace std::string_view_literals;

// Splits one keyed 128-bit hash into three 32-bit numbers: g picks a displacement pair, and f1 and
// f2 place the key with it. With four pairs, g = 10 picks pair 2; if that is {3, 5} and f1 = 7, f2
// = 11, the sum is 3 * 7 + 5 + 11 = 37, which is slot 7 in a table of 10 entries. A key that is
// not in the table also lands on some slot, which is why asset_lookup still compares the path.
std::uint32_t perfect_hash_index(std::uint64_t hash_key, std::span<const Displacement> displacements,
                                 std::size_t entry_count, std::string_view key) noexcept {
    const SipHash128 h = siphash13_128(0, hash_key, key);
    // Which bits feed which number is part of the table format: with two of them swapped, stored
    // entries would no longer be found at their slots.
    const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
    const auto f1 = static_cast<std::uint32_t>(h.h1);
    const auto f2 = static_cast<std::uint32_t>(h.h2);
    const Displacement& d = displacements[g % displacements.size()];
    const std::uint32_t index = d.d1 * f1 + d.d2 + f2;  // wraps in 32 bits
    return static_cast<std::uint32_t>(index % entry_count);
}

namespace {

// Writes the asset key of `path` into `out` (any string type, so the request
// path can be handled in a stack arena).
template <typename Str>
void assign_asset_key(std::string_view path, Str& out) {
    // Clearing first means that `path` must not view the storage of `out`; resolve_asset_request
    // keeps candidate and key in separate strings.
    out.clear();
    out.push_back('/');
    std::size_t i = 0;
    while (i < path.size()) {
        // Both separators count and runs of them collapse, so a\b//./c/ becomes /a/b/c.
        if (path[i] == '/' || path[i] == '\\') {
            ++i;
            continue;
        }
        const std::size_t end = path.find_first_of("/\\", i);
        const std::string_view component =
            path.substr(i, end == std::string_view::npos ? path.size() - i : end - i);
        i += component.size();
        if (component == ".") continue;
        out.append(component);
        out.push_back('/');
    }
    // Each component leaves a slash behind it. The last one is dropped unless the key is just "/",
    // which is what an empty path gives.
    if (out.size() > 1) out.pop_back();
}

// --- content types -------------------------------------------------------

struct MagicPart {
    std::size_t offset = 0;
    std::string_view bytes;
};

// A file matches when the first part is present and the second, if it has bytes, is too. RIFF
// alone names only a container; the four bytes at offset 8 tell WEBP from WAVE.
struct Signature {
    MagicPart first;
    MagicPart second;  // empty bytes: no second part
    std::string_view mime;
};

// Published magic numbers; more specific signatures come before the general
// ones they share a prefix with.
constexpr Signature kSignatures[] = {
    {{0, "\x89PNG\r\n\x1A\n"sv}, {}, "image/png"},
    {{0, "\xFF\xD8\xFF"sv}, {}, "image/jpeg"},
    {{0, "GIF87a"sv}, {}, "image/gif"},
    {{0, "GIF89a"sv}, {}, "image/gif"},
    {{0, "RIFF"sv}, {8, "WEBP"sv}, "image/webp"},
    {{0, "\x00\x00\x01\x00"sv}, {}, "image/vnd.microsoft.icon"},
    {{0, "II*\x00"sv}, {}, "image/tiff"},
    {{0, "MM\x00*"sv}, {}, "image/tiff"},
    {{4, "ftypavif"sv}, {}, "image/avif"},
    {{4, "ftypheic"sv}, {}, "image/heic"},
    {{0, "RIFF"sv}, {8, "WAVE"sv}, "audio/x-wav"},
    {{0, "RIFF"sv}, {8, "AVI "sv}, "video/x-msvideo"},
    {{0, "ID3"sv}, {}, "audio/mpeg"},
    {{0, "\xFF\xFB"sv}, {}, "audio/mpeg"},
    {{0, "\xFF\xF3"sv}, {}, "audio/mpeg"},
    {{0, "\xFF\xF2"sv}, {}, "audio/mpeg"},
    {{0, "OggS"sv}, {}, "audio/ogg"},
    {{0, "fLaC"sv}, {}, "audio/x-flac"},
    {{4, "ftypM4A "sv}, {}, "audio/m4a"},
    {{4, "ftyp"sv}, {}, "video/mp4"},
    {{0, "\x1A\x45\xDF\xA3"sv}, {}, "video/x-matroska"},
    {{0, "wOFF"sv}, {}, "application/font-woff"},
    {{0, "wOF2"sv}, {}, "application/font-woff"},
    {{0, "\x00\x01\x00\x00\x00"sv}, {}, "application/font-sfnt"},
    {{0, "OTTO"sv}, {}, "application/font-sfnt"},
    {{0, "%PDF-"sv}, {}, "application/pdf"},
    {{0, "{\\rtf"sv}, {}, "application/rtf"},
    {{0, "PK\x03\x04"sv}, {}, "application/zip"},
    {{0, "\x1F\x8B\x08"sv}, {}, "application/gzip"},
    {{0, "7z\xBC\xAF\x27\x1C"sv}, {}, "application/x-7z-compressed"},
    {{0, "Rar!\x1A\x07"sv}, {}, "application/vnd.rar"},
    {{0,
      "\xFD"
      "7zXZ\x00"sv},
     {},
     "application/x-xz"},
    {{0,
      "\x00"
      "asm"sv},
     {},
     "application/wasm"},
};

// Kept in upper case because looks_like_html folds only the page's bytes; an entry in lower case
// would never match.
constexpr std::string_view kHtmlOpenings[] = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--",
};

struct ExtensionType {
    std::string_view extension;
    std::string_view mime;
};

// Extensions stand without the dot and are compared with letter case intact, so "JS" finds no
// entry.
constexpr ExtensionType kExtensionTypes[] = {
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

bool has_part(std::string_view bytes, const MagicPart& part) noexcept {
    // The offset test has to come first: substr throws when the offset lies beyond the end, and an
    // exception leaving a noexcept function ends the program.
    return part.offset <= bytes.size() && bytes.substr(part.offset).starts_with(part.bytes);
}

constexpr char ascii_upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool looks_like_html(std::string_view bytes) noexcept {
    const std::size_t start = bytes.find_first_not_of(" \t\n\f\r"sv);
    if (start == std::string_view::npos) return false;
    const std::string_view text = bytes.substr(start);
    for (std::string_view opening : kHtmlOpenings) {
        // One byte past the opening is needed for the check below, and the same test keeps
        // std::equal inside the text.
        if (text.size() <= opening.size()) continue;
        const bool same = std::equal(opening.begin(), opening.end(), text.begin(),
                                     [](char a, char b) { return a == ascii_upper(b); });
        const char next = text[opening.size()];
        // The next byte must end the tag name: "<b>" matches "<B", "<base>" does not, and "<body>"
        // is caught by its own entry.
        if (same && (next == ' ' || next == '>')) return true;
    }
    return false;
}

std::string_view sniff_mime_type(std::string_view bytes) noexcept {
    for (const Signature& sig : kSignatures) {
        if (has_part(bytes, sig.first) && (sig.second.bytes.empty() || has_part(bytes, sig.second)))
            return sig.mime;
    }
    if (looks_like_html(bytes)) return "text/html";
    return {};
}

struct BrotliDecoderDeleter {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::string asset_key_from_path(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 1);
    assign_asset_key(path, key);
    return key;
}

std::string utf8_replace_invalid(std::string_view bytes) { return net::utf8_lossy(bytes); }

// Feeds the decoder up to 4096 bytes at a time and empties a 4096-byte buffer after each call; a
// 10000-byte stream goes in as 4096, 4096 and 1808 bytes. An empty stream gives nothing, since the
// decoder asks for input that does not exist.
std::optional<std::string> decompress_asset_stream(std::string_view stream) {
    constexpr std::size_t kChunk = 4096;
    std::unique_ptr<BrotliDecoderState, BrotliDecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::string out;
    out.reserve(stream.size());
    const auto* input = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t consumed = 0;  // bytes handed to the decoder so far
    const std::uint8_t* next_in = input;
    std::size_t avail_in = 0;
    std::array<std::uint8_t, kChunk> buffer;
    for (;;) {
        // New input is handed over only when the last chunk is used up. While output is still
        // pending, next_in and avail_in carry the decoder's position into the next round.
        if (avail_in == 0 && consumed < stream.size()) {
            next_in = input + consumed;
            avail_in = std::min(kChunk, stream.size() - consumed);
            consumed += avail_in;
        }
        std::uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Output is collected before the result is examined, because the call that reports success
        // can also have written the last bytes.
        out.append(reinterpret_cast<const char*>(buffer.data()),
                   static_cast<std::size_t>(next_out - buffer.data()));
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean it is not what the packer wrote.
                if (avail_in != 0 || consumed != stream.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (consumed == stream.size()) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

std::optional<std::string> AssetProvider::get(std::string_view key) const {
    const AssetEntry* entry = asset_lookup(bundle_.assets, key);
    if (entry == nullptr) return std::nullopt;
    return decompress_asset_stream(entry->stream);
}

std::vector<PolicyHash> AssetProvider::hashes_for_page(std::string_view key) const {
    // A page without an entry of its own still gets the bundle-wide hashes. A hash that stands in
    // both lists is returned twice.
    std::vector<PolicyHash> hashes(bundle_.policy_hashes.begin(), bundle_.policy_hashes.end());
    if (const PageHashEntry* page = asset_lookup(bundle_.page_hashes, key)) {
        hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    }
    return hashes;
}

// The bytes win over the name, except for paths ending in .svg: an SVG that opens with "<!-- "
// would otherwise pass for HTML.
std::string_view asset_mime_type(std::string_view bytes, std::string_view path) noexcept {
    if (!path.ends_with(".svg")) {
        const std::string_view sniffed = sniff_mime_type(bytes);
        if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
    }
    const std::size_t dot = path.rfind('.');
    // A path without a dot is compared whole, so "livetv" matches no extension and ends as
    // text/html below.
    const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const ExtensionType& type : kExtensionTypes) {
        if (type.extension == extension) return type.mime;
    }
    return "text/html";
}

// Tries the path as given, then with .html, then with /index.html, and finally the root
// index.html. For "/livetv/" the keys are /livetv, /livetv.html, /livetv/index.html and
// /index.html, and the first one that decodes is served. An unknown path therefore gets the start
// page, and nothing comes back only when that fails too.
std::optional<AssetResponse> resolve_asset_request(const AssetBundle& bundle, std::string_view request_path) {
    // Path texts live in a stack arena: nothing is allocated on the heap before a hit.
    std::array<std::byte, 4096> arena;
    std::pmr::monotonic_buffer_resource memory(arena.data(), arena.size());

    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::pmr::string decoded(&memory);
    // Reserving up front matters in this arena, because a monotonic resource does not reuse the
    // memory a growing string gives up.
    decoded.reserve(request_path.size());
    net::percent_decode_into(request_path, decoded);
    std::pmr::string path(&memory);
    path.reserve(decoded.size() + 16);
    net::append_utf8_lossy(decoded, path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    const AssetProvider provider(bundle);
    std::pmr::string candidate(&memory);
    // The longest suffix adds 11 characters; the key below also needs room for its leading slash
    // and a temporary trailing one.
    candidate.reserve(path.size() + 16);
    std::pmr::string key(&memory);
    key.reserve(path.size() + 20);
    constexpr std::string_view kSuffixes[] = {"", ".html", "/index.html"};
    for (std::size_t step = 0; step < 4; ++step) {
        if (step < 3) {
            candidate.assign(path);
            candidate.append(kSuffixes[step]);
        } else {
            candidate.assign("index.html");
        }
        assign_asset_key(candidate, key);
        std::optional<std::string> bytes = provider.get(key);
        if (!bytes) continue;  // a miss, or a stream that does not decode

        AssetResponse response;
        response.key.assign(key);
        // Only HTML is repaired; other files go out byte for byte as they were stored.
        response.body = key.ends_with(".html") ? utf8_replace_invalid(*bytes) : std::move(*bytes);
        // Reads the body from the response, since *bytes may have been moved from by now. The path
        // passed on is the requested one, not the key that was hit.
        response.mime_type = asset_mime_type(response.body, path);
        return response;
    }
    return std::nullopt;
}

}  // namespace tolva::manifest
