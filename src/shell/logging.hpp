// The program's log: one file per start date in the log folder, lines stamped
// with the local date and time in the UTC offset captured at start-up, every
// message redacted before it reaches the file. Also the panic reporting: the
// terminate handler and the catch-all that spawned tasks and the dispatcher use.
//
// Every module logs through logger(target), target being its module path
// ("app_lib", "app_lib::tray", "app_lib::vod_proxy" ...), with a bracketed tag
// at the start of each message ("[tray] ..."). Records written before
// init_logging() are dropped: there is no file yet and stderr belongs to the
// runtime's own reports.
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolva::shell {

using LogClock = std::chrono::system_clock;

inline constexpr std::uint64_t kLogFileLimit = 50'000'000;

// Settings fixed once at start-up.
struct LogSettings {
    // The log folder; none when it cannot be resolved (nothing is written then).
    std::optional<std::filesystem::path> dir;
    // Seconds east of UTC, in force when the settings were made; never re-read.
    std::int32_t offset_seconds = 0;
    // "app-" + the local start date; ".log" is added for the file.
    std::string file_stem;
    // A write that would take a non-empty file past this many bytes rotates it first.
    std::uint64_t max_file_size = kLogFileLimit;
    // The clock of rotation stamps (UTC); replaceable in tests.
    std::function<LogClock::time_point()> now = [] { return LogClock::now(); };
};

// The line prefix "[%Y-%m-%d][%H:%M:%S%.3f%:z][target][LEVEL] " for the
// instant `utc` shown at `offset_seconds` east of UTC.
std::string format_log_line(LogClock::time_point utc, std::int32_t offset_seconds, std::string_view target,
                            spdlog::level::level_enum level);

// The UTC offset (seconds east) the operating system's local time-zone rules
// give for the instant; 0 when the rules cannot be read.
std::int32_t local_utc_offset(LogClock::time_point at);

// Captures the offset and the local date of `now` (the present by default).
LogSettings make_log_settings(std::optional<std::filesystem::path> log_dir);
LogSettings make_log_settings(std::optional<std::filesystem::path> log_dir, LogClock::time_point now);

// Opens (creating the folder when needed) "<dir>/<stem>.log" and routes every
// logger to it, Info and above. Calling it again switches to the new settings.
// An unusable folder or file leaves logging off and returns the reason.
std::expected<void, std::string> init_logging(const LogSettings& settings);

// Closes the file; later records are dropped until init_logging runs again.
void shutdown_logging();

// The logger of a module path. Cheap to call; the same object per target.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Masks credentials: URL user info, Xtream stream-path credentials (the
// /live/, /movie/, /series/, /timeshift/, /hls/, /hlsr/ forms and the short
// http://host/USER/PASS/123 form), credential query values and JSON string
// values of credential keys, and the values of Authorization, Proxy-Authorization,
// Cookie and Set-Cookie headers. Applied to every message before it is written.
// The cases both loggers must pass: tests/fixtures/redaction-cases.json.
std::string redact_log_text(std::string_view text);

// The first line of a run, at Info with target app_lib:
// "[session] Tolva IPTV 1.0.2 start on linux x86_64 (release build), logs at <folder>".
void write_session_line(const std::optional<std::filesystem::path>& log_dir);
std::string session_line_text(const std::optional<std::filesystem::path>& log_dir);

// A failure that should have been impossible, thrown where it is detected so
// that the report names that place.
class PanicError : public std::runtime_error {
public:
    explicit PanicError(const std::string& message,
                        std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where) {}
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

// The text of a caught payload: what() of a std::exception, a thrown string
// as it is, otherwise "non-string panic payload".
std::string panic_message(std::exception_ptr payload);

// Writes "[panic] <message> at <file>:<line>" at Error, target app_lib.
void report_panic(std::string_view message, std::source_location where = std::source_location::current());
// The same for a payload; a PanicError's own location wins over `where`.
void report_panic(std::exception_ptr payload, std::source_location where = std::source_location::current());

// Installs the terminate handler that reports the panic (location "unknown:0"
// unless the payload is a PanicError) and then calls the previous handler.
void install_panic_hook();

// Runs f; anything it throws is reported as a panic at the call site (or at a
// PanicError's own location) and swallowed, so the thread keeps running.
// Returns false when f threw.
template <class F>
bool guarded(F&& f, std::source_location where = std::source_location::current()) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        report_panic(std::current_exception(), where);
        return false;
    }
}

}  // namespace tolva::shell
