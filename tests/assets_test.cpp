// The embedded asset table: SipHash, key normalisation, the perfect-hash
// layout, request serving with its fallbacks and content types, and the
// table compiled into this executable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asset_packer.hpp"
#include "manifest/assets.hpp"
#include "shell/siphash.hpp"
#include "build_paths.hpp"

// Handed to posix_spawnp so the tools started below get this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace tolva::manifest;
using tolva::shell::SipHash128;
using tolva::shell::siphash128;
using tolva::shell::siphash13_128;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------
// SipHash

// A second, deliberately plain SipHash-1-3 (128-bit output): the message is
// padded into a byte vector first, each step written out in full.
SipHash128 plain_siphash13_128(std::uint64_t k0, std::uint64_t k1, const std::string& msg) {
    // The counts used are 13, 16, 17, 21 and 32, so neither shift ever reaches 64, which would be
    // undefined.
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    // SipHash's fixed start constants, each mixed with one half of the key.
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    // Marks the 128-bit variant; the variant with a 64-bit result leaves this step out.
    v1 ^= 0xee;
    // One round over the four state words, captured by reference. The steps depend on each other's
    // results and must stay in this order. The message loop runs it once per word and each half of
    // the result takes three.
    auto sipround = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    // Zeros fill up to seven bytes past a multiple of eight, and the low byte of the length takes
    // the eighth place. The 11 bytes of "/index.html" get four zeros and then the byte 11, which
    // makes two words. An empty message still gives one word.
    std::vector<unsigned char> padded(msg.begin(), msg.end());
    while (padded.size() % 8 != 7) padded.push_back(0);
    padded.push_back(static_cast<unsigned char>(msg.size()));
    for (std::size_t w = 0; w < padded.size(); w += 8) {
        std::uint64_t m = 0;
        // Goes from the highest byte down, so the first byte ends up lowest: a little-endian word
        // on whatever host runs it.
        for (int b = 7; b >= 0; --b) m = (m << 8) | padded[w + b];
        v3 ^= m;
        sipround();
        v0 ^= m;
    }
    // The 128-bit variant uses 0xee here, where the 64-bit one uses 0xff.
    v2 ^= 0xee;
    sipround();
    sipround();
    sipround();
    SipHash128 out;
    out.h1 = v0 ^ v1 ^ v2 ^ v3;
    // The second half continues from the state left by the first, so h1 has to be taken before
    // this line.
    v1 ^= 0xdd;
    sipround();
    sipround();
    sipround();
    out.h2 = v0 ^ v1 ^ v2 ^ v3;
    return out;
}

// Reads eight bytes as a little-endian number, whatever the byte order of the host. The caller
// must provide all eight.
std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Ties the shared template to an independent library. libsodium is compared in the 2-4 form, and
// the test after this one covers the 1-3 form against the plain version above.
TEST(SipHash, TwoFourVariantMatchesLibsodium) {
    // The reference test setup: key bytes 00..0f, messages 00, 00 01, 00 01 02 …
    ASSERT_GE(sodium_init(), 0);
    unsigned char key[crypto_shorthash_siphashx24_KEYBYTES];
    for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> msg;
    // The byte is appended at the end of each pass, so pass number len hashes exactly len bytes, 0
    // up to len - 1. Lengths 0 to 63 meet each possible remainder by eight.
    for (int len = 0; len < 64; ++len) {
        unsigned char expected[crypto_shorthash_siphashx24_BYTES];
        crypto_shorthash_siphashx24(expected, msg.data(), msg.size(), key);
        const SipHash128 got = siphash128<2, 4>(le64(key), le64(key + 8), msg.data(), msg.size());
        // The library returns 16 bytes; the first eight are h1 and the last eight h2.
        EXPECT_EQ(got.h1, le64(expected)) << "length " << len;
        EXPECT_EQ(got.h2, le64(expected + 8)) << "length " << len;
        msg.push_back(static_cast<unsigned char>(len));
    }
}

TEST(SipHash, OneThreeMatchesPlainImplementation) {
    // A fixed seed makes the messages and keys the same in each run, so a reported length can be
    // reproduced.
    std::mt19937_64 rng(7);
    for (int len = 0; len < 80; ++len) {
        std::string msg;
        // The cast keeps the low eight bits, so NUL bytes and bytes above 0x7F occur as well.
        for (int i = 0; i < len; ++i) msg.push_back(static_cast<char>(rng()));
        const std::uint64_t k1 = rng();
        EXPECT_EQ(siphash13_128(0, k1, msg), plain_siphash13_128(0, k1, msg)) << "length " << len;
    }
    EXPECT_EQ(siphash13_128(0, 42, "/index.html"), plain_siphash13_128(0, 42, "/index.html"));
}

// ---------------------------------------------------------------------------
// Keys and text

TEST(AssetKey, NormalisesSeparatorsAndDots) {
    // Backslashes count as separators, empty and "." parts drop out, and the key starts with one
    // slash and has no trailing one except for the root. ".." is kept as an ordinary part, so
    // "tv/../livetv" does not turn into "/livetv".
    const std::pair<std::string, std::string> cases[] = {
        {"livetv/index.html", "/livetv/index.html"},
        {"/livetv/index.html", "/livetv/index.html"},
        {"livetv\\index.html", "/livetv/index.html"},
        {"\\livetv\\\\index.html", "/livetv/index.html"},
        {"//livetv//./index.html", "/livetv/index.html"},
        {"livetv/", "/livetv"},
        {"", "/"},
        {"/", "/"},
        {".", "/"},
        {"tv/../livetv", "/tv/../livetv"},
        {"..", "/.."},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(asset_key_from_path(path), key) << path;
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A cut-off sequence that began correctly counts once: E2 82 gives one replacement. Bytes that
    // can never go together count one by one: A0 is not allowed after ED, so ED A0 80 gives three.
    // Some literals are split in two because a hex escape would otherwise swallow the letter after
    // it, as in "\xFFb".
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xE2\x82", fffd},  // truncated sequence: one replacement
        {"\xE2\x82"
         "A",
         fffd + "A"},
        {"\xC0\x80", fffd + fffd},                        // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_replace_invalid(in), out);
}

TEST(MimeType, SignaturesThenExtensions) {
    struct Case {
        std::string bytes;
        std::string path;
        std::string_view mime;
    };
    // A known signature beats the extension, except for .svg. Without one the extension decides,
    // with case mattering, and an unknown extension falls back to text/html. Literals with the s
    // suffix contain NUL bytes; without it the string would end at the first of them.
    const Case cases[] = {
        {"<!DOCTYPE html><html></html>", "livetv", "text/html"},
        {" \r\n\t<!doctype HTML>", "x.js", "text/html"},
        {"<p>hello", "a.md", "text/html"},
        {"<a href=x>", "a.css", "text/html"},
        {"<!-- note", "a.css", "text/html"},
        {"<pre>code", "a.css", "text/css"},    // "<P" must be followed by a space or ">"
        {"<html", "a.js", "text/javascript"},  // nothing after the opening
        {"\x89PNG\r\n\x1A\n rest"s, "a.bin", "image/png"},
        {"\x89PNG\r\n\x1A\n rest"s, "a.svg", "image/svg+xml"},  // no sniffing for .svg
        {"\xFF\xD8\xFF\xE0", "a", "image/jpeg"},
        {"GIF89a...", "a", "image/gif"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "a", "image/webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, "a", "audio/x-wav"},
        {"\0\0\1\0\1\0"s, "a", "image/vnd.microsoft.icon"},
        {"ID3\x04", "a", "audio/mpeg"},
        {"\0\0\0\x18"
         "ftypisom"s,
         "a", "video/mp4"},
        {"wOF2\0\1\0\0"s, "a", "application/font-woff"},
        {"wOFF\0\1\0\0"s, "a", "application/font-woff"},
        {"%PDF-1.7", "a", "application/pdf"},
        {"PK\x03\x04", "a", "application/zip"},
        {"{\"name\":1}", "manifest.webmanifest", "text/html"},
        {"# Sounds", "sounds/README.md", "text/html"},
        {"x", "notes.txt", "text/plain"},
        {"x", "a.json", "application/json"},
        {"x", "a.jsonld", "application/ld+json"},
        {"x", "a.mjs", "text/javascript"},
        {"x", "a.styl", "text/css"},
        {"x", "favicon.ico", "image/vnd.microsoft.icon"},
        {"x", "bin", "application/octet-stream"},  // no ".": the whole path is the extension
        {"x", "a.CSS", "text/html"},
        {"", "empty", "text/html"},
    };
    for (const Case& c : cases) EXPECT_EQ(asset_mime_type(c.bytes, c.path), c.mime) << c.path;
}

// ---------------------------------------------------------------------------
// Perfect-hash layout

TEST(PerfectHashLayout, EveryKeyLandsOnItsOwnIndex) {
    // With 352 keys the expected number of displacement pairs is (352 + 4) / 5 = 71, one for each
    // started group of five.
    std::vector<std::string> keys;
    for (int i = 0; i < 352; ++i) keys.push_back("/_astro/chunk-" + std::to_string(i * 7919) + ".js");
    auto layout = find_perfect_hash_layout(keys);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->displacements.size(), 71u);
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint32_t index =
            perfect_hash_index(layout->hash_key, layout->displacements, keys.size(), keys[i]);
        // The layout's own record and the lookup function must agree, since the packer places
        // entries by the one and requests find them by the other.
        EXPECT_EQ(index, layout->index_of_key[i]);
        seen.insert(index);
    }
    // The set drops repeats, so equal sizes prove that no two keys share an index.
    EXPECT_EQ(seen.size(), keys.size());
}

TEST(PerfectHashLayout, PairCountAndDegenerateInputs) {
    // Sizes around the group boundary: 1, 4 and 5 keys need one pair, 6 keys need (6 + 4) / 5 = 2
    // and 11 keys need 3.
    for (std::size_t n : {1u, 4u, 5u, 6u, 11u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i) keys.push_back("/k" + std::to_string(i));
        auto layout = find_perfect_hash_layout(keys);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->displacements.size(), (n + 4) / 5) << n;
    }
    // No keys is a valid input and gives a layout without pairs.
    auto empty = find_perfect_hash_layout({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->displacements.empty());
    // Equal keys hash alike under whatever hash key is tried, so no layout can separate them and
    // the search has to report an error.
    const std::vector<std::string> dup{"/a", "/b", "/a"};
    EXPECT_FALSE(find_perfect_hash_layout(dup));
}

// ---------------------------------------------------------------------------
// A small web build packed at test time

void write_file(const fs::path& file, std::string_view bytes) {
    // Parents are created first because an ofstream does not make folders.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string, just
// like an empty file.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program from an argument vector with its output discarded; true on exit status 0.
bool run_tool(std::vector<std::string> args) {
    // The pointers refer to the strings in args, which is taken by value, so they are writable and
    // live until the function returns. The list must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Closes descriptors 3 and up in the child, so the tool inherits nothing the test has open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    // posix_spawnp returns its error number directly and does not use errno. It looks the program
    // up in PATH.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, in which case it is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as a failure, because WEXITSTATUS has meaning only after a
    // normal exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a small web build, packs it once and shares the result among the tests of the suite. A
// test that needs damaged data must work on a copy of the packed assets, or the tests after it
// would see the change.
class PackedFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string templ = (fs::temp_directory_path() / "tolva-assets-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        root_ = new fs::path(templ);
        const fs::path& r = *root_;
        // The braces in the title are plain text and are not filled in; each page is made by
        // joining strings.
        const std::string page = "<!DOCTYPE html><html><head><title>{}</title></head><body><p>";
        write_file(r / "index.html", page + "start</p></body></html>\n");
        write_file(r / "livetv/index.html", page + "live</p></body></html>\n");
        write_file(r / "tv/plans/index.html", page + "plans</p></body></html>\n");
        write_file(r / "movies/detail/index.html", page + "detail</p></body></html>\n");
        // The page holds one byte that is never valid UTF-8, for the test of replacement in pages.
        write_file(r / "broken/index.html", "<!DOCTYPE html><p>bad \xFF byte</p>");
        write_file(r / "_astro/app.Ab12Cd34.js", "export const app = 1;\n");
        write_file(r / "_astro/empty.js", "");
        // These two names differ first at "B" against "_", which the test of the hash order relies
        // on.
        write_file(r / "_astro/dist-js.Bk6YoFxq.js", "export const b = 1;\n");
        write_file(r / "_astro/dist-js._ZDyU7Y7.js", "export const z = 1;\n");
        // Three scripts with the same bytes, so that shared streams and repeated hashes can be
        // checked.
        for (const char* name : {"favorites", "recently-added", "watchlist"}) {
            write_file(r / "_astro" / (std::string(name) + ".list.DaWIHOSG.js"),
                       "export function list() { return []; }\n");
        }
        write_file(r / "_astro/global.C_Wel5_5.css", "body { margin: 0 }\n");
        write_file(r / "_astro/geist.BgDaEnEv.woff2", "wOF2\0\1\0\0\0\0\0\x40"s);
        write_file(r / "_astro/serif.BVbkICAY.woff", "wOFF\0\1\0\0\0\0\0\x40"s);
        write_file(r / "_astro/raw.bin", "\xFF\xFE\x00\x01"s);
        write_file(r / "favicon.ico", "\0\0\1\0\1\0\x10\x10"s);
        write_file(r / "manifest.webmanifest", "{\"name\":\"Tolva IPTV\",\"display\":\"standalone\"}\n");
        write_file(r / "sounds/README.md", "# Interface sounds\n\nShort cues.\n");
        // "%of" is not a valid escape, so this name shows whether decoding leaves a lone "%"
        // alone.
        write_file(r / "odds/50%off.txt", "half\n");
        fs::create_directories(r / "brand");
        // The image and the sound are made by ffmpeg, which must be in PATH for this suite to run.
        // A failed assertion here leaves packed_ null.
        ASSERT_TRUE(run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16",
                              "-frames:v", "1", (r / "brand/logo.png").string()}))
            << "ffmpeg could not make the PNG";
        ASSERT_TRUE(run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=0.1", (r / "sounds/ui-nav.wav").string()}))
            << "ffmpeg could not make the WAV";

        auto packed = pack_asset_folder(r);
        ASSERT_TRUE(packed) << packed.error();
        // Set only after packing succeeded, so a non-null pointer means the whole fixture is
        // ready.
        packed_ = new PackedAssets(std::move(*packed));
    }

    static void TearDownTestSuite() {
        delete packed_;
        packed_ = nullptr;
        // Setup may have stopped before the folder was made. Errors while deleting it are ignored
        // so that they cannot affect the test results.
        if (root_ != nullptr) {
            std::error_code ignored;
            fs::remove_all(*root_, ignored);
        }
        delete root_;
        root_ = nullptr;
    }

    // Stops each test early when the suite setup failed, before a null pointer is used.
    void SetUp() override { ASSERT_NE(packed_, nullptr); }

    // Lists the files as asset keys: the path below the root, with forward slashes and a leading
    // "/". Directory order is unspecified, so callers that need an order must sort.
    static std::vector<std::string> fixture_paths() {
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(*root_)) {
            if (e.is_regular_file())
                paths.push_back("/" + e.path().lexically_relative(*root_).generic_string());
        }
        return paths;
    }

    // A linear search that returns a reference into the shared packed assets. An unknown path
    // throws, which fails the calling test.
    static const PackedEntry& entry(std::string_view path) {
        for (const PackedEntry& e : packed_->entries) {
            if (e.path == path) return e;
        }
        throw std::runtime_error("no entry " + std::string(path));
    }

    static fs::path* root_;
    static PackedAssets* packed_;
};

fs::path* PackedFixture::root_ = nullptr;
PackedAssets* PackedFixture::packed_ = nullptr;

TEST_F(PackedFixture, EveryFileIsFoundAndDecodesToItsBytes) {
    const PackedAssetBundle view(*packed_);
    const AssetProvider provider(view.bundle());
    const auto paths = fixture_paths();
    // Equal counts plus a successful lookup for each file mean that the table has neither gaps nor
    // extras.
    EXPECT_EQ(view.bundle().assets.entries.size(), paths.size());
    EXPECT_EQ(view.bundle().assets.displacements.size(), (paths.size() + 4) / 5);
    for (const std::string& path : paths) {
        const AssetEntry* e = asset_lookup(view.bundle().assets, path);
        ASSERT_NE(e, nullptr) << path;
        EXPECT_EQ(e->path, path);
        const auto bytes = provider.get(path);
        ASSERT_TRUE(bytes) << path;
        // The leading slash is dropped first: joining an absolute path to root_ would discard
        // root_ altogether.
        EXPECT_EQ(*bytes, read_file(*root_ / path.substr(1))) << path;
    }
    // iterate() is the table itself, in table order.
    EXPECT_EQ(provider.iterate().data(), view.bundle().assets.entries.data());
    EXPECT_EQ(provider.iterate().size(), paths.size());
}

TEST_F(PackedFixture, GetReturnsAFreshBufferEachTime) {
    const PackedAssetBundle view(*packed_);
    const AssetProvider provider(view.bundle());
    auto a = provider.get("/index.html");
    auto b = provider.get("/index.html");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Equal contents at different addresses show that a caller may change its buffer without
    // affecting the next one.
    EXPECT_NE(a->data(), b->data());
    EXPECT_FALSE(provider.get("/Index.html"));
    EXPECT_FALSE(provider.get("index.html"));  // keys start with "/"
}

TEST_F(PackedFixture, RequestsFollowTheFallbackOrder) {
    const PackedAssetBundle view(*packed_);
    struct Case {
        std::string request;
        std::string key;
        std::string_view mime;
    };
    // A request is turned into a key and may also match with ".html" or "/index.html" added:
    // "/index" finds the first and "/livetv" the second. If nothing matches, the start page
    // answers, so a wrong address still succeeds. The content type belongs to the file actually
    // served.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/livetv", "/livetv/index.html", "text/html"},
        {"/livetv/", "/livetv/index.html", "text/html"},
        {"/livetv/index.html", "/livetv/index.html", "text/html"},
        {"/tv/plans/", "/tv/plans/index.html", "text/html"},
        {"/movies/detail/", "/movies/detail/index.html", "text/html"},
        // Case matters: the start page answers.
        {"/LiveTV/", "/index.html", "text/html"},
        {"/livetv/INDEX.html", "/index.html", "text/html"},
        // "%2F" is decoded before the lookup.
        {"/livetv%2Findex.html", "/livetv/index.html", "text/html"},
        {"/movies%2fdetail/", "/movies/detail/index.html", "text/html"},
        // A "%" without two hex digits stays; "%25" is a "%".
        {"/odds/50%off.txt", "/odds/50%off.txt", "text/plain"},
        {"/odds/50%25off.txt", "/odds/50%off.txt", "text/plain"},
        {"/livetv%FF/", "/index.html", "text/html"},
        // ".." is not resolved: it stays in the key and matches nothing.
        {"/tv/../livetv/", "/index.html", "text/html"},
        {"/tv\\plans\\", "/tv/plans/index.html", "text/html"},
        // A missing script gets the start page, typed by its bytes.
        {"/_astro/missing.Zz99Yy88.js", "/index.html", "text/html"},
        {"/_astro/app.Ab12Cd34.js", "/_astro/app.Ab12Cd34.js", "text/javascript"},
        {"/_astro/global.C_Wel5_5.css", "/_astro/global.C_Wel5_5.css", "text/css"},
        {"/brand/logo.png", "/brand/logo.png", "image/png"},
        {"/sounds/ui-nav.wav", "/sounds/ui-nav.wav", "audio/x-wav"},
        {"/_astro/geist.BgDaEnEv.woff2", "/_astro/geist.BgDaEnEv.woff2", "application/font-woff"},
        {"/_astro/serif.BVbkICAY.woff", "/_astro/serif.BVbkICAY.woff", "application/font-woff"},
        {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
        {"/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
        {"/sounds/README.md", "/sounds/README.md", "text/html"},
        {"/_astro/raw.bin", "/_astro/raw.bin", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        const auto response = resolve_asset_request(view.bundle(), c.request);
        ASSERT_TRUE(response) << c.request;
        EXPECT_EQ(response->key, c.key) << c.request;
        EXPECT_EQ(response->mime_type, c.mime) << c.request;
    }
}

TEST_F(PackedFixture, PagesGetUtf8ReplacementOtherFilesStayExact) {
    const PackedAssetBundle view(*packed_);
    const auto page = resolve_asset_request(view.bundle(), "/broken/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->key, "/broken/index.html");
    // The single byte FF becomes the three bytes EF BF BD, so the page grows by two bytes.
    EXPECT_EQ(page->body, "<!DOCTYPE html><p>bad \xEF\xBF\xBD byte</p>");
    EXPECT_EQ(page->mime_type, "text/html");
    const auto raw = resolve_asset_request(view.bundle(), "/_astro/raw.bin");
    ASSERT_TRUE(raw);
    // The same kind of byte passes unchanged in a file that is not a page.
    EXPECT_EQ(raw->body, "\xFF\xFE\x00\x01"s);
}

TEST_F(PackedFixture, CorruptStreamIsAMissAndTheFallbacksGoOn) {
    // A copy of the intact stream, indexed through the entry because entries and streams are
    // numbered separately.
    const std::string good = packed_->streams[entry("/livetv/index.html").stream];
    const std::string corruptions[] = {
        good.substr(0, good.size() / 2),  // truncated
        "",                               // nothing
        good + "x",                       // stray bytes after the end
        std::string(good.size(), '\xFF'),
    };
    // Each damaged stream must be rejected on its own, then by the provider, and then be skipped
    // by the request, which goes on to the start page.
    for (const std::string& bad : corruptions) {
        EXPECT_FALSE(decompress_asset_stream(bad)) << bad.size();
        // The damage is done to a copy, so the other tests keep the intact assets.
        PackedAssets copy = *packed_;
        copy.streams[entry("/livetv/index.html").stream] = bad;
        const PackedAssetBundle view(copy);
        EXPECT_FALSE(AssetProvider(view.bundle()).get("/livetv/index.html"));
        const auto response = resolve_asset_request(view.bundle(), "/livetv/");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->key, "/index.html");
        EXPECT_EQ(response->body, read_file(*root_ / "index.html"));

        // Without a usable start page the request fails.
        copy.streams[entry("/index.html").stream] = bad;
        // This view is built after both streams were replaced, so the page and its last fallback
        // are unusable together.
        const PackedAssetBundle broken(copy);
        EXPECT_FALSE(resolve_asset_request(broken.bundle(), "/livetv/"));
    }
    // The control case: the untouched stream still decodes, so the rejections above come from the
    // damage.
    EXPECT_TRUE(decompress_asset_stream(good));
}

TEST_F(PackedFixture, EqualFilesShareAStreamAndHaveEqualHashes) {
    const auto& a = entry("/_astro/favorites.list.DaWIHOSG.js");
    const auto& b = entry("/_astro/recently-added.list.DaWIHOSG.js");
    const auto& c = entry("/_astro/watchlist.list.DaWIHOSG.js");
    EXPECT_EQ(a.stream, b.stream);
    EXPECT_EQ(b.stream, c.stream);
    // The three equal lists need one stream, so there are at least two fewer streams than entries.
    EXPECT_LT(packed_->streams.size(), packed_->entries.size());

    // One hash per script, in the order of the paths with letters folded to upper case.
    std::vector<std::string> scripts;
    for (const std::string& p : fixture_paths()) {
        if (p.ends_with(".js")) scripts.push_back(p);
    }
    auto upper = [](std::string s) {
        // toupper is undefined for negative values, so each char goes through unsigned char first.
        for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    };
    // The folding is used for comparison only; the paths keep their own spelling for reading the
    // files afterwards.
    std::sort(scripts.begin(), scripts.end(),
              [&](const auto& x, const auto& y) { return upper(x) < upper(y); });
    ASSERT_EQ(packed_->script_hashes.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        EXPECT_EQ(packed_->script_hashes[i], script_policy_hash(read_file(*root_ / scripts[i].substr(1))))
            << scripts[i];
        // The quoted text has 8 characters for the opening quote and "sha256-", 44 for the base64
        // form of 32 bytes and 1 for the closing quote, 53 together.
        EXPECT_EQ(packed_->script_hashes[i].size(), 53u);
    }
    // Gives the index of a path in the sorted list. A path that is not in the list would give its
    // size, one past the last hash, so pass only names from the fixture.
    const auto pos = [&](std::string_view p) {
        return std::find(scripts.begin(), scripts.end(), p) - scripts.begin();
    };
    // In upper case "B" is 0x42 and "_" is 0x5F, so the first name sorts earlier. Folding to lower
    // case would compare 0x62 with 0x5F and reverse the two.
    EXPECT_LT(pos("/_astro/dist-js.Bk6YoFxq.js"), pos("/_astro/dist-js._ZDyU7Y7.js"));
    const auto first_list = pos("/_astro/favorites.list.DaWIHOSG.js");
    // Scripts with equal bytes share a stream, yet each keeps its own place in the hash list.
    EXPECT_EQ(packed_->script_hashes[first_list],
              packed_->script_hashes[pos("/_astro/watchlist.list.DaWIHOSG.js")]);
    EXPECT_EQ(packed_->script_hashes[first_list],
              packed_->script_hashes[pos("/_astro/recently-added.list.DaWIHOSG.js")]);
    // SHA-256 of no bytes.
    EXPECT_EQ(packed_->script_hashes[pos("/_astro/empty.js")],
              "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST_F(PackedFixture, EveryPageGetsTheSameHashesAndThePageMapIsEmpty) {
    const PackedAssetBundle view(*packed_);
    const AssetProvider provider(view.bundle());
    const auto& list = view.bundle().policy_hashes;
    // The last name is not in the table at all: the answer does not depend on the page.
    for (std::string_view page : {"/index.html", "/livetv/index.html", "/not-a-page"}) {
        const auto hashes = provider.hashes_for_page(page);
        ASSERT_EQ(hashes.size(), list.size());
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            EXPECT_EQ(hashes[i].text, list[i].text);
            EXPECT_EQ(hashes[i].kind, PolicyHashKind::script);
        }
    }
    EXPECT_EQ(view.bundle().page_hashes.hash_key, view.bundle().assets.hash_key);
    EXPECT_EQ(asset_lookup(view.bundle().page_hashes, "/index.html"), nullptr);

    // A map without displacement pairs answers before hashing: even with an
    // entry present (and so a remainder by zero pairs if it did hash), nothing is found.
    const PageHashEntry stray[] = {{"/index.html", {}}};
    // The middle member, the displacement pairs, is empty while one entry is present.
    const PageHashMap no_pairs{view.bundle().assets.hash_key, {}, stray};
    EXPECT_EQ(asset_lookup(no_pairs, "/index.html"), nullptr);
}

TEST_F(PackedFixture, ForeignKeysLandOnAnEntryAndAreRejected) {
    const PackedAssetBundle view(*packed_);
    const AssetTable& table = view.bundle().assets;
    // Search keys of the same length as an entry's path that land on that very
    // entry: only the byte comparison can turn them away.
    int same_length_rejections = 0;
    // Stops after three hits, or after 20000 tries if keys of a matching length land too rarely.
    for (int i = 0; i < 20000 && same_length_rejections < 3; ++i) {
        // The number at the end keeps each key different from the real path. For i = 10 the key
        // ends in ".htmk10" and has 20 characters, as many as "/tv/plans/index.html".
        std::string key =
            "/livetv/index.htm" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
        const std::uint32_t index =
            perfect_hash_index(table.hash_key, table.displacements, table.entries.size(), key);
        // A foreign key still gets an index inside the table, so the hash alone never says that a
        // key is absent.
        ASSERT_LT(index, table.entries.size());
        if (table.entries[index].path.size() == key.size()) {
            EXPECT_EQ(asset_lookup(table, key), nullptr) << key;
            ++same_length_rejections;
        }
    }
    // Without this check the test could pass without having tried a single key of equal length.
    EXPECT_GT(same_length_rejections, 0);
    EXPECT_EQ(asset_lookup(table, "/_astro/missing.Zz99Yy88.js"), nullptr);
}

TEST(PackAssets, RejectsUnservableNamesAndMissingFolders) {
    std::string templ = (fs::temp_directory_path() / "tolva-assets-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path root(templ);
    write_file(root / "index.html", "<p>x</p>");
    // On this platform a backslash is an ordinary character in a file name, but key normalisation
    // turns it into a slash, so no request could reach this file.
    write_file(root / "a\\b.js", "1");
    const auto packed = pack_asset_folder(root);
    ASSERT_FALSE(packed);
    // The error must name the offending file so that the person running the build can find it.
    EXPECT_NE(packed.error().find("a\\b.js"), std::string::npos) << packed.error();
    fs::remove_all(root);
    // The folder is gone by now, which has to be an error and not an empty bundle.
    EXPECT_FALSE(pack_asset_folder(root));
}

// ---------------------------------------------------------------------------
// The table compiled into this executable

TEST(EmbeddedBundle, ServesTheRoutesOfTheWebBuild) {
    const AssetBundle& bundle = embedded_asset_bundle();
    // The trailing slash makes no difference to the page that answers.
    for (std::string_view request : {"/livetv", "/livetv/"}) {
        const auto response = resolve_asset_request(bundle, request);
        ASSERT_TRUE(response) << request;
        EXPECT_EQ(response->key, "/livetv/index.html");
        EXPECT_EQ(response->mime_type, "text/html");
    }
    const auto start = resolve_asset_request(bundle, "/");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->key, "/index.html");
    EXPECT_EQ(start->mime_type, "text/html");
}

TEST(EmbeddedBundle, MatchesTheWebBuildOutput) {
    // The folder comes from the build configuration and must still hold the output that was packed
    // into this executable. A later web build without a rebuild of the tests makes the comparison
    // fail.
    const fs::path out = TOLVA_WEB_OUT_DIR;
    const AssetBundle& bundle = embedded_asset_bundle();
    const AssetProvider provider(bundle);
    std::size_t files = 0, scripts = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string path = "/" + e.path().lexically_relative(out).generic_string();
        if (path.ends_with(".js")) ++scripts;
        const auto bytes = provider.get(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(*bytes, read_file(e.path())) << path;
    }
    // Each file was found above, so equal counts rule out entries without a file.
    EXPECT_EQ(bundle.assets.entries.size(), files);
    EXPECT_EQ(bundle.assets.displacements.size(), (files + 4) / 5);
    // One hash per script file, including scripts whose contents are equal.
    EXPECT_EQ(bundle.policy_hashes.size(), scripts);
    EXPECT_TRUE(bundle.page_hashes.entries.empty());
    // Without pairs, a lookup in the page map ends before it hashes anything.
    EXPECT_TRUE(bundle.page_hashes.displacements.empty());
}

}  // namespace
