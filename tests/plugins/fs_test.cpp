// The file-system plugin inside its scope, on real folders.
#include "bridge_client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace plugins_test;

TEST(FsPlugin, PathsOutsideTheScopeAreRefusedBeforeTheDiskIsTouched) {
    TempDir tmp;
    UserFolders user(tmp.path);
    fs::create_directories(user.home / ".secret");
    Bridge b(user);
    const std::string home = user.home.string();
    struct Case {
        std::string cmd;
        std::string path;
        json extra;
    };
    const std::vector<Case> cases = {
        {"plugin:fs|read_text_file", home + "/../../etc/passwd", {}},
        {"plugin:fs|read_file", "/etc/passwd", {}},
        {"plugin:fs|read_text_file", home + "/.secret/key", {}},
        {"plugin:fs|write_text_file", home + "/.secret/new.txt", {{"contents", "x"}}},
        {"plugin:fs|write_file", tmp.path.string() + "/outside.bin", {{"data", b64("x")}}},
        {"plugin:fs|mkdir", tmp.path.string() + "/outside-dir", {}},
        {"plugin:fs|create", home + "/.secret/handle", {}},
        {"plugin:fs|remove", home + "/.secret", {}},
        {"plugin:fs|exists", "relative/path.txt", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.path);
        json args = c.extra.is_object() ? c.extra : json::object();
        args["path"] = c.path;
        EXPECT_EQ(b.err(c.cmd, args), "forbidden path: " + c.path);
    }
    EXPECT_FALSE(fs::exists(user.home / ".secret" / "new.txt"));
    EXPECT_FALSE(fs::exists(tmp.path / "outside.bin"));
    EXPECT_FALSE(fs::exists(tmp.path / "outside-dir"));
    EXPECT_FALSE(fs::exists(user.home / ".secret" / "handle"));
    EXPECT_TRUE(fs::exists(user.home / ".secret"));

    // A symlink inside the scope that leads out of it is judged by its target.
    fs::create_symlink("/etc", user.downloads / "etc-link");
    const std::string link = (user.downloads / "etc-link" / "passwd").string();
    EXPECT_EQ(b.err("plugin:fs|read_text_file", {{"path", link}}), "forbidden path: " + link);
}

// The programs a page may have started are the native side's to know: no
// page writes the list of picked programs, and no file a page writes can be
// executed, whatever mode it asks for.
TEST(FsPlugin, PagesWriteNoProgramsAndNotTheListOfPickedOnes) {
    TempDir tmp;
    UserFolders user(tmp.path);
    fs::create_directories(user.app_data);
    Bridge b(user);
    const std::string list = (user.app_data / "chosen-programs.json").string();
    EXPECT_EQ(
        b.err("plugin:fs|write_text_file", {{"path", list}, {"contents", "{\"programs\":[\"/bin/sh\"]}"}}),
        "forbidden path: " + list);
    EXPECT_FALSE(fs::exists(list));
    const fs::path bin = user.home / "bin";
    b.ok("plugin:fs|mkdir", {{"path", bin.string()}});
    struct Case {
        std::string cmd;
        json args;
    };
    for (const auto& c : std::vector<Case>{
             {"plugin:fs|write_text_file", {{"contents", "#!/bin/sh\n"}, {"options", {{"mode", 0755}}}}},
             {"plugin:fs|write_file", {{"data", b64("#!/bin/sh\n")}, {"options", {{"mode", 04755}}}}},
             {"plugin:fs|open", {{"options", {{"write", true}, {"create", true}, {"mode", 0777}}}}}}) {
        SCOPED_TRACE(c.cmd);
        const fs::path target = bin / ("mpv-" + c.cmd.substr(10));
        json args = c.args;
        args["path"] = target.string();
        b.ok(c.cmd, args);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07111, 0u) << std::oct << st.st_mode;
    }
}

TEST(FsPlugin, FilesUnderTheUserFoldersCanBeWrittenReadListedAndRemoved) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    const fs::path show = user.downloads / "Show";
    const fs::path meta = user.downloads / ".xtream-meta";
    b.ok("plugin:fs|mkdir", {{"path", (show / "S01").string()}, {"options", {{"recursive", true}}}});
    b.ok("plugin:fs|mkdir", {{"path", meta.string()}});
    const std::string binary("\x00\x01\xfe\xff binary\r\n", 13);
    const fs::path film = show / "S01" / "e1.mkv";
    b.ok("plugin:fs|write_file", {{"path", film.string()}, {"data", b64(binary)}});
    b.ok("plugin:fs|write_file",
         {{"path", film.string()}, {"data", b64("tail")}, {"options", {{"append", true}}}});
    EXPECT_EQ(unb64(b.ok("plugin:fs|read_file", {{"path", film.string()}}).get<std::string>()),
              binary + "tail");
    b.ok("plugin:fs|write_text_file",
         {{"path", (meta / "e1.json").string()}, {"contents", "{\"t\":\"caf\xc3\xa9\"}"}});
    EXPECT_EQ(b.ok("plugin:fs|read_text_file", {{"path", (meta / "e1.json").string()}}),
              "{\"t\":\"caf\xc3\xa9\"}");
    EXPECT_EQ(b.ok("plugin:fs|exists", {{"path", film.string()}}), json(true));
    EXPECT_EQ(b.ok("plugin:fs|exists", {{"path", (show / "none").string()}}), json(false));
    json st = b.ok("plugin:fs|stat", {{"path", film.string()}});
    EXPECT_EQ(st["size"], binary.size() + 4);
    EXPECT_EQ(st["isFile"], true);
    EXPECT_GT(st["mtime"].get<double>(), 1.6e12);
    json dir = b.ok("plugin:fs|read_dir", {{"path", show.string()}});
    EXPECT_EQ(dir, json::array(
                       {{{"name", "S01"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}}));
    EXPECT_EQ(b.err("plugin:fs|write_file",
                    {{"path", film.string()}, {"data", b64("x")}, {"options", {{"createNew", true}}}})
                  .rfind("failed to create file at path " + film.string() + ": File exists", 0),
              0u);
    EXPECT_EQ(b.err("plugin:fs|remove", {{"path", show.string()}}).rfind("failed to remove directory", 0),
              0u);
    b.ok("plugin:fs|remove", {{"path", show.string()}, {"options", {{"recursive", true}}}});
    EXPECT_FALSE(fs::exists(show));
    EXPECT_EQ(b.err("plugin:fs|read_text_file", {{"path", film.string()}}),
              "failed to read file at path " + film.string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(b.err("plugin:fs|write_file", {{"path", (user.videos / "x").string()}, {"data", "%%%"}}),
              "invalid args `data` for command `write_file`: invalid base64 text");
}

// A name of up to 255 bytes is written whole, as a download's sidecar and
// .nfo of a long Arabic or CJK title are, and replaced again: the temporary
// file beside it keeps within the same limit.
TEST(FsPlugin, NamesAtTheLengthLimitAreWrittenAndReplaced) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    const fs::path meta = user.downloads / ".xtream-meta";
    b.ok("plugin:fs|mkdir", {{"path", meta.string()}});
    std::string arabic, cjk;
    for (int i = 0; i < 125; ++i) arabic += "\xd8\xb9";  // 250 bytes of U+0639
    for (int i = 0; i < 83; ++i) cjk += "\xe7\x94\xbb";   // 249 bytes of U+753B
    for (const std::string& name : {arabic + ".json", cjk + "a.nfo", std::string(255, 'x')}) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        const fs::path file = meta / name;
        for (const char* text : {"{\"v\":1}", "{\"v\":2}"}) {
            b.ok("plugin:fs|write_text_file", {{"path", file.string()}, {"contents", text}});
            EXPECT_EQ(b.ok("plugin:fs|read_text_file", {{"path", file.string()}}), text);
        }
        b.ok("plugin:fs|write_file", {{"path", file.string()}, {"data", b64("bytes")}});
        EXPECT_EQ(unb64(b.ok("plugin:fs|read_file", {{"path", file.string()}}).get<std::string>()), "bytes");
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(meta)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), 3u) << "no temporary file stays behind";
}
TEST(FsPlugin, HandlesWriteInOrderAndCloseOnce) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    const fs::path part = user.videos / "film.mp4.part";
    json rid = b.ok("plugin:fs|create", {{"path", part.string()}});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.ok("plugin:fs|write", {{"rid", rid}, {"data", b64(std::string(1000, char('a' + i)))}}),
                  1000);
    b.ok("plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(b.err("plugin:fs|write", {{"rid", rid}, {"data", b64("x")}}),
              "the resource id " + rid.dump() + " is invalid");
    EXPECT_EQ(fs::file_size(part), 5000u);
    json app = b.ok("plugin:fs|open", {{"path", part.string()}, {"options", {{"append", true}}}});
    b.ok("plugin:fs|write", {{"rid", app}, {"data", b64("END")}});
    b.ok("plugin:resources|close", {{"rid", app}});
    std::string all = read_text(part);
    EXPECT_EQ(all.size(), 5003u);
    EXPECT_EQ(all.substr(4000, 3), "eee");
    EXPECT_EQ(all.substr(5000), "END");
}

// A file without line ends is not read whole: each call reads a bounded part,
// a long line still arrives whole, and one past the limit fails clearly.
TEST(FsPlugin, TextLinesAreBoundedPerCallAndPerLine) {
    TempDir tmp;
    UserFolders user(tmp.path);
    fs::create_directories(user.log_dir);
    Bridge b(user);
    struct Case {
        std::string name;
        std::size_t line_bytes;
        bool fits;
    } cases[] = {{"three.log", 3u << 20, true}, {"nine.log", 9u << 20, false}};
    for (const auto& c : cases) {
        const fs::path file = user.log_dir / c.name;
        std::ofstream(file, std::ios::binary) << "first\n" << std::string(c.line_bytes, 'x') << "\nlast\n";
        json rid = b.ok("plugin:fs|read_text_file_lines", {{"path", file.string()}});
        std::vector<std::string> lines;
        std::string error;
        for (int calls = 0; calls < 40; ++calls) {
            json answer = b.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
            if (answer.contains("err")) {
                error = answer["err"].get<std::string>();
                break;
            }
            const json& r = answer["ok"];
            std::size_t bytes = 0;
            for (auto& l : r["lines"]) {
                lines.push_back(l.get<std::string>());
                bytes += lines.back().size();
            }
            // What a call answers stays near its budget unless it carries one long line.
            if (r["lines"].size() != 1) {
                EXPECT_LE(bytes, 1u << 20) << c.name;
            }
            if (r["done"].get<bool>()) break;
        }
        if (c.fits) {
            EXPECT_EQ(error, "") << c.name;
            ASSERT_EQ(lines.size(), 3u) << c.name;
            EXPECT_EQ(lines[1].size(), c.line_bytes);
            EXPECT_EQ(lines[2], "last");
        } else {
            EXPECT_EQ(error, "failed to read lines: a line is longer than 8 MiB") << c.name;
            EXPECT_EQ(lines, std::vector<std::string>{"first"}) << c.name;
            // The reader stays failed rather than skipping into the middle of the line.
            EXPECT_EQ(b.err("plugin:fs|read_text_file_lines_next", {{"rid", rid}}),
                      "failed to read lines: a line is longer than 8 MiB");
        }
    }
}

TEST(FsPlugin, TextLinesArriveInBatchesToTheEnd) {
    TempDir tmp;
    UserFolders user(tmp.path);
    fs::create_directories(user.log_dir);
    const fs::path log = user.log_dir / "app-2026-01-01.log";
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    text += "last without newline \xff";
    std::ofstream(log, std::ios::binary) << text;
    Bridge b(user);
    // The log folder itself may be listed.
    EXPECT_EQ(b.ok("plugin:fs|read_dir", {{"path", user.log_dir.string()}}).size(), 2u);
    json rid = b.ok("plugin:fs|read_text_file_lines", {{"path", log.string()}});
    std::vector<std::string> lines;
    int batches = 0;
    for (;;) {
        json r = b.ok("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
        ++batches;
        for (auto& l : r["lines"]) lines.push_back(l.get<std::string>());
        if (r["done"].get<bool>() || batches > 100) break;
    }
    ASSERT_EQ(lines.size(), 20001u);
    EXPECT_GT(batches, 1);
    EXPECT_EQ(lines[1], "line 1");
    EXPECT_EQ(lines[19999], "line 19999");
    EXPECT_EQ(lines.back(), "last without newline \xef\xbf\xbd");
    EXPECT_EQ(b.err("plugin:fs|read_text_file_lines_next", {{"rid", rid}}),
              "the resource id " + rid.dump() + " is invalid");
}

// A part of a file: its start, a stretch inside, a stretch past its end and
// an offset beyond it; lengths over the per-call cap are refused.
TEST(FsPlugin, RangesOfAFileAreReadWithoutTheRest) {
    TempDir tmp;
    UserFolders user(tmp.path);
    fs::create_directories(user.log_dir);
    Bridge b(user);
    const fs::path file = user.log_dir / "app.log";
    std::string body;
    for (int i = 0; i < 1000; ++i) body += "line " + std::to_string(i) + "\n";
    std::ofstream(file, std::ios::binary) << body;
    struct Case {
        std::uint64_t offset;
        std::uint32_t length;
        std::string want;
    } cases[] = {
        {0, 10, body.substr(0, 10)},
        {500, 64, body.substr(500, 64)},
        {body.size() - 7, 100, body.substr(body.size() - 7)},
        {body.size() + 50, 10, ""},
        {3, 0, ""},
    };
    for (const auto& c : cases) {
        json got = b.ok("plugin:fs|read_file_range",
                        {{"path", file.string()}, {"offset", c.offset}, {"length", c.length}});
        EXPECT_EQ(unb64(got.get<std::string>()), c.want) << c.offset << "+" << c.length;
    }
    EXPECT_NE(b.err("plugin:fs|read_file_range",
                    {{"path", file.string()}, {"offset", 0}, {"length", (16u << 20) + 1}})
                  .find("at most 16777216 bytes"),
              std::string::npos);
    EXPECT_NE(b.err("plugin:fs|read_file_range",
                    {{"path", (user.log_dir / "absent.log").string()}, {"offset", 0}, {"length", 4}})
                  .find("failed to open file"),
              std::string::npos);
}
