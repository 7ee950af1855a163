/*
 * Turns log records into dated lines with credentials masked, keeps them in one size-limited file,
 * and reports uncaught exceptions there before the process ends. Loggers are made per target on
 * first use and share a single sink, so a record passes from its logger to the sink, which adds
 * the prefix, masks the payload, rotates the file if the line would not fit, and writes. Records
 * reach the disk only while the sink has a file open, that is after a successful init_logging and
 * before shutdown_logging; outside that span they are dropped without an error. The panic
 * functions use the same loggers and so depend on the same span.
 */
#include "shell/logging.hpp"
#include "shell/unique_fd.hpp"

#include "shell/identity.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

namespace tolva::shell {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Line format

namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARN";
        // Critical shares the ERROR name, so the two cannot be told apart in the file.
        case spdlog::level::err:
        case spdlog::level::critical:
            return "ERROR";
        default:
            return "OFF";
    }
}

struct CivilTime {
    int year;
    unsigned month, day, hour, minute, second, millisecond;
};

// Shifts the UTC instant by the offset first and splits it into day and time afterwards, so the
// date follows the local day: 23:30 UTC with an offset of 3600 becomes 00:30 on the next day.
// Flooring to days keeps the remainder from 0 up to one day even for instants before 1970, which
// the unsigned fields rely on.
CivilTime civil_time(LogClock::time_point utc, std::int32_t offset_seconds) {
    using namespace std::chrono;
    auto local = floor<milliseconds>(utc) + seconds(offset_seconds);
    auto day = floor<days>(local);
    year_month_day ymd{day};
    auto ms = static_cast<std::uint64_t>((local - day).count());
    return {static_cast<int>(ymd.year()),
            static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()),
            static_cast<unsigned>(ms / 3'600'000),
            static_cast<unsigned>(ms / 60'000 % 60),
            static_cast<unsigned>(ms / 1000 % 60),
            static_cast<unsigned>(ms % 1000)};
}

std::string date_text(const CivilTime& t) {
    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

void append_prefix(std::string& out, LogClock::time_point utc, std::int32_t offset_seconds,
                   std::string_view target, spdlog::level::level_enum level) {
    CivilTime t = civil_time(utc, offset_seconds);
    // The sign is printed apart from the digits, so the offset is made positive before dividing:
    // -19800 gives '-', 19800 / 3600 = 5 and 330 % 60 = 30, printed as "-05:30".
    std::int64_t off = offset_seconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    fmt::format_to(std::back_inserter(out),
                   "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}][{}][{}] ", t.year, t.month,
                   t.day, t.hour, t.minute, t.second, t.millisecond, sign, off / 3600, off / 60 % 60, target,
                   level_name(level));
}

}  // namespace

std::string format_log_line(LogClock::time_point utc, std::int32_t offset_seconds, std::string_view target,
                            spdlog::level::level_enum level) {
    std::string out;
    append_prefix(out, utc, offset_seconds, target, level);
    return out;
}

// Takes the offset from the zone rules in force at the given instant, so summer and winter
// instants can differ. A conversion that fails counts as UTC.
std::int32_t local_utc_offset(LogClock::time_point at) {
    std::time_t t = LogClock::to_time_t(at);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    long off = tm.tm_gmtoff;
    // Real offsets stay within a day; anything else is unusable rules.
    if (off <= -86400 || off >= 86400) return 0;
    return static_cast<std::int32_t>(off);
}

// Offset and file date are worked out once from the same instant and then stay fixed. A session
// that runs past midnight or through a clock change keeps its file name and its offset, so the
// times within one session stay comparable.
LogSettings make_log_settings(std::optional<fs::path> log_dir, LogClock::time_point now) {
    tzset();  // pick up the time-zone rules as they are now
    LogSettings s;
    s.dir = std::move(log_dir);
    s.offset_seconds = local_utc_offset(now);
    s.file_stem = "app-" + date_text(civil_time(now, s.offset_seconds));
    return s;
}

LogSettings make_log_settings(std::optional<fs::path> log_dir) {
    return make_log_settings(std::move(log_dir), LogClock::now());
}

// ---------------------------------------------------------------------------
// Redaction

namespace {

// Names whose values are credentials, in query strings and as JSON keys.
constexpr std::string_view kCredentialNames[] = {"username",      "user", "password", "pass",    "token",
                                                 "authorization", "auth", "key",      "api_key", "apikey"};
// Xtream path kinds followed by USER/PASS segments.
constexpr std::string_view kStreamKinds[] = {"live", "movie", "series", "timeshift", "hls", "hlsr"};

// Holds no slash, quote, '=' or ':', so a masked value adds none of the marks that the later
// redaction passes search for.
constexpr std::string_view kMask = "***";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_word(c) && c != '_';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when s[at..] starts with word, ignoring ASCII letter case.
bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view word) {
    // Needs at <= s.size(), as the unsigned subtraction would wrap otherwise; callers pass at most
    // one past a valid index. Only the text is lowered, so the word itself must be given in lower
    // case.
    if (s.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(s[at + i]) != word[i]) return false;
    return true;
}

// One character of a URL authority (user info, host, port).
bool authority_char(char c) {
    return !(c == '/' || c == '?' || c == '#' || is_space(c));
}
// One character of a path segment.
bool segment_char(char c) {
    // Unlike authority_char this also stops at a double quote, so a URL inside a JSON string does
    // not run on into the text behind it.
    return !(c == '/' || c == '?' || c == '#' || c == '"' || is_space(c));
}

// "//user:pass@host" -> "//***@host". A raw '@' inside the password still
// belongs to the user info: the last '@' before the host ends it.
std::string redact_user_info(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            std::size_t k = i + 2;
            while (k < s.size() && authority_char(s[k]) && s[k] != '@') ++k;
            // There must be at least one character before the '@', so "//@host" stays as it is.
            if (k > i + 2 && k < s.size() && s[k] == '@') {
                std::size_t last_at = k;
                for (std::size_t m = k + 1; m < s.size() && authority_char(s[m]); ++m)
                    if (s[m] == '@') last_at = m;
                out += "//";
                out += kMask;
                out += '@';
                i = last_at + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// "password=hunter2" -> "password=***" wherever a credential name starts a word.
std::string redact_query_values(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A name counts only at the start of a word, so "monkey=" is not taken for "key=". The
        // underscore is a word character too, which is why "api_key" needs its own entry in the
        // list: its "key" part does not start a word.
        if (i == 0 || !is_word(s[i - 1])) {
            std::size_t name_len = 0;
            for (auto name : kCredentialNames) {
                // The '=' must follow the name directly, so "user" does not match in "username="
                // and the order of the list does not matter.
                if (starts_with_nocase(s, i, name) && i + name.size() < s.size() &&
                    s[i + name.size()] == '=') {
                    name_len = name.size();
                    break;
                }
            }
            if (name_len) {
                // Copies the name from the text, not from the list, to keep its letter case, then
                // skips the value up to the next separator. An empty value gets the mask as well.
                out.append(s.substr(i, name_len + 1));
                out += kMask;
                std::size_t j = i + name_len + 1;
                while (j < s.size() && !(s[j] == '&' || s[j] == '#' || s[j] == '"' || is_space(s[j]))) ++j;
                i = j;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Length of a path segment starting at `at` (0 when empty).
std::size_t segment_len(std::string_view s, std::size_t at) {
    std::size_t j = at;
    while (j < s.size() && segment_char(s[j])) ++j;
    return j - at;
}

// "/live/USER/PASS/" -> "/live/***/***/", the kind kept as written.
std::string redact_stream_paths(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '/') {
            bool done = false;
            for (auto kind : kStreamKinds) {
                // May equal s.size() when the slash is the last character; starts_with_nocase then
                // sees nothing left and returns false.
                std::size_t p = i + 1;
                if (!starts_with_nocase(s, p, kind)) continue;
                p += kind.size();
                // The slash right after the kind separates "hls" from "hlsr": on "/hlsr/" the
                // shorter kind matches but is followed by 'r', so the loop goes on to the longer
                // one.
                if (p >= s.size() || s[p] != '/') continue;
                std::size_t user = segment_len(s, p + 1);
                if (!user) continue;
                std::size_t q = p + 1 + user;
                if (q >= s.size() || s[q] != '/') continue;
                std::size_t pass = segment_len(s, q + 1);
                if (!pass) continue;
                std::size_t r = q + 1 + pass;
                if (r >= s.size() || s[r] != '/') continue;
                out.append(s.substr(i, kind.size() + 2));
                out += "***/***/";
                i = r + 1;
                // "/hlsr/TOKEN/USER/PASS/": the third segment is the password.
                if (kind == "hlsr") {
                    std::size_t third = segment_len(s, i);
                    if (third && i + third < s.size() && s[i + third] == '/') {
                        out += "***/";
                        i += third + 1;
                    }
                }
                done = true;
                break;
            }
            if (done) continue;
        }
        out += s[i++];
    }
    return out;
}

// The short Xtream live form "scheme://host[:port]/USER/PASS/123[.ext]": a URL
// whose whole path is three segments ending in a stream number.
std::string redact_short_stream_urls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, 3, "://") == 0) {
            std::size_t a = i + 3;
            std::size_t host_end = a;
            while (host_end < s.size() && authority_char(s[host_end]) && s[host_end] != '"') ++host_end;
            if (host_end > a && host_end < s.size() && s[host_end] == '/') {
                std::size_t u = host_end + 1, ul = segment_len(s, u);
                std::size_t p = u + ul, pl = 0;
                if (ul && p < s.size() && s[p] == '/') pl = segment_len(s, p + 1);
                // Means something only when both segments were found; the test on ul and pl below
                // comes first for that reason.
                std::size_t n = p + 1 + pl;
                if (ul && pl && n < s.size() && s[n] == '/') {
                    std::size_t d = n + 1, e = d;
                    while (e < s.size() && is_digit(s[e])) ++e;
                    // Digits alone or digits with an extension are accepted. For "123.ts" the end
                    // moves from the dot to behind "ts"; a dot with no letters or digits after it
                    // leaves the end in front of the dot.
                    bool number = e > d;
                    if (number && e < s.size() && s[e] == '.') {
                        std::size_t x = e + 1;
                        while (x < s.size() && is_alnum(s[x])) ++x;
                        if (x > e + 1) e = x;
                    }
                    // Whatever follows the number must not carry the path on. "/a/b/123/x" or
                    // "/a/b/123-x" is an ordinary three-part path and stays readable, while a '?',
                    // a quote, a space or the end of the text completes a stream URL.
                    bool ends = e >= s.size() || !(is_alnum(s[e]) || s[e] == '/' || s[e] == '.' ||
                                                   s[e] == '_' || s[e] == '-' || s[e] == '%');
                    if (number && ends) {
                        out.append(s.substr(i, u - i));
                        out += "***/***/";
                        out.append(s.substr(d, e - d));
                        i = e;
                        continue;
                    }
                }
            }
        }
        out += s[i++];
    }
    return out;
}

// "\"password\": \"x\"" -> "\"password\": \"***\"". Escapes inside the value
// are honoured; a value cut off by the end of the text is masked to the end.
std::string redact_json_values(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '"') {
            // Zero can stand for "no match", since a value found here lies behind the opening
            // quote of its key and so has an index above zero.
            std::size_t value_start = 0;
            for (auto name : kCredentialNames) {
                std::size_t p = i + 1;
                if (!starts_with_nocase(s, p, name)) continue;
                p += name.size();
                // The closing quote must follow the name at once, so the whole key has to match:
                // "key" does not match "keys".
                if (p >= s.size() || s[p] != '"') continue;
                ++p;
                while (p < s.size() && is_space(s[p])) ++p;
                if (p >= s.size() || s[p] != ':') continue;
                ++p;
                while (p < s.size() && is_space(s[p])) ++p;
                if (p >= s.size() || s[p] != '"') continue;
                value_start = p;
                break;
            }
            if (value_start) {
                out.append(s.substr(i, value_start - i));
                out += '"';
                out += kMask;
                out += '"';
                std::size_t j = value_start + 1;
                while (j < s.size() && s[j] != '"') j += (s[j] == '\\') ? 2 : 1;
                // A backslash as the last character makes the step of two overshoot the end, so
                // the index is brought back to s.size() before the loop goes on.
                i = j < s.size() ? j + 1 : s.size();
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Header names whose values are credentials, in "Name: value" form.
constexpr std::string_view kCredentialHeaders[] = {"proxy-authorization", "authorization", "set-cookie",
                                                   "cookie"};

// "Authorization: Bearer abc" -> "Authorization: Bearer ***", "Cookie: a=b; c=d"
// -> "Cookie: ***". The value runs to the end of the line (or a closing quote
// when the header sits inside a JSON string); an authorization scheme word is kept.
std::string redact_header_values(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A hyphen before the name blocks the match too, so "authorization" is not matched a
        // second time inside a longer header name such as "x-authorization".
        if (i == 0 || !(is_word(s[i - 1]) || s[i - 1] == '-')) {
            std::size_t value = 0;
            bool authorization = false;
            for (auto name : kCredentialHeaders) {
                if (!starts_with_nocase(s, i, name)) continue;
                std::size_t p = i + name.size();
                while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
                if (p >= s.size() || s[p] != ':') continue;
                ++p;
                while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
                value = p;
                authorization = name.ends_with("authorization");
                break;
            }
            if (value) {
                std::size_t end = value;
                while (end < s.size() && s[end] != '\r' && s[end] != '\n' && s[end] != '"') ++end;
                if (end > value) {
                    std::size_t keep = value;
                    if (authorization) {
                        // Keeps a first word only when a space follows it inside the value. "Basic
                        // abc" keeps "Basic " and masks the rest, while a lone "abc" reaches the
                        // end without a space and is masked whole.
                        std::size_t w = value;
                        while (w < end && (is_alnum(s[w]) || s[w] == '-')) ++w;
                        if (w > value && w < end && s[w] == ' ') keep = w + 1;
                    }
                    out.append(s.substr(i, keep - i));
                    out += kMask;
                    i = end;
                    continue;
                }
            }
        }
        out += s[i++];
    }
    return out;
}

}  // namespace

std::string redact_log_text(std::string_view text) {
    // Cheap exit for the common line that carries nothing to mask.
    bool maybe = false;
    // Each pass needs at least one of these four characters to match anything, so a line without
    // them would come out unchanged. A new pass that keys on another character has to add it here.
    for (char c : text)
        if (c == '/' || c == '=' || c == '"' || c == ':') {
            maybe = true;
            break;
        }
    if (!maybe) return std::string(text);
    std::string s = redact_user_info(text);
    s = redact_query_values(s);
    s = redact_stream_paths(s);
    s = redact_short_stream_urls(s);
    s = redact_header_values(s);
    return redact_json_values(s);
}

// ---------------------------------------------------------------------------
// The file sink

namespace {

// An offset of 0 gives UTC, so the stamps do not jump back at a clock change. They resolve to one
// second only; two rotations within a second get the same name, which move_aside sorts out.
std::string rotation_stamp(LogClock::time_point utc) {
    CivilTime t = civil_time(utc, 0);
    return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", t.year, t.month, t.day, t.hour, t.minute,
                       t.second);
}

// Renames without ever replacing an existing file; false with errno set otherwise.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two codes mean that the call or its flag is not supported. Others, EEXIST among
    // them, are real answers and go to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: check, then rename.
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name. EEXIST
    // is set by hand so that move_aside sees the same result on either route.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves `from` to `to`; when `to` is taken, that file goes to the first free
// name of "<to>.bak", "<to>.bak.1", "<to>.bak.2" ... first. Nothing is replaced.
bool move_aside(const fs::path& from, const fs::path& to) {
    // With both `to` and "<to>.bak" taken, the first try fails, n = 0 fails, n = 1 moves the old
    // file to "<to>.bak.1", and the second round moves `from`. Further rounds matter only if
    // another process takes the name in between.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (rename_no_replace(from, to)) return true;
        if (errno != EEXIST) return false;
        for (unsigned n = 0;; ++n) {
            fs::path bak = to;
            bak += n == 0 ? std::string(".bak") : ".bak." + std::to_string(n);
            if (rename_no_replace(to, bak)) break;
            if (errno != EEXIST) return false;
            if (n > 100000) return false;
        }
    }
    return false;
}

// The base class holds mutex_ while it calls sink_it_ and flush_, and open and close take it
// themselves, so the private methods expect it to be held. The mutex is not recursive: nothing
// called from here may log through this sink, or the thread would deadlock.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::expected<void, std::string> open(const LogSettings& settings) {
        std::lock_guard lock(mutex_);
        // The old file is closed before anything can fail, so after an error the sink has no file
        // and drops records instead of writing to the former one.
        close_locked();
        if (!settings.dir) return std::unexpected(std::string("no log folder"));
        std::error_code ec;
        fs::create_directories(*settings.dir, ec);
        if (ec) return std::unexpected("cannot create " + settings.dir->string() + ": " + ec.message());
        settings_ = settings;
        if (!settings_.now) settings_.now = [] { return LogClock::now(); };
        path_ = *settings.dir / (settings.file_stem + ".log");
        if (!open_file()) {
            // errno is turned into text before the string building below, which could change it.
            std::string why = std::strerror(errno);
            return std::unexpected("cannot open " + path_.string() + ": " + why);
        }
        // The name holds only the date, so a later start on the same day appends to the same file
        // and may find it already full.
        if (size_ > 0 && size_ >= settings_.max_file_size) rotate();
        return {};
    }

    void close() {
        std::lock_guard lock(mutex_);
        close_locked();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!fd_ || msg.level < spdlog::level::info || msg.level == spdlog::level::off) return;
        line_.clear();
        // Only the payload is masked; the logger name goes into the prefix as it is and must not
        // hold anything secret.
        append_prefix(line_, msg.time, settings_.offset_seconds,
                      std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level);
        line_ += redact_log_text(std::string_view(msg.payload.data(), msg.payload.size()));
        line_ += '\n';
        // The size check lets a record longer than the limit go whole into an empty file instead
        // of rotating without end. With a limit of 100 and 80 bytes present, a line of 20 still
        // fits and one of 21 rotates first.
        if (size_ > 0 && size_ + line_.size() > settings_.max_file_size) rotate();
        // Rotation can leave the sink without a file if reopening fails. Records are then dropped
        // until open is called again.
        if (fd_) write_all(line_);
    }

    void flush_() override {}  // every record is written straight to the file

private:
    bool open_file() {
        // Owner-only, like every file the program keeps for its user; a file
        // left readable by others (an older build) is narrowed on open.
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!fd_) return false;
        struct stat st;
        const bool known = ::fstat(fd_.get(), &st) == 0;
        // Appending goes on behind what the file already holds, so the count starts from its real
        // size.
        size_ = known ? static_cast<std::uint64_t>(st.st_size) : 0;
        if (known && (st.st_mode & 077)) (void)::fchmod(fd_.get(), 0600);
        return true;
    }

    void close_locked() {
        fd_.reset();
        size_ = 0;
    }

    // Moves the full file aside under "<stem>_<UTC stamp>.log" and starts a new
    // one. When the move fails the old file goes on growing: nothing is lost.
    void rotate() {
        fd_.reset();
        fs::path dest =
            *settings_.dir / (settings_.file_stem + "_" + rotation_stamp(settings_.now()) + ".log");
        move_aside(path_, dest);
        // Creates a fresh file if the move worked and reopens the old one if it did not. In the
        // second case the size is still over the limit, so the next record tries the move again.
        open_file();
    }

    void write_all(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // a full disk drops the record; the program goes on
            }
            // Counts the bytes really written, so size_ stays right after a short write or an
            // error halfway through a record.
            size_ += static_cast<std::uint64_t>(n);
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    LogSettings settings_;
    fs::path path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::string line_;
};

// Together with std::equal_to<> this lets the map be searched by string_view, so looking up an
// existing logger builds no std::string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct LogCore {
    std::shared_ptr<LogFileSink> sink = std::make_shared<LogFileSink>();
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>, StringHash, std::equal_to<>> loggers;
};

// Never destroyed: threads may still log while statics are torn down.
LogCore& core() {
    static LogCore* c = new LogCore;
    return *c;
}

}  // namespace

// Finds or creates under one lock, so two threads asking for the same target get the same logger.
// It may be called before init_logging: the logger is usable, and its records start to reach the
// file once the sink is opened.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    LogCore& c = core();
    std::lock_guard lock(c.mutex);
    auto it = c.loggers.find(target);
    if (it != c.loggers.end()) return it->second;
    auto lg = std::make_shared<spdlog::logger>(std::string(target), c.sink);
    lg->set_level(spdlog::level::info);
    c.loggers.emplace(std::string(target), lg);
    return lg;
}

// May be called again to switch files, as existing loggers hold the sink and not the file. The
// default logger is replaced even when opening fails; the caller learns of that from the result.
std::expected<void, std::string> init_logging(const LogSettings& settings) {
    auto app = logger("app_lib");
    // Libraries that log through spdlog's default logger land in the same file.
    spdlog::set_default_logger(app);
    return core().sink->open(settings);
}

// Loggers already handed out stay valid; their records are simply dropped from here on.
void shutdown_logging() {
    core().sink->close();
}

// ---------------------------------------------------------------------------
// Session line

std::string session_line_text(const std::optional<fs::path>& log_dir) {
    return fmt::format("[session] {} {} start on {} {} ({} build), logs at {}", kProductName, kVersion,
                       kBuildOs, kBuildArch, kBuildKind,
                       log_dir ? log_dir->string() : std::string("unavailable"));
}

void write_session_line(const std::optional<fs::path>& log_dir) {
    // The text goes in as an argument, so braces in the folder path are not read as format fields.
    logger("app_lib")->info("{}", session_line_text(log_dir));
}

// ---------------------------------------------------------------------------
// Panics

namespace {

// Source paths as the repository names them ("src/shell/app.cpp").
std::string_view source_file(std::string_view file) {
    // Searches from the right, so "/home/a/src/b/src/shell/app.cpp" gives "src/shell/app.cpp".
    // "/src/" is tried first and wins over "/tests/"; a path with neither is returned whole.
    for (std::string_view root : {std::string_view("/src/"), std::string_view("/tests/")}) {
        auto at = file.rfind(root);
        if (at != std::string_view::npos) return file.substr(at + 1);
    }
    return file;
}

// Swallows every exception because on_terminate is noexcept and calls it: a throw from the logging
// would start termination anew in the middle of the report.
void write_panic(std::string_view message, std::string_view file, std::uint_least32_t line) {
    try {
        logger("app_lib")->error("[panic] {} at {}:{}", message, source_file(file), line);
    } catch (...) {
    }
}

std::atomic<std::terminate_handler> g_previous_terminate{nullptr};

[[noreturn]] void on_terminate() noexcept {
    static std::atomic<bool> reported{false};
    // Only the first caller reports. A second thread that terminates meanwhile, or a re-entry,
    // goes straight on to the previous handler.
    if (!reported.exchange(true)) {
        std::exception_ptr payload = std::current_exception();
        if (!payload) {
            write_panic("terminate called without an active exception", "unknown", 0);
        } else {
            try {
                // Rethrowing is the way to learn the type behind an exception_ptr. A PanicError
                // brings its own source position; for others the place is not known.
                std::rethrow_exception(payload);
            } catch (const PanicError& e) {
                write_panic(e.what(), e.where().file_name(), e.where().line());
            } catch (...) {
                write_panic(panic_message(payload), "unknown", 0);
            }
        }
    }
    // Runs after the report, as the previous handler is expected to end the process. The abort
    // covers the case that there is none or that it returns, which a terminate handler must not
    // do.
    if (auto previous = g_previous_terminate.load()) previous();
    std::abort();
}

}  // namespace

// Returns a copy of the text, so it outlives the exception. Types other than std::exception,
// std::string and C strings, as well as a null pointer, give the fixed fallback text.
std::string panic_message(std::exception_ptr payload) {
    if (!payload) return "non-string panic payload";
    try {
        std::rethrow_exception(payload);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? std::string(s) : std::string("non-string panic payload");
    } catch (...) {
        return "non-string panic payload";
    }
}

void report_panic(std::string_view message, std::source_location where) {
    write_panic(message, where.file_name(), where.line());
}

void report_panic(std::exception_ptr payload, std::source_location where) {
    // Checked first because rethrowing a null exception_ptr is undefined.
    if (!payload) return write_panic("non-string panic payload", where.file_name(), where.line());
    try {
        std::rethrow_exception(payload);
    } catch (const PanicError& e) {
        write_panic(e.what(), e.where().file_name(), e.where().line());
        return;
    } catch (...) {
    }
    write_panic(panic_message(payload), where.file_name(), where.line());
}

void install_panic_hook() {
    std::terminate_handler previous = std::set_terminate(on_terminate);
    // On a second call the previous handler is on_terminate itself. Storing it would make the
    // handler call itself without end and lose the one saved the first time.
    if (previous != on_terminate) g_previous_terminate.store(previous);
}

}  // namespace tolva::shell
