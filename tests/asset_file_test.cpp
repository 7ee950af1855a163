/*
 * Checks how open_asset_file turns an encoded path and an optional byte range into an open file
 * with status, offset and length, or into an error. Each test gets its own temporary tree with a
 * home folder inside the scope and an "outside" folder beside it. The tests compare the answers
 * for plain files, symlinks and refused paths, including the exact error text and the flag that
 * tells a scope refusal from other failures.
 */
#include "host/plugins/common/asset_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace tolva::host::plugins;
namespace fs = std::filesystem;

namespace {

class AssetFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/tolva-asset-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        vars.home = root / "home";
        vars.download = vars.home / "Downloads";
        vars.video = vars.home / "Videos";
        vars.app_data = vars.home / ".local/share/com.tolvaiptv.app";
        vars.app_local_data = vars.app_data;
        // "outside" lies next to home, not below it, so nothing in the scope variables covers it.
        // Creating the deeper folders also creates home.
        for (const auto& d : {vars.download, vars.video, vars.app_data, root / "outside"}) fs::create_directories(d);
        // The sizes matter to the range cases: 1000 bytes, 10 bytes whose value equals their
        // offset, and none.
        write(vars.download / "film.mkv", std::string(1000, 'x'));
        write(vars.download / "a b%.mp4", "0123456789");
        write(vars.download / "empty.webm", "");
        write(root / "outside/secret.mkv", "secret");
    }
    void TearDown() override { fs::remove_all(root); }

    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the next line runs.
    static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

    // The route's encoded form of a path, as the page's encodeURIComponent writes it.
    static std::string encode(const std::string& path) {
        // Each other byte becomes "%" and two hex digits, high half first: "/a b%" gives
        // "%2Fa%20b%25". Slashes are encoded as well, so the whole path is one piece. The loop
        // variable is unsigned so the shift cannot produce a negative index.
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : path) {
            if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    // Encodes a plain path and opens it. Cases that need text encoded by hand call open_asset_file
    // directly, since this would encode it a second time.
    auto open(const fs::path& p, std::optional<std::string_view> range = std::nullopt) {
        return open_asset_file(vars, encode(p.string()), range);
    }

    fs::path root;
    tolva::manifest::ScopeVariables vars;
};

std::string read_span(const AssetAnswer& a) {
    std::string out(a.length, '\0');
    // Reads at the answer's own start offset, so the result does not depend on where the
    // descriptor stands. A short read fails the check.
    EXPECT_EQ(::pread(a.file.get(), out.data(), out.size(), static_cast<off_t>(a.start)), static_cast<ssize_t>(a.length));
    return out;
}

TEST_F(AssetFile, ServesFilesInsideTheScopeWholeOrByRange) {
    struct Case {
        fs::path path;
        std::optional<std::string_view> range;
        int status;
        std::uint64_t start, length;
        std::string content_range, type;
    };
    // Valid offsets in the 1000-byte file are 0 to 999. "-5" means the last five bytes, so it
    // starts at 1000 - 5 = 995; "900-5000" is cut at 999 and yields 100 bytes. A start of 1000
    // lies past the end and gets 416, as does a request for two ranges.
    const Case cases[] = {
        {vars.download / "film.mkv", std::nullopt, 200, 0, 1000, "", "video/x-matroska"},
        {vars.download / "film.mkv", "bytes=10-19", 206, 10, 10, "bytes 10-19/1000", "video/x-matroska"},
        {vars.download / "film.mkv", "bytes=990-", 206, 990, 10, "bytes 990-999/1000", "video/x-matroska"},
        {vars.download / "film.mkv", "bytes=-5", 206, 995, 5, "bytes 995-999/1000", "video/x-matroska"},
        {vars.download / "film.mkv", "bytes=900-5000", 206, 900, 100, "bytes 900-999/1000", "video/x-matroska"},
        {vars.download / "film.mkv", "bytes=1000-", 416, 0, 0, "bytes */1000", "video/x-matroska"},
        {vars.download / "film.mkv", "bytes=0-1,5-6", 416, 0, 0, "bytes */1000", "video/x-matroska"},
        // Reserved characters of the name survive the encoding.
        {vars.download / "a b%.mp4", "bytes=2-3", 206, 2, 2, "bytes 2-3/10", "video/mp4"},
        // An empty file is answered whole, whatever the range.
        {vars.download / "empty.webm", "bytes=0-", 200, 0, 0, "", "video/webm"},
        // "." and ".." are resolved before the scope is asked.
        {vars.video / ".." / "Downloads" / "film.mkv", std::nullopt, 200, 0, 1000, "", "video/x-matroska"},
    };
    for (const auto& c : cases) {
        auto a = open(c.path, c.range);
        ASSERT_TRUE(a) << c.path << " " << a.error().text;
        EXPECT_EQ(a->status, c.status) << c.path;
        EXPECT_EQ(a->start, c.start) << c.path;
        EXPECT_EQ(a->length, c.length) << c.path;
        EXPECT_EQ(a->content_range, c.content_range) << c.path;
        EXPECT_EQ(a->media_type, c.type) << c.path;
        // A 416 carries no open file, while the empty file answered with 200 does.
        EXPECT_EQ(static_cast<bool>(a->file), c.status != 416) << c.path;
    }
    auto a = open(vars.download / "a b%.mp4", "bytes=2-5");
    ASSERT_TRUE(a);
    // Both ends of a range count: bytes 2 to 5 of "0123456789" are four bytes.
    EXPECT_EQ(read_span(*a), "2345");
}

TEST_F(AssetFile, ASymlinkIsJudgedByWhereItLeads) {
    // Two links stand inside the scope and lead out of it, one to a file and one through a folder.
    // The third goes from one scoped folder to another and must work.
    fs::create_symlink(root / "outside/secret.mkv", vars.download / "escape.mkv");
    fs::create_symlink(root / "outside", vars.video / "outside-folder");
    fs::create_symlink(vars.download / "film.mkv", vars.video / "inside.mkv");
    const std::string refused = "asset protocol not configured to allow the path: ";
    for (const fs::path& p : {vars.download / "escape.mkv", vars.video / "outside-folder" / "secret.mkv"}) {
        auto a = open(p);
        ASSERT_FALSE(a) << p;
        EXPECT_TRUE(a.error().scope);
        // The message names the path that was asked for, not the target of the link.
        EXPECT_EQ(a.error().text, refused + p.string());
    }
    auto inside = open(vars.video / "inside.mkv");
    ASSERT_TRUE(inside) << inside.error().text;
    EXPECT_EQ(inside->length, 1000u);
}

TEST_F(AssetFile, RefusesPathsOutsideTheScopeAndAnythingButARegularFile) {
    // A FIFO with no writer, so an implementation that opens it for a blocking read would hang
    // this test.
    ASSERT_EQ(::mkfifo((vars.download / "pipe.mkv").c_str(), 0600), 0);
    fs::create_directories(vars.download / "folder");
    const std::string refused = "asset protocol not configured to allow the path: ";
    struct Case {
        std::string encoded;
        bool scope;
        std::string text;
    };
    // The flag is true when the scope refuses the path and false when the path is inside but
    // cannot be served. From Downloads, "../../outside" climbs to the temporary root and then out
    // of home, and the message keeps the dots as written. The "%00" case needs the full decoded
    // string: cut at the NUL, it would name the existing film.
    const Case cases[] = {
        {encode((root / "outside/secret.mkv").string()), true, refused + (root / "outside/secret.mkv").string()},
        {encode((vars.download / "../../outside/secret.mkv").string()), true,
         refused + (vars.download / "../../outside/secret.mkv").string()},
        {"Downloads%2Ffilm.mkv", true, refused + "Downloads/film.mkv"},
        {"", true, refused},
        {encode((vars.download / "film.mkv").string()) + "%00.txt", true,
         refused + (vars.download / "film.mkv").string() + std::string(1, '\0') + ".txt"},
        // A root itself is not inside "$HOME/**".
        {encode(vars.home.string()), true, refused + vars.home.string()},
        // A FIFO would block the reader; a folder has no bytes to serve.
        {encode((vars.download / "pipe.mkv").string()), false,
         "asset is not a regular file: " + (vars.download / "pipe.mkv").string()},
        {encode((vars.download / "folder").string()), false,
         "asset is not a regular file: " + (vars.download / "folder").string()},
        {encode((vars.download / "missing.mkv").string()), false,
         "asset " + (vars.download / "missing.mkv").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        auto a = open_asset_file(vars, c.encoded, std::nullopt);
        ASSERT_FALSE(a) << c.encoded;
        EXPECT_EQ(a.error().scope, c.scope) << c.encoded;
        EXPECT_EQ(a.error().text, c.text) << c.encoded;
    }
}

}  // namespace
