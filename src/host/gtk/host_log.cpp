#include "host/gtk/host_log.hpp"

#if __has_include("shell/logging.hpp")
#include "shell/logging.hpp"
#define TOLVA_HOST_HAS_LOGGING 1
#else
#include <cstdio>
#endif

namespace tolva::host::gtk {
namespace {

#ifdef TOLVA_HOST_HAS_LOGGING
void write(spdlog::level::level_enum level, std::string_view message) {
    try {
        tolva::shell::logger("app_lib::host")->log(level, "{}", message);
    } catch (...) {
        // Logging never takes the host down.
    }
}
#else
// Until the program's logger exists, host lines go to stderr.
void write(const char* level, std::string_view message) {
    std::fprintf(stderr, "[app_lib::host][%s] %.*s\n", level, static_cast<int>(message.size()),
                 message.data());
}
#endif

}  // namespace

#ifdef TOLVA_HOST_HAS_LOGGING
void log_info(std::string_view message) {
    write(spdlog::level::info, message);
}
void log_warn(std::string_view message) {
    write(spdlog::level::warn, message);
}
void log_error(std::string_view message) {
    write(spdlog::level::err, message);
}
#else
void log_info(std::string_view message) {
    write("INFO", message);
}
void log_warn(std::string_view message) {
    write("WARN", message);
}
void log_error(std::string_view message) {
    write("ERROR", message);
}
#endif

}  // namespace tolva::host::gtk
