/*
 * Carries out the pages' file commands: whole, partial and line-wise reads, writes, folder work,
 * metadata and open handles. Commands with a path run through in_scope, which checks it and gives
 * the body the canonical form; the two that take a rid work on a resource that a scoped command
 * opened earlier. FileHandle and LineReader each own a descriptor and a mutex, so calls on one rid
 * take turns. Whole-file writes go through write_file_atomic, while appends and handle writes go
 * straight to a descriptor. Raw bytes cross to and from the page as base64.
 */
#include "host/plugins/common/file_system.hpp"

#include "host/plugins/common/atomic_file.hpp"
#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/common/plugin_command.hpp"
#include "manifest/scopes.hpp"
#include "net/utf8.hpp"
#include "shell/unique_fd.hpp"

#include <sodium.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <mutex>

namespace tolva::host::plugins {

namespace fs = std::filesystem;

// The length libsodium reports includes a terminating NUL, which the last resize cuts off: for the
// 3 bytes "abc" the buffer has 5 characters and the result "YWJj" has 4.
std::string base64_encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// Gives nothing for malformed text. The buffer is sized generously: 8 characters get 9 bytes where
// at most 6 are needed, and 6 unpadded ones get 6 where 4 are needed.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Padding may be left out: "YQ" has no "=" and a length that is no multiple of 4, so it is
    // read as unpadded and gives "a", as "YQ==" does. Text such as "YWJj" needs no padding and
    // fits the ordinary variant.
    const int variant = text.find('=') == std::string_view::npos && text.size() % 4 != 0
                            ? sodium_base64_VARIANT_ORIGINAL_NO_PADDING
                            : sodium_base64_VARIANT_ORIGINAL;
    // Because an end pointer is passed, libsodium stops at the first foreign character without
    // reporting an error. The comparison with the end of the text is what rejects trailing junk,
    // line breaks included.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, variant) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

namespace {

// Largest part one read_file_range call answers.
constexpr std::uint32_t kMaxRangeBytes = 16u << 20;

// Owns the descriptor behind a rid from fs_create or fs_open. close() takes the mutex, so it waits
// for a write in progress instead of closing the descriptor under it.
class FileHandle : public Resource {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    void close() override {
        std::lock_guard lock(mutex);
        fd_.reset();
    }
    // Takes no lock itself: the caller holds mutex from this call until it is done with the
    // descriptor.
    int fd() const { return fd_.get(); }
    std::mutex mutex;

private:
    shell::UniqueFd fd_;
};

// Bounds of the streamed line reader: what one call reads from the file, what
// it answers, and the longest line it holds (a file without "\n" would
// otherwise be read whole into memory as one line).
constexpr std::size_t kLinesReadPerCall = 1u << 20;
// A soft bound, tested before a line is taken, so the last line of an answer can go past it.
constexpr std::size_t kLinesAnswerBytes = 256u << 10;
// Needed beside the byte bound: an empty line counts as 1 byte, so 262144 of them would otherwise
// fit into one answer.
constexpr std::size_t kLinesPerCall = 4096;
constexpr std::size_t kMaxLineBytes = 8u << 20;

// Turns a file into successive batches of lines. Bytes read but not yet answered stay in pending_
// between calls, so a line cut by a read or by the end of a batch is completed later.
class LineReader : public Resource {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    void close() override {
        std::lock_guard lock(mutex);
        fd_.reset();
    }
    // Up to about 256 KiB of whole lines (without their "\n" or "\r\n"),
    // reading at most 1 MiB of the file; none when that part holds no line
    // end yet. A line longer than 8 MiB fails the reader.
    std::expected<json, std::string> next() {
        std::lock_guard lock(mutex);
        // The failure is lasting: the start of the long line has been dropped, so reading on would
        // return its remainder as if it were a whole line.
        if (too_long_) return std::unexpected(too_long_text());
        json lines = json::array();
        std::size_t taken = 0, read = 0;
        // The added 1 stands for the line end. One "\r" is removed, so "a\r\n" arrives here as
        // "a\r" and leaves as "a".
        auto take = [&](std::string line) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            taken += line.size() + 1;
            lines.push_back(net::utf8_lossy(line));
        };
        while (taken < kLinesAnswerBytes && lines.size() < kLinesPerCall) {
            // The search resumes at scan_, as the bytes before it are known to hold no line end.
            // Starting from 0 would search a long line again after each 64 KiB read.
            auto nl = pending_.find('\n', scan_);
            if (nl != std::string::npos) {
                take(pending_.substr(0, nl));
                pending_.erase(0, nl + 1);
                // The erase shifted the remaining bytes to the front, and none of them has been
                // searched as a line start yet.
                scan_ = 0;
                continue;
            }
            scan_ = pending_.size();
            // Reached only when pending_ holds no line end, so its whole size is one unfinished
            // line. The test comes before the next read, so pending_ can exceed the limit by at
            // most one buffer.
            if (pending_.size() > kMaxLineBytes) {
                too_long_ = true;
                pending_ = std::string();
                return std::unexpected(too_long_text());
            }
            // Stops at the end of the file, after close(), or when this call has read its 1 MiB.
            // Whatever is unfinished waits in pending_ for the next call.
            if (eof_ || !fd_ || read >= kLinesReadPerCall) break;
            char buf[65536];
            // The min keeps the total of one call from passing 1 MiB, even after short reads.
            ssize_t n = ::read(fd_.get(), buf, std::min(sizeof buf, kLinesReadPerCall - read));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected("failed to read lines: " + os_error_text(errno));
            }
            if (n == 0) eof_ = true;
            read += static_cast<std::size_t>(n);
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        bool done = false;
        // Text after the last line end is a line of its own: "a\nb" gives "a" and "b", while "a\n"
        // gives only "a". Line ends still in pending_ mean that the batch was full, so the reader
        // is not done.
        if (eof_ && pending_.find('\n') == std::string::npos) {
            if (!pending_.empty()) {
                // With a full batch the last line is left for the next call, and done stays false.
                if (lines.size() < kLinesPerCall) {
                    take(std::move(pending_));
                    pending_.clear();
                    done = true;
                }
            } else {
                done = true;
            }
        }
        // An empty list with done false is a valid answer: the caller has to ask again.
        return json{{"lines", std::move(lines)}, {"done", done}};
    }
    std::mutex mutex;

private:
    static std::string too_long_text() {
        return "failed to read lines: a line is longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB";
    }
    shell::UniqueFd fd_;
    std::string pending_;
    // No line end lies before this index in pending_.
    std::size_t scan_ = 0;
    bool eof_ = false, too_long_ = false;
};

// The first argument completes "failed to", as in "read file"; code is an errno value.
std::string failed(std::string_view what, const fs::path& p, int code) {
    std::string s = "failed to ";
    s.append(what).append(" at path ").append(p.string()).append(": ").append(os_error_text(code));
    return s;
}

struct OpenFlags {
    bool read = false, write = false, append = false, truncate = false, create = false, create_new = false;
    mode_t mode = 0644;
};

// f arrives by value with the caller's defaults, and a key that is absent or null leaves its
// default in place. write_contents starts with write and create set, so {append: true} ends with
// all three set.
std::expected<OpenFlags, std::string> read_open_flags(const PluginArgs& a, const json& o, OpenFlags f) {
    for (auto [key, slot] : {std::pair{"read", &f.read},
                             {"write", &f.write},
                             {"append", &f.append},
                             {"truncate", &f.truncate},
                             {"create", &f.create},
                             {"createNew", &f.create_new}}) {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) continue;
        auto v = shell::read_bool(*it);
        if (!v) return std::unexpected(a.invalid("options", v.error()));
        *slot = *v;
    }
    if (auto it = o.find("mode"); it != o.end() && !it->is_null()) {
        // JSON has no octal notation, so 0o644 arrives as the number 420; the upper limit is 4095.
        auto v = shell::read_u32(*it);
        if (!v || *v > 07777)
            return std::unexpected(a.invalid("options", "mode must be a number up to 0o7777"));
        f.mode = static_cast<mode_t>(*v);
    }
    return f;
}

// A file a page creates is never executable (nor set-id): the players and
// tools the program may start are found on PATH, and a page must not be able
// to put one there.
constexpr mode_t kPageFileModeMask = 0666;

// Returns a raw descriptor that the caller must own, or -1 with errno set. append alone counts as
// writing, and createNew wins over create, with O_EXCL making the open fail if the name exists. A
// requested mode of 0755 becomes 0644 under the mask, and the umask can narrow it further.
int open_with(const fs::path& p, const OpenFlags& f) {
    int flags = O_CLOEXEC;
    const bool writing = f.write || f.append;
    flags |= f.read && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    if (f.append) flags |= O_APPEND;
    if (f.truncate) flags |= O_TRUNC;
    if (f.create_new)
        flags |= O_CREAT | O_EXCL;
    else if (f.create)
        flags |= O_CREAT;
    return ::open(p.c_str(), flags, f.mode & kPageFileModeMask);
}

// write() may accept fewer bytes than offered, so the loop goes on from off, and an interrupted
// call is repeated. After an error the bytes before off have already been written. Empty input
// succeeds without a call.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        off += static_cast<std::size_t>(n);
    }
    return {};
}

// Writes a file as write_file/write_text_file ask: whole files through a
// temporary file and a rename, appends in place.
CommandResult write_contents(const PluginArgs& a, const fs::path& p, std::string_view bytes) {
    auto options = a.options("options");
    if (!options) return std::unexpected(options.error());
    OpenFlags defaults;
    defaults.write = true;
    defaults.create = true;
    auto f = read_open_flags(a, *options, defaults);
    if (!f) return std::unexpected(f.error());
    struct stat st {};
    // stat follows links, so a link to a file counts as existing with the target's mode, and a
    // dangling link as absent.
    const bool exists = ::stat(p.c_str(), &st) == 0;
    // createNew and create are enforced here because the replacing write below does not go through
    // open_with and its flags.
    if (exists && f->create_new) return std::unexpected(failed("create file", p, EEXIST));
    if (!exists && !f->create && !f->create_new) return std::unexpected(failed("open file", p, ENOENT));
    if (f->append) {
        OpenFlags af = *f;
        af.write = true;
        shell::UniqueFd fd(open_with(p, af));
        if (!fd) return std::unexpected(failed("open file", p, errno));
        auto r = write_all(fd.get(), bytes);
        fd.reset();
        if (!r) return std::unexpected("failed to write file at path " + p.string() + ": " + r.error());
        return json(nullptr);
    }
    // Only a regular file may be replaced; a folder, pipe or device under that name is refused.
    if (exists && !S_ISREG(st.st_mode)) return std::unexpected(failed("write file", p, EISDIR));
    // The replacement is a new file, so the old mode has to be carried over: a 0600 file stays
    // 0600. A file that did not exist gets the requested mode under the mask.
    const mode_t mode = exists ? (st.st_mode & 07777) : (f->mode & kPageFileModeMask);
    auto r = write_file_atomic(p, bytes, mode, 0755);
    if (!r) return std::unexpected("failed to write file: " + r.error());
    return json(nullptr);
}

// The integer division drops what is below a millisecond: 1 s and 2500000 ns give 1002.
double ms_of(const struct timespec& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

using Call = PluginCall<PluginContext>;

// A path command: the scope check of its `path` argument first, then the body
// on the canonical path that passed.
template <CommandResult (*Body)(const Call&, const fs::path&)>
CommandResult in_scope(const Call& c) {
    // Body is a template argument so that in_scope<fs_stat> is a plain function with the signature
    // the command table takes.
    auto raw = c.args.req("path", shell::read_text);
    if (!raw) return std::unexpected(raw.error());
    // Body receives the checked path and not raw, so the file it touches is the one that passed
    // the check.
    auto checked = manifest::check_fs_path(scope_variables(), *raw);
    if (!checked) return std::unexpected(checked.error());
    return Body(c, *checked);
}

// Holds the whole file and its base64 text, a third larger, in memory at once: 3 MiB become 4 MiB.
CommandResult fs_read_file(const Call&, const fs::path& f) {
    auto bytes = read_whole_file(f);
    if (!bytes) return std::unexpected(failed("read file", f, bytes.error().code));
    return json(base64_encode(*bytes));
}

// A part of a file: up to `length` bytes from `offset` (fewer at its end), so a page can read
// the tail of a large log or a stretch of a download without loading the whole file.
CommandResult fs_read_file_range(const Call& c, const fs::path& f) {
    const auto& a = c.args;
    auto offset = a.req("offset", shell::read_u64);
    if (!offset) return std::unexpected(offset.error());
    auto length = a.req("length", shell::read_u32);
    if (!length) return std::unexpected(length.error());
    // Tested before the buffer is allocated, since a 32-bit length could otherwise ask for nearly
    // 4 GiB.
    if (*length > kMaxRangeBytes) return std::unexpected(a.invalid("length", "at most 16777216 bytes per call"));
    shell::UniqueFd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(failed("open file", f, errno));
    std::string out(*length, '\0');
    std::size_t got = 0;
    // pread may return less than asked, so the loop runs until the buffer is full or the file
    // ends. For a 100-byte file, offset 90 and length 20, the first read gives 10 bytes, the
    // second gives 0, and out shrinks to 10. An offset past the end gives empty text.
    while (got < out.size()) {
        const ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(*offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(failed("read file", f, errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return json(base64_encode(out));
}

CommandResult fs_read_text_file(const Call&, const fs::path& f) {
    auto bytes = read_whole_file(f);
    if (!bytes) return std::unexpected(failed("read file", f, bytes.error().code));
    return json(net::utf8_lossy(*bytes));
}

// Only opens the file and returns a rid; reading starts with the first
// fs_read_text_file_lines_next. The LineReader takes over the descriptor.
CommandResult fs_read_text_file_lines(const Call& c, const fs::path& f) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(failed("open file", f, errno));
    return json(c.state->resources.add(std::make_shared<LineReader>(fd)));
}

// Takes no path, since the scope check was made when the reader was opened.
CommandResult fs_read_text_file_lines_next(const Call& c) {
    auto rid = c.args.req("rid", shell::read_u32);
    if (!rid) return std::unexpected(rid.error());
    auto r = c.state->resources.get<LineReader>(*rid);
    if (!r) return std::unexpected(invalid_resource_text(*rid));
    auto out = r->next();
    if (!out) return std::unexpected(out.error());
    // The finished reader is closed here, so the page need not do it. After an error it stays
    // registered until the page closes the rid.
    if ((*out)["done"].get<bool>()) c.state->resources.close(*rid);
    return *out;
}

CommandResult fs_write_file(const Call& c, const fs::path& f) {
    auto data = c.args.req("data", shell::read_text);
    if (!data) return std::unexpected(data.error());
    // Decoded before write_contents runs, so bad base64 leaves the file untouched.
    auto bytes = base64_decode(*data);
    if (!bytes) return std::unexpected(c.args.invalid("data", "invalid base64 text"));
    return write_contents(c.args, f, *bytes);
}

CommandResult fs_write_text_file(const Call& c, const fs::path& f) {
    auto text = c.args.req("contents", shell::read_text);
    if (!text) return std::unexpected(text.error());
    return write_contents(c.args, f, *text);
}

// lstat does not follow a final link, so a dangling link exists too. Any failure answers false, a
// denied permission included.
CommandResult fs_exists(const Call&, const fs::path& f) {
    struct stat st {};
    return json(::lstat(f.c_str(), &st) == 0);
}

CommandResult fs_mkdir(const Call& c, const fs::path& f) {
    const auto& a = c.args;
    auto options = a.options("options");
    if (!options) return std::unexpected(options.error());
    OpenFlags none;
    none.mode = 0755;
    // Only mode is passed on, so other open flags in the options are not looked at. A missing mode
    // becomes null, which keeps the default 0755.
    auto m = read_open_flags(a, json::object({{"mode", options->value("mode", json(nullptr))}}), none);
    if (!m) return std::unexpected(m.error());
    bool recursive = false;
    if (auto it = options->find("recursive"); it != options->end() && !it->is_null()) {
        auto v = shell::read_bool(*it);
        if (!v) return std::unexpected(a.invalid("options", v.error()));
        recursive = *v;
    }
    // The recursive form accepts a folder that is already there, whereas the plain mkdir below
    // fails with EEXIST and also needs the parent to exist.
    if (recursive) {
        std::error_code ec;
        fs::create_directories(f, ec);
        if (ec) return std::unexpected(failed("create directory", f, ec.value()));
        return json(nullptr);
    }
    if (::mkdir(f.c_str(), m->mode) != 0) return std::unexpected(failed("create directory", f, errno));
    return json(nullptr);
}

CommandResult fs_read_dir(const Call&, const fs::path& f) {
    DIR* d = ::opendir(f.c_str());
    if (!d) return std::unexpected(failed("read directory", f, errno));
    json out = json::array();
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Looked at without following links first, to learn whether the entry is one. An entry
        // that vanished since readdir still appears, with all three flags false.
        const bool have = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        const bool link = have && S_ISLNK(st.st_mode);
        if (link) {
            struct stat target {};
            // A link takes its target's type, so a link to a folder has both isDirectory and
            // isSymlink set. A dangling link keeps its own type and is neither file nor folder.
            if (::fstatat(::dirfd(d), e->d_name, &target, 0) == 0) st = target;
        }
        out.push_back({{"name", net::utf8_lossy(name)},
                       {"isDirectory", have && S_ISDIR(st.st_mode)},
                       {"isFile", have && S_ISREG(st.st_mode)},
                       {"isSymlink", link}});
    }
    ::closedir(d);
    return out;
}

// All values describe the target of a link; the separate lstat serves isSymlink alone. readonly
// comes from access(), which also accounts for the user, the groups and a read-only mount, where
// the mode bits alone would not.
CommandResult fs_stat(const Call&, const fs::path& f) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) return std::unexpected(failed("get metadata", f, errno));
    struct stat lst {};
    const bool link = ::lstat(f.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    return json{{"isFile", S_ISREG(st.st_mode)},
                {"isDirectory", S_ISDIR(st.st_mode)},
                {"isSymlink", link},
                {"size", static_cast<std::uint64_t>(st.st_size)},
                {"mtime", ms_of(st.st_mtim)},
                {"atime", ms_of(st.st_atim)},
                {"ctime", ms_of(st.st_ctim)},
                {"mode", st.st_mode & 07777},
                {"readonly", ::access(f.c_str(), W_OK) != 0}};
}

CommandResult fs_remove(const Call& c, const fs::path& f) {
    const auto& a = c.args;
    auto options = a.options("options");
    if (!options) return std::unexpected(options.error());
    bool recursive = false;
    if (auto it = options->find("recursive"); it != options->end() && !it->is_null()) {
        auto v = shell::read_bool(*it);
        if (!v) return std::unexpected(a.invalid("options", v.error()));
        recursive = *v;
    }
    struct stat st {};
    // lstat keeps a link to a folder from being taken for the folder: the link itself is unlinked
    // and its target stays.
    if (::lstat(f.c_str(), &st) != 0) return std::unexpected(failed("remove", f, errno));
    if (S_ISDIR(st.st_mode)) {
        // Without recursive, rmdir refuses a folder that still has entries.
        if (recursive) {
            std::error_code ec;
            fs::remove_all(f, ec);
            if (ec) return std::unexpected(failed("remove directory", f, ec.value()));
        } else if (::rmdir(f.c_str()) != 0) {
            return std::unexpected(failed("remove directory", f, errno));
        }
    } else if (::unlink(f.c_str()) != 0) {
        return std::unexpected(failed("remove file", f, errno));
    }
    return json(nullptr);
}

// Empties an existing file in place at once, unlike the whole-file writes, and returns a rid for
// fs_write.
CommandResult fs_create(const Call& c, const fs::path& f) {
    OpenFlags fl;
    fl.write = fl.create = fl.truncate = true;
    int fd = open_with(f, fl);
    if (fd < 0) return std::unexpected(failed("create file", f, errno));
    return json(c.state->resources.add(std::make_shared<FileHandle>(fd)));
}

CommandResult fs_open(const Call& c, const fs::path& f) {
    const auto& a = c.args;
    auto options = a.options("options");
    if (!options) return std::unexpected(options.error());
    OpenFlags defaults;
    // Reading stays on unless it is switched off: {write: true} opens for both, and {read: false,
    // write: true} for writing only.
    defaults.read = true;
    auto fl = read_open_flags(a, *options, defaults);
    if (!fl) return std::unexpected(fl.error());
    // Without this check, options that switch everything off would still open the file for
    // reading, because open_with falls back to O_RDONLY.
    if (!fl->read && !fl->write && !fl->append)
        return std::unexpected(a.invalid("options", "a file must be opened to read, write or append"));
    int fd = open_with(f, *fl);
    if (fd < 0) return std::unexpected(failed("open file", f, errno));
    return json(c.state->resources.add(std::make_shared<FileHandle>(fd)));
}

CommandResult fs_write(const Call& c) {
    const auto& a = c.args;
    auto rid = a.req("rid", shell::read_u32);
    if (!rid) return std::unexpected(rid.error());
    auto data = a.req("data", shell::read_text);
    if (!data) return std::unexpected(data.error());
    auto bytes = base64_decode(*data);
    if (!bytes) return std::unexpected(a.invalid("data", "invalid base64 text"));
    auto h = c.state->resources.get<FileHandle>(*rid);
    if (!h) return std::unexpected(invalid_resource_text(*rid));
    std::lock_guard lock(h->mutex);
    // A close can come between the lookup and the lock, so the descriptor is tested again once the
    // mutex is held.
    if (h->fd() < 0) return std::unexpected(invalid_resource_text(*rid));
    if (auto r = write_all(h->fd(), *bytes); !r) return std::unexpected("failed to write: " + r.error());
    // Answers the number of decoded bytes, not the length of the base64 text. The next write on
    // the handle continues after them.
    return json(bytes->size());
}

// Each command that takes a path is wrapped in in_scope, and a new one must be too, as the bodies
// do no check of their own. The two bare rows take a rid.
constexpr CommandRow<PluginContext> kFsCommands[] = {
    {"plugin:fs|read_file", Runs::blocking_pool, in_scope<fs_read_file>},
    {"plugin:fs|read_file_range", Runs::blocking_pool, in_scope<fs_read_file_range>},
    {"plugin:fs|read_text_file", Runs::blocking_pool, in_scope<fs_read_text_file>},
    {"plugin:fs|read_text_file_lines", Runs::blocking_pool, in_scope<fs_read_text_file_lines>},
    {"plugin:fs|read_text_file_lines_next", Runs::blocking_pool, fs_read_text_file_lines_next},
    {"plugin:fs|write_file", Runs::blocking_pool, in_scope<fs_write_file>},
    {"plugin:fs|write_text_file", Runs::blocking_pool, in_scope<fs_write_text_file>},
    {"plugin:fs|exists", Runs::blocking_pool, in_scope<fs_exists>},
    {"plugin:fs|mkdir", Runs::blocking_pool, in_scope<fs_mkdir>},
    {"plugin:fs|read_dir", Runs::blocking_pool, in_scope<fs_read_dir>},
    {"plugin:fs|stat", Runs::blocking_pool, in_scope<fs_stat>},
    {"plugin:fs|remove", Runs::blocking_pool, in_scope<fs_remove>},
    {"plugin:fs|create", Runs::blocking_pool, in_scope<fs_create>},
    {"plugin:fs|open", Runs::blocking_pool, in_scope<fs_open>},
    {"plugin:fs|write", Runs::blocking_pool, fs_write},
};

}  // namespace

// No lane of its own is passed, unlike for the credentials: these calls wait on the file system
// and not on a user's answer.
void add_fs_plugin(shell::App& app, const std::shared_ptr<PluginState>& state) {
    add_commands<PluginContext>(app, {app, state}, kFsCommands);
}

}  // namespace tolva::host::plugins
